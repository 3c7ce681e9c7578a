// The serial link: port set-up, one byte at a time with a time-out on every wait, the K-line
// echo check, and the timer-tick handler that drives the time-outs and the adapter's power-off.
// While IntUsed is set the bytes go through the UART driver's rings instead (queued mode).
//
// A frame goes out at line rate: its bytes follow each other as fast as the transmitter takes
// them, and their echoes are checked as they come back. Waiting for each echo before the next
// byte would make every byte pay the round trip through the adapter, which a USB adapter
// stretches by its latency timer (up to 16 ms a byte), and would stretch the gaps inside a
// request as much. The echoes also tell the latency, which the waits for a byte that may still
// be on its way (ByteFollows) take into account.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "protocol.h"
#include "serial_rate.h"

namespace {

using Reg = platform::SerialReg;

using platform::uartClock;

constexpr int timerVector = 8;  // IRQ 0, the PC's system timer

// The PC's timer, channel 0 of the 8254: the read-back command latches its status and count.
constexpr word timerCounter0 = 0x40;
constexpr word timerControl = 0x43;
constexpr byte timerReadBack0 = 0xC2;  // status and count of counter 0
constexpr byte timerOut = 0x80;        // status: the output, high in the first half of a tick
constexpr std::uint64_t timerHz = 1193182;
constexpr std::uint64_t timerPeriod = 65536;  // input clocks per tick

// The time in microseconds: the BIOS's tick count, and within the tick channel 0 of the timer.
// The BIOS runs it as a square wave, whose count runs down from 65536 by twos twice per tick;
// its output tells the halves apart. A tick that falls while the timer is read shows in the
// tick count, and the timer is read again.
std::uint64_t timerMicros() {
  for (;;) {
    const std::uint32_t ticks = dos::biostime();
    dos::outportb(timerControl, timerReadBack0);
    const byte status = dos::inportb(timerCounter0);
    const byte low = dos::inportb(timerCounter0);
    const byte high = dos::inportb(timerCounter0);
    if (dos::biostime() != ticks) continue;
    const std::uint64_t count = low | high << 8;
    const std::uint64_t inHalf = ((timerPeriod - count) % timerPeriod) / 2;
    const std::uint64_t clocks = (status & timerOut ? 0 : timerPeriod / 2) + inHalf;
    return (ticks * timerPeriod + clocks) * 1000000 / timerHz;
  }
}

}  // namespace

dos::Vector int8old = nullptr;

