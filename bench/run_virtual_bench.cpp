// A whole Январь-5 read on the virtual clock, the bootstrap download and the 512 bytes: how
// much faster than real time it runs, as the ratio of the machine time the run takes (the
// duration it would have on the wire) to the wall time of the real program doing it, start-up
// and exit included. Target: at least 50. Also the program's peak resident memory (target:
// under 16 MiB).
//
//   run_virtual_bench [RUNS]     (default 20; the median run counts)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "run_session.h"

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  const std::string program = EEPROM_BINARY_DIR "/eeprom";
  e2e::Scratch folder;
  e2e::writeBytes(folder / "ee.bin", e2e::randomImage(1));
  const std::vector<std::string> arguments = {"--virtual-time", "--com1=sim:j5,eeprom=ee.bin"};
  const std::string keys = e2e::sessionKeys('2', "dump");
  const std::string where = folder.path().string();

  const double simulated =
      static_cast<double>(e2e::simulatedMicros(where, program, arguments, keys)) / 1e6;
  std::vector<double> wall;
  long peakKiB = 0;
  for (int i = 0; i < runs; ++i) {
    const e2e::RunResult r = e2e::runIn(where, program, arguments, keys);
    if (r.status != 0 || e2e::readBytes(folder / "dump.abs") != e2e::randomImage(1)) {
      std::fprintf(stderr, "run_virtual_bench: the read failed (status %d)\n", r.status);
      return 1;
    }
    wall.push_back(r.wallSeconds);
    peakKiB = std::max(peakKiB, r.peakKiB);
  }
  std::sort(wall.begin(), wall.end());
  const double median = wall[wall.size() / 2];
  std::printf("J5 read on the virtual clock, %d runs\n", runs);
  std::printf("  machine time of the run     %8.3f s\n", simulated);
  std::printf("  wall time, median (best)    %8.3f s (%.3f s)\n", median, wall.front());
  std::printf("  faster than real time       %8.1f x   (best run %.1f x; target: at least 50 x)\n",
              simulated / median, simulated / wall.front());
  std::printf("  peak resident memory        %8.1f MiB (target: under 16 MiB)\n",
              static_cast<double>(peakKiB) / 1024);
  return 0;
}
