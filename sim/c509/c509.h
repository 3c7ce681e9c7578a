// The Siemens C509: the MCS-51 core with the chip's timing (16 MHz, 6 oscillator periods per
// machine cycle), its boot ROM's bootstrap loader, and its serial channel 0 as a line driver.
//
// The chip keeps the ECU's time. While the loader runs the core executes nothing (the loader
// is C++ and answers at once); once the loader starts a program the core runs instruction by
// instruction, and time is its machine cycles. The board around the chip (ports, external
// bus) is reached through the core's Board interface; the serial channel's bytes leave the
// chip through onTransmit() and arrive through receive().
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "c509/bootstrap_loader.h"
#include "kline/serial_frame.h"
#include "mcs51/core.h"

namespace sim {

class C509 : private Mcs51::Board {
 public:
  // A byte leaves serial channel 0: its start bit begins at `start`, in `format`.
  using Transmit = std::function<void(Nanos start, std::uint8_t byte, const SerialFormat& format)>;

  // The loader answers this long after the last byte of a block arrived.
  static constexpr unsigned kAnswerCycles = 16;

  C509();
  C509(const C509&) = delete;
  C509& operator=(const C509&) = delete;

  // The board around the chip; not owned, may be null (nothing connected).
  void setBoard(Mcs51::Board* board) { board_ = board; }
  void onTransmit(Transmit transmit) { transmit_ = std::move(transmit); }

  // Reset with the bootstrap pin high: the loader waits for the host's test byte. Time goes
  // on from where it was.
  void powerOn();

  Nanos now() const;
  // Runs the chip until its time is at least `t` (whole instructions: it may pass t a little).
  void runUntil(Nanos t);

  // A frame has arrived on RXD now: `frame` as it lay on the wire, `received` as the serial
  // channel's present format (serialFormat()) reads it.
  void receive(const WireFrame& frame, const ReceivedByte& received);
  // What serial channel 0 receives and sends as it is now set; baud 0 when it has no clock.
  SerialFormat serialFormat() const;

  // Bypasses the loader: synchronises it as if a host at `baud` had sent the test byte,
  // copies `image` to memory from `loadAddress` as mode 0 would, and starts it at
  // `startAddress` as mode 1 would.
  void loadAndStart(std::span<const std::uint8_t> image, std::uint16_t loadAddress,
                    std::uint16_t startAddress, double baud);

  bool programRunning() const { return loader_.started(); }
  Mcs51& core() { return core_; }
  const Mcs51& core() const { return core_; }
  BootstrapLoader& loader() { return loader_; }

 private:
  // Mcs51::Board: what the core does reaches the board, except the serial channel.
  std::uint8_t portInput(int port) override;
  void portWritten(int port, std::uint8_t latch) override;
  std::uint8_t readExternal(std::uint16_t address) override;
  void writeExternal(std::uint16_t address, std::uint8_t value) override;
  void serialTransmit(std::uint8_t byte) override;

  std::uint64_t cyclesAt(Nanos t) const;
  void loaderTransmit(std::uint8_t byte);

  Mcs51 core_;
  BootstrapLoader loader_;
  Mcs51::Board* board_ = nullptr;
  Transmit transmit_;
  double cycleNanos_;
  // Machine cycles that passed while the core did not run (the loader's time).
  std::uint64_t idleCycles_ = 0;
};

}  // namespace sim
