// Ports (latch and pins) and the special registers a board models itself.
#include <gtest/gtest.h>

#include "mcs51_fixture.h"

namespace {

using namespace mcs51test;

using Writes = std::vector<std::pair<int, std::uint8_t>>;

TEST_F(Mcs51Test, PlainReadsSeePinsReadModifyWriteSeesTheLatch) {
  board.pins[1] = 0x0F;  // something outside pulls P1.7-P1.4 low
  load({
      0xE5, 0x90,        // MOV A,P1          pins: 0x0F
      0x43, 0x90, 0x00,  // ORL P1,#0         latch 0xFF written back, not the pins
      0xB2, 0x97,        // CPL P1.7          latch 0x7F
      0xA2, 0x90,        // MOV C,P1.0        pin: 1
      0xA2, 0x96,        // MOV C,P1.6        pin: 0 (pulled low)
      0x20, 0x96, 0x10,  // JB P1.6,+16       not taken
  });
  steps(1);
  EXPECT_EQ(a(), 0x0F);
  steps(2);
  EXPECT_EQ(board.portWrites, (Writes{{1, 0xFF}, {1, 0x7F}}));
  EXPECT_EQ(sfr(P1), 0x7F);
  steps(1);
  EXPECT_TRUE(cy());
  steps(1);
  EXPECT_FALSE(cy());
  steps(1);
  EXPECT_EQ(cpu.pc(), 14);
}

TEST_F(Mcs51Test, EveryPortWriteReachesTheBoard) {
  load({
      0x75, 0x80, 0x12,  // MOV P0,#0x12
      0xC2, 0xB3,        // CLR P3.3
      0xD2, 0xB3,        // SETB P3.3
      0x63, 0xA0, 0xFF,  // XRL P2,#0xFF
      0x15, 0x90,        // DEC P1
  });
  steps(5);
  EXPECT_EQ(board.portWrites, (Writes{{0, 0x12}, {3, 0xF7}, {3, 0xFF}, {2, 0x00}, {1, 0xFE}}));
}

TEST_F(Mcs51Test, BoardSfrHooks) {
  std::uint8_t outside = 0x3C;
  std::vector<std::uint8_t> seen;
  cpu.onSfrRead(0xF9, [&] { return outside; });
  cpu.onSfrWrite(0xF9, [&](std::uint8_t v) { seen.push_back(v); });
  load({
      0xE5, 0xF9,        // MOV A,0xF9
      0x43, 0xF9, 0x40,  // ORL 0xF9,#0x40   the board's value, modified, written back
      0x75, 0xF9, 0x80,  // MOV 0xF9,#0x80
  });
  steps(1);
  EXPECT_EQ(a(), 0x3C);
  outside = 0x01;
  steps(2);
  EXPECT_EQ(seen, (std::vector<std::uint8_t>{0x41, 0x80}));
}

// A board register that is a port: read-modify-write works on the latch, as on P0-P3, so a
// device holding a line low does not get that 0 latched.
TEST_F(Mcs51Test, PortSfrReadModifyWriteUsesTheLatch) {
  std::vector<std::uint8_t> seen;
  cpu.onSfrRead(0xF9, [] { return std::uint8_t{0x00}; });  // every pin held low outside
  cpu.onSfrWrite(0xF9, [&](std::uint8_t v) { seen.push_back(v); });
  cpu.setSfrIsPort(0xF9);
  load({
      0x75, 0xF9, 0xC0,  // MOV 0xF9,#0xC0
      0x43, 0xF9, 0x01,  // ORL 0xF9,#0x01   latch 0xC0, not the pins
      0xE5, 0xF9,        // MOV A,0xF9       the pins
  });
  steps(3);
  EXPECT_EQ(seen, (std::vector<std::uint8_t>{0xC0, 0xC1}));
  EXPECT_EQ(a(), 0x00);
}

TEST_F(Mcs51Test, WithoutABoardPinsFollowTheLatches) {
  cpu.setBoard(nullptr);
  load({0x75, 0x90, 0x5A, 0xE5, 0x90, 0xE0});  // MOV P1,#0x5A; MOV A,P1; MOVX A,@DPTR
  cpu.setSfr(DPH, 0x10);
  steps(2);
  EXPECT_EQ(a(), 0x5A);
  steps(1);
  EXPECT_EQ(a(), 0xFF);  // nothing on the external bus
}

}  // namespace
