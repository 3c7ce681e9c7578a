// The program's lifetime: what its start-up puts in place for the run, and what the closing
// sequence leaves behind on every way out.
#include "lifetime.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "console.h"
#include "globals.h"
#include "link_pc.h"
#include "modes.h"

namespace {

struct WayOut {
  const char* name;
  std::function<int()> end;
  int status;
};

void PrintTo(const WayOut& way, std::ostream* os) { *os << way.name; }

class Lifetime : public testing::TestWithParam<WayOut> {
 protected:
  void SetUp() override {
    resetLinkState();
    con::setCapture(&screen);
  }
  void TearDown() override {
    con::setCapture(nullptr);
    resetLinkState();
  }

  VirtualPc pc{2};  // without the tick handler: the program installs its own
  std::string screen;
};

// The run has the timer tick and may switch the adapter on; whichever way it ends, the tick
// handler is gone, the adapter is off and the PC takes no more port accesses.
TEST_P(Lifetime, ClosesDownOnEveryWayOut) {
  platform::Machine& machine = pc.machine;
  const dos::Vector before = machine.getVector(8);
  bool tickDuringRun = false, adapterOnDuringRun = false;
  const int status = runProgram([&] {
    tickDuringRun = machine.getVector(8) == &int8handler;
    EXPECT_EQ(flash.InitCOM(2, 38400, 0, 1, 8), ok);
    flash.PowerOn(0);
    adapterOnDuringRun = pc.peer.dtr();
    return GetParam().end();
  });
  EXPECT_EQ(status, GetParam().status);
  EXPECT_TRUE(tickDuringRun);
  EXPECT_TRUE(adapterOnDuringRun);
  EXPECT_EQ(machine.getVector(8), before);
  EXPECT_FALSE(pc.peer.dtr());
  EXPECT_EQ(machine.in(0x2FD), 0xFF) << "the line status of a PC that is off";
}

INSTANTIATE_TEST_SUITE_P(
    WaysOut, Lifetime,
    testing::Values(WayOut{"returns", [] { return 0; }, 0},
                    WayOut{"failure", []() -> int { stop("failed\r"); }, 1},
                    WayOut{"endsWith", []() -> int { throw ProgramEnd{128 + 15}; }, 143}),
    [](const testing::TestParamInfo<WayOut>& info) { return std::string(info.param.name); });

// Anything else thrown still finds the adapter switched off before it goes on.
TEST(LifetimeUnexpected, ClosesDownThenPassesTheExceptionOn) {
  resetLinkState();
  VirtualPc pc{2};
  EXPECT_THROW(runProgram([&]() -> int {
                 EXPECT_EQ(flash.InitCOM(2, 38400, 0, 1, 8), ok);
                 flash.PowerOn(0);
                 throw std::runtime_error("unexpected");
               }),
               std::runtime_error);
  EXPECT_FALSE(pc.peer.dtr());
  resetLinkState();
}

}  // namespace