std::int16_t TProtocol::InitCOM(byte COM, dword Baud, byte Parity, byte Stop, byte WordLength) {
  if (COM < 1 || COM > 4) return errorCode = errInvalidCOM;
  // A rate the UART cannot make cannot set a port up, and nothing is touched. Whether the far
  // end follows it is for the caller to judge.
  const platform::RateCheck rate = platform::checkRate(Baud);
  if (rate.divisor == 0) return errorCode = errInvalidCOM;

  COMBase = dos::biosComPort(COM);
  if (COMBase == 0) return errorCode = errInvalidCOM;

  // Another port may have another adapter: what this one adds is measured anew. The same port
  // set up again (between attempts, after the power came back) keeps its adapter.
  if (COM != com) echoLatency = latencyNow = latencyBefore = 0;
  com = COM;
  baud = Baud;
  parity = Parity;
  stop = Stop;
  wordlength = WordLength;

  // Word length 5 to 8, Stop 1 for two stop bits, Parity 1 odd or 2 even.
  const byte lineControl =
      static_cast<byte>(((WordLength - 5) & Reg::LCR_WLS) | (Stop != 0 ? Reg::LCR_STB : 0) |
                        (Parity != 0 ? Reg::LCR_PEN : 0) | (Parity == 2 ? Reg::LCR_EPS : 0));

  dos::outportb(COMBase + Reg::LCR, Reg::LCR_DLAB);
  dos::outport(COMBase + Reg::DLL, rate.divisor);
  dos::outportb(COMBase + Reg::LCR, lineControl);  // bit 7 clear: the divisor latch closes
  dos::outportb(COMBase + Reg::IER, 0);
  // A byte or a line error left over from before is dropped.
  dos::inportb(COMBase + Reg::RBR);
  dos::inportb(COMBase + Reg::LSR);

  rs232::rs232Init(COM, lineControl);
  // Nothing is in flight on a port set up afresh.
  frameOpen = false;
  echoCount = 0;
  keptCount = 0;
  overrun = false;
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
  // Echoes of the frame going out are taken as they arrive, so that the receiver never holds
  // more than one.
  for (;;) {
    const byte status = lineStatus();
    if (status & Reg::LSR_DR && echoCount != 0) {
      if (takeEcho() != ok) return errorCode;
      continue;
    }
    if (status & Reg::LSR_THRE || timeout != 0) break;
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
  while ((lineStatus() & Reg::LSR_DR) == 0 && timeout == 0) {
  }
  return errorCode = (timeout != 0 ? errReceiveTimeout : ok);
}

std::int16_t TProtocol::SendByte(byte OutChar) {
  if (COMBase == 0) return errorCode = errInvalidCOM;
  // Queued: the byte joins the transmit ring and the interrupt routine sends it. There is no
  // wait and no echo check, so this mode needs a line that does not echo.
  if (IntUsed) return errorCode = (rs232::push(OutChar) == stOk ? ok : errBufferFull);
  // A frame longer than the echoes kept waits for the oldest of them first.
  if (echoCount == echoRing && takeEchoesDue() != ok) return errorCode;
  if (waitTransmitt() != ok) {
    giveFrameUp();
    return errorCode;
  }
  dos::outportb(COMBase + Reg::THR, OutChar);
  if (KLine == 0) return errorCode = ok;

  // The K-line carries the byte back to our own receiver. Alone, the byte's echo comes before
  // anything else; in a frame it is checked as it arrives.
  noteSent(OutChar);
  if (frameOpen) return errorCode = ok;
  return takeEchoesDue();
}

void TProtocol::StartFrame() {
  newExchange();
  if (KLine != 0 && IntUsed == 0) frameOpen = true;
}

// A frame or block begins: the latency the one before showed still counts, the one before it
// no more.
void TProtocol::newExchange() {
  latencyBefore = latencyNow;
  latencyNow = 0;
  echoLatency = latencyBefore;
}

std::int16_t TProtocol::EndFrame() {
  frameOpen = false;
  return takeEchoesDue();
}

std::int16_t TProtocol::SendFrame(const byte* bytes, unsigned count) {
  StartFrame();
  for (unsigned i = 0; i < count; ++i)
    if (SendByte(bytes[i]) != ok) return errorCode;
  return EndFrame();
}

// The byte has gone to the transmitter: its echo is due once its frame has ended. Back to back
// with the bytes before it, or from now if the line was idle (every echo in means every byte
// sent before has left the transmitter).
void TProtocol::noteSent(byte b) {
  const std::uint64_t start = echoCount == 0 ? timerMicros() : lineFreeAt;
  lineFreeAt = start + FrameMicros();
  const unsigned last = (echoFirst + echoCount) % echoRing;
  echoByte[last] = b;
  echoDue[last] = lineFreeAt;
  ++echoCount;
}

// A received byte is waiting: the oldest echo due.
std::int16_t TProtocol::takeEcho() {
  const byte echo = dos::inportb(COMBase + Reg::RBR);
  if (echo != echoByte[echoFirst]) {
    giveFrameUp();
    return errorCode = errKLine;
  }
  noteEchoTime(echoDue[echoFirst], timerMicros());
  echoFirst = static_cast<byte>((echoFirst + 1) % echoRing);
  --echoCount;
  return errorCode = ok;
}

std::int16_t TProtocol::takeEchoesDue() {
  while (echoCount != 0) {
    if (waitReceive() != ok) {
      giveFrameUp();
      return errorCode = errReceiveTimeout;
    }
    if (takeEcho() != ok) return errorCode;
  }
  return errorCode = ok;
}

// What is still on its way of a frame that failed is no echo to be checked any more: it is left
// to the protocol's recovery.
void TProtocol::giveFrameUp() {
  frameOpen = false;
  echoCount = 0;
}

// An echo that was due when its byte's frame ended, at `due`, came back at `came`.
void TProtocol::noteEchoTime(std::uint64_t due, std::uint64_t came) {
  if (came <= due) return;
  latencyNow = static_cast<dword>(std::max<std::uint64_t>(latencyNow, came - due));
  echoLatency = std::max(latencyBefore, latencyNow);
}

std::int16_t TProtocol::SendWhole(const byte* bytes, unsigned count, Echoes& echoes) {
  echoes = Echoes{};
  if (COMBase == 0) return errorCode = errInvalidCOM;
  newExchange();
  if (KLine == 0 || IntUsed != 0) {
    for (; echoes.sent < count; ++echoes.sent)
      if (SendByte(bytes[echoes.sent]) != ok) return errorCode;
    return errorCode = ok;
  }
  // What arrives while the bytes go out is taken at once, so that the receiver never holds
  // more than one, and judged once they are all out.
  struct Arrival {
    byte b;
    std::uint64_t at;
  };
  std::vector<Arrival> arrived;
  std::int16_t failure = ok;
  std::uint64_t start = 0;  // when the first byte went out; the others follow back to back
  for (; echoes.sent < count; ++echoes.sent) {
    ClearTimeout();
    for (;;) {
      const byte status = lineStatus();
      if (status & Reg::LSR_DR) {
        const byte b = dos::inportb(COMBase + Reg::RBR);
        arrived.push_back(Arrival{b, timerMicros()});
        continue;
      }
      if (status & Reg::LSR_THRE || timeout != 0) break;
    }
    if (timeout != 0) {
      failure = errTransmittTimeout;
      break;
    }
    dos::outportb(COMBase + Reg::THR, bytes[echoes.sent]);
    if (echoes.sent == 0) start = timerMicros();
  }

  // The echoes: one for each byte sent, as many as come before a wait times out. What comes
  // beyond them (the far end's answer) is kept for the next receive.
  while (arrived.size() < echoes.sent && waitReceive() == ok) {
    const byte b = dos::inportb(COMBase + Reg::RBR);
    arrived.push_back(Arrival{b, timerMicros()});
  }
  const std::size_t n = echoes.sent, got = std::min<std::size_t>(arrived.size(), n);
  echoes.silent = n - got >= 2;
  echoes.waitedInVain = got < n;

  // Which bytes the bytes that came are the echoes of. Each echo is its byte's, right or
  // garbled; a byte whose echo was lost on the line leaves the echoes after it one place early;
  // what comes after the last echo is the far end's. The reading taken has the fewest echoes
  // garbled or missing and bytes of the far end's among them, an echo that came taken for its
  // byte's where that is as good. cost[i][j]: the fewest for bytes i.. and what came from j on.
  std::vector<std::vector<unsigned>> cost(n + 1, std::vector<unsigned>(got + 1, 0));
  for (std::size_t j = 0; j <= got; ++j) cost[n][j] = static_cast<unsigned>(got - j);
  auto garbled = [&](std::size_t i, std::size_t j) { return arrived[j].b == bytes[i] ? 0u : 1u; };
  for (std::size_t i = n; i-- > 0;) {
    for (std::size_t j = got + 1; j-- > 0;) {
      unsigned best = cost[i + 1][j] + 1;  // byte i's echo missing
      if (j < got) best = std::min(best, cost[i + 1][j + 1] + garbled(i, j));
      cost[i][j] = best;
    }
  }
  const std::uint64_t frame = FrameMicros();
  std::size_t j = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (j < got && cost[i][j] == cost[i + 1][j + 1] + garbled(i, j)) {
      echoes.heard.push_back(arrived[j].b);
      if (garbled(i, j) == 0) {
        noteEchoTime(start + (i + 1) * frame, arrived[j].at);
      } else {
        ++echoes.wrong;
        if (failure == ok) failure = errKLine;
      }
      ++j;
    } else {
      ++echoes.missing;
      if (failure == ok) failure = errReceiveTimeout;
    }
  }
  for (; j < arrived.size() && keptCount < echoRing; ++j) {
    kept[(keptFirst + keptCount) % echoRing] = arrived[j].b;
    ++keptCount;
  }
  return errorCode = failure;
}

