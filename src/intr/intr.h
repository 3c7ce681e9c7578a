// The UART driver: one PC serial port with a UART of the 8250 family (8250, 16450, 16550,
// 16550A). All state is class-wide; the one global instance rs232intr exists so that its
// destructor removes the interrupt routine at exit.
#pragma once

#include <cstdint>

#include "dos.h"
#include "serial_reg.h"
#include "shared.h"

// Interrupt-enable flags: the bits of the UART's interrupt enable register.
constexpr unsigned char efReceive = platform::SerialReg::IER_ERBFI;      // received data available
constexpr unsigned char efTransmitt = platform::SerialReg::IER_ETBEI;    // transmit holding empty
constexpr unsigned char efLineStatus = platform::SerialReg::IER_ELSI;    // receiver line status
constexpr unsigned char efModemStatus = platform::SerialReg::IER_EDSSI;  // modem status

// Results of push and pop.
constexpr int stOk = 0;
constexpr int stErr = 1;

// handlerChanged
constexpr std::int16_t notSet = 0;
constexpr std::int16_t Set = 1;

// UART type codes of detectChip.
constexpr int chipNone = 0;
constexpr int chip8250 = 1;
constexpr int chip16450 = 2;
constexpr int chip16550 = 3;
constexpr int chip16550A = 4;

// Identifies the UART of COM(com + 1); 0 when the BIOS table lists no such port.
int detectChip(int com);

class rs232 {
 public:
  constexpr rs232() = default;
  ~rs232();

  static void rs232Init(unsigned int com, unsigned char state);
  static void enableSerial(unsigned char flags);
  static void disableSerial(unsigned char flags);
  static void setHandler();
  static void restoreHandler();

  // Queued mode.
  static int push(std::uint8_t byte);
  static int pop(std::uint8_t& byte);
  static int received() { return receiveHead != receiveTail ? 1 : 0; }
  static int endOfTransmitt() { return transmittHead == transmittTail ? 1 : 0; }
  static void RS232_IRQ();
  static int transmittByte();
  static void receiveByte(std::uint8_t c);

  // Register shadows, written to the port whole. Shared with interrupt routines.
  static platform::Shared<std::uint8_t> stIER;
  static std::uint8_t stLCR;
  static platform::Shared<std::uint8_t> stMCR;

  static std::uint16_t COM;
  static std::uint16_t IRQ;
  static std::uint16_t bufReg;
  static std::uint16_t DLL, DLH;
  static std::uint16_t IIR, FCR;
  static std::uint16_t IER;
  static std::uint16_t LCR, MCR, LSR, MSR;

  static std::uint8_t receiveBuffer[256];
  static std::uint8_t transmittBuffer[256];
  static platform::Shared<std::uint8_t> receiveHead;
  static platform::Shared<std::uint8_t> receiveTail;
  static platform::Shared<std::uint8_t> transmittHead;
  static platform::Shared<std::uint8_t> transmittTail;

  static dos::Vector old_RS232_IRQ;
  static std::int16_t chip;
  static std::int16_t handlerChanged;
};

extern rs232 rs232intr;
