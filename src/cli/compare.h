// The bytes in which two dumps differ: one line per byte, address and both values in
// hexadecimal, and a count. `eeprom compare A B` and the verify of an EEPROM print them alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace cli {

// "0x01a3  5f  60": the address, the byte of the first dump, the byte of the second.
std::string differenceLine(std::uint64_t address, std::uint8_t a, std::uint8_t b);

// "3 bytes differ.", or that the `size` bytes are the same when `count` is 0.
std::string differenceCount(std::uint64_t count, std::uint64_t size);

// The operation `compare A B`: prints the differing bytes and their count on standard output.
// Status 0 when the files are the same, 1 when they differ, 2 (with one line on standard
// error) when one cannot be read, is not a regular file, or their sizes differ.
int compareFiles(const std::string& a, const std::string& b);

}  // namespace cli
