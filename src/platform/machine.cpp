#include "machine.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>

#include "clock.h"
#include "pic.h"
#include "pit.h"
#include "shared.h"
#include "uart.h"

namespace platform {

namespace {

Machine* currentMachine = nullptr;

// The PC's COM ports: base address and IRQ line. COM1 and COM3 share IRQ 4, COM2 and COM4
// share IRQ 3.
constexpr std::array<std::uint16_t, 4> comBase = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
constexpr std::array<int, 4> comIrq = {4, 3, 4, 3};

constexpr Nanos portAccessCost = 1000;  // one ISA I/O cycle, about 1 us
// Interrupt points in a row without any change after which the program is taken to be
// waiting: the clock then jumps (virtual) or blocks (real) until the next event. On the real
// clock every look costs a read of the host's clock, so the wait begins after a few rounds of a
// polling loop (two looks each: the status register and the time-out flag); a write is no
// look: a program about to write to a port is not waiting.
constexpr unsigned spinLimit = 64;
constexpr unsigned realSpinLimit = 8;
constexpr unsigned noValue = 0x100;

}  // namespace

struct Machine::Impl {
  struct Com final : UartHost {
    enum class State { unopened, open, failed, closed };

    Impl* machine = nullptr;
    int n = 0;
    std::string label;  // how a failed open names the port
    std::unique_ptr<LineBackend> backend;
    std::unique_ptr<Uart> uart;
    State state = State::unopened;
    bool irqLevel = false;

    std::uint16_t base() const { return comBase[n - 1]; }
    int irq() const { return comIrq[n - 1]; }
    void uartInterrupt(bool level) override {
      irqLevel = level;
      machine->updateIrq(irq());
    }
    void uartLine(bool transmit, std::uint8_t byte) override { machine->traceLine(transmit, byte); }
  };

  Machine* self;
  Options options;
  std::unique_ptr<Clock> clock;  // before the ports: a UART cancels its events when it goes
  Pic pic;
  Pit pit;
  std::array<Com, 4> coms;
  std::array<dos::Vector, 256> vectors{};
  std::unique_ptr<KeySource> keys = std::make_unique<ScriptedKeys>();

  bool iflag = true;
  int routineDepth = 0;
  std::uint32_t biosTicks = 0;
  std::uint64_t nextTick = 1;
  std::uint8_t externalIrqs = 0;
  bool started = false;
  bool off = false;  // switchOff(): the program has ended

  unsigned idle = 0;
  bool stateChanged = false;
  std::vector<std::uint16_t> lastRead = std::vector<std::uint16_t>(65536, noValue);
  std::vector<std::uint16_t> lastWritten = std::vector<std::uint16_t>(65536, noValue);

  bool recording = false;
  std::vector<IoAccess> record;
  unsigned trace = 0;
  std::FILE* traceOut = stderr;

  Impl(Machine* machine, Options o) : self(machine), options(o) {
    for (int i = 0; i < 4; ++i) {
      coms[i].machine = this;
      coms[i].n = i + 1;
    }
    startClock();
  }

  void startClock() {
    clock = std::make_unique<Clock>(options.clock);
    nextTick = 1;
    scheduleTick();
  }

  // The PC's timer, channel 0: tick k at tickNanos(k), on IRQ 0.
  void scheduleTick() {
    clock->at(tickNanos(nextTick), [this] {
      ++nextTick;
      pic.pulse(0);
      scheduleTick();
    });
  }

  static void checkSimulated(bool virtualClock, const Com& com, const LineBackend& backend) {
    if (virtualClock && !backend.simulated())
      throw std::invalid_argument("COM" + std::to_string(com.n) +
                                  ": virtual time needs a simulated line, not a host device");
  }

  void updateIrq(int irq) {
    bool level = externalIrqs & (1u << irq);
    for (const Com& c : coms) level = level || (c.irq() == irq && c.irqLevel);
    pic.setLevel(irq, level);
  }

  bool ensureOpen(Com& c) {
    if (c.state == Com::State::unopened) {
      std::string error;
      if (c.backend->open(error)) {
        c.backend->attach(*c.uart, *clock);
        c.uart->connect(c.backend.get());
        c.state = Com::State::open;
      } else {
        std::fprintf(stderr, "%s: %s\n", c.label.c_str(), error.c_str());
        c.state = Com::State::failed;
      }
    }
    return c.state != Com::State::failed;
  }

