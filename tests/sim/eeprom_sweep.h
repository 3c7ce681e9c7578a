// Every byte of every EEPROM of a board written and read back through the bootstrap program
// running on the virtual ECU, in the shell protocol's frames of 16 bytes, as the host sends
// them (the built-in host of sim::Ecu at 38400 Bd). The I2C timing tests and the margins
// report (bench/i2c_margins.cpp) run it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "ecu/ecu.h"
#include "ecu_shell.h"

namespace eeprom_sweep {

using ecu_shell::Bytes;

using ecu_shell::frame;

// The address of `offset` on `bus` as the host sends it: bit 15 picks the Январь-5's second bus.
inline std::uint16_t hostAddress(int bus, unsigned offset) {
  return static_cast<std::uint16_t>((bus == 1 ? 0x8000u : 0u) | offset);
}

// Writes the complement of each bus's contents, block by block, then reads every block back;
// an empty string when every answer and every byte was right, else what went wrong first.
inline std::string writeAndReadBack(sim::Ecu& ecu) {
  for (int bus = 0; bus < ecu.board().busCount(); ++bus) {
    Bytes wanted = ecu.eeprom(bus).save();
    for (std::uint8_t& b : wanted) b = static_cast<std::uint8_t>(~b);
    for (unsigned at = 0; at < wanted.size(); at += 16) {
      const std::uint16_t address = hostAddress(bus, at);
      Bytes payload{0x97, static_cast<std::uint8_t>(address),
                    static_cast<std::uint8_t>(address >> 8), 16};
      for (unsigned i = 0; i < 16; ++i) payload.push_back(wanted[at + i]);
      if (ecu_shell::exchange(ecu, frame(0x46, payload)) != frame(0x50, {0x97, 0x01})) {
        return "bus " + std::to_string(bus) + ": the write at " + std::to_string(at) + " failed";
      }
    }
    for (unsigned at = 0; at < wanted.size(); at += 16) {
      const std::uint16_t address = hostAddress(bus, at);
      Bytes expected{0x98};
      for (unsigned i = 0; i < 16; ++i) expected.push_back(wanted[at + i]);
      const Bytes request = frame(0x46, {0x98, static_cast<std::uint8_t>(address),
                                         static_cast<std::uint8_t>(address >> 8), 16});
      if (ecu_shell::exchange(ecu, request) != frame(0x50, expected)) {
        return "bus " + std::to_string(bus) + ": the read at " + std::to_string(at) + " failed";
      }
    }
    if (ecu.eeprom(bus).save() != wanted) return "bus " + std::to_string(bus) + ": contents differ";
  }
  return {};
}

}  // namespace eeprom_sweep
