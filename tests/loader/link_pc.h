// What the link tests share, and the tests of the rooms above build on: a virtual PC with the
// timer-tick handler installed, the link's and the driver's class-wide state put back to its
// start values, and the timer's ticks; port traces as text from the driver's tests
// (tests/intr/driver_pc.h).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "driver_pc.h"
#include "machine.h"
#include "protocol.h"
#include "virtual_pc.h"

// The link's class-wide state, and the driver's, as they are at program start.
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
  resetDriverState();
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
