// The virtual PC: an I/O bus with the UARTs of COM1-COM4, the 8259 and the timer's channel 0, a
// table of interrupt vectors whose routines are C++ functions, the interrupt flag, the BIOS COM
// table, the 18.2 Hz timer tick on vector 8, the keyboard and a clock with a scheduler.
//
// This header is the surface that the program's entry, the tests and the line backends use.
// The dos:: calls (dos.h) reach Machine::current().
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "dos.h"
#include "line_types.h"

namespace platform {

enum class ClockKind { real, virtualTime };
enum class UartType { u8250, u16450, u16550, u16550a };

// The PC's timer: 1193182 Hz / 65536, one tick every 54.925 ms. Tick k falls at
// floor(k * 65536e9 / 1193182) ns, computed as whole and remainder parts so that it does not
// overflow after a few hours.
constexpr Nanos tickNanos(std::uint64_t k) {
  constexpr std::uint64_t hz = 1193182, perTick = 65536ull * 1000000000ull;
  return k * (perTick / hz) + k * (perTick % hz) / hz;
}

struct IoAccess {
  Nanos time;
  bool write;
  std::uint16_t port;
  std::uint8_t value;
  bool operator==(const IoAccess&) const = default;
};

// Trace channels for --trace (stderr, one event per line, led by the time in microseconds).
enum TraceChannel : unsigned { traceIo = 1, traceIrq = 2, traceLine = 4 };

// Where keys come from: the terminal in raw mode, a pipe, or a test's script.
class KeySource {
 public:
  virtual ~KeySource() = default;
  virtual bool hit() = 0;  // never blocks
  virtual int get() = 0;   // blocks; dos::keyEndOfInput at end of input
};

// Keys for tests: a key queued is there at once; at the end of the script getch gives
// end of input (unless more is pushed).
class ScriptedKeys : public KeySource {
 public:
  void push(const std::string& keys) { queue_ += keys; }
  bool hit() override { return pos_ < queue_.size(); }
  int get() override {
    return pos_ < queue_.size() ? static_cast<unsigned char>(queue_[pos_++]) : dos::keyEndOfInput;
  }

 private:
  std::string queue_;
  std::size_t pos_ = 0;
};

class Uart;

class Machine {
 public:
  struct Options {
    ClockKind clock = ClockKind::virtualTime;
    UartType uart = UartType::u16550a;
  };

  Machine();
  explicit Machine(Options options);
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // The machine that the dos:: calls reach. There is always one: the program's own, made on
  // its first use and never destroyed (the destructors of static objects may still name it
  // after main); a test makes its own machine current for a while.
  static Machine& current();
  void makeCurrent();

  // Changes the clock or the UART type; only before the program's first port access, delay
  // or BIOS table read (else std::logic_error). The machine starts afresh at time 0. Virtual
  // time with a port that is not simulated() gives std::invalid_argument.
  void configure(Options options);

  // COMn (1..4). A port with a backend appears in the BIOS COM table at the PC's usual
  // address (0x3F8, 0x2F8, 0x3E8, 0x2E8) once its backend opens; a port without one reads 0.
  // A failed open is told once on standard error ("COMn: reason", or `label` in place of COMn
  // where the user named the port otherwise) and the port reads 0.
  // On the virtual clock a backend that is not simulated() gives std::invalid_argument.
  void attachCom(int n, std::unique_ptr<LineBackend> backend, const std::string& label = {});
  Uart* uart(int n);  // the UART model of COMn, or null

  Scheduler& scheduler();
  Nanos now() const;
  std::uint32_t biosTicks() const;  // the BIOS clock routine's tick count

  void setKeySource(std::unique_ptr<KeySource> keys);
  KeySource& keys();

  // Exact trace of the port accesses, in order, while recording is on.
  void startRecording();
  std::vector<IoAccess> stopRecording();

  void setTrace(unsigned channels);
  unsigned trace() const;
  // Where the trace goes: standard error unless a test gives another stream.
  void setTraceOutput(std::FILE* out);

  // The program is ending: every backend is closed (settings restored, files written back).
  void closeAll();
  // The program has ended: the backends are closed, and from now on the ports read 0xFF and
  // take no writes, untraced, as on a PC that is off.
  void switchOff();

  // --- what the dos:: calls do ---
  std::uint8_t in(std::uint16_t port);
  void out(std::uint16_t port, std::uint8_t value);
  // One 16-bit OUT: one instruction, so no interrupt falls between its two bus cycles (low
  // byte to `port`, high byte to `port` + 1).
  void out16(std::uint16_t port, std::uint16_t value);
  void disable();
  void enable();
  bool interruptsEnabled() const;
  dos::Vector getVector(int n) const;
  void setVector(int n, dos::Vector routine);
  void callVector(dos::Vector routine);
  std::uint16_t biosComPort(int n);
  void delay(unsigned milliseconds);
  void delayMicros(std::uint32_t microseconds);
  void interruptPoint();
  // The program is about to block outside the machine (for a key): what the line backends
  // gathered to send goes out first.
  void beforeBlocking();

  // --- for devices ---
  // The 8259's request lines (IRQ 0..7): raised or lowered by a device.
  void setIrq(int irq, bool level);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Makes a machine current for the life of the scope, then puts the previous one back.
class MachineScope {
 public:
  explicit MachineScope(Machine& machine) : previous_(&Machine::current()) {
    machine.makeCurrent();
  }
  ~MachineScope() { previous_->makeCurrent(); }
  MachineScope(const MachineScope&) = delete;
  MachineScope& operator=(const MachineScope&) = delete;

 private:
  Machine* previous_;
};

}  // namespace platform
