// The progress bar of the memory-image transfers, byte for byte as code page 866 and as the
// UTF-8 a terminal of today is sent.
#include "progress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console.h"
#include "dos.h"
#include "machine.h"
#include "progress_bars.h"
#include "terminal.h"

namespace {

// "Выполнено: " in code page 866.
const std::string label = "\x82\xEB\xAF\xAE\xAB\xAD\xA5\xAD\xAE: ";

std::string cells(int full) { return std::string(full, '\xDB') + std::string(20 - full, '\xB0'); }

// The console captured on a virtual PC, its output in code page 866 unchanged (--cp866).
class ProgressTest : public testing::Test {
 protected:
  void SetUp() override {
    con::setPassThrough(true);
    con::setCapture(&console);
  }
  void TearDown() override {
    con::setCapture(nullptr);
    con::setPassThrough(false);
  }
  std::vector<int> percents() const { return percentsIn(console); }

  platform::Machine machine;
  platform::MachineScope scope{machine};
  std::string console;
};

}  // namespace

TEST_F(ProgressTest, BarAsCodePage866) {
  struct Case {
    int percents;
    int full;
    const char* shown;
  };
  const Case cases[] = {
      {0, 0, "  0"},    {4, 0, "  4"},  {5, 1, "  5"},    {99, 19, " 99"},
      {100, 20, "100"}, {-7, 0, " -7"}, {250, 20, "250"}, {-1000, 0, "-1000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.percents);
    console.clear();
    progress::draw(c.percents);
    EXPECT_EQ(console, label + cells(c.full) + " " + c.shown + "%\r");
  }
}

TEST_F(ProgressTest, BarAsUtf8) {
  con::setPassThrough(false);
  platform::terminal::setCharset("UTF-8");
  progress::draw(5);
  progress::draw(100);
  platform::terminal::setCharset(nullptr);
  std::string light;
  for (int i = 0; i < 19; ++i) light += "░";
  std::string full;
  for (int i = 0; i < 20; ++i) full += "█";
  EXPECT_EQ(console, "Выполнено: █" + light + "   5%\rВыполнено: " + full + " 100%\r");
}

TEST_F(ProgressTest, SuccessiveCallsStayOnOneLine) {
  const int row = dos::wherey();
  for (int p : {0, 43, 86, 100}) progress::draw(p);
  EXPECT_EQ(dos::wherey(), row);
  EXPECT_EQ(console.find('\n'), std::string::npos);
  EXPECT_EQ(percents(), (std::vector<int>{0, 43, 86, 100}));
  // What follows starts at column 1 of the bar's line: the messages begin with a line end.
  con::printf("\n");
  EXPECT_EQ(dos::wherey(), row + 1);
}
