// What a receive wait costs on the real clock: the program polls the line status register of a
// host serial device (here a pseudo-terminal nobody writes to) until a byte comes or its
// timer-tick routine flags the time-out after 91 ticks (5 s). The machine turns the spin into
// a blocking wait, so the CPU time spent should be a small fraction of the time waited.
//
//   platform_realwait_bench [TICKS]     (default 91)
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "dos.h"
#include "host_tty.h"
#include "machine.h"
#include "shared.h"

namespace {

platform::Shared<int> ticks = 0;
platform::Shared<int> timeout = 0;
int tickLimit = 91;
dos::Vector biosClock = nullptr;

void timerTick() {
  if (++ticks >= tickLimit) timeout = 1;
  dos::callvect(biosClock);
}

double cpuSeconds() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  auto s = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) tickLimit = std::atoi(argv[1]);
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    std::perror("pseudo-terminal");
    return 1;
  }

  platform::Machine machine({platform::ClockKind::real, platform::UartType::u16550a});
  platform::MachineScope scope(machine);
  machine.attachCom(1, std::make_unique<platform::HostTty>(ptsname(master)));
  std::uint16_t base = dos::biosComPort(1);
  if (base == 0) return 1;
  // 38400 baud, 8 data bits, no parity, 2 stop bits, as the program sets the line.
  dos::outportb(base + 3, 0x80);
  dos::outport(base, 3);
  dos::outportb(base + 3, 0x07);
  biosClock = dos::getvect(8);
  dos::setvect(8, timerTick);

  auto wallStart = std::chrono::steady_clock::now();
  double cpuStart = cpuSeconds();
  bool received = false;
  while (!timeout) {
    if (dos::inportb(base + 5) & 0x01) {
      received = true;
      break;
    }
  }
  double cpu = cpuSeconds() - cpuStart;
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
  dos::setvect(8, biosClock);
  machine.closeAll();
  ::close(master);

  double percent = 100.0 * cpu / wall;
  std::printf("receive wait on a pty, real clock: %d ticks, %s\n", tickLimit,
              received ? "a byte came (unexpected)" : "timed out");
  std::printf("  wall %.3f s, cpu (user+sys) %.4f s: %.2f %% of the time waited (target < 2 %%)\n",
              wall, cpu, percent);
  std::printf("  ratio to target: %.3f (below 1 meets it)\n", percent / 2.0);
  return 0;
}
