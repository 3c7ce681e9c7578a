// A whole Январь-5 read on the real clock, through ecu-sim on a pseudo-terminal and the
// kernel's tty layer, against what the run cannot be faster than: the wire limit (its bytes
// on the wire at each side's frame format, bench/wire_limit.h), printed with the waits that
// the program makes on purpose beside it, and the ideal timeline (the same run's machine time
// on the virtual clock, where every byte takes exactly its frame time and the ECU exactly its
// instructions). Also the program's CPU time over its wall time while it waits for the line,
// and beside each run the CPU time of a bare loop that only sleeps to each frame's end, reads
// the echo and writes every other frame (bench/frame_floor.h), which no emulation of the UART
// byte by byte can undercut; and the program's peak resident memory. Targets: wall over wire at
// most 3.7, CPU at most 1.5 % of wall.
//
//   run_tty_bench [RUNS]     (default 5; min, median and max of them)
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "frame_floor.h"
#include "run_session.h"
#include "wire_limit.h"

// NOLINTNEXTLINE(bugprone-exception-escape): a benchmark has nothing to close on its way out
int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const std::string program = EEPROM_BINARY_DIR "/eeprom";
  const std::string ecuSimProgram = EEPROM_BINARY_DIR "/ecu-sim";
  e2e::Scratch folder;
  const e2e::Bytes image = e2e::randomImage(1);
  e2e::writeBytes(folder / "ee.bin", image);
  const std::string keys = e2e::sessionKeys('2', "dump");
  const std::string where = folder.path().string();

  const e2e::RunResult traced = e2e::runIn(
      where, program, {"--virtual-time", "--trace=io,line", "--com1=sim:j5,eeprom=ee.bin"}, keys);
  const double ideal = static_cast<double>(e2e::lastTraceTime(traced.err)) / 1e6;
  const bench::WireLimit wire = bench::wireLimit(traced.err);

  std::vector<double> wall, cpuShare, floorShare, overFloor;
  const auto frameNanos = static_cast<std::uint64_t>(std::llround(bench::WireLimit::pcFrame * 1e9));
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
    wall.push_back(r.wallSeconds);
    cpuShare.push_back(100 * r.cpuSeconds / r.wallSeconds);
    const double floor = bench::frameFloorCpuSeconds(wire.pcBytes, frameNanos);
    if (floor > 0) {
      floorShare.push_back(100 * floor / r.wallSeconds);
      overFloor.push_back(r.cpuSeconds / floor);
    }
    peakKiB = std::max(peakKiB, r.peakKiB);
  }
  std::sort(wall.begin(), wall.end());
  std::sort(cpuShare.begin(), cpuShare.end());
  std::sort(floorShare.begin(), floorShare.end());
  std::sort(overFloor.begin(), overFloor.end());
  const double median = wall[wall.size() / 2];
  const double limit = wire.wireSeconds();

  std::printf("J5 read through ecu-sim on a pseudo-terminal, %d runs (min / median / max)\n", runs);
  std::printf(
      "  bytes on the wire        %u from the PC (38400 Bd, 8N2), %u loader answers "
      "(%.0f Bd, 8N2), %u reply bytes (8N1)\n",
      wire.pcBytes, wire.loaderAnswers, bench::WireLimit::ecuBaud, wire.replyBytes);
  std::printf("  wire limit               %8.3f s\n", limit);
  std::printf(
      "  named waits              %8.3f s (start 1 s, %u power-up of 200 ms, %u port "
      "set-ups of 10 ms, %u blocks of 5 ms, 1 ms after the test byte)\n",
      wire.namedWaitSeconds(), wire.powerUps, wire.setUps, wire.blocks);
  std::printf("  ideal timeline           %8.3f s (virtual clock)\n", ideal);
  std::printf("  wall time                %8.3f / %.3f / %.3f s\n", wall.front(), median,
              wall.back());
  std::printf("  wall over wire limit     %8.2f / %.2f / %.2f   (target: at most 3.7)\n",
              wall.front() / limit, median / limit, wall.back() / limit);
  std::printf("  wall over ideal          %8.3f / %.3f / %.3f\n", wall.front() / ideal,
              median / ideal, wall.back() / ideal);
  std::printf("  CPU over wall            %8.2f / %.2f / %.2f %% (target: at most 1.5 %%)\n",
              cpuShare.front(), cpuShare[cpuShare.size() / 2], cpuShare.back());
  if (!overFloor.empty()) {
    std::printf(
        "  bare loop's CPU over wall %7.2f / %.2f / %.2f %% (%u frames: a sleep, a read, a write "
        "every other)\n",
        floorShare.front(), floorShare[floorShare.size() / 2], floorShare.back(), wire.pcBytes);
    std::printf("  CPU over the bare loop's %8.2f / %.2f / %.2f\n", overFloor.front(),
                overFloor[overFloor.size() / 2], overFloor.back());
  }
  std::printf("  peak resident memory     %8.1f MiB (target: under 16 MiB)\n",
              static_cast<double>(peakKiB) / 1024);
  return 0;
}
