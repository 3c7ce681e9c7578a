#include "loader_blocks.h"

#include <algorithm>
#include <bit>
#include <vector>

namespace c509 {

namespace {

constexpr byte typeHeader = 0x00, typeData = 0x01, typeLast = 0x02;

byte xorOf(std::span<const byte> bytes) {
  byte sum = 0;
  for (byte b : bytes) sum ^= b;
  return sum;
}

std::vector<byte> closed(std::vector<byte> unit) {
  unit.push_back(xorOf(unit));
  return unit;
}

}  // namespace

std::vector<byte> loadHeader(word address, byte dataLength) {
  return closed({typeHeader, 0x00, static_cast<byte>(address >> 8), static_cast<byte>(address),
                 0xFF, 0xFF, static_cast<byte>(dataLength + 2)});
}

std::vector<byte> recoveryHeader(word address, byte dataLength) {
  return closed({typeHeader, 0x00, static_cast<byte>(address >> 8), static_cast<byte>(address),
                 0xD2, 0xE1, static_cast<byte>(dataLength + 2)});
}

std::vector<byte> startHeader(word address) {
  return closed({typeHeader, 0x01, static_cast<byte>(address >> 8), static_cast<byte>(address),
                 0xFF, 0xFF, 0xFF});
}

std::vector<byte> block(const byte* data, byte count, byte dataLength) {
  std::vector<byte> unit;
  if (count == dataLength) {
    unit.push_back(typeData);
  } else {
    unit.push_back(typeLast);
    unit.push_back(count);
  }
  unit.insert(unit.end(), data, data + count);
  while (unit.size() < dataLength + 1u) unit.push_back(0xFF);
  return closed(std::move(unit));
}

namespace {

// The k-th rotation of 0xFC: six bits set, two clear, a different pair each.
byte rotation(unsigned k) { return static_cast<byte>(0xFCu << (k % 8) | 0xFCu >> (8 - k % 8)); }

// A filler of the recovery's empty last block as its choice asks of it: none that is 0x00 or
// a mode the loader knows, none that one flip makes 0x00.
bool fitsTheEnd(byte b) { return b > 3 && std::popcount(static_cast<unsigned>(b)) >= 2; }

// No six bytes in a row from the count's successor on XOR to zero.
bool noSixCancel(const std::vector<byte>& unit) {
  for (std::size_t i = 2; i + 6 <= unit.size(); ++i)
    if (xorOf(std::span(unit).subspan(i, 6)) == 0) return false;
  return true;
}

}  // namespace

std::vector<byte> recoveryEnd(byte dataLength) {
  std::vector<byte> unit = {typeLast, 0x00};
  for (unsigned i = 0; unit.size() < dataLength + 1u; ++i) unit.push_back(rotation(i));
  // The checksum is a filler too: where the rotations give it a value that does not fit, the
  // last filler takes another rotation.
  if (unit.size() > 2) {
    const byte last = unit.back();
    const unsigned own = static_cast<unsigned>(unit.size() - 3);
    for (unsigned k = own; k < own + 8; ++k) {
      unit.back() = rotation(k);
      std::vector<byte> whole = closed(unit);
      if (fitsTheEnd(whole.back()) && noSixCancel(whole)) return whole;
    }
    unit.back() = last;
  }
  return closed(std::move(unit));
}

bool mayAccept(std::span<const byte> block, std::size_t blockLength) {
  if (block.empty() || xorOf(block) != 0) return false;
  if (block.size() == headerLength && block[0] == typeHeader) return true;
  return block.size() == blockLength && (block[0] == typeData || block[0] == typeLast);
}

bool joinsIntoBlock(std::span<const byte> before, std::span<const byte> next,
                    std::size_t blockLength) {
  std::vector<byte> stream(before.begin(), before.end());
  stream.insert(stream.end(), next.begin(), next.end());
  for (std::size_t end = before.size() + 1; end <= stream.size(); ++end) {
    for (std::size_t length : {headerLength, blockLength}) {
      if (length > end || end - length >= before.size()) continue;
      if (mayAccept(std::span(stream).subspan(end - length, length), blockLength)) return true;
    }
  }
  return false;
}

std::optional<byte> filler(std::span<const byte> before, std::span<const byte> unit,
                           std::span<const std::span<const byte>> next, std::size_t blockLength) {
  return filler(before, before, unit, unit, next, blockLength);
}

std::optional<byte> filler(std::span<const byte> before, std::span<const byte> beforeHeard,
                           std::span<const byte> unit, std::span<const byte> unitHeard,
                           std::span<const std::span<const byte>> next, std::size_t blockLength) {
  // Whether `candidate` after `prior` ends a block the loader could accept, or lets one of
  // `next` join into one.
  auto joins = [&](std::span<const byte> prior, byte candidate) {
    if (joinsIntoBlock(prior, std::span(&candidate, 1), blockLength)) return true;
    std::vector<byte> withFiller(prior.begin(), prior.end());
    withFiller.push_back(candidate);
    return std::any_of(next.begin(), next.end(), [&](std::span<const byte> n) {
      return joinsIntoBlock(withFiller, n, blockLength);
    });
  };
  auto standsFor = [](std::span<const byte> bytes, byte candidate) {
    return std::find(bytes.begin(), bytes.end(), candidate) != bytes.end();
  };
  // 0xFF first: the filler of the short last block, and what a fault-free download never
  // needs to choose between.
  for (unsigned v = 0xFF; v > typeLast; --v) {
    const byte candidate = static_cast<byte>(v);
    if (standsFor(unit, candidate) || standsFor(unitHeard, candidate)) continue;
    if (joins(before, candidate) || joins(beforeHeard, candidate)) continue;
    return candidate;
  }
  return std::nullopt;
}

}  // namespace c509
