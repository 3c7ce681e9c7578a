// A 24C04-class serial EEPROM: 512 bytes on the two-wire bus, decoded from the line levels.
//
// Device select: 1010 A2 A1 B8 R/W. A2 and A1 must match the chip's address pins
// (`chipAddress`, 0 when both are tied low); B8 is bit 8 of the memory address. The memory
// address byte follows a select for writing and sets bits 7..0 of the address counter.
// - byte and page write: up to 16 data bytes go into the page buffer at the counter, which
//   wraps within its 16-byte page (later bytes overwrite earlier ones); the STOP that ends the
//   transfer starts the write cycle. A repeated START instead of the STOP abandons the write.
// - during the write cycle the chip does not acknowledge its device select, which is what
//   acknowledge polling waits for.
// - random read (a write of the memory address only, then a repeated START and a select for
//   reading), current-address read (B8 of a read select does not override the counter), and
//   sequential read while the controller acknowledges, wrapping from 511 to 0.
// Data are taken on the rising clock edge and put out after the falling one, as the
// datasheets (Microchip 24C04A, Siemens SLx24C04, Atmel AT24C04) describe.
// The chip also measures every bus phase against its standard-mode limits (i2c_timing.h): the
// model decodes a bus of any speed, a real part of the slowest grade would not.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "i2c/i2c_bus.h"
#include "i2c/i2c_timing.h"

namespace sim {

class Eeprom24 : public I2cDevice {
 public:
  static constexpr std::size_t size = 512;
  static constexpr std::size_t pageSize = 16;
  static constexpr std::uint64_t defaultWriteCycleNs = 5'000'000;  // 5 ms, the datasheets' tWR

  explicit Eeprom24(unsigned chipAddress = 0);  // A2 A1 pins, 0..3

  void setWriteCycleNs(std::uint64_t ns) { writeCycleNs_ = ns; }
  std::uint64_t writeCycleNs() const { return writeCycleNs_; }
  // Whether the write cycle started by the last STOP still runs at `ns`.
  bool busy(std::uint64_t ns) const { return ns < busyUntil_; }

  // Contents, as kept in a file: exactly `size` bytes. load() refuses any other length.
  bool load(std::span<const std::uint8_t> bytes);
  std::vector<std::uint8_t> save() const;
  const std::array<std::uint8_t, size>& contents() const { return memory_; }

  void linesChanged(bool sda, bool scl, std::uint64_t ns) override;
  bool pullsSdaLow() const override { return !sdaOut_; }

  // The bus phases as this chip saw them, against its timing limits.
  const I2cTiming& timing() const { return timing_; }

 private:
  enum class State { idle, deviceSelect, wordAddress, writeData, readData };

  void start();
  void stop(std::uint64_t ns);
  void clockRose(bool sda);
  void clockFell(std::uint64_t ns);
  bool byteReceived(std::uint8_t byte, std::uint64_t ns);
  void loadReadByte();
  void driveReadBit();

  unsigned chipAddress_;
  std::array<std::uint8_t, size> memory_;
  std::uint64_t writeCycleNs_ = defaultWriteCycleNs;
  std::uint64_t busyUntil_ = 0;
  I2cTiming timing_;

  // Bus decoding.
  bool sda_ = true;
  bool scl_ = true;
  bool sdaOut_ = true;  // false: the chip pulls the data line low
  State state_ = State::idle;
  bool ackSlot_ = false;  // inside the ninth clock of a byte
  unsigned bits_ = 0;     // bits of the current byte clocked so far
  std::uint8_t shift_ = 0;
  bool controllerAcked_ = false;

  // Addressing and the page buffer.
  unsigned block_ = 0;    // B8 of the last select for writing
  unsigned counter_ = 0;  // the internal address counter, 0..511
  std::array<std::uint8_t, pageSize> page_{};
  std::uint16_t pageLoaded_ = 0;  // which bytes of page_ were received
  unsigned pageBase_ = 0;
};

}  // namespace sim