  Com* comAt(std::uint16_t port) {
    for (Com& c : coms) {
      if (c.uart && (port & ~7u) == c.base()) return ensureOpen(c) ? &c : nullptr;
    }
    return nullptr;
  }

  // The trace and the recording see an access in bus order: a write before what the device
  // does with it, a read once its value is known.
  void logAccess(bool write, std::uint16_t port, std::uint8_t value) {
    if (recording || (trace & traceIo)) keepAccess(write, port, value);
  }
  void keepAccess(bool write, std::uint16_t port, std::uint8_t value) {
    if (recording) record.push_back(IoAccess{clock->now(), write, port, value});
    if (trace & traceIo) {
      std::fprintf(traceOut, "%llu io %s 0x%x 0x%02x\n",
                   static_cast<unsigned long long>(clock->now() / 1000), write ? "out" : "in", port,
                   value);
    }
  }

  void endAccess(bool write, std::uint16_t port, std::uint8_t value) {
    std::uint16_t& last = write ? lastWritten[port] : lastRead[port];
    // A program that reads the timer looks at the time, which never stands still: it is not
    // waiting for an event.
    if (last != value || timerPort(port)) {
      last = value;
      stateChanged = true;
    }
    clock->spend(portAccessCost);
  }

  void write(std::uint16_t port, std::uint8_t value) {
    if (routineDepth == 0) started = true;  // the BIOS's own tick routine is no start
    logAccess(true, port, value);
    busWrite(port, value);
    endAccess(true, port, value);
  }

  // The timer's input clocks since its output last rose, at tick k's time tickNanos(k).
  std::uint32_t timerClocks() const {
    const Nanos t = clock->now();
    std::uint64_t k = t / tickNanos(1);
    while (k > 0 && tickNanos(k) > t) --k;
    while (tickNanos(k + 1) <= t) ++k;
    const std::uint64_t clocks = (t - tickNanos(k)) * Pit::inputHz / 1000000000ull;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(clocks, Pit::period - 1));
  }

  static bool timerPort(std::uint16_t port) {
    return port >= Pit::counter0Port && port <= Pit::controlPort;
  }

  std::uint8_t busRead(std::uint16_t port) {
    if (Com* c = comAt(port)) return c->uart->read(port - c->base());
    if (port == Pic::commandPort || port == Pic::maskPort) return pic.read(port);
    if (timerPort(port)) return pit.read(port, timerClocks());
    return 0xFF;  // nothing answers: the ISA bus floats high
  }

  void busWrite(std::uint16_t port, std::uint8_t value) {
    if (Com* c = comAt(port)) {
      c->uart->write(port - c->base(), value);
    } else if (port == Pic::commandPort || port == Pic::maskPort) {
      pic.write(port, value);
    } else if (timerPort(port)) {
      pit.write(port, value, timerClocks());
    }
  }

  void traceLine(bool transmit, std::uint8_t byte) {
    if (!(trace & platform::traceLine)) return;
    std::fprintf(traceOut, "%llu line %s 0x%02x\n",
                 static_cast<unsigned long long>(clock->now() / 1000), transmit ? "tx" : "rx",
                 byte);
  }

  // Runs a routine as the processor runs an interrupt: interrupt flag clear, the caller's
  // flag back afterwards, as IRET restores it. Its dos:: calls reach this machine.
  void invoke(dos::Vector routine) {
    if (!routine) return;
    const bool saved = iflag;
    iflag = false;
    ++routineDepth;
    Machine* previous = currentMachine;
    currentMachine = self;
    routine();
    currentMachine = previous;
    --routineDepth;
    iflag = saved;
  }

  bool deliver() {
    bool any = false;
    while (iflag) {
      const int irq = pic.pending();
      if (irq < 0) break;
      const int vector = pic.acknowledge(irq);
      if (trace & traceIrq) {
        std::fprintf(traceOut, "%llu irq %d\n",
                     static_cast<unsigned long long>(clock->now() / 1000), vector);
      }
      invoke(vectors[vector]);
      any = true;
    }
    return any;
  }

