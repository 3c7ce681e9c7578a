// CRC-16/CCITT-FALSE: polynomial 0x1021, initial value 0xFFFF, most significant bit first, no
// reflection, no final XOR; the CRC of the ASCII digits "123456789" is 0x29B1. The bootstrap
// programs compute the same over an EEPROM range (cmEEPROMCrc, 0x99) and over their own image.
#pragma once

#include <cstddef>
#include <cstdint>

// The CRC of `size` bytes from `data`, continuing from `crc` (the initial value by default), so
// that a range can be taken in pieces.
inline std::uint16_t crc16Ccitt(const std::uint8_t* data, std::size_t size,
                                std::uint16_t crc = 0xFFFF) {
  for (std::size_t i = 0; i < size; ++i) {
    crc = static_cast<std::uint16_t>(crc ^ (data[i] << 8));
    for (int bit = 0; bit < 8; ++bit) {
      crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
  }
  return crc;
}
