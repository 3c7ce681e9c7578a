// run() against step(): the loop that runs many instructions at once keeps the program counter
// and the cycle count in registers and has a copy of the decoder of its own for code from the
// ROM and for code from the XRAM, so it must leave the core exactly as the same instructions
// taken one step at a time do. Random code (fixed seeds) reaches every opcode, the special
// function registers, the timers and interrupts; the whole state is compared.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <string>

#include "mcs51/core.h"

namespace {

struct Placement {
  const char* name;
  bool inXram;
};

// A core with random code, internal RAM and XRAM, the same for every seed.
std::unique_ptr<sim::Mcs51> randomCore(unsigned seed, bool inXram) {
  auto cpu = std::make_unique<sim::Mcs51>();
  std::mt19937 random(seed);
  auto byte = [&] { return static_cast<std::uint8_t>(random()); };
  for (auto& b : cpu->codeRom()) b = byte();
  for (unsigned a = 0; a < 0x0C00; ++a) cpu->xram()[a] = byte();
  for (unsigned a = 0; a < 256; ++a) cpu->setIram(static_cast<std::uint8_t>(a), byte());
  if (inXram) {
    cpu->setXramIsCode(true);
    cpu->setPc(static_cast<std::uint16_t>(0xF400 + random() % 0x0C00));
  } else {
    cpu->setPc(static_cast<std::uint16_t>(random()));
  }
  return cpu;
}

std::string state(const sim::Mcs51& cpu) {
  std::string s = "pc " + std::to_string(cpu.pc()) + " cycles " + std::to_string(cpu.cycles());
  for (unsigned a = 0; a < 256; ++a) s += ' ' + std::to_string(cpu.iram(std::uint8_t(a)));
  s += " |";
  for (unsigned a = 0x80; a < 256; ++a) s += ' ' + std::to_string(cpu.sfr(std::uint8_t(a)));
  return s;
}

}  // namespace

TEST(Mcs51Run, LeavesTheCoreAsStepsDo) {
  for (const Placement p :
       {Placement{"code in the ROM", false}, Placement{"code in the XRAM", true}}) {
    for (unsigned seed = 1; seed <= 40; ++seed) {
      SCOPED_TRACE(std::string(p.name) + ", seed " + std::to_string(seed));
      auto ran = randomCore(seed, p.inXram);
      auto stepped = randomCore(seed, p.inXram);
      // In slices, as the board runs the core, so that a run also starts and ends mid-program.
      for (std::uint64_t slice : {1u, 7u, 500u, 19492u}) ran->run(slice);
      while (stepped->cycles() < ran->cycles()) stepped->step();
      ASSERT_EQ(state(*ran), state(*stepped));
      std::array<std::uint8_t, 0x0C00> a{}, b{};
      std::copy(ran->xram(), ran->xram() + a.size(), a.begin());
      std::copy(stepped->xram(), stepped->xram() + b.size(), b.begin());
      EXPECT_EQ(a, b);
    }
  }
}
