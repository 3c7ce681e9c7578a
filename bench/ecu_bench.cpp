// What the K-line and the ECU's lockstep cost: the same program, which answers every byte it
// receives, runs for the same simulated time on the bare core (nothing arrives) and inside
// sim::Ecu with the host sending it a byte every millisecond. Prints simulated seconds per
// wall second for both and their ratio (1.0: the wire costs nothing).
#include <chrono>
#include <cstdio>
#include <vector>

#include "ecu/ecu.h"

namespace {

std::vector<std::uint8_t> answeringProgram() {
  std::vector<std::uint8_t> image(32, 0x32);
  const std::vector<std::uint8_t> code = {
      0x75, 0x98, 0x50,  // MOV SCON,#0x50
      0x30, 0x98, 0xFD,  // loop: JNB RI,loop
      0xC2, 0x98,        // CLR RI
      0xE5, 0x99,        // MOV A,SBUF
      0x04,              // INC A
      0xC2, 0x9C,        // CLR REN
      0xF5, 0x99,        // MOV SBUF,A
      0x30, 0x99, 0xFD,  // JNB TI,$
      0xC2, 0x99,        // CLR TI
      0xC2, 0x98,        // CLR RI
      0xD2, 0x9C,        // SETB REN
      0x80, 0xE9,        // SJMP loop
  };
  image.insert(image.end(), code.begin(), code.end());
  return image;
}

double seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

}  // namespace

int main() {
  constexpr double kSimulated = 20.0;  // seconds
  const auto image = answeringProgram();

  // Baseline: the bare core.
  sim::Mcs51 core;
  std::copy(image.begin(), image.end(), core.xram());
  core.setXramIsCode(true);
  core.setPc(0xF420);
  const auto cycles = static_cast<std::uint64_t>(kSimulated / core.cycleSeconds());
  auto t0 = std::chrono::steady_clock::now();
  core.run(cycles);
  const double bare = kSimulated / seconds(std::chrono::steady_clock::now() - t0);

  // The ECU with K-line traffic: a byte each millisecond, answered each time.
  sim::Ecu ecu(sim::BoardKind::j5);
  ecu.loadAndStart(image);
  std::size_t answers = 0;
  t0 = std::chrono::steady_clock::now();
  for (int ms = 0; ms < kSimulated * 1000; ++ms) {
    ecu.hostSend({static_cast<std::uint8_t>(ms)});
    ecu.runFor(sim::Ecu::kMillisecond);
    answers += ecu.hostReceived().size();
    ecu.hostClear();
  }
  const double wired = kSimulated / seconds(std::chrono::steady_clock::now() - t0);

  std::printf("bare core:            %8.1f simulated s per wall s\n", bare);
  std::printf("ECU on the K-line:    %8.1f simulated s per wall s (%zu answers)\n", wired, answers);
  std::printf("ratio ECU / bare core: %.2f\n", wired / bare);
  return 0;
}
