// A whole Январь-5 read on the real clock, through ecu-sim on a pseudo-terminal and the
// kernel's tty layer: its wall time over the machine time of the same run on the virtual
// clock, where every byte takes exactly its frame time (the ideal timeline; target: at most
// 1.05), and the program's CPU time over its wall time while it waits for the line (target:
// under 5 %). Also its peak resident memory (target: under 16 MiB).
//
//   run_tty_bench [RUNS]     (default 3; the median run counts)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "run_session.h"

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const std::string program = EEPROM_BINARY_DIR "/eeprom";
  const std::string ecuSimProgram = EEPROM_BINARY_DIR "/ecu-sim";
  e2e::Scratch folder;
  const e2e::Bytes image = e2e::randomImage(1);
  e2e::writeBytes(folder / "ee.bin", image);
  const std::string keys = e2e::sessionKeys('2', "dump");
  const std::string where = folder.path().string();

  const double ideal =
      static_cast<double>(e2e::simulatedMicros(
          where, program, {"--virtual-time", "--com1=sim:j5,eeprom=ee.bin"}, keys)) /
      1e6;
  struct Sample {
    double wall, cpu;
  };
  std::vector<Sample> samples;
  long peakKiB = 0;
  for (int i = 0; i < runs; ++i) {
    // A fresh ECU for each run, as after switching the ignition off and on.
    e2e::EcuSim ecuSim(ecuSimProgram, folder, "j5", folder / "ee.bin");
    if (!ecuSim.ready()) {
      std::fprintf(stderr, "run_tty_bench: ecu-sim did not start\n");
      return 1;
    }
    const e2e::RunResult r = e2e::runIn(where, program, {"--com1=" + ecuSim.link()}, keys);
    if (r.status != 0 || e2e::readBytes(folder / "dump.abs") != image) {
      std::fprintf(stderr, "run_tty_bench: the read failed (status %d)\n%s", r.status,
                   r.err.c_str());
      return 1;
    }
    samples.push_back({r.wallSeconds, r.cpuSeconds});
    peakKiB = std::max(peakKiB, r.peakKiB);
  }
  std::sort(samples.begin(), samples.end(),
            [](const Sample& a, const Sample& b) { return a.wall < b.wall; });
  const Sample median = samples[samples.size() / 2];
  std::printf("J5 read through ecu-sim on a pseudo-terminal, %d runs\n", runs);
  std::printf("  ideal timeline (virtual clock)  %8.3f s\n", ideal);
  std::printf("  wall time, median run           %8.3f s\n", median.wall);
  std::printf("  wall over ideal                 %8.3f   (target: at most 1.05)\n",
              median.wall / ideal);
  std::printf("  CPU time of the program         %8.3f s\n", median.cpu);
  std::printf("  CPU over wall                   %8.1f %% (target: under 5 %%)\n",
              100 * median.cpu / median.wall);
  std::printf("  peak resident memory            %8.1f MiB (target: under 16 MiB)\n",
              static_cast<double>(peakKiB) / 1024);
  return 0;
}
