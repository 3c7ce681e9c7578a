#include "c509/c509.h"

#include <algorithm>
#include <cmath>

namespace sim {

namespace {

constexpr std::uint8_t SCON = 0x98;
constexpr std::uint8_t SCON_TB8 = 0x08;

Mcs51::Config c509Config() {
  Mcs51::Config config;
  config.oscHz = 16e6;
  config.oscPerCycle = 6;
  config.xramBase = 0xF400;
  return config;
}

}  // namespace

C509::C509()
    : core_(c509Config()),
      loader_(core_, {[this](std::uint8_t byte) { loaderTransmit(byte); },
                      [this](std::uint16_t address, std::uint8_t value) {
                        externalBus_->writeExternal(address, value);
                      }}),
      cycleNanos_(core_.cycleSeconds() * 1e9) {
  core_.setBoard(&unconnected_);
}

void C509::powerOn() {
  const std::uint64_t cycles = idleCycles_ + core_.cycles();
  loader_.reset();  // resets the core: its cycle count starts again
  idleCycles_ = cycles;
  loaderAnswerEnd_ = 0;
}

Nanos C509::now() const {
  return static_cast<Nanos>(
      std::llround(static_cast<double>(idleCycles_ + core_.cycles()) * cycleNanos_));
}

std::uint64_t C509::cyclesAt(Nanos t) const {
  return static_cast<std::uint64_t>(std::ceil(static_cast<double>(t) / cycleNanos_ - 1e-6));
}

void C509::runUntil(Nanos t) {
  const std::uint64_t target = cyclesAt(t);
  const std::uint64_t current = idleCycles_ + core_.cycles();
  if (target <= current) return;
  if (loader_.started()) {
    core_.run(target - current);
  } else {
    idleCycles_ += target - current;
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
    if (frame.start >= loaderAnswerEnd_) loader_.frameArrived(frame, received);
  } else if (core_.serialBaud() > 0) {
    // Mode 1 with SM2 clear takes a frame whatever its stop bit.
    core_.serialReceive(received.byte);
  }
}

void C509::loaderTransmit(std::uint8_t byte) {
  const Nanos start = now() + static_cast<Nanos>(kAnswerCycles * cycleNanos_);
  loaderAnswerEnd_ = start + loader_.format().frameNanos();
  if (transmit_) transmit_(start, byte, loader_.format());
}

void C509::serialTransmitted(std::uint8_t byte) {
  const SerialFormat format = serialFormat();
  if (transmit_ && format.baud > 0) transmit_(now(), byte, format);
}

void C509::loadAndStart(std::span<const std::uint8_t> image, std::uint16_t loadAddress,
                        std::uint16_t startAddress, double baud) {
  loader_.synchronise(baud);
  loader_.load(image, loadAddress);
  loader_.start(startAddress);
}

}  // namespace sim
