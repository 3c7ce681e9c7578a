// The Siemens C509: the MCS-51 core with the chip's timing (a crystal of 16 MHz unless told
// otherwise, 6 oscillator periods per machine cycle), its boot ROM's bootstrap loader, and its
// serial channel 0 as a line driver.
//
// The chip keeps the ECU's time in the core's machine cycles. While the loader runs the core
// executes nothing (the loader is C++) but its clock runs, so timers count and the loader's
// answers shift out of serial channel 0 as they would; once the loader starts a program the
// core runs instruction by instruction. The board around the chip puts itself on the core
// (Mcs51::setBoard) and hands what serial channel 0 sends to serialTransmitted(); until then
// nothing is connected. The serial channel's bytes leave the chip through onTransmit() and
// arrive through receive().
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "c509/bootstrap_loader.h"
#include "kline/serial_frame.h"
#include "mcs51/core.h"

namespace sim {

class C509 {
 public:
  // A byte leaves serial channel 0: its start bit begins at `start`, in `format`.
  using Transmit = std::function<void(Nanos start, std::uint8_t byte, const SerialFormat& format)>;

  static constexpr double kDefaultOscHz = 16e6;

  explicit C509(double oscHz = kDefaultOscHz);
  C509(const C509&) = delete;
  C509& operator=(const C509&) = delete;

  // Where the loader's stores below the XRAM go (the board's external bus); not owned.
  void setExternalBus(Mcs51::Board* bus) { externalBus_ = bus ? bus : &unconnected_; }
  void onTransmit(Transmit transmit) { transmit_ = std::move(transmit); }
  // The loader's hazards (BootstrapLoader::Outside::hazard), one line of text each.
  void onHazard(std::function<void(const std::string&)> hazard) { hazard_ = std::move(hazard); }
  // Serial channel 0 sends `byte` from `delayOsc` oscillator periods on (the board's
  // Mcs51::Board::serialTransmit).
  void serialTransmitted(std::uint8_t byte, std::uint64_t delayOsc);

  // Reset with the bootstrap pin high: the loader waits for the host's test byte. Time goes
  // on from where it was.
  void powerOn();

  Nanos now() const;
  // Runs the chip until its time is at least `t` (whole instructions: it may pass t a little).
  void runUntil(Nanos t);

  // A frame on RXD, `frame` as it lay on the wire (its start when its start bit reached the
  // chip), `received` as the serial channel's present format (serialFormat()) reads it. A
  // running program gets it when RI rises, halfway through the stop bit of that format, and
  // only if its receiver was on when the start bit began; the loader gets it when its last
  // stop bit has ended. On the K-line the loader's answers come back to its own RXD; the
  // loader does not take a frame that began while its answer was on the wire, as a loader
  // that waits out its answer before it listens again.
  void receive(const WireFrame& frame, const ReceivedByte& received);
  // What serial channel 0 receives and sends as it is now set; baud 0 when it has no clock.
  SerialFormat serialFormat() const;

  // Bypasses the loader: synchronises it as if a host at `baud` had sent the test byte,
  // copies `image` to memory from `loadAddress` as mode 0 would, and starts it at
  // `startAddress` as mode 1 would.
  void loadAndStart(std::span<const std::uint8_t> image, std::uint16_t loadAddress,
                    std::uint16_t startAddress, double baud);

  bool programRunning() const { return loader_.started(); }
  double oscHz() const { return oscHz_; }
  Mcs51& core() { return core_; }
  const Mcs51& core() const { return core_; }
  BootstrapLoader& loader() { return loader_; }
  const BootstrapLoader& loader() const { return loader_; }

 private:
  // The core's board while no board is attached: pins to their latches, no external bus.
  struct Unconnected : Mcs51::Board {
    explicit Unconnected(C509& chip) : chip(chip) {}
    void serialTransmit(std::uint8_t byte, std::uint64_t delayOsc) override {
      chip.serialTransmitted(byte, delayOsc);
    }
    C509& chip;
  };

  std::uint64_t cyclesAt(Nanos t) const;

  double oscHz_;
  Mcs51 core_;
  BootstrapLoader loader_;
  Unconnected unconnected_{*this};
  Mcs51::Board* externalBus_ = &unconnected_;
  Transmit transmit_;
  std::function<void(const std::string&)> hazard_;
  double cycleNanos_;
  std::uint64_t epochCycles_ = 0;  // machine cycles before the core's last reset
  Nanos txWireEnd_ = 0;            // when the last frame the chip sent is through
};

}  // namespace sim