  // Due events in time order, with the interrupts they raise delivered between them, as the
  // processor would take each one before the hardware moved on.
  bool runDue() {
    bool any = false;
    for (;;) {
      if (iflag && deliver()) any = true;
      // Looked at here first: a program that polls finds nothing due nearly every time.
      if (clock->nextEvent() > clock->now() || !clock->runDue()) return any;
      any = true;
    }
  }

  // The host's time read here is held for the whole interrupt point and the access that
  // follows it (a read of the timer's channel 0 is one): the caller releases it (done()).
  void point(bool beforeWrite = false) {
    if (routineDepth > 0) {
      // Events never run inside an interrupt routine; a routine that sets the flag again
      // can be interrupted by a request of higher priority.
      if (iflag) deliver();
      return;
    }
    clock->holdTime();
    if (!clock->isVirtual()) clock->poll();
    const bool busy = runDue() || stateChanged;
    if (busy) {
      stateChanged = false;
      idle = 0;
      return;
    }
    if (beforeWrite && !clock->isVirtual()) {
      idle = 0;
      return;
    }
    if (++idle < (clock->isVirtual() ? spinLimit : realSpinLimit)) return;
    idle = 0;
    clock->releaseTime();
    clock->wait(clock->nextEvent());
    runDue();
    clock->holdTime();
  }
  void done() { clock->releaseTime(); }

  void delay(Nanos length) {
    started = true;
    const Nanos target = clock->now() + length;
    if (routineDepth > 0) {
      while (clock->now() < target) clock->wait(target);
      return;
    }
    for (;;) {
      runDue();
      if (clock->now() >= target) break;
      clock->wait(std::min(clock->nextEvent(), target));
    }
    idle = 0;
  }
};

Machine::Machine() : Machine(Options{}) {}

Machine::Machine(Options options) : impl_(std::make_unique<Impl>(this, options)) {
  // The BIOS's own routines. Vector 8: the clock routine counts the tick and ends the
  // interrupt. The other hardware vectors only end the interrupt.
  impl_->vectors[8] = [] {
    Machine& m = Machine::current();
    ++m.impl_->biosTicks;
    m.out(Pic::commandPort, Pic::OCW2_EOI);
  };
  for (int v = 9; v < 16; ++v) {
    impl_->vectors[v] = [] { Machine::current().out(Pic::commandPort, Pic::OCW2_EOI); };
  }
}

Machine::~Machine() {
  closeAll();
  if (currentMachine == this) currentMachine = nullptr;
}

void Machine::makeCurrent() { currentMachine = this; }

void Machine::configure(Options options) {
  Impl& m = *impl_;
  if (m.started) throw std::logic_error("the machine is configured before it starts");
  for (Impl::Com& c : m.coms) {
    if (c.backend) Impl::checkSimulated(options.clock == ClockKind::virtualTime, c, *c.backend);
  }
  // Interrupt points may have come before (a constructor reading shared state): the machine
  // starts afresh at time 0.
  for (Impl::Com& c : m.coms) {
    c.uart.reset();
    c.irqLevel = false;
  }
  m.options = options;
  m.pic = Pic{};
  m.pit = Pit{};
  m.biosTicks = 0;
  m.startClock();
  for (Impl::Com& c : m.coms) {
    if (c.backend) c.uart = std::make_unique<Uart>(m.options.uart, *m.clock, c);
  }
}

void Machine::attachCom(int n, std::unique_ptr<LineBackend> backend, const std::string& label) {
  if (n < 1 || n > 4) throw std::out_of_range("COM" + std::to_string(n) + ": no such port");
  Impl& m = *impl_;
  Impl::Com& c = m.coms[n - 1];
  c.label = label.empty() ? "COM" + std::to_string(n) : label;
  if (backend) Impl::checkSimulated(m.clock->isVirtual(), c, *backend);
  if (c.state == Impl::Com::State::open) c.backend->close();
  c.uart.reset();
  c.irqLevel = false;
  m.updateIrq(c.irq());
  c.backend = std::move(backend);
  c.state = Impl::Com::State::unopened;
  if (c.backend) c.uart = std::make_unique<Uart>(m.options.uart, *m.clock, c);
}

