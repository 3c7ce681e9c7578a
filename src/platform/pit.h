// Channel 0 of the PC's 8254 programmable interval timer, as the BIOS programs it: mode 3
// (square wave), read and written low byte then high byte, the count 65536. Its output is
// IRQ 0, the 18.2 Hz timer tick: it rises at every tick, stays high for the first half of
// the period and low for the second, while the count runs down twice from 65536 by twos.
//
// The program only reads it, to tell the time within a tick: the counter latch command and
// the 8254's read-back command (status and count) on port 0x43, the latched bytes on port
// 0x40. It never reprograms the timer; other commands and writes are taken and ignored.
#pragma once

#include <cstdint>

namespace platform {

class Pit {
 public:
  static constexpr std::uint16_t counter0Port = 0x40;
  static constexpr std::uint16_t controlPort = 0x43;
  static constexpr std::uint32_t inputHz = 1193182;  // 14.31818 MHz / 12
  static constexpr std::uint32_t period = 65536;     // input clocks per tick

  static constexpr std::uint8_t LATCH_COUNTER0 = 0x00;  // counter 0, counter latch command
  // Read-back (bits 7-6 set); bit 5 clear latches the count, bit 4 clear the status; bit 1
  // selects counter 0.
  static constexpr std::uint8_t READ_BACK = 0xC0, RB_NO_COUNT = 0x20, RB_NO_STATUS = 0x10,
                                RB_COUNTER0 = 0x02;
  static constexpr std::uint8_t STATUS_OUT = 0x80;    // the output pin
  static constexpr std::uint8_t STATUS_MODE3 = 0x36;  // low/high access, mode 3, binary

  // `clocks`: input clocks since the output last rose (since the last tick), 0 to 65535.
  void write(std::uint16_t port, std::uint8_t value, std::uint32_t clocks);
  std::uint8_t read(std::uint16_t port, std::uint32_t clocks);

 private:
  static std::uint16_t countAt(std::uint32_t clocks);
  static std::uint8_t statusAt(std::uint32_t clocks);

  bool statusLatched_ = false;
  std::uint8_t status_ = 0;
  bool countLatched_ = false;
  std::uint16_t count_ = 0;
  bool highNext_ = false;  // the read flip-flop: the next count read gives the high byte
};

}  // namespace platform
