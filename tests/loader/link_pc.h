// What the driver and link tests share: a virtual PC with the timer-tick handler installed, the
// class-wide state put back to its start values, port traces as text, and the timer's ticks.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "machine.h"
#include "protocol.h"
#include "virtual_pc.h"

// The driver's and the link's class-wide state as it is at program start.
inline void resetLinkState() {
  TProtocol::tick = 0;
  TProtocol::powerTick = 0;
  TProtocol::timeout = 2;
  TProtocol::memory = 0;
  TProtocol::data_length = 16;
  TProtocol::com = 0;
  TProtocol::parity = 0;
  TProtocol::stop = 0;
  TProtocol::wordlength = 0;
  TProtocol::baud = 0;
  TProtocol::faultByte = 0;
  TProtocol::faultAddr = 0;
  TProtocol::faultAttempt = 0;
  TProtocol::maxAttempt = 1;
  TProtocol::errorCode = ok;
  TProtocol::deltaTimeout = 40;
  TProtocol::COMBase = 0;
  TProtocol::ifBank = 0;
  TProtocol::bank = 0;
  TProtocol::faultBank = 0;
  TProtocol::KLine = 0;
  TProtocol::IntUsed = 0;
  TProtocol::overrun = false;
  TProtocol::echoLatency = TProtocol::latencyNow = TProtocol::latencyBefore = 0;

  rs232::stIER = 0;
  rs232::stLCR = 0;
  rs232::stMCR = 0;
  rs232::COM = rs232::IRQ = rs232::bufReg = 0;
  rs232::DLL = rs232::DLH = rs232::IIR = rs232::FCR = rs232::IER = 0;
  rs232::LCR = rs232::MCR = rs232::LSR = rs232::MSR = 0;
  rs232::receiveHead = rs232::receiveTail = 0;
  rs232::transmittHead = rs232::transmittTail = 0;
  rs232::old_RS232_IRQ = nullptr;
  rs232::chip = chipNone;
  rs232::handlerChanged = notSet;
}

// The program installs the timer-tick handler on its own machine at start-up; a test's machine
// gets it for the life of this object.
class TimerTickInstalled {
 public:
  TimerTickInstalled() : saved_(int8old) { setVectors(); }
  ~TimerTickInstalled() {
    restoreVectors();
    int8old = saved_;
  }
  TimerTickInstalled(const TimerTickInstalled&) = delete;
  TimerTickInstalled& operator=(const TimerTickInstalled&) = delete;

 private:
  dos::Vector saved_;
};

// A virtual PC with a scripted line peer on one COM port and the timer-tick handler in place.
struct LinkPc {
  explicit LinkPc(int com = 2, platform::UartType uart = platform::UartType::u16550a)
      : pc(com, uart) {
    resetLinkState();
  }
  ~LinkPc() { resetLinkState(); }

  platform::Machine& machine() { return pc.machine; }
  ScriptedPeer& peer() { return pc.peer; }

  VirtualPc pc;
  TimerTickInstalled timer;
};

// A port trace as text, one access a line: "out 2fb 80" for a write, "in 2fd" for a read.
inline std::vector<std::string> portTrace(const std::vector<platform::IoAccess>& accesses) {
  std::vector<std::string> lines;
  char text[32];
  for (const platform::IoAccess& a : accesses) {
    if (a.write)
      std::snprintf(text, sizeof text, "out %x %02x", a.port, a.value);
    else
      std::snprintf(text, sizeof text, "in %x", a.port);
    lines.emplace_back(text);
  }
  return lines;
}

// The accesses to the eight registers of the UART at `base` only; the timer ticks that fall
// meanwhile end their interrupts at the 8259.
inline std::vector<std::string> uartTrace(const std::vector<platform::IoAccess>& accesses,
                                          std::uint16_t base) {
  std::vector<platform::IoAccess> uart;
  for (const platform::IoAccess& a : accesses)
    if (a.port >= base && a.port < base + 8) uart.push_back(a);
  return portTrace(uart);
}

// The first tick of the PC's timer that falls after `t`.
inline std::uint64_t tickAfter(platform::Nanos t) {
  std::uint64_t k = t / platform::tickNanos(1);
  while (k > 0 && platform::tickNanos(k - 1) > t) --k;
  while (platform::tickNanos(k) <= t) ++k;
  return k;
}

// Lets the machine's clock run to `when` while the program spins, as a busy program would.
inline void runUntil(platform::Machine& machine, platform::Nanos when) {
  machine.scheduler().at(when, [] {});
  while (machine.now() < when) machine.interruptPoint();
}

constexpr platform::Nanos micros(std::uint64_t n) { return n * 1000; }
