// What the driver tests share, and the link tests build on (tests/loader/link_pc.h): a virtual
// PC with the driver's class-wide state put back to its start values, and port traces as text.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "intr.h"
#include "machine.h"
#include "virtual_pc.h"

// The driver's class-wide state as it is at program start.
inline void resetDriverState() {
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

// A virtual PC with a scripted line peer on one COM port and the driver at its start values.
struct DriverPc {
  explicit DriverPc(int com = 2, platform::UartType uart = platform::UartType::u16550a)
      : pc(com, uart) {
    resetDriverState();
  }
  ~DriverPc() { resetDriverState(); }

  platform::Machine& machine() { return pc.machine; }
  ScriptedPeer& peer() { return pc.peer; }

  VirtualPc pc;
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
