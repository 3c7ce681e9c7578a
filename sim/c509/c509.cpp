#include "c509/c509.h"

#include <algorithm>
#include <cmath>

namespace sim {

namespace {

constexpr std::uint8_t SCON = 0x98;
constexpr std::uint8_t SCON_TB8 = 0x08;

Mcs51::Config c509Config(double oscHz) {
  Mcs51::Config config;
  config.oscHz = oscHz;
  config.oscPerCycle = 6;
  config.xramBase = 0xF400;
  return config;
}

}  // namespace

C509::C509(double oscHz)
    : oscHz_(oscHz),
      core_(c509Config(oscHz)),
      loader_(core_, {[this](std::uint16_t address, std::uint8_t value) {
                        externalBus_->writeExternal(address, value);
                      },
                      [this](const std::string& what) {
                        if (hazard_) hazard_(what);
                      }}),
      cycleNanos_(core_.cycleSeconds() * 1e9) {
  core_.setBoard(&unconnected_);
}

// A reset also ends whatever the chip was sending: its TXD goes back to the idle level.
void C509::powerOn() {
  epochCycles_ += core_.cycles();
  loader_.reset();  // resets the core: its cycle count starts again
  txWireEnd_ = 0;
}

Nanos C509::now() const {
  return static_cast<Nanos>(
      std::llround(static_cast<double>(epochCycles_ + core_.cycles()) * cycleNanos_));
}

std::uint64_t C509::cyclesAt(Nanos t) const {
  return static_cast<std::uint64_t>(std::ceil(static_cast<double>(t) / cycleNanos_ - 1e-6));
}

void C509::runUntil(Nanos t) {
  const std::uint64_t target = cyclesAt(t);
  const std::uint64_t current = epochCycles_ + core_.cycles();
  if (target <= current) return;
  if (loader_.started()) {
    core_.run(target - current);
  } else {
    core_.advanceIdle(target - current);
  }
}

SerialFormat C509::serialFormat() const {
  if (!loader_.started()) return loader_.format();
  const unsigned mode = core_.sfr(SCON) >> 6;
  SerialFormat format = format8N1(core_.serialBaud());
  if (mode >= 2) format.parity = (core_.sfr(SCON) & SCON_TB8) ? Parity::mark : Parity::space;
  return format;
}

void C509::receive(const WireFrame& frame, const ReceivedByte& received) {
  if (!loader_.started()) {
    if (frame.start >= txWireEnd_) loader_.frameArrived(frame, received);
    return;
  }
  // Mode 1 with SM2 clear takes a frame whatever its stop bit.
  const std::uint64_t startBit = cyclesAt(frame.start);
  if (core_.serialBaud() > 0 && startBit >= epochCycles_ &&
      core_.serialReceiverOnSince(startBit - epochCycles_)) {
    core_.serialReceive(received.byte);
  }
}

void C509::serialTransmitted(std::uint8_t byte, std::uint64_t delayOsc) {
  const SerialFormat format = serialFormat();
  if (!transmit_ || format.baud <= 0) return;
  Nanos start =
      now() + static_cast<Nanos>(std::llround(static_cast<double>(delayOsc) * 1e9 / oscHz_));
  // A frame that follows the one before back to back starts where that one ended: rounding
  // to whole nanoseconds must not make them overlap on the wire.
  const auto halfBit = static_cast<Nanos>(0.5e9 / format.baud);
  if (start < txWireEnd_ && txWireEnd_ - start < halfBit) start = txWireEnd_;
  txWireEnd_ = start + format.frameNanos();
  transmit_(start, byte, format);
}

void C509::loadAndStart(std::span<const std::uint8_t> image, std::uint16_t loadAddress,
                        std::uint16_t startAddress, double baud) {
  loader_.synchronise(baud);
  loader_.load(image, loadAddress);
  loader_.start(startAddress);
}

}  // namespace sim
