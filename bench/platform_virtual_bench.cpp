// How fast the virtual clock runs a receive wait that times out: the program polls the line
// status register of a port with nothing connected until a byte comes or its timer-tick
// routine flags the time-out after 20 ticks (1.1 s of machine time), as the serial link waits
// for a byte from the C509 loader. The machine sees the spin and jumps to the next tick, so
// the simulated time should pass at least 1000 times faster than the wall clock.
//
//   platform_virtual_bench [WAITS]     (default 200)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "dos.h"
#include "machine.h"
#include "none_line.h"
#include "shared.h"

namespace {

platform::Shared<std::uint16_t> tick = 0;
platform::Shared<int> timeout = 0;
dos::Vector biosClock = nullptr;

void timerTick() {
  if (--tick == 0) timeout = 1;
  dos::callvect(biosClock);
}

// One wait as the link does it: load the counter with interrupts off, then poll.
bool receiveWait(std::uint16_t lsr, std::uint16_t ticks) {
  dos::disable();
  tick = ticks;
  timeout = 0;
  dos::enable();
  while (!(dos::inportb(lsr) & 0x01) && !timeout) {
  }
  return !timeout;
}

}  // namespace

int main(int argc, char** argv) {
  const int waits = argc > 1 ? std::atoi(argv[1]) : 200;
  platform::Machine machine({platform::ClockKind::virtualTime, platform::UartType::u16550a});
  platform::MachineScope scope(machine);
  machine.attachCom(1, std::make_unique<platform::NoneLine>());
  const std::uint16_t base = dos::biosComPort(1);
  // 38400 bit/s, 8 data bits, no parity, 2 stop bits, as the program sets the line.
  dos::outportb(base + 3, 0x80);
  dos::outport(base, 3);
  dos::outportb(base + 3, 0x07);
  biosClock = dos::getvect(8);
  dos::setvect(8, timerTick);

  int received = 0;
  const platform::Nanos simStart = machine.now();
  const auto wallStart = std::chrono::steady_clock::now();
  for (int i = 0; i < waits; ++i) received += receiveWait(base + 5, 20);
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
  const double simulated = static_cast<double>(machine.now() - simStart) / 1e9;
  dos::setvect(8, biosClock);

  const double speed = simulated / wall;
  std::printf("receive wait of 20 ticks on the virtual clock, %d waits%s\n", waits,
              received ? " (a byte came: unexpected)" : "");
  std::printf("  simulated %.3f s in %.6f s wall: %.0f simulated s per wall s\n", simulated, wall,
              speed);
  std::printf("  ratio to the 1000x target: %.1f (>= 1 meets it)\n", speed / 1000.0);
  return received ? 1 : 0;
}
