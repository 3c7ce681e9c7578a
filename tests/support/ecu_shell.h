// The shell protocol as the built-in host of sim::Ecu speaks it to a bootstrap program: its
// frames, and a request answered. For the tests that link the virtual ECU (sim).
#pragma once

#include <cstdint>
#include <vector>

#include "ecu/ecu.h"

namespace ecu_shell {

using Bytes = std::vector<std::uint8_t>;

// ident, n + 0x55, the n payload bytes, the checksum that makes the frame sum to 0.
inline Bytes frame(std::uint8_t ident, const Bytes& payload) {
  Bytes out;
  out.reserve(payload.size() + 3);
  out.push_back(ident);
  out.push_back(static_cast<std::uint8_t>(payload.size() + 0x55));
  for (std::uint8_t b : payload) out.push_back(b);
  std::uint8_t sum = 0;
  for (std::uint8_t b : out) sum = static_cast<std::uint8_t>(sum + b);
  out.push_back(static_cast<std::uint8_t>(0x100 - sum));
  return out;
}

// Sends `bytes` and collects what the ECU sends until a complete answer frame has arrived
// (its counter says how long it is), or until `limit` has passed after the last byte sent.
inline Bytes exchange(sim::Ecu& ecu, const Bytes& bytes,
                      sim::Nanos limit = 500 * sim::Ecu::kMillisecond) {
  ecu.hostClear();
  ecu.hostSend(bytes);
  const sim::Nanos end = ecu.hostIdleAt() + limit;
  Bytes got;
  while (ecu.now() < end) {
    ecu.runFor(sim::Ecu::kMillisecond / 4);
    got = ecu.hostReceived();
    if (got.size() >= 2 && got.size() >= std::size_t(got[1] - 0x55) + 3u) break;
  }
  return got;
}

}  // namespace ecu_shell
