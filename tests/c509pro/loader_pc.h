// What the bootstrap-loader tests share: a virtual PC whose COM1 is played by a scripted C509
// loader, set up as the console sets up its first phase; the bytes a loader block consists of;
// and the port set-ups found in a port recording.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "c509pro.h"
#include "console.h"
#include "link_pc.h"
#include "protocol.h"
#include "xor_closed.h"

using Bytes = std::vector<byte>;

// One unit the PC sends (the test byte, a header, a block) and the loader's one-byte answer.
// An answer of -1 is none at all.
struct Unit {
  std::size_t length;
  int answer;
};
constexpr std::size_t kBlock = 18;  // a block of 16 data bytes with its type and checksum
inline Unit testByte(int answer = 0x55) { return {1, answer}; }
inline Unit header(int answer = 0x55) { return {8, answer}; }
inline Unit block(int answer = 0x55) { return {kBlock, answer}; }

// A data block for `n` == `dataLength` bytes, else a last block with its count and filler;
// each closed by the XOR of the bytes before it.
inline Bytes loaderBlock(const byte* data, std::size_t n, std::size_t dataLength = 16) {
  Bytes out;
  if (n == dataLength) {
    out.push_back(0x01);
  } else {
    out.push_back(0x02);
    out.push_back(static_cast<byte>(n));
  }
  out.insert(out.end(), data, data + n);
  while (out.size() < dataLength + 1) out.push_back(0xFF);
  return closedByXor(std::move(out));
}

inline Bytes pattern(std::size_t n, unsigned seed = 0x3C) {
  Bytes bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<byte>(i * 13 + seed);
  return bytes;
}

inline void append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

// How often the UART at `base` was set up: every set-up opens the divisor latch first.
inline int portSetUps(const std::vector<platform::IoAccess>& accesses, word base = 0x3F8) {
  int n = 0;
  for (const platform::IoAccess& a : accesses)
    if (a.write && a.port == base + 3 && a.value == 0x80) ++n;
  return n;
}

// COM1 at 38400 Bd, 8 data bits, no parity, two stop bits, the K-line echo check on, five
// attempts per block, memory type 1, a loader client with 20 ticks per byte: the console's first
// phase. The far end answers as the script of units says; the progress bar is kept off the
// terminal.
struct LoaderPc : testing::Test {
  void SetUp() override {
    con::setCapture(&console);
    ASSERT_EQ(loader.InitCOM(1, 38400, 0, 1, 8), ok);
    loader.EnableKLine();
    loader.SetMaxAttempt(5);
    loader.SetMemoryType(1);
    loader.SetTimeoutValue(20);
  }
  void TearDown() override { con::setCapture(nullptr); }

  // The loader answers each unit in turn once its last byte has come; after the script it is
  // silent.
  void script(std::vector<Unit> units) {
    units_ = std::move(units);
    next_ = 0;
    count_ = 0;
    peer().onReceive = [this](std::uint8_t) {
      if (next_ == units_.size() || ++count_ < units_[next_].length) return;
      if (units_[next_].answer >= 0) peer().send({static_cast<byte>(units_[next_].answer)});
      count_ = 0;
      ++next_;
    };
  }

  ScriptedPeer& peer() { return pc.peer(); }
  platform::Machine& machine() { return pc.machine(); }
  platform::ScriptedKeys& keys() { return pc.pc.keys; }
  const Bytes& sent() { return peer().fromPc(); }

  LinkPc pc{1};
  TC509Pro loader;
  std::string console;

 private:
  std::vector<Unit> units_;
  std::size_t next_ = 0, count_ = 0;
};