bool TProtocol::takeKept(byte& b) {
  if (keptCount == 0) return false;
  b = kept[keptFirst];
  keptFirst = static_cast<byte>((keptFirst + 1) % echoRing);
  --keptCount;
  return true;
}

std::int16_t TProtocol::ReceiveByte(byte& InChar) {
  if (COMBase == 0) return errorCode = errInvalidCOM;
  if (IntUsed) {
    // Queued: a wait that timed out and an empty ring both mean an empty buffer.
    if (waitReceive() != ok || rs232::pop(InChar) != stOk) return errorCode = errBufferEmpty;
    return errorCode = ok;
  }
  if (echoCount != 0 && takeEchoesDue() != ok) return errorCode;
  if (takeKept(InChar)) return errorCode = ok;
  if (waitReceive() != ok) return errorCode = errReceiveTimeout;
  // Overrun, parity, framing and break are not looked at: such a byte is delivered as it is.
  InChar = dos::inportb(COMBase + Reg::RBR);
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
      rs232::stMCR &= static_cast<std::uint8_t>(~Reg::MCR_DTR);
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
  if (keptCount != 0) return true;
  return (lineStatus() & Reg::LSR_DR) != 0;
}

// A byte that the far end sent right after the last one received arrives at most a frame after
// it, or, where the adapter held the two in different packets, its latency later.
bool TProtocol::ByteFollows() {
  if (COMBase == 0) return false;
  dos::biosWait(FrameMicros() + echoLatency);
  if (IntUsed) return rs232::received() != 0;
  if (keptCount != 0) return true;
  return (lineStatus() & Reg::LSR_DR) != 0;
}

