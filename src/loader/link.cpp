// The serial link: port set-up, one byte at a time with a time-out on every wait, the K-line
// echo check, and the timer-tick handler that drives the time-outs and the adapter's power-off.
// While IntUsed is set the bytes go through the UART driver's rings instead (queued mode).
#include <cstdlib>

#include "protocol.h"

namespace {

// UART registers, as offsets from COMBase (8250 family).
constexpr word regData = 0;  // RBR / THR; divisor latch low byte while LCR.DLAB
constexpr word regIer = 1;   // IER; divisor latch high byte while LCR.DLAB
constexpr word regLcr = 3;
constexpr word regLsr = 5;

constexpr byte LCR_DLAB = 0x80;  // divisor latch access
constexpr byte LSR_DR = 0x01;    // a received byte is waiting
constexpr byte LSR_THRE = 0x20;  // transmit holding register empty
constexpr byte MCR_DTR = 0x01;   // the K-line adapter's power line

constexpr int timerVector = 8;       // IRQ 0, the PC's system timer
constexpr dword uartClock = 115200;  // 1.8432 MHz / 16: the rate of divisor 1

// Start-up and exit order: the machine (priority 101), rs232intr (200) and the protocol objects
// (300) are constructed first; the timer-tick handler is installed after them, and because its
// removal is registered last it runs first at exit, before any of their destructors.
__attribute__((constructor(400))) void installTimerTick() {
  setVectors();
  std::atexit(restoreVectors);
}

}  // namespace

dos::Vector int8old = nullptr;

std::int16_t TProtocol::InitCOM(byte COM, dword Baud, byte Parity, byte Stop, byte WordLength) {
  if (COM < 1 || COM > 4) return errorCode = errInvalidCOM;
  // A rate of 0 would divide by zero and one above 115200 gives the divisor 0, which no UART
  // can run at: such a port cannot be set up, and nothing is touched.
  if (Baud == 0 || Baud > uartClock) return errorCode = errInvalidCOM;

  COMBase = dos::biosComPort(COM);
  if (COMBase == 0) return errorCode = errInvalidCOM;

  com = COM;
  baud = Baud;
  parity = Parity;
  stop = Stop;
  wordlength = WordLength;

  // Parity 2 (even) sets the even-parity bit besides the enable; 8-bit arithmetic throughout.
  const byte p = Parity == 2 ? 3 : Parity;
  const byte lineControl = static_cast<byte>(WordLength - 5 + 4 * Stop + 8 * p);

  dos::outportb(COMBase + regLcr, LCR_DLAB);
  dos::outport(COMBase + regData, static_cast<word>(uartClock / Baud));
  dos::outportb(COMBase + regLcr, lineControl);  // bit 7 clear: the divisor latch closes
  dos::outportb(COMBase + regIer, 0);
  // A byte or a line error left over from before is dropped.
  dos::inportb(COMBase + regData);
  dos::inportb(COMBase + regLsr);

  rs232::rs232Init(COM, lineControl);
  dos::delay(10);
  return errorCode = ok;
}

std::int16_t TProtocol::Init() { return InitCOM(com, baud, parity, stop, wordlength); }

void TProtocol::ClearTimeout() {
  // Both stores with interrupts off, so that no tick falls between them.
  dos::disable();
  tick = static_cast<std::int16_t>(timeoutRange + (IntUsed ? deltaTimeout : 0));
  timeout = 0;
  dos::enable();
}

// The flag is tested after the loop: a tick that sets it in the same moment as the awaited
// condition counts as a time-out.
std::int16_t TProtocol::waitTransmitt() {
  if (COMBase == 0) return errorCode = errInvalidCOM;
  ClearTimeout();
  if (IntUsed) {
    // Queued: the interrupt routine has taken every byte of the transmit ring. The UART may
    // still be sending the last of them.
    while (rs232::endOfTransmitt() == 0 && timeout == 0) {
    }
    return errorCode = (timeout != 0 ? errTransmittTimeout : ok);
  }
  while ((dos::inportb(COMBase + regLsr) & LSR_THRE) == 0 && timeout == 0) {
  }
  return errorCode = (timeout != 0 ? errTransmittTimeout : ok);
}

std::int16_t TProtocol::waitReceive() {
  if (COMBase == 0) return errorCode = errInvalidCOM;
  ClearTimeout();
  if (IntUsed) {
    while (rs232::received() == 0 && timeout == 0) {
    }
    if (timeout == 0) return errorCode = ok;
    // Nothing came: reception stays off until the next byte is sent.
    rs232::disableSerial(efReceive);
    return errorCode = errReceiveTimeout;
  }
  while ((dos::inportb(COMBase + regLsr) & LSR_DR) == 0 && timeout == 0) {
  }
  return errorCode = (timeout != 0 ? errReceiveTimeout : ok);
}

std::int16_t TProtocol::SendByte(byte OutChar) {
  if (COMBase == 0) return errorCode = errInvalidCOM;
  // Queued: the byte joins the transmit ring and the interrupt routine sends it. There is no
  // wait and no echo check, so this mode needs a line that does not echo.
  if (IntUsed) return errorCode = (rs232::push(OutChar) == stOk ? ok : errBufferFull);
  if (waitTransmitt() != ok) return errorCode;
  dos::outportb(COMBase + regData, OutChar);
  if (KLine == 0) return errorCode = ok;

  // The K-line carries the byte back to our own receiver.
  byte echo = 0;
  if (ReceiveByte(echo) != ok) return errorCode;
  return errorCode = (echo != OutChar ? errKLine : ok);
}

std::int16_t TProtocol::ReceiveByte(byte& InChar) {
  if (COMBase == 0) return errorCode = errInvalidCOM;
  if (IntUsed) {
    // Queued: a wait that timed out and an empty ring both mean an empty buffer.
    if (waitReceive() != ok || rs232::pop(InChar) != stOk) return errorCode = errBufferEmpty;
    return errorCode = ok;
  }
  if (waitReceive() != ok) return errorCode = errReceiveTimeout;
  // Overrun, parity, framing and break are not looked at: such a byte is delivered as it is.
  InChar = dos::inportb(COMBase + regData);
  return errorCode = ok;
}

std::int16_t TProtocol::SendAck(byte OutChar) {
  if (SendByte(OutChar) != ok) return errorCode;
  byte answer = 0;
  if (ReceiveByte(answer) != ok) return errorCode;
  return errorCode = (answer != OutChar ? errEcho : ok);
}

void int8handler() {
  if (TProtocol::powerTick != 0) {
    --TProtocol::powerTick;
    if (TProtocol::powerTick == 0) {
      rs232::stMCR &= static_cast<std::uint8_t>(~MCR_DTR);
      // Before any port set-up there is no modem control register to write.
      if (rs232::MCR != 0) dos::outportb(rs232::MCR, rs232::stMCR);
    }
  }
  // 16-bit and wrapping; nothing depends on the count once the flag is set.
  --TProtocol::tick;
  if (TProtocol::tick == 0) TProtocol::timeout = 1;
  // The previous routine, in the end the BIOS clock with the end of interrupt, runs after ours.
  dos::callvect(int8old);
}

void setVectors() {
  int8old = dos::getvect(timerVector);
  dos::setvect(timerVector, int8handler);
}

void restoreVectors() { dos::setvect(timerVector, int8old); }

bool TProtocol::ByteWaiting(unsigned milliseconds) {
  if (COMBase == 0) return false;
  dos::delay(milliseconds);
  if (IntUsed) return rs232::received() != 0;
  return (dos::inportb(static_cast<std::uint16_t>(COMBase + 5)) & 0x01) != 0;
}
