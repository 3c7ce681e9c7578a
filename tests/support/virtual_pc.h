// A virtual PC for a test: a machine on the virtual clock with a ScriptedPeer on one COM port
// and scripted keys, current for the fixture's lifetime.
//
// The program's timer-tick handler is installed on the program's own machine at start-up; a
// test that needs it on this one installs it itself (setVectors / restoreVectors).
#pragma once

#include <memory>

#include "machine.h"
#include "scripted_peer.h"

// A UART type as a test case's name: u8250, u16450, u16550, u16550A.
inline const char* uartName(platform::UartType uart) {
  switch (uart) {
    case platform::UartType::u8250:
      return "u8250";
    case platform::UartType::u16450:
      return "u16450";
    case platform::UartType::u16550:
      return "u16550";
    case platform::UartType::u16550a:
      return "u16550A";
  }
  return "unknown";
}

struct VirtualPc {
  explicit VirtualPc(int com = 1, platform::UartType uart = platform::UartType::u16550a)
      : machine(platform::Machine::Options{platform::ClockKind::virtualTime, uart}),
        peer(attachPeer(machine, com)),
        keys(attachKeys(machine)),
        scope_(machine) {}

  platform::Machine machine;
  ScriptedPeer& peer;
  platform::ScriptedKeys& keys;

 private:
  static ScriptedPeer& attachPeer(platform::Machine& m, int com) {
    auto peer = std::make_unique<ScriptedPeer>();
    ScriptedPeer& ref = *peer;
    m.attachCom(com, std::move(peer));
    return ref;
  }
  static platform::ScriptedKeys& attachKeys(platform::Machine& m) {
    auto keys = std::make_unique<platform::ScriptedKeys>();
    platform::ScriptedKeys& ref = *keys;
    m.setKeySource(std::move(keys));
    return ref;
  }

  platform::MachineScope scope_;
};
