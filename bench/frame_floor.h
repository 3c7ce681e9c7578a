// What a read through a pseudo-terminal cannot cost less than on this machine while the UART is
// emulated byte by byte on the real clock: a bare loop that does, for each byte the PC sends,
// only what the machine must do at each frame's end (sleep until it, read the echo, and every
// other frame write two bytes) against a far end that echoes what it gets. Its CPU time, taken
// beside each run of the program, is run_tty_bench's baseline: on a shared machine the cost of a
// wake-up moves with the load, and a wake-up from an idle processor costs more than one from a
// busy one.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>

namespace bench {

inline double cpuSecondsOfThisProcess() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The CPU seconds of `frames` frames of `frameNanos` each; negative when no pseudo-terminal
// could be had.
inline double frameFloorCpuSeconds(unsigned frames, std::uint64_t frameNanos) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return -1;
  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (slave < 0) {
    close(master);
    return -1;
  }
  termios raw{};
  tcgetattr(slave, &raw);
  cfmakeraw(&raw);
  tcsetattr(slave, TCSANOW, &raw);
  const pid_t echo = fork();
  if (echo == 0) {
    close(slave);
    char bytes[64];
    for (;;) {
      const ssize_t n = read(master, bytes, sizeof bytes);
      if (n <= 0 || write(master, bytes, static_cast<std::size_t>(n)) != n) _exit(0);
    }
  }
  close(master);
  if (echo < 0) {
    close(slave);
    return -1;
  }
  // As the program's machine does: a frame's sleep ends on time, not up to 50 us late.
  const int slack = prctl(PR_GET_TIMERSLACK);
  prctl(PR_SET_TIMERSLACK, 1000UL);
  const double before = cpuSecondsOfThisProcess();
  const char pair[2] = {0x55, 0x2A};
  char echoes[512];
  for (unsigned i = 0; i < frames; ++i) {
    if (i % 2 == 0 && write(slave, pair, sizeof pair) < 0) break;
    const timespec frame{0, static_cast<long>(frameNanos)};
    clock_nanosleep(CLOCK_MONOTONIC, 0, &frame, nullptr);
    if (read(slave, echoes, sizeof echoes) == 0) break;
  }
  const double used = cpuSecondsOfThisProcess() - before;
  if (slack > 0) prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(slack));
  close(slave);  // the echo's read fails, and it ends
  waitpid(echo, nullptr, 0);
  return used;
}

}  // namespace bench
