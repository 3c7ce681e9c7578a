// The flash erase through the shell client, with the ECU's flash at the datasheet's times: the
// bootstrap program answers once the erase and its blank check are done, and the answer must
// come while the adapter is still powered, that is within the long countdown (longShutDown
// ticks from the request's end), whatever reply time-out the caller set. The Январь-5's
// program stands for both: the two programs share their flash routines.
#include <gtest/gtest.h>

#include "shell_pc.h"

using sim::BoardKind;
using sim::Flash29;

namespace {

constexpr platform::Nanos kSecond = 1'000'000'000;
// What the program needs beside the erase itself: the blank check of both banks of the 29F010
// and the answer, at 16 MHz.
constexpr platform::Nanos kBlankCheckAndAnswer = 423'000'000;

// The PC's timer ticks in `ns`, rounded up.
std::int16_t ticksFor(platform::Nanos ns) {
  return static_cast<std::int16_t>((ns + platform::tickNanos(1) - 1) / platform::tickNanos(1));
}

class FlashEraseTime : public testing::Test {
 protected:
  FlashEraseTime() : ecu(attachEcu(machine, BoardKind::j5)) { resetLinkState(); }
  ~FlashEraseTime() override { resetLinkState(); }

  void SetUp() override {
    ASSERT_EQ(shell.InitCOM(2, 38400, 0, 1, 8), ok);
    shell.EnableKLine();
    shell.SetMaxAttempt(1);
    ASSERT_EQ(shell.PresetFlash(256, 16), ok);
    shell.SetMemoryType(2);
  }

  platform::Machine machine{{platform::ClockKind::virtualTime, platform::UartType::u16550a}};
  sim::Ecu& ecu;
  platform::MachineScope scope{machine};
  TimerTickInstalled timer;
  TFlashPro shell;
};

// A caller that waits long enough for the erase (as it must: a reply byte is awaited for its
// time-out) gets the answer as long as the erase ends within the long countdown. The
// datasheet's typical chip erase (8 s) and its maximum (64 s, answered 64.4 s after the
// request) both do; an erase that outlasts the countdown loses its answer with the power.
TEST_F(FlashEraseTime, TheAnswerComesOnlyWithinTheAdaptersLongCountdown) {
  const platform::Nanos window = platform::tickNanos(longShutDown - 1);  // a tick may be short
  struct Case {
    const char* what;
    platform::Nanos eraseNs;
    std::int16_t result;
  };
  const Case cases[] = {
      {"the datasheet's typical chip erase", Flash29::am29f010.typical.chipEraseNs, ok},
      {"the longest erase the countdown covers", window - kBlankCheckAndAnswer - kSecond / 10, ok},
      {"the datasheet's maximum chip erase", Flash29::am29f010.maximum.chipEraseNs, ok},
      {"an erase beyond the countdown", window + kSecond, errReceiveTimeout},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Flash29::Times times = Flash29::am29f010.maximum;
    times.chipEraseNs = c.eraseNs;
    ecu.flash().setTimes(times);
    shell.SetTimeoutValue(ticksFor(c.eraseNs + kBlankCheckAndAnswer + kSecond));
    const platform::Nanos start = machine.now();
    EXPECT_EQ(shell.EraseFlash(), c.result);
    EXPECT_FALSE(ecu.flash().busy(ecu.now())) << "the ECU erased and answered all the same";
    if (c.result == ok) {
      EXPECT_EQ(shell.GetErrAttempt(), 0u);
      EXPECT_GE(machine.now() - start, c.eraseNs + kBlankCheckAndAnswer);
    }
  }
  EXPECT_GT(window, Flash29::am29f010.maximum.chipEraseNs + kBlankCheckAndAnswer);
}

}  // namespace
