// What the K-line and the ECU's lockstep cost: the same program, which answers every byte it
// receives, runs for the same simulated time on the bare core (nothing arrives) and inside
// sim::Ecu with the host sending it a byte every millisecond. Prints simulated seconds per
// wall second for both and their ratio (1.0: the wire costs nothing).
#include <chrono>
#include <cstdio>
#include <vector>

#include "ecu/ecu.h"
#include "incrementer_program.h"

namespace {

double seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

}  // namespace

int main() {
  constexpr double kSimulated = 20.0;  // seconds
  const auto image = incrementerProgram();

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
