// The machine: the BIOS COM table, the vector table and its BIOS clock routine, the interrupt
// flag around routines, the exact port trace, and which machine the dos:: calls reach.
#include "machine.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "dos.h"
#include "echo_line.h"
#include "none_line.h"
#include "shared.h"
#include "virtual_pc.h"

namespace {

using platform::IoAccess;
using platform::Machine;
using platform::Nanos;

// What the program's global objects see in their constructors: the program's machine, with
// the BIOS clock routine already on vector 8.
struct EarlyObject {
  EarlyObject() : biosClock(dos::getvect(8)) {}
  dos::Vector biosClock;
};
EarlyObject earlyObject __attribute__((init_priority(200)));

TEST(Machine, ExistsBeforeTheProgramsGlobalObjects) {
  EXPECT_NE(earlyObject.biosClock, nullptr);
  EXPECT_EQ(earlyObject.biosClock, Machine::current().getVector(8));
}

class CountingLine : public platform::LineBackend {
 public:
  CountingLine(int& opens, int& closes, bool fails)
      : opens_(opens), closes_(closes), fails_(fails) {}
  bool open(std::string& error) override {
    ++opens_;
    if (fails_) error = "cannot open /dev/ttyUSB9: No such file or directory";
    return !fails_;
  }
  void attach(platform::LineSink&, platform::Scheduler&) override {}
  void setFormat(const platform::LineFormat&) override {}
  void transmit(std::uint8_t) override { ++transmitted; }
  void setModemControl(bool, bool) override {}
  platform::ModemStatus modemStatus() const override { return {}; }
  void close() override { ++closes_; }
  bool simulated() const override { return true; }
  int transmitted = 0;

