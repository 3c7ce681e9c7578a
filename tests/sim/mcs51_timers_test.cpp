// Timers 0 and 1 in their four modes, on the core's machine-cycle clock.
#include <gtest/gtest.h>

#include "mcs51_fixture.h"

namespace {

using namespace mcs51test;

constexpr std::uint8_t TF0 = 0x20, TF1 = 0x80, TR0 = 0x10, TR1 = 0x40;

class Mcs51Timers : public Mcs51Test {
 protected:
  // The code ROM is all 0xFF (MOV R7,A): one cycle per instruction, so overflows are seen
  // on the exact cycle. Returns the machine cycle at which `flag` in TCON came up.
  std::uint64_t cycleOf(std::uint8_t flag, std::uint64_t limit = 100000) {
    while (!(sfr(TCON) & flag) && cpu.cycles() < limit) cpu.step();
    return cpu.cycles();
  }
};

TEST_F(Mcs51Timers, ModesCountEveryMachineCycleWithoutPrescaler) {
  struct Case {
    const char* name;
    std::uint8_t tmod, tl0, th0, tcon, flag;
    std::uint64_t cycle;
    std::uint8_t tl0After, th0After;
  };
  for (const Case& c : {
           Case{"mode0_13_bits", 0x00, 0x1E, 0xFF, TR0, TF0, 2, 0x00, 0x00},
           Case{"mode0_keeps_tl_upper_bits", 0x00, 0xFF, 0xFF, TR0, TF0, 1, 0xE0, 0x00},
           Case{"mode1_16_bits", 0x01, 0xF0, 0xFF, TR0, TF0, 16, 0x00, 0x00},
           Case{"mode2_reloads_from_th", 0x02, 0xFE, 0xF0, TR0, TF0, 2, 0xF0, 0xF0},
           Case{"mode3_tl0_sets_tf0", 0x03, 0xFD, 0x00, TR0, TF0, 3, 0x00, 0x00},
           Case{"mode3_th0_runs_on_tr1", 0x03, 0x00, 0xFE, TR1, TF1, 2, 0x00, 0x00},
       }) {
    cpu.reset();
    cpu.setSfr(PRSC, 0x00);
    cpu.setSfr(TMOD, c.tmod);
    cpu.setSfr(TL0, c.tl0);
    cpu.setSfr(TH0, c.th0);
    cpu.setSfr(TCON, c.tcon);
    EXPECT_EQ(cycleOf(c.flag), c.cycle) << c.name;
    EXPECT_EQ(sfr(TL0), c.tl0After) << c.name;
    EXPECT_EQ(sfr(TH0), c.th0After) << c.name;
  }
}

TEST_F(Mcs51Timers, Timer1Mode2AndItsStop) {
  cpu.setSfr(PRSC, 0x00);
  cpu.setSfr(TMOD, 0x20);
  cpu.setSfr(TH1, 0xFC);
  cpu.setSfr(TL1, 0xFC);
  cpu.setSfr(TCON, TR1);
  EXPECT_EQ(cycleOf(TF1), 4u);
  cpu.setSfr(TCON, TR1);  // clear TF1: the next overflow is one reload period later
  EXPECT_EQ(cycleOf(TF1), 8u);
  cpu.setSfr(TMOD, 0x30);  // mode 3 holds timer 1
  const std::uint8_t tl1 = sfr(TL1);
  steps(10);
  EXPECT_EQ(sfr(TL1), tl1);
}

// After reset the C509's PRSC halves the timers' clock: a program reloading timer 0 with
// 0xEE01 gets a tick every 2 * 4607 machine cycles (3.455 ms at 16 MHz).
TEST_F(Mcs51Timers, ResetPrescalerHalvesTheCountRate) {
  EXPECT_EQ(sfr(PRSC), 0xD5);
  cpu.setSfr(TMOD, 0x01);
  cpu.setSfr(TH0, 0xEE);
  cpu.setSfr(TL0, 0x01);
  cpu.setSfr(TCON, TR0);
  EXPECT_EQ(cycleOf(TF0), 2u * (0x10000 - 0xEE01));
  EXPECT_NEAR(double(cpu.cycles()) * cpu.cycleSeconds(), 3.455e-3, 1e-6);
}

TEST_F(Mcs51Timers, PrescalerRatios) {
  for (std::uint8_t t0p : {0, 1, 2, 3}) {
    cpu.reset();
    cpu.setSfr(PRSC, t0p);
    cpu.setSfr(TMOD, 0x01);
    cpu.setSfr(TH0, 0xFF);
    cpu.setSfr(TL0, 0xFC);
    cpu.setSfr(TCON, TR0);
    EXPECT_EQ(cycleOf(TF0), 4u << t0p) << unsigned(t0p);
  }
}

TEST_F(Mcs51Timers, ClassicCoreHasNoPrescaler) {
  sim::Mcs51 classic(sim::Mcs51::Config{12e6, 12, 0xF400, false});
  classic.setSfr(TMOD, 0x01);
  classic.setSfr(TH0, 0xFF);
  classic.setSfr(TL0, 0xF0);
  classic.setSfr(TCON, TR0);
  while (!(classic.sfr(TCON) & TF0)) classic.step();
  EXPECT_EQ(classic.cycles(), 16u);
  EXPECT_DOUBLE_EQ(classic.cycleSeconds(), 1e-6);
}

TEST_F(Mcs51Timers, GateHoldsTheTimerWhileItsPinIsLow) {
  cpu.setSfr(PRSC, 0x00);
  cpu.setSfr(TMOD, 0x09);  // GATE, mode 1
  cpu.setSfr(TL0, 0x00);
  cpu.setSfr(TH0, 0x00);
  cpu.setSfr(TCON, TR0);
  board.pins[3] = 0xFB;  // INT0 (P3.2) low
  steps(10);
  EXPECT_EQ(sfr(TL0), 0);
  board.pins[3] = 0xFF;
  steps(10);
  EXPECT_EQ(sfr(TL0), 10);
}

// Counter mode counts edges on T0/T1, which no board drives: the timer stands still.
TEST_F(Mcs51Timers, CounterModeStandsStill) {
  cpu.setSfr(TMOD, 0x05);
  cpu.setSfr(TCON, TR0);
  steps(50);
  EXPECT_EQ(sfr(TL0), 0);
  EXPECT_EQ(sfr(TH0), 0);
}

// What a program reads of a running timer is its count at the start of the instruction.
TEST_F(Mcs51Timers, ProgramReadsTheRunningCount) {
  cpu.setSfr(PRSC, 0x00);
  cpu.setSfr(TMOD, 0x01);
  cpu.setSfr(TCON, TR0);
  // NOP x5; MOV A,TL0 (at cycle 5); MOV R1,TL0 (2 cycles, at cycle 6); MOV R2,TL0 (at 8)
  load({0x00, 0x00, 0x00, 0x00, 0x00, 0xE5, 0x8A, 0xA9, 0x8A, 0xAA, 0x8A});
  steps(8);
  EXPECT_EQ(a(), 5);
  EXPECT_EQ(cpu.iram(1), 6);
  EXPECT_EQ(cpu.iram(2), 8);
  EXPECT_EQ(sfr(TL0), 10);
}

// A polling loop sees TF0 on the first read at or after the overflow.
TEST_F(Mcs51Timers, PollingLoopSeesTheFlag) {
  cpu.setSfr(PRSC, 0x00);
  cpu.setSfr(TMOD, 0x01);
  cpu.setSfr(TH0, 0xFF);
  cpu.setSfr(TL0, 0xF0);
  cpu.setSfr(TCON, TR0);
  load({0x30, 0x8D, 0xFD, 0xC2, 0x8D, 0x80, 0xFE});  // JNB TF0,$; CLR TF0; SJMP $
  while (cpu.pc() == 0) cpu.step();
  EXPECT_EQ(cpu.cycles(), 18u);  // reads at 0, 2, ..., 16: the overflow came at 16
  cpu.step();
  EXPECT_FALSE(sfr(TCON) & TF0);
  cpu.run(0x10000);  // and the next overflow still raises it, one full period later
  EXPECT_TRUE(sfr(TCON) & TF0);
}

// The bootstrap programs' tick: timer 0 reloaded with 0xEE01 in its interrupt routine.
// With the reset prescaler a tick is 9214 machine cycles plus the few the routine takes to
// reload, so one million cycles hold 108 ticks.
TEST_F(Mcs51Timers, InterruptDrivenTickWithSoftwareReload) {
  // 0x000B: MOV TH0,#0xEE; MOV TL0,#0x01; INC R7; RETI
  place({0x75, 0x8C, 0xEE, 0x75, 0x8A, 0x01, 0x0F, 0x32}, 0x000B);
  // 0x0100: MOV TMOD,#1; MOV TH0,#0xEE; MOV TL0,#0x01; MOV IE,#0x82; SETB TR0; SJMP $
  load({0x75, 0x89, 0x01, 0x75, 0x8C, 0xEE, 0x75, 0x8A, 0x01, 0x75, 0xA8, 0x82, 0xD2, 0x8C, 0x80,
        0xFE},
       0x0100);
  cpu.setIram(7, 0);
  cpu.run(1'000'000);
  EXPECT_EQ(cpu.iram(7), 108);
}

}  // namespace
