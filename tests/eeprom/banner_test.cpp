// The start-up banner: unscrambled once, then the version line right after its last character.
#include <gtest/gtest.h>

#include <string>

#include "console.h"
#include "cp866.h"
#include "dialogue.h"
#include "terminal.h"

TEST(Banner, ShownOnceInPlainTextFollowedByTheVersion) {
  std::string shown;
  con::setCapture(&shown);
  con::setPassThrough(true);
  WriteCopyright();
  con::setPassThrough(false);
  platform::terminal::setCharset("UTF-8");
  WriteCopyright();  // the text is plain now: a second call scrambles it again
  platform::terminal::setCharset(nullptr);
  con::setCapture(nullptr);

  const std::string banner =
      "Программатор EEPROM ЭБУ Январь-5 и Микас-7 через адаптер K-линии\n"
      "Чтение EEPROM в файл и запись из файла, "_cp866.c_str();
  ASSERT_EQ(shown.substr(0, banner.size() + 5), banner + "v2.0\n");
  const std::string second = shown.substr(banner.size() + 5);
  EXPECT_EQ(second.find("EEPROM"), std::string::npos) << "the second call shows scrambled bytes";
  EXPECT_EQ(second.substr(second.size() - 5), "v2.0\n");
}
