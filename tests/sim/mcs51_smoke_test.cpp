#include <gtest/gtest.h>

#include <vector>

#include "mcs51/core.h"

namespace {

TEST(Mcs51Smoke, LoopAddsAndStores) {
  sim::Mcs51 cpu;
  // MOV R0,#5; CLR A; loop: ADD A,#3; DJNZ R0,loop; MOV DPTR,#0xF400; MOVX @DPTR,A; SJMP $
  const std::vector<std::uint8_t> prog = {0x78, 0x05, 0xE4, 0x24, 0x03, 0xD8, 0xFC,
                                          0x90, 0xF4, 0x00, 0xF0, 0x80, 0xFE};
  std::copy(prog.begin(), prog.end(), cpu.codeRom().begin());
  for (int i = 0; i < 20; ++i) cpu.step();
  EXPECT_EQ(cpu.sfr(0xE0), 15);
  EXPECT_EQ(cpu.xram()[0], 15);
  EXPECT_EQ(cpu.pc(), 0x0B);
}

}  // namespace
