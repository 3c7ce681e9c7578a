// The console: code page 866 to the terminal's character set and back, the line reader of a
// pipe, and the cursor row.
#include "console.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "terminal.h"

namespace {

using con::LineResult;

class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::terminal::setCharset("UTF-8");
    con::setCapture(&out);
  }
  void TearDown() override {
    con::setCapture(nullptr);
    con::setPassThrough(false);
    platform::terminal::setCharset(nullptr);
    platform::setConsoleInput(nullptr);
  }

  // Standard input for readLine: a pipe that holds `typed` and then ends.
  void typeIn(const std::string& typed) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    ::close(fds[1]);
    if (readEnd_ >= 0) ::close(readEnd_);
    readEnd_ = fds[0];
    input_ = std::make_unique<platform::InputReader>(readEnd_);
    platform::setConsoleInput(input_.get());
  }
  ~ConsoleTest() override {
    if (readEnd_ >= 0) ::close(readEnd_);
  }

  std::string out;

 private:
  int readEnd_ = -1;
  std::unique_ptr<platform::InputReader> input_;
};

// "Выполнено: " and the progress bar's two block characters, as the program stores them.
const char doneCp866[] = "\x82\xeb\xaf\xae\xab\xad\xa5\xad\xae: \xb0\xdb";

TEST_F(ConsoleTest, CodePage866BecomesUtf8) {
  con::write(doneCp866, sizeof doneCp866 - 1);
  EXPECT_EQ(out, "Выполнено: ░█");
  out.clear();
  con::printf("\n%s%d%%\r", "\x8e\xe8\xa8\xa1\xaa\xa0 ", 50);  // "Ошибка "
  EXPECT_EQ(out, "\nОшибка 50%\r");
}

TEST_F(ConsoleTest, PassThroughLeavesTheBytes) {
  con::setPassThrough(true);
  con::write(doneCp866, sizeof doneCp866 - 1);
  EXPECT_EQ(out, std::string(doneCp866));
}

TEST_F(ConsoleTest, OtherCharacterSetOfTheLocale) {
  platform::terminal::setCharset("KOI8-R");
  con::write("\x84\xa0", 2);  // "Да"
  EXPECT_EQ(out, "\xe4\xc1");
}

// A text written again, as a progress bar is redrawn, comes out in the character set of the
// moment it is written, not in that of its first time.
TEST_F(ConsoleTest, RepeatedTextFollowsTheCharacterSet) {
  const std::string text = std::string(doneCp866) + "\r";
  con::write(text.data(), text.size());
  con::write(text.data(), text.size());
  EXPECT_EQ(out, "Выполнено: ░█\rВыполнено: ░█\r");
  out.clear();
  platform::terminal::setCharset("KOI8-R");
  con::write(text.data(), text.size());
  EXPECT_EQ(out, "\xf7\xd9\xd0\xcf\xcc\xce\xc5\xce\xcf: \x90\x8d\r");
  out.clear();
  con::setPassThrough(true);
  con::write(text.data(), text.size());
  EXPECT_EQ(out, text);
}

TEST_F(ConsoleTest, LinesFromAPipe) {
  struct Case {
    const char* typed;
    std::size_t capacity;
    std::vector<std::pair<LineResult, std::string>> lines;
  } cases[] = {
      {"dump\nnext\n", 80, {{LineResult::ok, "dump"}, {LineResult::ok, "next"}}},
      {"C:\\DUMPS\\Car1.Bin\r\n", 80, {{LineResult::ok, "C:\\DUMPS\\Car1.Bin"}}},
      {"\n", 80, {{LineResult::ok, ""}}},
      {"last", 80, {{LineResult::ok, "last"}, {LineResult::endOfInput, ""}}},
      {"", 80, {{LineResult::endOfInput, ""}}},
      // capacity - 1 characters fit; one more is too long, and the whole line is consumed
      {"abcd\nabcde\nxy\n",
       5,
       {{LineResult::ok, "abcd"}, {LineResult::tooLong, ""}, {LineResult::ok, "xy"}}},
      // UTF-8 typed, code page 866 given: "Дамп" is 4 characters, not 8 bytes
      {"\xd0\x94\xd0\xb0\xd0\xbc\xd0\xbf\n", 5, {{LineResult::ok, "\x84\xa0\xac\xaf"}}},
  };
  for (const Case& c : cases) {
    typeIn(c.typed);
    for (const auto& [result, text] : c.lines) {
      std::string line = "unchanged";
      EXPECT_EQ(con::readLine(line, c.capacity), result) << c.typed;
      if (result == LineResult::ok) {
        EXPECT_EQ(line, text) << c.typed;
      } else {
        EXPECT_EQ(line, "unchanged") << c.typed;
      }
    }
  }
}

TEST_F(ConsoleTest, TypedFileNameInTheHostsCharacterSet) {
  typeIn("\xd0\x94\xd0\xb0\xd0\xbc\xd0\xbf.abs\n");  // "Дамп.abs" typed in UTF-8
  std::string line;
  ASSERT_EQ(con::readLine(line, 80), LineResult::ok);
  EXPECT_EQ(line, "\x84\xa0\xac\xaf.abs");
  EXPECT_EQ(con::hostFileName(line), "Дамп.abs");
  EXPECT_EQ(con::hostFileName("C:\\DUMPS\\car1.abs"), "C:\\DUMPS\\car1.abs");
  con::setPassThrough(true);
  EXPECT_EQ(con::hostFileName(line), line);
}

TEST_F(ConsoleTest, CursorRowCountsLineEndsAndColumnOneIsACarriageReturn) {
  int row = con::cursorRow();
  con::printf("\nline\nline\r");
  EXPECT_EQ(con::cursorRow(), row + 2);
  out.clear();
  con::cursorToColumn(1);
  EXPECT_EQ(out, "\r");
  EXPECT_EQ(con::cursorRow(), row + 2);
  for (const char* text : {"\n\n\r\n", "\r", "", "no line end", "a\nb\rc\n"}) {
    const int before = con::cursorRow();
    con::printf("%s", text);
    EXPECT_EQ(con::cursorRow(), before + std::count(text, text + std::strlen(text), '\n')) << text;
  }
}

}  // namespace
