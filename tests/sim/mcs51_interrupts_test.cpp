// Interrupts: vectors, the C509's four priority levels (and the 8051's two), RETI, the
// one-instruction rules and the response time.
#include <gtest/gtest.h>

#include "mcs51_fixture.h"

namespace {

using namespace mcs51test;

constexpr std::uint8_t EA = 0x80, ES = 0x10, ET1 = 0x08, EX1 = 0x04, ET0 = 0x02, EX0 = 0x01;
constexpr std::uint8_t TF1 = 0x80, TF0 = 0x20, IE1 = 0x08, IE0 = 0x02, IT0 = 0x01;
constexpr std::uint8_t RETI = 0x32, NOP = 0x00;

class Mcs51Interrupts : public Mcs51Test {
 protected:
  Mcs51Interrupts() {
    // Every vector: two NOPs and RETI. Main code at 0x0100 is the ROM's 0xFF (MOV R7,A).
    for (std::uint16_t v : {0x03, 0x0B, 0x13, 0x1B, 0x23}) place({NOP, NOP, RETI}, v);
    cpu.setPc(0x0100);
    cpu.setSfr(SP, 0x30);
  }
};

TEST_F(Mcs51Interrupts, EntryIsAnLcallOfTwoCycles) {
  cpu.setSfr(IE, EA | ET0);
  cpu.setSfr(TCON, TF0);
  EXPECT_EQ(cpu.step(), 2u);
  EXPECT_EQ(cpu.pc(), 0x000B);
  EXPECT_EQ(sfr(SP), 0x32);
  EXPECT_EQ(cpu.iram(0x31), 0x00);  // return address 0x0100, low byte first
  EXPECT_EQ(cpu.iram(0x32), 0x01);
  EXPECT_FALSE(sfr(TCON) & TF0);  // cleared by the entry
  steps(3);
  EXPECT_EQ(cpu.pc(), 0x0100);
  EXPECT_EQ(sfr(SP), 0x30);
}

// On the C509 a source's level is bit n of IP1 and bit n of IP0; the 8051 (and the C509 with
// its interrupt scheme off) takes one bit of IP at 0xB8, which on the C509 is IEN1.
TEST_F(Mcs51Interrupts, WhichRequestGoesFirst) {
  struct Case {
    const char* name;
    bool c509;
    std::uint8_t ie, ip0, ip1, ip, tcon, scon;
    std::uint16_t vector;
  };
  for (const Case& c : {
           Case{"natural_order_int0_first", true, EA | EX0 | ET0, 0, 0, 0, IE0 | TF0, 0, 0x0003},
           Case{"natural_order_timer0_before_int1", true, EA | ET0 | EX1, 0, 0, 0, TF0 | IE1, 0,
                0x000B},
           Case{"level1_serial_first", true, EA | ET0 | ES, ES, 0, 0, TF0, 0x01, 0x0023},
           Case{"level2_timer1_before_level1_int0", true, EA | EX0 | ET1, EX0, ET1, 0, IE0 | TF1, 0,
                0x001B},
           Case{"level3_int1_before_level2_timer0", true, EA | ET0 | EX1, EX1, EX1 | ET0, 0,
                TF0 | IE1, 0, 0x0013},
           Case{"same_level_natural_order", true, EA | EX0 | ES, EX0 | ES, EX0 | ES, 0, IE0, 0x02,
                0x0003},
           Case{"ien1_is_no_priority", true, EA | ET0 | ES, 0, 0, ES, TF0, 0x01, 0x000B},
           Case{"disabled_source_ignored", true, EA | ET1, 0, 0, 0, TF0 | TF1, 0, 0x001B},
           Case{"mcs51_ip_high_serial_first", false, EA | ET0 | ES, 0, 0, ES, TF0, 0x01, 0x0023},
           Case{"mcs51_ip0_ip1_are_plain", false, EA | ET0 | ES, ES, ES, 0, TF0, 0x01, 0x000B},
       }) {
    sim::Mcs51::Config config;
    config.c509Interrupts = c.c509;
    sim::Mcs51 core(config);
    core.setPc(0x0100);
    core.setSfr(SP, 0x30);
    core.setSfr(IE, c.ie);
    core.setSfr(IP0, c.ip0);
    core.setSfr(IP1, c.ip1);
    core.setSfr(IP, c.ip);
    core.setSfr(TCON, std::uint8_t(c.tcon | IT0));  // INT0 edge-triggered: the flag holds
    core.setSfr(SCON, c.scon);
    core.step();
    EXPECT_EQ(core.pc(), c.vector) << c.name;
  }
}

TEST_F(Mcs51Interrupts, NothingWithoutEa) {
  cpu.setSfr(IE, ET0);
  cpu.setSfr(TCON, TF0);
  steps(3);
  EXPECT_EQ(cpu.pc(), 0x0103);
}

TEST_F(Mcs51Interrupts, HighLevelPreemptsLowButNotTheOtherWayRound) {
  cpu.setSfr(IE, EA | ET0 | ES);
  cpu.setSfr(IP0, ES);  // serial channel: level 1
  cpu.setSfr(TCON, TF0);
  cpu.step();  // timer 0, level 0
  ASSERT_EQ(cpu.pc(), 0x000B);
  cpu.setSfr(TCON, TF0);  // another level-0 request waits
  cpu.step();
  EXPECT_EQ(cpu.pc(), 0x000C);
  cpu.setSfr(SCON, 0x02);  // TI: serial channel, level 1
  cpu.step();
  EXPECT_EQ(cpu.pc(), 0x0023);
  cpu.step();
  EXPECT_EQ(cpu.pc(), 0x0024);  // RI/TI stay set, but the level is in service
  steps(2);                     // NOP, RETI
  EXPECT_EQ(cpu.pc(), 0x000C);  // back in the level-0 routine, which finishes first
  cpu.setSfr(SCON, 0x00);
  steps(2);  // NOP, RETI
  EXPECT_EQ(cpu.pc(), 0x0100);
  steps(1);  // one instruction after RETI
  EXPECT_EQ(cpu.pc(), 0x0101);
  cpu.step();
  EXPECT_EQ(cpu.pc(), 0x000B);  // the waiting timer request
}

TEST_F(Mcs51Interrupts, FourLevelsNestThreeDeep) {
  // INT0 at level 1, timer 0 at level 2, serial channel at level 3, timer 1 at level 2.
  cpu.setSfr(IE, EA | EX0 | ET0 | ET1 | ES);
  cpu.setSfr(IP0, EX0 | ES);
  cpu.setSfr(IP1, ET0 | ET1 | ES);
  cpu.setSfr(TCON, IT0 | IE0);
  cpu.step();
  ASSERT_EQ(cpu.pc(), 0x0003);
  cpu.setSfr(TCON, IT0 | TF0);
  cpu.step();
  ASSERT_EQ(cpu.pc(), 0x000B) << "level 2 interrupts level 1";
  cpu.setSfr(TCON, IT0 | TF1);
  cpu.step();
  EXPECT_EQ(cpu.pc(), 0x000C) << "level 2 does not interrupt level 2";
  cpu.setSfr(SCON, 0x01);
  cpu.step();
  ASSERT_EQ(cpu.pc(), 0x0023) << "level 3 interrupts level 2";
  cpu.setSfr(SCON, 0x00);
  steps(3);  // NOP, NOP, RETI: back to timer 0's routine
  EXPECT_EQ(cpu.pc(), 0x000C);
  steps(2);  // NOP, RETI; then the instruction after RETI, in the INT0 routine
  EXPECT_EQ(cpu.pc(), 0x0003);
  cpu.step();
  EXPECT_EQ(cpu.pc(), 0x0004);
  cpu.step();
  EXPECT_EQ(cpu.pc(), 0x001B) << "timer 1 (level 2) now interrupts level 1";
}

TEST_F(Mcs51Interrupts, OneInstructionAfterRetiOrAWriteToIe) {
  // MOV IE,#(EA|ET0) with TF0 already pending: the next instruction runs first.
  place({0x75, 0xA8, EA | ET0}, 0x0100);
  cpu.setSfr(TCON, TF0);
  cpu.step();
  EXPECT_EQ(cpu.pc(), 0x0103);
  cpu.step();
  EXPECT_EQ(cpu.pc(), 0x0104);
  cpu.step();
  EXPECT_EQ(cpu.pc(), 0x000B);
  // The same after RETI with a request pending.
  cpu.setSfr(TCON, TF0);
  steps(3);
  EXPECT_EQ(cpu.pc(), 0x0104);
  cpu.step();
  EXPECT_EQ(cpu.pc(), 0x0105);
  cpu.step();
  EXPECT_EQ(cpu.pc(), 0x000B);
}

TEST_F(Mcs51Interrupts, EveryEnableAndPriorityRegisterOfTheC509DelaysTheNextEntry) {
  struct Case {
    std::uint8_t reg;
    bool delays;
  };
  for (const Case c :
       {Case{IEN0, true}, Case{IEN1, true}, Case{IP0, true}, Case{IP1, true}, Case{B, false}}) {
    cpu.reset();
    cpu.setPc(0x0100);
    cpu.setSfr(SP, 0x30);
    // MOV IE,#(EA|ET0) with TF0 pending lets MOV reg,#0 run; a write to reg delays once more.
    place({0x75, IEN0, EA | ET0, 0x75, c.reg, std::uint8_t(c.reg == IEN0 ? EA | ET0 : 0)}, 0x0100);
    cpu.setSfr(TCON, TF0);
    steps(3);
    EXPECT_EQ(cpu.pc(), c.delays ? 0x0107 : 0x000B) << int(c.reg);
  }
}

// From the machine cycle in which a request flag rises to the routine's first instruction at
// least three cycles pass: the cycle that polls it, then the two of the call. Main code is
// one-cycle NOPs, so it is exactly three, whatever raised the flag.
TEST_F(Mcs51Interrupts, ResponseTakesThreeCyclesAfterTheFlag) {
  struct Case {
    const char* name;
    std::uint8_t ie;
    std::uint16_t vector;
    void (*raise)(sim::Mcs51&);  // sets things up so that a flag rises while NOPs run
  };
  const Case cases[] = {
      {"timer0_overflow", EA | ET0, 0x000B,
       [](sim::Mcs51& m) {
         m.setSfr(PRSC, 0x00);  // timer 0 counts every machine cycle
         m.setSfr(TMOD, 0x01);
         m.setSfr(TH0, 0xFF);
         m.setSfr(TL0, 0xF9);
         m.setSfr(TCON, 0x10);
       }},
      {"transmit_done", EA | ES, 0x0023,
       [](sim::Mcs51& m) {
         m.setSfr(SCON, 0x80);  // mode 2: TI 10 bit times (of 64 periods) after the write
         m.serialWrite(0x55);
       }},
      {"int0_edge", EA | EX0, 0x0003, [](sim::Mcs51& m) { m.setSfr(TCON, IT0); }},
  };
  for (const Case& c : cases) {
    RecordingBoard quiet;
    sim::Mcs51 core;
    core.setBoard(&quiet);
    for (std::uint16_t a = 0x0100; a < 0x0400; ++a) core.codeRom()[a] = NOP;
    for (std::uint16_t v : {0x03, 0x0B, 0x13, 0x1B, 0x23}) core.codeRom()[v] = NOP;
    core.setPc(0x0100);
    core.setSfr(SP, 0x30);
    c.raise(core);
    core.setSfr(IE, c.ie);
    std::uint64_t raised = 0;
    for (int i = 0; i < 2000 && core.pc() >= 0x0100; ++i) {
      if (c.vector == 0x0003 && i == 5) quiet.pins[3] = 0xFB;  // INT0 falls in cycle 5
      const bool before = (core.sfr(TCON) & (TF0 | IE0)) || (core.sfr(SCON) & 0x02);
      const std::uint64_t at = core.cycles();
      core.step();
      const bool after = (core.sfr(TCON) & (TF0 | IE0)) || (core.sfr(SCON) & 0x02);
      if (!before && after) raised = at;  // the flag rose in the NOP of this cycle
    }
    ASSERT_EQ(core.pc(), c.vector) << c.name;
    EXPECT_GT(raised, 0u) << c.name;
    EXPECT_EQ(core.cycles() - raised, 4u) << c.name << ": the flag's own cycle and three more";
  }
}

TEST_F(Mcs51Interrupts, ARequestSetByTheProgramLetsOneMoreInstructionRun) {
  place({0xD2, 0x8D}, 0x0100);  // SETB TF0, then the ROM's MOV R7,A
  cpu.setSfr(IE, EA | ET0);
  cpu.step();
  EXPECT_TRUE(sfr(TCON) & TF0);
  cpu.step();
  EXPECT_EQ(cpu.pc(), 0x0103) << "the cycle after the flag polls it";
  cpu.step();
  EXPECT_EQ(cpu.pc(), 0x000B);
}

TEST_F(Mcs51Interrupts, ExternalInterruptEdgeAndLevel) {
  cpu.setSfr(IE, EA | EX0);
  cpu.setSfr(TCON, IT0);  // falling edge
  steps(2);
  EXPECT_EQ(cpu.pc(), 0x0102);
  board.pins[3] = 0xFB;  // INT0 (P3.2) falls
  cpu.step();            // sampled at the end of this instruction
  EXPECT_TRUE(sfr(TCON) & IE0);
  cpu.step();  // polled in this one
  EXPECT_EQ(cpu.pc(), 0x0104);
  cpu.step();
  EXPECT_EQ(cpu.pc(), 0x0003);
  EXPECT_FALSE(sfr(TCON) & IE0);  // an edge request is cleared by the entry
  steps(3);                       // NOP NOP RETI; the pin stays low: no new edge
  steps(2);
  EXPECT_EQ(cpu.pc(), 0x0106);

  cpu.setSfr(TCON, 0x00);  // level-triggered: the request follows the pin
  cpu.step();              // sampled low at its end
  EXPECT_TRUE(sfr(TCON) & IE0);
  cpu.step();  // polled
  cpu.step();
  EXPECT_EQ(cpu.pc(), 0x0003);
  EXPECT_TRUE(sfr(TCON) & IE0);
  board.pins[3] = 0xFF;
  cpu.step();
  EXPECT_FALSE(sfr(TCON) & IE0);
}

TEST_F(Mcs51Interrupts, TimerOverflowRunsTheRoutine) {
  // Timer 0 mode 1 from 0xFFFE with no prescaler: TF0 after two cycles, polled in the third,
  // then the vector.
  cpu.setSfr(PRSC, 0x00);
  cpu.setSfr(TMOD, 0x01);
  cpu.setSfr(TH0, 0xFF);
  cpu.setSfr(TL0, 0xFE);
  cpu.setSfr(IE, EA | ET0);
  cpu.setSfr(TCON, 0x10);
  steps(2);
  EXPECT_EQ(cpu.pc(), 0x0102);
  EXPECT_TRUE(sfr(TCON) & TF0);
  cpu.step();
  EXPECT_EQ(cpu.pc(), 0x0103);
  cpu.step();
  EXPECT_EQ(cpu.pc(), 0x000B);
}

}  // namespace
