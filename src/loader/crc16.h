// CRC-16/CCITT-FALSE (polynomial 0x1021, initial value 0xFFFF, most significant bit first, no
// reflection, no final XOR; "123456789" gives 0x29B1). The bootstrap programs compute it over
// EEPROM ranges for the host to compare with what it received or wrote: unlike the frames'
// 8-bit sum, it sees two flips of the same bit in one reply.
#pragma once

#include <cstddef>
#include <cstdint>

// The CRC of `length` bytes, continuing from `crc` (so that a range can be taken in pieces).
inline std::uint16_t crc16Ccitt(const std::uint8_t* data, std::size_t length,
                                std::uint16_t crc = 0xFFFF) {
  for (std::size_t i = 0; i < length; ++i) {
    crc = static_cast<std::uint16_t>(crc ^ (data[i] << 8));
    for (int bit = 0; bit < 8; ++bit)
      crc = static_cast<std::uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}
