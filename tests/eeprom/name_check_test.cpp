// Names the console cannot carry: characters outside code page 866, control characters.
#include "name_check.h"

#include <gtest/gtest.h>

#include <string>

#include "cp866.h"
#include "terminal.h"

TEST(NameCheck, ControlCharactersAreNamedByTheirCode) {
  struct Case {
    std::string name;
    NameVerdict verdict;
    std::string message;
  };
  const Case cases[] = {
      {"dump", NameVerdict::ok, ""},
      {"\x84\xa0\xac\xaf \xFF.bin", NameVerdict::ok, ""},  // "Дамп", a blank, a no-break space
      {std::string("du\0mp", 5), NameVerdict::control,
       "Ошибка: в имени файла есть управляющий знак с кодом 0x00.\r"_cp866.c_str()},
      {"a\tb", NameVerdict::control,
       "Ошибка: в имени файла есть управляющий знак с кодом 0x09.\r"_cp866.c_str()},
      {"\x1b[2J", NameVerdict::control,
       "Ошибка: в имени файла есть управляющий знак с кодом 0x1B.\r"_cp866.c_str()},
      {"x\x7f", NameVerdict::control,
       "Ошибка: в имени файла есть управляющий знак с кодом 0x7F.\r"_cp866.c_str()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const NameCheck check = checkName(c.name);
    EXPECT_EQ(check.verdict, c.verdict);
    EXPECT_EQ(check.message, c.message);
  }
}

TEST(NameCheck, HostNamesOutsideCodePage866AreRefusedNotChanged) {
  platform::terminal::setCharset("UTF-8");
  struct Case {
    std::string host;
    NameVerdict verdict;
  };
  for (const Case& c :
       {Case{"Дамп_1.abs", NameVerdict::ok}, Case{"auto_ä", NameVerdict::notCp866},
        Case{"auto_ö", NameVerdict::notCp866}, Case{"dump\xff", NameVerdict::notCp866},
        Case{"a\tb", NameVerdict::control}}) {
    SCOPED_TRACE(c.host);
    std::string cp866;
    EXPECT_EQ(checkHostName(c.host, cp866).verdict, c.verdict);
    if (c.verdict == NameVerdict::ok) {
      EXPECT_EQ(cp866, "\x84\xa0\xac\xaf_1.abs");
    }
  }
  EXPECT_EQ(
      notCp866Name().message,
      "Ошибка: в имени файла есть знак, которого нет в кодовой странице 866.\r"_cp866.c_str());
  platform::terminal::setCharset(nullptr);
}
