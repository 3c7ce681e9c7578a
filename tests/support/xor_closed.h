// The bytes closed by the XOR of them all, as the C509 bootstrap loader's headers and blocks
// are: shared by the tests of the loader client and of the virtual ECU's loader.
#pragma once

#include <cstdint>
#include <vector>

inline std::vector<std::uint8_t> closedByXor(std::vector<std::uint8_t> bytes) {
  std::uint8_t sum = 0;
  for (std::uint8_t b : bytes) sum ^= b;
  bytes.push_back(sum);
  return bytes;
}