 private:
  int& opens_;
  int& closes_;
  bool fails_;
};

TEST(Machine, BiosComTableListsThePortsThatOpened) {
  Machine machine;
  platform::MachineScope scope(machine);
  int opens = 0, closes = 0, failedOpens = 0, failedCloses = 0;
  machine.attachCom(1, std::make_unique<CountingLine>(opens, closes, false));
  machine.attachCom(2, std::make_unique<CountingLine>(failedOpens, failedCloses, true));
  machine.attachCom(3, std::make_unique<platform::NoneLine>());
  EXPECT_EQ(opens, 0) << "nothing is opened before the program looks";

  testing::internal::CaptureStderr();
  const std::uint16_t expected[] = {0x3F8, 0, 0x3E8, 0};
  for (int round = 0; round < 2; ++round) {
    for (int n = 1; n <= 4; ++n) EXPECT_EQ(dos::biosComPort(n), expected[n - 1]) << "COM" << n;
  }
  EXPECT_EQ(dos::biosComPort(0), 0);
  EXPECT_EQ(dos::biosComPort(5), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "COM2: cannot open /dev/ttyUSB9: No such file or directory\n")
      << "a failed open is told once";
  EXPECT_EQ(opens, 1);
  EXPECT_EQ(failedOpens, 1);
  EXPECT_EQ(dos::inportb(0x2FD), 0xFF) << "a port that failed to open is not on the bus";

  machine.closeAll();
  machine.closeAll();
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(failedCloses, 0);
}

TEST(Machine, VirtualTimeRefusesAHostDevice) {
  struct Host final : platform::LineBackend {
    void attach(platform::LineSink&, platform::Scheduler&) override {}
    void setFormat(const platform::LineFormat&) override {}
    void transmit(std::uint8_t) override {}
    void setModemControl(bool, bool) override {}
    platform::ModemStatus modemStatus() const override { return {}; }
    bool simulated() const override { return false; }
  };
  Machine virtualPc;
  EXPECT_THROW(virtualPc.attachCom(1, std::make_unique<Host>()), std::invalid_argument);
  Machine realPc(Machine::Options{platform::ClockKind::real, platform::UartType::u16550a});
  EXPECT_NO_THROW(realPc.attachCom(1, std::make_unique<Host>()));
  EXPECT_THROW(realPc.configure(Machine::Options{}), std::invalid_argument);
}

TEST(Machine, ConfigureChangesTheUartOnlyBeforeTheStart) {
  Machine machine;
  platform::MachineScope scope(machine);
  machine.attachCom(1, std::make_unique<platform::NoneLine>());
  platform::Shared<int> shared = 0;
  for (int i = 0; i < 200; ++i) (void)shared.get();  // a constructor may read shared state
  machine.configure(Machine::Options{platform::ClockKind::virtualTime, platform::UartType::u8250});
  dos::biosComPort(1);
  dos::outportb(0x3FF, 0x5A);
  EXPECT_EQ(dos::inportb(0x3FF), 0xFF) << "an 8250 has no scratch register";
  EXPECT_EQ(machine.now(), 2000u) << "the machine started afresh";
  EXPECT_THROW(machine.configure(Machine::Options{}), std::logic_error);
}

int chainedTicks = 0;
dos::Vector previousTick = nullptr;
void chainedTick() {
  ++chainedTicks;
  dos::callvect(previousTick);
}

TEST(Machine, BiosClockRoutineCountsAndEndsEachTick) {
  VirtualPc pc;
  dos::delay(200);
  EXPECT_EQ(pc.machine.biosTicks(), 3u) << "each tick ended, so the next one came";
  chainedTicks = 0;
  previousTick = dos::getvect(8);
  dos::setvect(8, chainedTick);
  dos::delay(110);
  EXPECT_EQ(chainedTicks, 2);
  EXPECT_EQ(pc.machine.biosTicks(), 5u) << "a handler that chains to it keeps it counting";
  dos::setvect(8, previousTick);
}

bool flagInside = true;
void noteFlag() { flagInside = Machine::current().interruptsEnabled(); }

TEST(Machine, RoutinesRunWithTheFlagClearAndGiveItBack) {
  VirtualPc pc;
  flagInside = true;
  dos::callvect(noteFlag);
  EXPECT_FALSE(flagInside);
  EXPECT_TRUE(pc.machine.interruptsEnabled());
  dos::disable();
  dos::callvect(noteFlag);
  EXPECT_FALSE(pc.machine.interruptsEnabled()) << "the caller's flag afterwards";
  dos::enable();
  dos::callvect(nullptr);

  flagInside = true;
  dos::setvect(8, noteFlag);  // never ends its interrupt: one delivery is enough here
  dos::delay(60);
  EXPECT_FALSE(flagInside) << "a delivered interrupt too";
  EXPECT_TRUE(pc.machine.interruptsEnabled());
}

TEST(Machine, RecordingGivesTheExactPortTrace) {
  VirtualPc pc(2);
  dos::biosComPort(2);
  const Nanos t = pc.machine.now();
  pc.machine.startRecording();
  dos::outportb(0x2FB, 0x80);
  dos::outport(0x2F8, 0x0003);
  dos::outportb(0x2FB, 0x07);
  dos::inportb(0x2FD);
  const std::vector<IoAccess> expected = {
      {t, true, 0x2FB, 0x80},        {t + 1000, true, 0x2F8, 0x03},  {t + 2000, true, 0x2F9, 0x00},
      {t + 3000, true, 0x2FB, 0x07}, {t + 4000, false, 0x2FD, 0x60},
  };
  EXPECT_EQ(pc.machine.stopRecording(), expected);
  dos::inportb(0x2FD);
  EXPECT_TRUE(pc.machine.stopRecording().empty()) << "nothing after the recording stopped";
}

void irq5Routine() {
  Machine::current().setIrq(5, false);
  dos::outportb(0x20, 0x20);
}

TEST(Machine, NoInterruptBetweenTheHalvesOfAWordWrite) {
  VirtualPc pc;
  dos::setvect(0x0D, irq5Routine);
  dos::outportb(0x21, dos::inportb(0x21) & ~0x20);
  // A request that falls due between the two bus cycles of the word write.
  pc.machine.scheduler().at(pc.machine.now() + 500, [&] { pc.machine.setIrq(5, true); });
  pc.machine.startRecording();
  dos::outport(0x3F8, 0x1234);
  dos::inportb(0x81);
  const std::vector<IoAccess> trace = pc.machine.stopRecording();
  ASSERT_EQ(trace.size(), 4u);
  EXPECT_EQ(trace[0].port, 0x3F8);
  EXPECT_EQ(trace[1].port, 0x3F9);
  EXPECT_EQ(trace[2].port, 0x20) << "the interrupt comes after the whole word";
  EXPECT_EQ(trace[3].port, 0x81);
}

TEST(Machine, DosCallsReachTheCurrentMachine) {
  Machine& program = Machine::current();
  {
    VirtualPc outer;
    EXPECT_EQ(&Machine::current(), &outer.machine);
    {
      VirtualPc inner;
      EXPECT_EQ(&Machine::current(), &inner.machine);
      inner.keys.push("1");
      EXPECT_TRUE(dos::kbhit());
      EXPECT_EQ(dos::getch(), '1');
      EXPECT_FALSE(dos::kbhit());
      EXPECT_EQ(dos::getch(), dos::keyEndOfInput);
    }
    EXPECT_EQ(&Machine::current(), &outer.machine);
  }
  EXPECT_EQ(&Machine::current(), &program);
}

TEST(Machine, SharedReadsAreInterruptPoints) {
  VirtualPc pc;
  static platform::Shared<int> count = 0;
  count = 0;
  dos::setvect(8, [] {
    ++count;
    dos::outportb(0x20, 0x20);
  });
  while (count < 3) {
  }
  EXPECT_EQ(pc.machine.now(), platform::tickNanos(3) + 1000) << "the third tick and its EOI";
}

TEST(Machine, EchoLineGivesEachByteBackAfterItsFrame) {
  Machine machine;
  platform::MachineScope scope(machine);
  machine.attachCom(1, std::make_unique<platform::EchoLine>());
  dos::biosComPort(1);  // 9600 bit/s, 8 data bits, 1 stop bit as the BIOS left it
  dos::outportb(0x3F8, 0x3C);
  dos::delay(1);
  EXPECT_FALSE(dos::inportb(0x3FD) & 0x01) << "a frame takes 1.04 ms";
  dos::delay(1);
  EXPECT_TRUE(dos::inportb(0x3FD) & 0x01);
  EXPECT_EQ(dos::inportb(0x3F8), 0x3C);
}

TEST(Machine, ClosedLinesHearNothingMore) {
  Machine machine;
  platform::MachineScope scope(machine);
  int opens = 0, closes = 0;
  auto line = std::make_unique<CountingLine>(opens, closes, false);
  CountingLine& ref = *line;
  machine.attachCom(1, std::move(line));
  dos::biosComPort(1);
  dos::outportb(0x3F8, 0x41);
  machine.closeAll();
  dos::delay(1);
  dos::outportb(0x3F8, 0x42);
  EXPECT_EQ(ref.transmitted, 1);
}

}  // namespace