Uart* Machine::uart(int n) { return n >= 1 && n <= 4 ? impl_->coms[n - 1].uart.get() : nullptr; }

Scheduler& Machine::scheduler() { return *impl_->clock; }
Nanos Machine::now() const { return impl_->clock->now(); }
std::uint32_t Machine::biosTicks() const { return impl_->biosTicks; }

void Machine::setKeySource(std::unique_ptr<KeySource> keys) {
  impl_->keys = keys ? std::move(keys) : std::make_unique<ScriptedKeys>();
}
KeySource& Machine::keys() { return *impl_->keys; }

void Machine::startRecording() {
  impl_->record.clear();
  impl_->recording = true;
}

std::vector<IoAccess> Machine::stopRecording() {
  impl_->recording = false;
  return std::move(impl_->record);
}

void Machine::setTrace(unsigned channels) { impl_->trace = channels; }
unsigned Machine::trace() const { return impl_->trace; }
void Machine::setTraceOutput(std::FILE* out) { impl_->traceOut = out ? out : stderr; }

void Machine::closeAll() {
  for (Impl::Com& c : impl_->coms) {
    if (c.state != Impl::Com::State::open) continue;
    c.uart->connect(nullptr);
    c.backend->close();
    c.state = Impl::Com::State::closed;
  }
}

void Machine::switchOff() {
  closeAll();
  impl_->off = true;
}

std::uint8_t Machine::in(std::uint16_t port) {
  Impl& m = *impl_;
  if (m.off) return 0xFF;
  m.point();
  if (m.routineDepth == 0) m.started = true;
  const std::uint8_t value = m.busRead(port);
  m.logAccess(false, port, value);
  m.endAccess(false, port, value);
  m.done();
  return value;
}

void Machine::out(std::uint16_t port, std::uint8_t value) {
  Impl& m = *impl_;
  if (m.off) return;
  m.point(true);
  m.write(port, value);
  m.done();
}

void Machine::out16(std::uint16_t port, std::uint16_t value) {
  Impl& m = *impl_;
  if (m.off) return;
  m.point(true);
  const auto low = static_cast<std::uint8_t>(value & 0xFF);
  const auto high = static_cast<std::uint8_t>(value >> 8);
  m.write(port, low);
  m.write(static_cast<std::uint16_t>(port + 1), high);
  m.done();
}

void Machine::disable() { impl_->iflag = false; }

void Machine::enable() {
  impl_->iflag = true;
  impl_->point();
  impl_->done();
}

bool Machine::interruptsEnabled() const { return impl_->iflag; }

dos::Vector Machine::getVector(int n) const {
  return n >= 0 && n < 256 ? impl_->vectors[n] : nullptr;
}

void Machine::setVector(int n, dos::Vector routine) {
  if (n >= 0 && n < 256) impl_->vectors[n] = routine;
}

void Machine::callVector(dos::Vector routine) { impl_->invoke(routine); }

std::uint16_t Machine::biosComPort(int n) {
  if (n < 1 || n > 4) return 0;
  Impl& m = *impl_;
  m.started = true;
  Impl::Com& c = m.coms[n - 1];
  if (!c.backend || !m.ensureOpen(c)) return 0;
  return c.base();
}

void Machine::delay(unsigned milliseconds) { impl_->delay(Nanos{milliseconds} * 1000000ull); }

void Machine::delayMicros(std::uint32_t microseconds) {
  impl_->delay(Nanos{microseconds} * 1000ull);
}

void Machine::interruptPoint() {
  impl_->point();
  impl_->done();
}

void Machine::beforeBlocking() { impl_->clock->passOn(); }

void Machine::setIrq(int irq, bool level) {
  if (irq < 0 || irq > 7) return;
  Impl& m = *impl_;
  const auto bit = static_cast<std::uint8_t>(1u << irq);
  m.externalIrqs = level ? (m.externalIrqs | bit) : (m.externalIrqs & ~bit);
  m.updateIrq(irq);
}

Machine& Machine::current() {
  if (currentMachine) return *currentMachine;
  // The program's machine. The program's start-up and closing: src/eeprom/lifetime.cpp.
  static Machine& program = *new Machine;
  return program;
}

void interruptPoint() { Machine::current().interruptPoint(); }

}  // namespace platform
