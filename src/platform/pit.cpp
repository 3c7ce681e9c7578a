#include "pit.h"

namespace platform {

// In mode 3 with an even count the counter is loaded at each half period and runs down by two
// per input clock; 65536 reads as 0.
std::uint16_t Pit::countAt(std::uint32_t clocks) {
  return static_cast<std::uint16_t>(period - 2 * (clocks % (period / 2)));
}

std::uint8_t Pit::statusAt(std::uint32_t clocks) {
  return static_cast<std::uint8_t>(STATUS_MODE3 | (clocks < period / 2 ? STATUS_OUT : 0));
}

void Pit::write(std::uint16_t port, std::uint8_t value, std::uint32_t clocks) {
  if (port != controlPort) return;
  if (value == LATCH_COUNTER0) {
    // A latched count stays until it has been read.
    if (!countLatched_) {
      countLatched_ = true;
      count_ = countAt(clocks);
      highNext_ = false;
    }
  } else if ((value & READ_BACK) == READ_BACK && (value & RB_COUNTER0)) {
    if (!(value & RB_NO_STATUS) && !statusLatched_) {
      statusLatched_ = true;
      status_ = statusAt(clocks);
    }
    if (!(value & RB_NO_COUNT) && !countLatched_) {
      countLatched_ = true;
      count_ = countAt(clocks);
      highNext_ = false;
    }
  }
}

std::uint8_t Pit::read(std::uint16_t port, std::uint32_t clocks) {
  if (port != counter0Port) return 0xFF;  // counters 1 and 2 are not modelled
  if (statusLatched_) {
    statusLatched_ = false;
    return status_;
  }
  const std::uint16_t count = countLatched_ ? count_ : countAt(clocks);
  const bool high = highNext_;
  highNext_ = !highNext_;
  if (high) countLatched_ = false;
  return static_cast<std::uint8_t>(high ? count >> 8 : count & 0xFF);
}

}  // namespace platform
