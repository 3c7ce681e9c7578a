// A small bench for the MCS-51 core's tests: a board that records what the core does to it,
// and helpers to place code and read registers.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "mcs51/core.h"
#include "mcs51/sfr.h"

namespace mcs51test {

using namespace sim::sfr;

struct RecordingBoard : sim::Mcs51::Board {
  std::array<std::uint8_t, 4> pins{0xFF, 0xFF, 0xFF, 0xFF};
  std::vector<std::pair<int, std::uint8_t>> portWrites;
  std::array<std::uint8_t, 0x10000> external{};
  std::vector<std::uint16_t> externalReads;
  std::vector<std::pair<std::uint16_t, std::uint8_t>> externalWrites;
  std::vector<std::uint8_t> sent;
  std::vector<std::uint64_t> sentDelays;  // oscillator periods from the write to the start bit

  std::uint8_t portInput(int port) override { return pins[port]; }
  void portWritten(int port, std::uint8_t latch) override { portWrites.emplace_back(port, latch); }
  std::uint8_t readExternal(std::uint16_t a) override {
    externalReads.push_back(a);
    return external[a];
  }
  void writeExternal(std::uint16_t a, std::uint8_t v) override {
    externalWrites.emplace_back(a, v);
    external[a] = v;
  }
  void serialTransmit(std::uint8_t byte, std::uint64_t delayOsc) override {
    sent.push_back(byte);
    sentDelays.push_back(delayOsc);
  }
};

class Mcs51Test : public ::testing::Test {
 protected:
  Mcs51Test() { cpu.setBoard(&board); }

  // Places code at `at` (in the code ROM) and points PC at it.
  void load(const std::vector<std::uint8_t>& code, std::uint16_t at = 0) {
    place(code, at);
    cpu.setPc(at);
  }
  void place(const std::vector<std::uint8_t>& code, std::uint16_t at) {
    for (std::uint8_t b : code) cpu.codeRom()[at++] = b;
  }
  // Runs n instructions; returns their machine cycles.
  unsigned steps(unsigned n) {
    unsigned c = 0;
    while (n--) c += cpu.step();
    return c;
  }
  std::uint8_t sfr(std::uint8_t a) const { return cpu.sfr(a); }
  std::uint8_t a() const { return cpu.sfr(ACC); }
  bool cy() const { return cpu.sfr(PSW) & 0x80; }
  bool ac() const { return cpu.sfr(PSW) & 0x40; }
  bool ov() const { return cpu.sfr(PSW) & 0x04; }

  sim::Mcs51 cpu;
  RecordingBoard board;
};

}  // namespace mcs51test
