// The bootstrap images check themselves at their entry: the CRC-16/CCITT-FALSE of the whole
// image must come to 0, which two fix-up bytes before the image's last byte make it do (see
// firmware/layout.inc). A test that changes an image on purpose and still wants it to run
// sets the fix-up again with refreshCrcFixup().
#pragma once

#include <cstdint>
#include <vector>

#include "crc16.h"

// Chooses the fix-up (the third- and second-last bytes, high byte first) so that the CRC of
// the whole image is 0 again. The CRC steps are invertible: with S the CRC before the fix-up
// and R the CRC that runs through two zero bytes and the last byte to 0, the fix-up is S ^ R.
inline void refreshCrcFixup(std::vector<std::uint8_t>& image) {
  const auto back = [](std::uint16_t crc, std::uint8_t byte) {
    for (int bit = 0; bit < 8; ++bit) {
      crc = static_cast<std::uint16_t>((crc & 1) ? ((crc ^ 0x1021) >> 1) | 0x8000 : crc >> 1);
    }
    return static_cast<std::uint16_t>(crc ^ (byte << 8));
  };
  const std::size_t n = image.size();
  const std::uint16_t before = crc16Ccitt(image.data(), n - 3);
  const std::uint16_t after = back(back(back(0, image[n - 1]), 0), 0);
  const auto fixup = static_cast<std::uint16_t>(before ^ after);
  image[n - 3] = static_cast<std::uint8_t>(fixup >> 8);
  image[n - 2] = static_cast<std::uint8_t>(fixup);
}
