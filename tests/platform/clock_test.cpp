// The clocks: the PC's tick rate and its delivery, delays, the scheduler's order, the spin
// jump of the virtual clock, and the real clock's blocking wait.
#include "clock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

#include "dos.h"
#include "shared.h"
#include "virtual_pc.h"

namespace {

using platform::Machine;
using platform::Nanos;
using platform::Shared;
using platform::tickNanos;

std::vector<Nanos> tickTimes;
dos::Vector biosClock = nullptr;
Shared<bool> ticked = false;

void countingTick() {
  tickTimes.push_back(Machine::current().now());
  ticked = true;
  dos::callvect(biosClock);
}

class ClockTest : public testing::Test {
 protected:
  void SetUp() override {
    tickTimes.clear();
    ticked = false;
    biosClock = dos::getvect(8);
    dos::setvect(8, countingTick);
  }
  VirtualPc pc;
};

TEST_F(ClockTest, TicksFallAtThePcsRate) {
  EXPECT_EQ(tickNanos(1), 54925401u);
  EXPECT_EQ(tickNanos(1193182), 65536000000000u) << "1193182/65536 Hz exactly";
  EXPECT_EQ(tickNanos(1193182 * 100ull + 1), 6553600000000000u + 54925401u) << "days later";
  dos::delay(1100);
  ASSERT_EQ(tickTimes.size(), 20u) << "20 ticks in 1098.5 ms";
  for (std::size_t k = 0; k < tickTimes.size(); ++k) EXPECT_EQ(tickTimes[k], tickNanos(k + 1));
  EXPECT_EQ(pc.machine.biosTicks(), 20u) << "the chained BIOS clock routine counted each";
}

TEST_F(ClockTest, NoTickWhileInterruptsAreOffOneHeldForEnable) {
  dos::disable();
  dos::delay(200);
  EXPECT_TRUE(tickTimes.empty());
  const Nanos enabledAt = pc.machine.now();
  dos::enable();
  ASSERT_EQ(tickTimes.size(), 1u) << "the 8259 holds one request of its line";
  EXPECT_EQ(tickTimes[0], enabledAt);
  dos::delay(20);
  ASSERT_EQ(tickTimes.size(), 2u);
  EXPECT_EQ(tickTimes[1], tickNanos(4));
}

TEST_F(ClockTest, WaitLoopJumpsToTheNextTickAndIsReproducible) {
  const auto run = [](Nanos& end) {
    VirtualPc other;
    dos::setvect(8, countingTick);
    ticked = false;
    dos::biosComPort(1);
    unsigned passes = 0;
    while (!(dos::inportb(0x3FD) & 1) && !ticked) ++passes;
    end = other.machine.now();
    return passes;
  };
  Nanos end1 = 0, end2 = 0;
  const unsigned passes1 = run(end1);
  const unsigned passes2 = run(end2);
  EXPECT_EQ(passes1, passes2);
  EXPECT_EQ(end1, end2);
  EXPECT_LT(passes1, 100u) << "the wait did not step through 55 ms one port access at a time";
  EXPECT_GE(end1, tickNanos(1));
  EXPECT_LT(end1, tickNanos(1) + 10000);
}

TEST_F(ClockTest, EventsRunInTimeOrderWhateverTheInterruptFlag) {
  platform::Scheduler& s = pc.machine.scheduler();
  std::vector<int> order;
  std::vector<Nanos> times;
  const Nanos t = s.now();
  s.at(t + 30000, [&] { order.push_back(3); });
  s.at(t + 10000, [&] {
    order.push_back(1);
    times.push_back(s.now());
  });
  s.at(t + 10000, [&] { order.push_back(2); });
  const auto dropped = s.at(t + 20000, [&] { order.push_back(99); });
  s.cancel(dropped);
  dos::disable();
  dos::delay(1);
  dos::enable();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(times, (std::vector<Nanos>{t + 10000})) << "an event sees its own time";

  bool ran = false;
  s.at(0, [&] { ran = true; });
  EXPECT_FALSE(ran);
  dos::inportb(0x80);
  EXPECT_TRUE(ran) << "an event in the past runs at the next interrupt point";
}

TEST_F(ClockTest, PortAccessesAndDelaysAdvanceVirtualTime) {
  const Nanos t = pc.machine.now();
  dos::inportb(0x80);
  dos::outportb(0x80, 1);
  EXPECT_EQ(pc.machine.now(), t + 2000) << "1 us a port access";
  dos::delay(10);
  EXPECT_EQ(pc.machine.now(), t + 2000 + 10000000);
}

TEST(RealClock, WaitsForTicksAndWakesForADescriptor) {
  Machine machine(Machine::Options{platform::ClockKind::real, platform::UartType::u16550a});
  platform::MachineScope scope(machine);
  biosClock = dos::getvect(8);
  dos::setvect(8, countingTick);
  tickTimes.clear();
  ticked = false;
  while (!ticked) {
  }
  EXPECT_EQ(tickTimes.size(), 1u);

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  static Shared<int> got = -1;
  got = -1;
  machine.scheduler().watchReadable(fds[0], [&] {
    char c = 0;
    if (read(fds[0], &c, 1) == 1) got = c;
  });
  machine.scheduler().at(machine.now() + 2000000, [&] {
    const char c = 'k';
    EXPECT_EQ(write(fds[1], &c, 1), 1);
  });
  while (got < 0) {
  }
  EXPECT_EQ(got, 'k');
  machine.scheduler().unwatch(fds[0]);
  close(fds[0]);
  close(fds[1]);
}

// A wait that sleeps through (one for an event within a frame or two, or one up to the time
// from which a descriptor matters) looks at the descriptors once at its end, and what they
// bring counts as come at the time the sleep was for: nobody looked in between.
TEST(RealClock, DescriptorLookedAtWhenTheSleepEndsCountsAsComeThen) {
  Machine machine(Machine::Options{platform::ClockKind::real, platform::UartType::u16550a});
  platform::MachineScope scope(machine);
  platform::Scheduler& s = machine.scheduler();
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  static Shared<int> got = 0;
  got = 0;
  std::vector<Nanos> seen;
  s.watchReadable(fds[0], [&] {
    char c = 0;
    if (read(fds[0], &c, 1) == 1) {
      seen.push_back(s.now());
      got = got + 1;
    }
  });
  // Right after a tick (the next is 55 ms away) and a look at the descriptors (the next
  // look without a wait is a millisecond away).
  const std::uint32_t ticks = dos::biostime();
  while (dos::biostime() == ticks) {
  }
  const char c = 'x';
  ASSERT_EQ(write(fds[1], &c, 1), 1);
  const Nanos eventAt = machine.now() + 100000;  // a frame's end, 0.1 ms on
  s.at(eventAt, [] {});
  while (got < 1) {
  }
  ASSERT_EQ(write(fds[1], &c, 1), 1);
  const Nanos from = machine.now() + 5000000;  // a later tick is the next event
  s.watchFrom(fds[0], from);
  while (got < 2) {
  }
  EXPECT_EQ(seen, (std::vector<Nanos>{eventAt, from}));
  s.unwatch(fds[0]);
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
