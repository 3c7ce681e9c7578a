#include "kline/serial_frame.h"

#include <bit>
#include <cmath>

namespace sim {

namespace {

bool parityBit(std::uint8_t data, const SerialFormat& f) {
  const bool odd = std::popcount(static_cast<unsigned>(data)) & 1;
  switch (f.parity) {
    case Parity::odd:
      return !odd;
    case Parity::even:
      return odd;
    case Parity::mark:
      return true;
    case Parity::space:
    case Parity::none:
      break;
  }
  return false;
}

std::uint8_t dataMask(const SerialFormat& f) {
  return static_cast<std::uint8_t>((1u << f.dataBits) - 1u);
}

}  // namespace

bool WireFrame::level(double t) const {
  const double offset = t - static_cast<double>(start);
  if (offset < 0) return true;
  const auto bit = static_cast<unsigned>(std::floor(offset * format.baud / 1e9));
  if (bit == 0) return false;  // start bit
  if (bit <= format.dataBits) return (byte >> (bit - 1)) & 1;
  if (format.parity != Parity::none && bit == format.dataBits + 1u) {
    return parityBit(byte & dataMask(format), format);
  }
  return true;  // stop bits, then idle
}

bool ratesMatch(double a, double b) { return std::fabs(a - b) <= kRateTolerance * b; }

ReceivedByte receiveFrame(const WireFrame& frame, const SerialFormat& rx,
                          const std::vector<WireFrame>& others) {
  auto line = [&](double t) {
    bool high = frame.level(t);
    for (const WireFrame& o : others) high = high && o.level(t);
    return high;
  };
  const double bit = 1e9 / rx.baud;
  auto sample = [&](unsigned k) {
    return line(static_cast<double>(frame.start) + (k + 0.5) * bit);
  };

  ReceivedByte r;
  for (unsigned k = 0; k < rx.dataBits; ++k) {
    if (sample(1 + k)) r.byte |= static_cast<std::uint8_t>(1u << k);
  }
  const unsigned stop = 1u + rx.dataBits + (rx.parity == Parity::none ? 0u : 1u);
  const double sampled = static_cast<double>(frame.start) + (stop + 0.5) * bit;
  bool collided = false;
  for (const WireFrame& o : others) {
    const double driven = static_cast<double>(o.start) +
                          (o.format.bitsPerFrame() - o.format.stopBits) * 1e9 / o.format.baud;
    collided = collided || (static_cast<double>(o.start) < sampled &&
                            driven > static_cast<double>(frame.start));
  }
  r.framingError = !sample(stop) || !ratesMatch(frame.format.baud, rx.baud) || collided;
  return r;
}

unsigned lowRunBits(const WireFrame& frame) {
  const unsigned total = frame.format.bitsPerFrame();
  unsigned run = 1;
  while (run < total) {
    const double middle = static_cast<double>(frame.start) + (run + 0.5) * 1e9 / frame.format.baud;
    if (frame.level(middle)) break;
    ++run;
  }
  return run;
}

}  // namespace sim
