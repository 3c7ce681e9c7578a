// An MCS-51 core with the traits of the Siemens C509 that the bootstrap programs rely on.
//
// It knows nothing of the board it sits on: ports, the external bus and special registers
// reach the board through the hooks below. One machine cycle is `oscPerCycle` oscillator
// periods (6 on the C509: 375 ns at 16 MHz).
#pragma once

#include <array>
#include <cstdint>
#include <functional>

namespace sim {

class Mcs51 {
 public:
  struct Config {
    double oscHz = 16e6;
    unsigned oscPerCycle = 6;        // C509: 6; a classic 8051: 12
    std::uint16_t xramBase = 0xF400; // on-chip XRAM 0xF400-0xFFFF (3 KB)
  };

  // The board side.
  struct Board {
    virtual ~Board() = default;
    // What the outside does to port `port` (0..3): a 0 bit pulls that pin low. Pin = latch AND
    // this. The default leaves every pin to its latch.
    virtual std::uint8_t portInput(int port) { (void)port; return 0xFF; }
    // A port latch changed (after MOV/SETB/CLR/ANL/ORL/XRL/CPL... on P0-P3).
    virtual void portWritten(int port, std::uint8_t latch) { (void)port; (void)latch; }
    // MOVX outside the on-chip XRAM (external data memory: flash, other chips).
    virtual std::uint8_t readExternal(std::uint16_t address) { (void)address; return 0xFF; }
    virtual void writeExternal(std::uint16_t address, std::uint8_t value) { (void)address; (void)value; }
    // Serial channel 0 started sending a byte (mode 1: 8 data bits, 1 stop bit).
    virtual void serialTransmit(std::uint8_t byte) { (void)byte; }
  };

  explicit Mcs51(Config config);
  Mcs51();

  void setBoard(Board* board);  // not owned; may be null

  // Special function registers that the board models itself (0x80..0xFF), such as the C509's
  // extra ports. A read hook supplies the value; a write hook sees every write.
  void onSfrRead(std::uint8_t address, std::function<std::uint8_t()> hook);
  void onSfrWrite(std::uint8_t address, std::function<void(std::uint8_t)> hook);

  void reset();

  // Runs whole instructions (and interrupt entries) until at least `cycles` machine cycles
  // have passed; returns the cycles actually run.
  std::uint64_t run(std::uint64_t cycles);
  // One instruction (or one interrupt entry); returns its machine cycles.
  unsigned step();

  std::uint64_t cycles() const;      // machine cycles since reset
  double cycleSeconds() const;       // duration of one machine cycle

  // Serial channel 0: a byte has arrived on RXD (sets RI when reception is enabled; lost
  // otherwise, or kept as overrun per the 8051's rules).
  void serialReceive(std::uint8_t byte);
  // The channel's bit rate as now programmed (timer 1 or the C509's baud-rate generator,
  // with SMOD), for the wire's frame timing.
  double serialBaud() const;

  // Memory. Code below xramBase comes from codeRom(); from xramBase up, from the XRAM while
  // xramIsCode() (the bootstrap loader starts programs there), else from codeRom().
  std::array<std::uint8_t, 65536>& codeRom();
  std::uint8_t* xram();              // 0x10000 - xramBase bytes
  void setXramIsCode(bool on);

  // Registers, for the loader model and the tests.
  std::uint16_t pc() const;
  void setPc(std::uint16_t pc);
  std::uint8_t iram(std::uint8_t address) const;   // internal RAM 0x00..0xFF (indirect space)
  void setIram(std::uint8_t address, std::uint8_t value);
  std::uint8_t sfr(std::uint8_t address) const;    // raw SFR storage, no hooks
  void setSfr(std::uint8_t address, std::uint8_t value);

 private:
  // The implementation's state (registers, memories, hooks, timers, serial channel).
};

}  // namespace sim
