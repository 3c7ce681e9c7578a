// What the loader could take for a block it accepts, and the fillers chosen so that none of them
// ever completes one: after every header and block the download sends, broken off anywhere or
// short of any one byte, no run of fillers makes a block the loader could accept, and neither
// the empty last block nor the load header that may follow joins into one.
#include "loader_blocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bootstrap_images.h"

namespace {

using Bytes = std::vector<byte>;

byte xorOf(const Bytes& b) {
  byte sum = 0;
  for (byte x : b) sum ^= x;
  return sum;
}

Bytes closed(Bytes b) {
  b.push_back(xorOf(b));
  return b;
}

// The recovery's load header: a noise byte over the next byte of a header doubles that byte;
// once or twice, for every address an image may be loaded at, the eight bytes the loader then
// counts never pass their sum, while the plain header's two 0xFF let two doublings through. Its
// checksum is no block type either.
TEST(LoaderBlocks, TheRecoverysLoadHeaderPassesNoSumWithItsBytesDoubled) {
  // The header with the bytes at `at` doubled, as the loader counts its first eight.
  auto doubled = [](const Bytes& h, std::vector<std::size_t> at) {
    Bytes out;
    for (std::size_t k = 0; k < h.size(); ++k) {
      out.push_back(h[k]);
      if (std::find(at.begin(), at.end(), k) != at.end()) out.push_back(h[k]);
    }
    out.resize(8);
    return out;
  };

  EXPECT_EQ(xorOf(doubled(c509::loadHeader(0xF6C0, 16), {2, 3})), 0) << "the plain header";
  for (unsigned address = 0xF400; address < 0xFF00; address += 16) {
    SCOPED_TRACE(address);
    const Bytes h = c509::recoveryHeader(static_cast<word>(address), 16);
    ASSERT_EQ(h.size(), 8u);
    EXPECT_EQ(xorOf(h), 0);
    EXPECT_GT(h[7], 2);
    const Bytes plain = c509::loadHeader(static_cast<word>(address), 16);
    EXPECT_EQ(Bytes(h.begin(), h.begin() + 4), Bytes(plain.begin(), plain.begin() + 4));
    EXPECT_EQ(h[6], plain[6]) << "the block length";
    for (std::size_t i = 1; i < 7; ++i) {
      EXPECT_NE(xorOf(doubled(h, {i})), 0) << i;
      for (std::size_t j = i + 1; j < 7; ++j) EXPECT_NE(xorOf(doubled(h, {i, j})), 0) << i << j;
    }
  }
}

// The recovery's empty last block: a last block of no data bytes, its fillers none that a
// single fault turns into 0x00 or that a stretch can take for a mode the loader knows, and no
// six of them in a row (its checksum among them) XORing to zero, for every block length.
TEST(LoaderBlocks, TheRecoverysEmptyLastBlockHoldsNoStretchAFaultMakesAHeaderOf) {
  const Bytes sixteen = {0x02, 0x00, 0xFC, 0xF9, 0xF3, 0xE7, 0xCF, 0x9F, 0x3F,
                         0x7E, 0xFC, 0xF9, 0xF3, 0xE7, 0xCF, 0x9F, 0x3F, 0x7C};
  EXPECT_EQ(c509::recoveryEnd(16), sixteen);
  for (unsigned length = 7; length <= 124; ++length) {
    SCOPED_TRACE(length);
    const Bytes end = c509::recoveryEnd(static_cast<byte>(length));
    ASSERT_EQ(end.size(), length + 2);
    EXPECT_EQ(xorOf(end), 0);
    for (std::size_t i = 2; i < end.size(); ++i) {
      EXPECT_GT(end[i], 3);
      EXPECT_GE(__builtin_popcount(end[i]), 2) << "no flip makes it 0x00";
      if (i + 6 <= end.size()) {
        EXPECT_NE(xorOf(Bytes(end.begin() + i, end.begin() + i + 6)), 0);
      }
    }
  }
}

TEST(LoaderBlocks, UnitsAreClosedByTheirXor) {
  EXPECT_EQ(c509::loadHeader(0xF400, 16), (Bytes{0x00, 0x00, 0xF4, 0x00, 0xFF, 0xFF, 0x12, 0xE6}));
  EXPECT_EQ(c509::startHeader(0xF420), (Bytes{0x00, 0x01, 0xF4, 0x20, 0xFF, 0xFF, 0xFF, 0x2A}));
  Bytes empty = {0x02, 0x00};
  empty.insert(empty.end(), 15, 0xFF);
  empty.push_back(0xFD);
  EXPECT_EQ(c509::block(nullptr, 0, 16), empty);
  const Bytes data = {1, 2, 3};
  EXPECT_EQ(c509::block(data.data(), 3, 3), closed({0x01, 1, 2, 3}));
  EXPECT_EQ(c509::block(data.data(), 1, 3), closed({0x02, 1, 1, 0xFF}));
}

TEST(LoaderBlocks, WhatTheLoaderMayAccept) {
  struct Case {
    const char* what;
    Bytes block;
    bool accepted;
  };
  const Case cases[] = {
      {"a load header", c509::loadHeader(0xF400, 16), true},
      {"a header of a mode no manual names", closed({0x00, 0xF4, 0x00, 0xFF, 0xFF, 0x12, 0xE6}),
       true},
      {"a header with a wrong sum", {0x00, 0x00, 0xF4, 0x00, 0xFF, 0xFF, 0x12, 0xE7}, false},
      {"eight bytes of another type", closed({0x01, 0, 0, 0, 0, 0, 0}), false},
      {"a data block", closed(Bytes(17, 0x01)), true},
      {"a last block", c509::block(nullptr, 0, 16), true},
      {"a block of another type", closed(Bytes(17, 0x03)), false},
      {"a block of another length", closed(Bytes(16, 0x01)), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c509::mayAccept(c.block, 18), c.accepted);
  }
}

TEST(LoaderBlocks, ABlockJoinsOnlyWhenItBeginsBeforeWhatFollows) {
  const Bytes header = c509::loadHeader(0xF400, 16);
  // The last seven bytes of a header and the first of the next one make a header.
  EXPECT_TRUE(c509::joinsIntoBlock(header, header, 18));
  // What follows is not counted on its own.
  EXPECT_FALSE(c509::joinsIntoBlock({}, header, 18));
  EXPECT_FALSE(c509::joinsIntoBlock(Bytes{0xFF}, header, 18));
}

// Every header and block the download of both images may send.
std::vector<Bytes> units() {
  std::vector<Bytes> all = {c509::startHeader(0xF420), c509::block(nullptr, 0, 16)};
  for (const Bytes& image :
       {Bytes(BootStrapDataBOOTJ5, BootStrapDataBOOTJ5 + sizeof BootStrapDataBOOTJ5),
        Bytes(BootStrapDataBOOTM7, BootStrapDataBOOTM7 + sizeof BootStrapDataBOOTM7)}) {
    for (std::size_t at = 0; at <= image.size(); at += 16) {
      const auto count = static_cast<byte>(std::min<std::size_t>(16, image.size() - at));
      all.push_back(c509::loadHeader(static_cast<word>(0xF400 + at), 16));
      all.push_back(c509::block(image.data() + at, count, 16));
    }
  }
  return all;
}

// The loader holds `held` of a unit; fillers follow as a fill-up chooses them, a block's worth
// and more. None may complete a block the loader could accept, open one, or let the empty last
// block or the load header that may come next join into one.
void expectNoBlockFromFillers(Bytes held, const Bytes& unit) {
  const Bytes end = c509::block(nullptr, 0, 16), header = c509::loadHeader(0xF400, 16);
  const std::span<const byte> next[] = {end, header};
  for (int n = 0; n < 20; ++n) {
    const std::span<const byte> before =
        std::span(held).last(std::min<std::size_t>(held.size(), 17));
    const std::optional<byte> f = c509::filler(before, unit, next, 18);
    ASSERT_TRUE(f);
    ASSERT_GT(*f, 0x02) << "a filler opens no block";
    ASSERT_FALSE(c509::joinsIntoBlock(before, std::span(&*f, 1), 18)) << "filler " << n;
    held.push_back(*f);
    const std::span<const byte> now = std::span(held).last(std::min<std::size_t>(held.size(), 17));
    ASSERT_FALSE(c509::joinsIntoBlock(now, end, 18)) << "after filler " << n;
    ASSERT_FALSE(c509::joinsIntoBlock(now, header, 18)) << "after filler " << n;
  }
}

TEST(LoaderBlocks, NoRunOfFillersMakesABlockAfterAnyUnitBrokenOffOrShortOfAByte) {
  for (const Bytes& unit : units()) {
    SCOPED_TRACE(testing::PrintToString(unit));
    for (std::size_t cut = 0; cut <= unit.size(); ++cut)
      expectNoBlockFromFillers(Bytes(unit.begin(), unit.begin() + static_cast<long>(cut)), unit);
    for (std::size_t lost = 0; lost < unit.size(); ++lost) {
      Bytes held = unit;
      held.erase(held.begin() + static_cast<long>(lost));
      expectNoBlockFromFillers(held, unit);
    }
  }
}

}  // namespace
