// The PC's timer as the program reads it: channel 0 of the 8254 in the BIOS's square-wave mode,
// its status and count read back at every phase of a tick; the counter latch; the BIOS tick
// count; and the AT BIOS's microsecond wait, on the virtual clock.
#include "pit.h"

#include <gtest/gtest.h>

#include <string>

#include "dos.h"
#include "virtual_pc.h"

namespace {

using platform::Nanos;
using platform::Pit;
using platform::tickNanos;

// Runs the virtual clock to `clocks` timer clocks after tick 3.
void runToClock(platform::Machine& machine, std::uint32_t clocks) {
  const Nanos when = tickNanos(3) + (clocks * 1000000000ull + Pit::inputHz - 1) / Pit::inputHz;
  machine.scheduler().at(when, [] {});
  while (machine.now() < when) machine.interruptPoint();
}

struct Phase {
  std::uint32_t clocks;  // since the tick
  std::uint8_t status;
  std::uint16_t count;
};

class PitReadBack : public testing::TestWithParam<Phase> {
 protected:
  VirtualPc pc;
};

// The output is high for the first half of the tick and low for the second, and in each half
// the count runs down from 65536 (read as 0) by twos.
TEST_P(PitReadBack, GivesTheOutputAndTheCount) {
  runToClock(pc.machine, GetParam().clocks);
  dos::outportb(Pit::controlPort, Pit::READ_BACK | Pit::RB_COUNTER0);
  EXPECT_EQ(dos::inportb(Pit::counter0Port), GetParam().status);
  const std::uint8_t low = dos::inportb(Pit::counter0Port);
  const std::uint8_t high = dos::inportb(Pit::counter0Port);
  EXPECT_EQ(low | high << 8, GetParam().count);
}

INSTANTIATE_TEST_SUITE_P(Tick, PitReadBack,
                         testing::Values(Phase{2, 0xB6, 0xFFFC}, Phase{3, 0xB6, 0xFFFA},
                                         Phase{1000, 0xB6, 0xF830}, Phase{32767, 0xB6, 0x0002},
                                         Phase{32768, 0x36, 0x0000}, Phase{32769, 0x36, 0xFFFE},
                                         Phase{65535, 0x36, 0x0002}),
                         [](const testing::TestParamInfo<Phase>& info) {
                           return "After" + std::to_string(info.param.clocks) + "Clocks";
                         });

// A latched count stays as it was until both its bytes are read, however late; then the
// counter is read live again.
TEST(Pit, LatchedCountHoldsUntilRead) {
  VirtualPc pc;
  runToClock(pc.machine, 100);
  dos::outportb(Pit::controlPort, Pit::LATCH_COUNTER0);
  runToClock(pc.machine, 5000);
  dos::outportb(Pit::controlPort, Pit::LATCH_COUNTER0);  // ignored: one is latched
  EXPECT_EQ(dos::inportb(Pit::counter0Port), 0x38);
  EXPECT_EQ(dos::inportb(Pit::counter0Port), 0xFF);  // 65536 - 200
  // Live, a few port accesses (each about 1 us) after the 5000th clock.
  const std::uint8_t low = dos::inportb(Pit::counter0Port);
  const std::uint8_t high = dos::inportb(Pit::counter0Port);
  EXPECT_LE(low | high << 8, 65536 - 10000);
  EXPECT_GT(low | high << 8, 65536 - 10000 - 20);
}

TEST(Pit, BiosTicksAndMicrosecondWait) {
  VirtualPc pc;
  EXPECT_EQ(dos::biostime(), 0u);
  const Nanos start = pc.machine.now();
  dos::biosWait(287);
  EXPECT_EQ(pc.machine.now() - start, 287000u);
  dos::biosWait(200000);
  EXPECT_EQ(dos::biostime(), 3u) << "the ticks fell while it waited";
}

}  // namespace
