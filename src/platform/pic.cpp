#include "pic.h"

namespace platform {

void Pic::setLevel(int irq, bool level) {
  const std::uint8_t bit = static_cast<std::uint8_t>(1u << irq);
  const bool was = levels_ & bit;
  if (level == was) return;
  if (level) {
    levels_ |= bit;
    irr_ |= bit;
  } else {
    levels_ &= static_cast<std::uint8_t>(~bit);
    irr_ &= static_cast<std::uint8_t>(~bit);
  }
}

void Pic::pulse(int irq) { irr_ |= static_cast<std::uint8_t>(1u << irq); }

std::uint8_t Pic::read(std::uint16_t port) const {
  if (port == maskPort) return imr_;
  return readIsr_ ? isr_ : irr_;
}

void Pic::write(std::uint16_t port, std::uint8_t value) {
  if (port == maskPort) {
    imr_ = value;
    return;
  }
  if ((value & 0x18) == 0x08) {  // OCW3
    if (value & 0x02) readIsr_ = value & 0x01;
    return;
  }
  if ((value & 0x18) != 0x00) return;  // ICW1: re-initialisation is not modelled
  if ((value & 0xE0) == OCW2_EOI) {
    for (int level = 0; level < 8; ++level) {
      if (isr_ & (1u << level)) {
        isr_ &= static_cast<std::uint8_t>(~(1u << level));
        break;
      }
    }
  } else if ((value & 0xE0) == OCW2_SPECIFIC_EOI) {
    isr_ &= static_cast<std::uint8_t>(~(1u << (value & 7)));
  }
}

int Pic::pending() const {
  const std::uint8_t requests = irr_ & static_cast<std::uint8_t>(~imr_);
  if (!requests) return -1;
  for (int level = 0; level < 8; ++level) {
    if (isr_ & (1u << level)) return -1;
    if (requests & (1u << level)) return level;
  }
  return -1;
}

int Pic::acknowledge(int irq) {
  const std::uint8_t bit = static_cast<std::uint8_t>(1u << irq);
  irr_ &= static_cast<std::uint8_t>(~bit);
  isr_ |= bit;
  return vectorBase + irq;
}

}  // namespace platform