bool TProtocol::LetLineSettle(unsigned milliseconds, int watched) {
  const std::int16_t failure = errorCode;
  bool seen = false;
  byte dropped = 0;
  for (unsigned quietFor = 0, n = 0; quietFor < milliseconds && n < 1024;) {
    if (ByteWaiting(0)) {
      ReceiveByte(dropped);
      seen = seen || dropped == watched;
      ++n;
      quietFor = 0;
    } else {
      dos::delay(1);
      ++quietFor;
    }
  }
  errorCode = failure;
  return seen;
}

// Reading the line status clears its error bits: an overrun is noted for the protocol to judge.
byte TProtocol::lineStatus() {
  const byte status = dos::inportb(static_cast<std::uint16_t>(COMBase + Reg::LSR));
  if (status & Reg::LSR_OE) overrun = true;
  return status;
}

std::uint64_t TProtocol::NowMicros() { return timerMicros(); }

std::int16_t TProtocol::FollowingTicks() { return TicksFor(3ull * FrameMicros() + 1000); }

std::int16_t TProtocol::TicksFor(std::uint64_t micros) {
  const std::uint64_t perTick = timerPeriod * 1000000;  // a tick in microseconds times timerHz
  const std::uint64_t ticks = ((micros + echoLatency) * timerHz + perTick - 1) / perTick + 1;
  return static_cast<std::int16_t>(std::clamp<std::uint64_t>(ticks, 2, 0x7FFF));
}

// Start bit, data bits, parity bit, stop bits, at the divisor's rate.
dword TProtocol::FrameMicros() {
  if (baud == 0) return 0;
  const std::uint64_t bits = 1u + wordlength + (parity != 0 ? 1u : 0u) + (stop != 0 ? 2u : 1u);
  const std::uint64_t divisor = platform::checkRate(baud).divisor;
  return static_cast<dword>((bits * 1000000u * divisor + uartClock - 1) / uartClock);
}
