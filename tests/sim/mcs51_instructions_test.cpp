// Hand-checked cases for the instruction families of the MCS-51 core.
#include <gtest/gtest.h>

#include "mcs51_fixture.h"

namespace {

using namespace mcs51test;

struct AluCase {
  const char* name;
  std::uint8_t op;  // ADD/ADDC/SUBB A,#data
  std::uint8_t a, operand;
  bool carryIn;
  std::uint8_t result;
  bool cy, ac, ov;
};

class Mcs51Alu : public Mcs51Test, public ::testing::WithParamInterface<AluCase> {};

TEST_P(Mcs51Alu, FlagsFromAddAddcSubb) {
  const AluCase& c = GetParam();
  cpu.setSfr(ACC, c.a);
  cpu.setSfr(PSW, c.carryIn ? 0x80 : 0x00);
  load({c.op, c.operand});
  steps(1);
  EXPECT_EQ(a(), c.result);
  EXPECT_EQ(cy(), c.cy);
  EXPECT_EQ(ac(), c.ac);
  EXPECT_EQ(ov(), c.ov);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Mcs51Alu,
    ::testing::Values(AluCase{"add_signed_overflow", 0x24, 0x7F, 0x01, false, 0x80, 0, 1, 1},
                      AluCase{"add_carry_out", 0x24, 0xFF, 0x01, false, 0x00, 1, 1, 0},
                      AluCase{"add_two_negatives", 0x24, 0x80, 0x80, false, 0x00, 1, 0, 1},
                      AluCase{"add_plain", 0x24, 0x0F, 0x00, true, 0x0F, 0, 0, 0},
                      AluCase{"addc_nibble_carry", 0x34, 0x0E, 0x01, true, 0x10, 0, 1, 0},
                      AluCase{"addc_wraps", 0x34, 0xFE, 0x01, true, 0x00, 1, 1, 0},
                      AluCase{"subb_borrow", 0x94, 0x00, 0x01, false, 0xFF, 1, 1, 0},
                      AluCase{"subb_signed_overflow", 0x94, 0x80, 0x01, false, 0x7F, 0, 1, 1},
                      AluCase{"subb_positive_minus_negative", 0x94, 0x7F, 0xFF, false, 0x80, 1, 0,
                              1},
                      AluCase{"subb_borrow_in", 0x94, 0x10, 0x00, true, 0x0F, 0, 1, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Mcs51Test, ParityFollowsTheAccumulator) {
  // MOV A,#0x07 (three ones); MOV PSW,#0x00 (P is read-only); MOV A,#0x03
  load({0x74, 0x07, 0x75, 0xD0, 0x00, 0x74, 0x03});
  steps(1);
  EXPECT_EQ(sfr(PSW) & 1, 1);
  steps(1);
  EXPECT_EQ(sfr(PSW) & 1, 1);
  steps(1);
  EXPECT_EQ(sfr(PSW) & 1, 0);
}

TEST_F(Mcs51Test, DecimalAdjust) {
  struct Case {
    std::uint8_t a, psw, result;
    bool cy;
  };
  for (const Case& c : {Case{0xBD, 0x00, 0x23, true},   // 56 + 67 = 123
                        Case{0x9A, 0x00, 0x00, true},   // 99 + 1 = 100
                        Case{0x12, 0x40, 0x18, false},  // 9 + 9 = 18 (AC set)
                        Case{0x30, 0x80, 0x90, true},   // 80 + 50 = 130 (CY set)
                        Case{0x45, 0x00, 0x45, false}}) {
    cpu.setSfr(ACC, c.a);
    cpu.setSfr(PSW, c.psw);
    load({0xD4});
    steps(1);
    EXPECT_EQ(a(), c.result) << std::hex << unsigned(c.a);
    EXPECT_EQ(cy(), c.cy) << std::hex << unsigned(c.a);
  }
}

TEST_F(Mcs51Test, MultiplyAndDivide) {
  struct Case {
    std::uint8_t op, a, b, resultA, resultB;
    bool ov;
  };
  for (const Case& c : {Case{0xA4, 0x50, 0xA0, 0x00, 0x32, true},     // MUL: 0x3200
                        Case{0xA4, 0x10, 0x0F, 0xF0, 0x00, false},    // MUL: 0x00F0
                        Case{0x84, 0xFB, 0x12, 0x0D, 0x11, false},    // DIV: 251 = 13 * 18 + 17
                        Case{0x84, 0x42, 0x00, 0x42, 0x00, true}}) {  // DIV by 0: OV
    cpu.setSfr(ACC, c.a);
    cpu.setSfr(B, c.b);
    cpu.setSfr(PSW, 0x80);
    load({c.op});
    EXPECT_EQ(steps(1), 4u);
    EXPECT_EQ(a(), c.resultA);
    EXPECT_EQ(sfr(B), c.resultB);
    EXPECT_EQ(ov(), c.ov);
    EXPECT_FALSE(cy());
  }
}

TEST_F(Mcs51Test, BitOperations) {
  cpu.setIram(0x24, 0x00);
  load({
      0xD2, 0x21,        // SETB 0x21 (0x24.1)
      0xA2, 0x21,        // MOV C,0x21
      0xB0, 0x21,        // ANL C,/0x21 -> 0
      0x72, 0x21,        // ORL C,0x21 -> 1
      0x92, 0xE7,        // MOV ACC.7,C
      0xB2, 0x20,        // CPL 0x20
      0x10, 0x21, 0x00,  // JBC 0x21,+0 (clears it)
      0xC2, 0xE7,        // CLR ACC.7
  });
  steps(1);
  EXPECT_EQ(cpu.iram(0x24), 0x02);
  steps(2);
  EXPECT_FALSE(cy());
  steps(2);
  EXPECT_TRUE(cy());
  EXPECT_EQ(a(), 0x80);
  steps(2);
  EXPECT_EQ(cpu.iram(0x24), 0x01);
  steps(1);
  EXPECT_EQ(a(), 0x00);
}

TEST_F(Mcs51Test, JumpTargets) {
  struct Case {
    const char* name;
    std::uint16_t at;
    std::vector<std::uint8_t> code;
    std::uint16_t pc;
  };
  cpu.setSfr(DPL, 0x10);
  cpu.setSfr(DPH, 0x20);
  cpu.setSfr(ACC, 0x05);
  for (const Case& c : {
           Case{"sjmp_back_to_itself", 0x0100, {0x80, 0xFE}, 0x0100},
           Case{"sjmp_forward_max", 0x0100, {0x80, 0x7F}, 0x0181},
           Case{"sjmp_back_max", 0x0100, {0x80, 0x80}, 0x0082},
           Case{"ajmp_in_next_page", 0x07FE, {0xE1, 0x23}, 0x0F23},  // PC after it is 0x0800
           Case{"ljmp", 0x0100, {0x02, 0xAB, 0xCD}, 0xABCD},
           Case{"jmp_a_dptr", 0x0100, {0x73}, 0x2015},
           Case{"jnz_taken", 0x0100, {0x70, 0x10}, 0x0112},
           Case{"jz_not_taken", 0x0100, {0x60, 0x10}, 0x0102},
           Case{"cjne_taken_back", 0x0100, {0xB4, 0x06, 0xFD}, 0x0100},
           Case{"cjne_equal_falls_through", 0x0100, {0xB4, 0x05, 0xFD}, 0x0103},
       }) {
    load(c.code, c.at);
    steps(1);
    EXPECT_EQ(cpu.pc(), c.pc) << c.name;
  }
}

TEST_F(Mcs51Test, CompareSetsCarryWhenLess) {
  // MOV R3,#0x10; CJNE R3,#0x11,+0; CJNE R3,#0x0F,+0
  load({0x7B, 0x10, 0xBB, 0x11, 0x00, 0xBB, 0x0F, 0x00});
  steps(2);
  EXPECT_TRUE(cy());
  steps(1);
  EXPECT_FALSE(cy());
}

TEST_F(Mcs51Test, DjnzCountsDownToZero) {
  // MOV 0x30,#3; loop: INC R2; DJNZ 0x30,loop; MOV R4,#0x99
  load({0x75, 0x30, 0x03, 0x0A, 0xD5, 0x30, 0xFC, 0x7C, 0x99});
  cpu.setIram(0x02, 0);
  steps(1 + 3 * 2 + 1);
  EXPECT_EQ(cpu.iram(0x02), 3);
  EXPECT_EQ(cpu.iram(0x30), 0);
  EXPECT_EQ(cpu.iram(0x04), 0x99);
}

TEST_F(Mcs51Test, MovcReadsCodeRelativeToPcAndDptr) {
  // MOV A,#2; MOVC A,@A+PC (PC after it is 3: reads 5); SJMP $; table 0x11 0x22
  load({0x74, 0x02, 0x83, 0x80, 0xFE, 0x11, 0x22});
  EXPECT_EQ(steps(2), 3u);
  EXPECT_EQ(a(), 0x11);
  // MOV DPTR,#0x0005; MOV A,#1; MOVC A,@A+DPTR
  load({0x90, 0x00, 0x05, 0x74, 0x01, 0x93}, 0x0100);
  steps(3);
  EXPECT_EQ(a(), 0x22);
}

TEST_F(Mcs51Test, MovxReachesOnChipXramAndTheExternalBus) {
  cpu.setSfr(P2, 0x12);
  board.external[0x1234] = 0x5A;
  cpu.xram()[0x0010] = 0xC3;  // 0xF410
  load({
      0x78, 0x34,        // MOV R0,#0x34
      0xE2,              // MOVX A,@R0      (0x1234, external)
      0x90, 0xF4, 0x10,  // MOV DPTR,#0xF410
      0xF0,              // MOVX @DPTR,A    (on-chip)
      0xE0,              // MOVX A,@DPTR
      0x90, 0x20, 0x00,  // MOV DPTR,#0x2000
      0xF0,              // MOVX @DPTR,A    (external)
  });
  EXPECT_EQ(steps(2), 3u);
  EXPECT_EQ(a(), 0x5A);
  steps(3);
  EXPECT_EQ(cpu.xram()[0x0010], 0x5A);
  steps(2);
  EXPECT_EQ(board.externalReads, (std::vector<std::uint16_t>{0x1234}));
  EXPECT_EQ(board.externalWrites,
            (std::vector<std::pair<std::uint16_t, std::uint8_t>>{{0x2000, 0x5A}}));
}

TEST_F(Mcs51Test, StackCallsAndReturns) {
  cpu.setSfr(SP, 0x2F);
  // 0x0000: LCALL 0x0200
  // 0x0200: PUSH ACC; MOV A,#0x77; POP ACC; RET
  load({0x12, 0x02, 0x00});
  place({0xC0, 0xE0, 0x74, 0x77, 0xD0, 0xE0, 0x22}, 0x0200);
  cpu.setSfr(ACC, 0x3C);
  EXPECT_EQ(steps(1), 2u);
  EXPECT_EQ(cpu.pc(), 0x0200);
  EXPECT_EQ(sfr(SP), 0x31);
  EXPECT_EQ(cpu.iram(0x30), 0x03);  // return address, low byte first
  EXPECT_EQ(cpu.iram(0x31), 0x00);
  steps(2);
  EXPECT_EQ(cpu.iram(0x32), 0x3C);
  EXPECT_EQ(a(), 0x77);
  steps(1);
  EXPECT_EQ(a(), 0x3C);
  steps(1);
  EXPECT_EQ(cpu.pc(), 0x0003);
  EXPECT_EQ(sfr(SP), 0x2F);
}

TEST_F(Mcs51Test, PushAndPopUseTheUpperInternalRam) {
  cpu.setSfr(SP, 0x7F);
  cpu.setSfr(B, 0xA5);
  load({0xC0, 0xF0, 0xD0, 0x40});  // PUSH B; POP 0x40
  steps(1);
  EXPECT_EQ(cpu.iram(0x80), 0xA5);  // SP 0x80: internal RAM, not P0
  EXPECT_EQ(sfr(P0), 0xFF);
  steps(1);
  EXPECT_EQ(cpu.iram(0x40), 0xA5);
}

TEST_F(Mcs51Test, IndirectReachesRamWhereDirectReachesSfrs) {
  // MOV R0,#0x90; MOV @R0,#0x55; MOV 0x90,#0xAA
  load({0x78, 0x90, 0x76, 0x55, 0x75, 0x90, 0xAA});
  steps(3);
  EXPECT_EQ(cpu.iram(0x90), 0x55);
  EXPECT_EQ(sfr(P1), 0xAA);
}

TEST_F(Mcs51Test, RegisterBanks) {
  // MOV PSW,#0x10 (bank 2); MOV R0,#0x11; SETB RS0 (bank 3); MOV R7,#0x22
  load({0x75, 0xD0, 0x10, 0x78, 0x11, 0xD2, 0xD3, 0x7F, 0x22});
  steps(4);
  EXPECT_EQ(cpu.iram(0x10), 0x11);
  EXPECT_EQ(cpu.iram(0x1F), 0x22);
}

TEST_F(Mcs51Test, ExchangeForms) {
  cpu.setIram(0x50, 0x3C);
  cpu.setSfr(ACC, 0xA7);
  // MOV R1,#0x50; XCHD A,@R1; SWAP A; XCH A,0x50
  load({0x79, 0x50, 0xD7, 0xC4, 0xC5, 0x50});
  steps(2);
  EXPECT_EQ(a(), 0xAC);
  EXPECT_EQ(cpu.iram(0x50), 0x37);
  steps(1);
  EXPECT_EQ(a(), 0xCA);
  steps(1);
  EXPECT_EQ(a(), 0x37);
  EXPECT_EQ(cpu.iram(0x50), 0xCA);
}

TEST_F(Mcs51Test, UndefinedOpcodeIsAOneCycleNop) {
  load({0xA5, 0x04});  // undefined; INC A
  EXPECT_EQ(steps(1), 1u);
  EXPECT_EQ(cpu.pc(), 1);
  EXPECT_EQ(a(), 0);
}

TEST_F(Mcs51Test, CyclesPerInstructionForm) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> code;
    unsigned cycles;
  };
  cpu.setSfr(SP, 0x40);
  for (const Case& c : {Case{"nop", {0x00}, 1},
                        Case{"mov_a_r", {0xE8}, 1},
                        Case{"mov_a_mem", {0xE5, 0x30}, 1},
                        Case{"mov_mem_a", {0xF5, 0x30}, 1},
                        Case{"mov_mem_byte", {0x75, 0x30, 0x01}, 2},
                        Case{"mov_mem_mem", {0x85, 0x30, 0x31}, 2},
                        Case{"mov_r_mem", {0xA8, 0x30}, 2},
                        Case{"orl_mem_a", {0x42, 0x30}, 1},
                        Case{"orl_mem_byte", {0x43, 0x30, 0x01}, 2},
                        Case{"orl_c_bit", {0x72, 0x00}, 2},
                        Case{"mov_c_bit", {0xA2, 0x00}, 1},
                        Case{"mov_bit_c", {0x92, 0x00}, 2},
                        Case{"inc_dptr", {0xA3}, 2},
                        Case{"movx", {0xE0}, 2},
                        Case{"movc", {0x93}, 2},
                        Case{"push", {0xC0, 0x30}, 2},
                        Case{"sjmp", {0x80, 0x00}, 2},
                        Case{"djnz_r", {0xD8, 0x00}, 2},
                        Case{"mul", {0xA4}, 4},
                        Case{"div", {0x84}, 4}}) {
    load(c.code, 0x0100);
    EXPECT_EQ(steps(1), c.cycles) << c.name;
  }
  // The table itself: 4 cycles only for MUL and DIV; every opcode 1, 2 or 4.
  const auto& t = sim::Mcs51::cycleTable();
  for (unsigned op = 0; op < 256; ++op) {
    EXPECT_TRUE(t[op] == 1 || t[op] == 2 || t[op] == 4) << op;
    EXPECT_EQ(t[op] == 4, op == 0x84 || op == 0xA4) << op;
  }
}

TEST_F(Mcs51Test, RunCountsWholeInstructions) {
  load({0x00, 0xA4, 0x80, 0xFC});  // NOP; MUL AB; SJMP back to 0 (7 cycles a round)
  EXPECT_EQ(cpu.run(10), 12u);     // 1, 5, 7, 8, 12: stops once 10 is reached
  EXPECT_EQ(cpu.cycles(), 12u);
  EXPECT_DOUBLE_EQ(cpu.cycleSeconds(), 375e-9);
}

TEST_F(Mcs51Test, CodeFromXramWhenTheLoaderSaysSo) {
  cpu.codeRom()[0xF400] = 0x04;  // INC A
  cpu.xram()[0] = 0x14;          // DEC A
  cpu.setPc(0xF400);
  steps(1);
  EXPECT_EQ(a(), 0x01);
  cpu.setXramIsCode(true);
  cpu.setPc(0xF400);
  steps(1);
  EXPECT_EQ(a(), 0x00);
  cpu.codeRom()[0x0100] = 0x04;  // below the XRAM the ROM stays code
  cpu.setPc(0x0100);
  steps(1);
  EXPECT_EQ(a(), 0x01);
}

}  // namespace
