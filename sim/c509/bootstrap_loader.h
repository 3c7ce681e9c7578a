// The C509's bootstrap loader, the program in the chip's boot ROM, modelled in C++ as the
// Siemens C509-L user's manual (10.97, chapter 10) describes its phases II and III. Phase I,
// the search for a program in the external flash, finds none: every ECU here is blank.
//
// Phase II: the loader times the low phase of the host's test byte 0x00 (start bit and eight
// data bits) with timer 0, counting at fosc/12, and derives the baud-rate generator's reload
// from it with the manual's integer formula, S0REL = 1024 - (171 * T0 + 2048) / 4096. It then
// sets serial channel 0 to mode 3 with TB8 set (8 data bits, no parity, two stop bits) on the
// baud-rate generator (BD set, its prescaler S0P cleared) with SMOD set, and answers 0x55. It
// does not check that the host could read that answer: a host at a rate the loader cannot
// match gets it at the loader's own rate.
//
// Phase III: transfer blocks, each a block type, data, and the XOR of everything before it.
// Each is answered 0x55 (accepted), 0xFF (wrong block type) or 0xFE (checksum error); after
// an error the loader waits for the same block again. The checksum is checked first.
// - header, 8 bytes: 0x00, mode, start address high and low, two bytes unused here, the block
//   length (mode 0) or unused, checksum.
// - mode 0: data blocks of the header's block length go to memory from the start address on:
//   DATA (0x01) full, then EOT (0x02) with the count of its data bytes, filler and checksum;
//   after the EOT the loader waits for a header again. The bytes are stored as MOVX would
//   store them: in the XRAM from 0xF400 up, on the external bus below.
// - mode 1: answers 0x55, swaps the XRAM into code memory and jumps to the start address.
//   The boot ROM routes timer 0 (0x000B) to 0xF400 and serial channel 0 (0x0023) to 0xF410 by
//   long jumps; a started program that does not reprogram the baud-rate generator keeps the
//   rate found in phase II.
// Modes 2 and 3 (a checksum over the external flash, a start in the flash) are not modelled;
// their headers are answered as wrong blocks (0xFF), as are mode-0 headers with a block
// length below 2. An EOT whose count exceeds its block stores only the bytes the block holds.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "kline/serial_frame.h"
#include "mcs51/core.h"

namespace sim {

class BootstrapLoader {
 public:
  enum class State { waitingForTestByte, waitingForHeader, loading, started };

  // Answers of the loader.
  static constexpr std::uint8_t kAcknowledge = 0x55;
  static constexpr std::uint8_t kBlockError = 0xFF;
  static constexpr std::uint8_t kChecksumError = 0xFE;

  // What the loader reaches beyond the core: the serial line, where each answer goes out at
  // the loader's format(), and the external bus, where MOVX below the XRAM writes.
  struct Outside {
    std::function<void(std::uint8_t)> transmit;
    std::function<void(std::uint16_t, std::uint8_t)> writeExternal;
  };

  // The loader works on `core`: its SFRs, its XRAM and its code memory.
  BootstrapLoader(Mcs51& core, Outside outside);

  // Power-on: the core is reset and the loader waits for the test byte.
  void reset();

  // A frame has arrived on RXD: `frame` as it lay on the wire (timed in phase II), `received`
  // as serial channel 0 read it at format() (phase III).
  void frameArrived(const WireFrame& frame, const ReceivedByte& received);

  // What the phases do, for loading a program directly: phase II for a host at `baud`, as if
  // its test byte had just been timed (no answer is sent); mode 0's stores; mode 1's start.
  void synchronise(double baud);
  void load(std::span<const std::uint8_t> bytes, std::uint16_t address);
  void start(std::uint16_t address);

  State state() const { return state_; }
  bool started() const { return state_ == State::started; }
  // The serial format of phase III (valid once synchronised).
  SerialFormat format() const { return format8N2(baud_); }
  std::uint16_t reload() const { return reload_; }  // S0REL found in phase II

  // The reload value and the resulting rate for a timer-0 count `t0` of the test byte's low
  // phase (the manual's formula, with its rounding and its 10-bit wrap-around below ~490 Bd).
  static std::uint16_t reloadFor(std::uint32_t t0);
  double rateFor(std::uint16_t reload) const;

 private:
  void measure(unsigned lowBits, double hostBaud);
  void programSerialChannel();
  void blockComplete();
  void header();
  void store(std::uint16_t address, std::uint8_t value);

  Mcs51& core_;
  Outside outside_;
  State state_ = State::waitingForTestByte;
  double baud_ = 0;
  std::uint16_t reload_ = 0;
  std::vector<std::uint8_t> block_;
  std::size_t blockLength_ = 0;  // of the data blocks in mode 0
  std::uint16_t address_ = 0;    // where the next data byte goes
};

}  // namespace sim
