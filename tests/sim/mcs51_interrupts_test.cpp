// Interrupts: vectors, the two priority levels, RETI and the one-instruction rules.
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

TEST_F(Mcs51Interrupts, WhichRequestGoesFirst) {
  struct Case {
    const char* name;
    std::uint8_t ie, ip, tcon, scon;
    std::uint16_t vector;
  };
  for (const Case& c : {
           Case{"natural_order_int0_first", EA | EX0 | ET0, 0x00, IE0 | TF0, 0, 0x0003},
           Case{"natural_order_timer0_before_int1", EA | ET0 | EX1, 0x00, TF0 | IE1, 0, 0x000B},
           Case{"high_priority_serial_first", EA | ET0 | ES, 0x10, TF0, 0x01, 0x0023},
           Case{"high_priority_timer1_first", EA | EX0 | ET1, 0x08, IE0 | TF1, 0, 0x001B},
           Case{"disabled_source_ignored", EA | ET1, 0x00, TF0 | TF1, 0, 0x001B},
       }) {
    cpu.setPc(0x0100);
    cpu.setSfr(SP, 0x30);
    cpu.setSfr(IE, c.ie);
    cpu.setSfr(IP, c.ip);
    cpu.setSfr(TCON, std::uint8_t(c.tcon | IT0));  // INT0 edge-triggered: the flag holds
    cpu.setSfr(SCON, c.scon);
    cpu.step();
    EXPECT_EQ(cpu.pc(), c.vector) << c.name;
    cpu.reset();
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
  cpu.setSfr(IP, ES);
  cpu.setSfr(TCON, TF0);
  cpu.step();  // timer 0, low level
  ASSERT_EQ(cpu.pc(), 0x000B);
  cpu.setSfr(TCON, TF0);  // another low request waits
  cpu.step();
  EXPECT_EQ(cpu.pc(), 0x000C);
  cpu.setSfr(SCON, 0x02);  // TI: serial channel, high level
  cpu.step();
  EXPECT_EQ(cpu.pc(), 0x0023);
  cpu.step();
  EXPECT_EQ(cpu.pc(), 0x0024);  // RI/TI stay set, but the level is in service
  steps(2);                     // NOP, RETI
  EXPECT_EQ(cpu.pc(), 0x000C);  // back in the low routine, which finishes first
  cpu.setSfr(SCON, 0x00);
  steps(2);  // NOP, RETI
  EXPECT_EQ(cpu.pc(), 0x0100);
  steps(1);  // one instruction after RETI
  EXPECT_EQ(cpu.pc(), 0x0101);
  cpu.step();
  EXPECT_EQ(cpu.pc(), 0x000B);  // the waiting timer request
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

TEST_F(Mcs51Interrupts, ExternalInterruptEdgeAndLevel) {
  cpu.setSfr(IE, EA | EX0);
  cpu.setSfr(TCON, IT0);  // falling edge
  steps(2);
  EXPECT_EQ(cpu.pc(), 0x0102);
  board.pins[3] = 0xFB;  // INT0 (P3.2) falls
  cpu.step();
  EXPECT_TRUE(sfr(TCON) & IE0);
  cpu.step();
  EXPECT_EQ(cpu.pc(), 0x0003);
  EXPECT_FALSE(sfr(TCON) & IE0);  // an edge request is cleared by the entry
  steps(3);                       // NOP NOP RETI; the pin stays low: no new edge
  steps(2);
  EXPECT_EQ(cpu.pc(), 0x0105);

  cpu.setSfr(TCON, 0x00);  // level-triggered: the request follows the pin
  cpu.step();
  cpu.step();
  EXPECT_EQ(cpu.pc(), 0x0003);
  EXPECT_TRUE(sfr(TCON) & IE0);
  board.pins[3] = 0xFF;
  cpu.step();
  EXPECT_FALSE(sfr(TCON) & IE0);
}

TEST_F(Mcs51Interrupts, TimerOverflowRunsTheRoutine) {
  // Timer 0 mode 1 from 0xFFFE with no prescaler: TF0 after two cycles, then the vector.
  cpu.setSfr(PRSC, 0x00);
  cpu.setSfr(TMOD, 0x01);
  cpu.setSfr(TH0, 0xFF);
  cpu.setSfr(TL0, 0xFE);
  cpu.setSfr(IE, EA | ET0);
  cpu.setSfr(TCON, 0x10);
  steps(2);
  EXPECT_EQ(cpu.pc(), 0x0102);
  cpu.step();
  EXPECT_EQ(cpu.pc(), 0x000B);
}

}  // namespace
