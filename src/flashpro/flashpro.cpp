#include "flashpro.h"

#include <algorithm>
#include <cstring>

#include "crc16.h"

dword lmax(dword a, dword b) { return a > b ? a : b; }

TFlashPro::~TFlashPro() { PowerOff(); }

// ---- primitives -----------------------------------------------------------------------------

std::int16_t TFlashPro::CheckSend(byte b) {
  SCheckSum = static_cast<byte>(SCheckSum + b);
  return SendByte(b);
}

// The first byte of a reply comes once the program has done its work, within the object's
// time-out; the others follow it at once, and one that does not come within a byte's time and the
// adapter's latency never will. An EEPROM read takes the program as long each time (a few
// milliseconds of bus time for its 16 bytes at most): once one has been answered, a reply that
// has not begun within twice that time never will either.
std::int16_t TFlashPro::CheckReceive(byte& b) {
  std::int16_t result;
  {
    const WaitTicks waits(*this, replyBegun_ ? FollowingTicks() : replyWait());
    result = ReceiveByte(b);
  }
  if (result == ok && !replyBegun_ && command_ == cmEEPROMRead)
    readAnswer_ = std::max<dword>(readAnswer_, static_cast<dword>(NowMicros() - requestEnd_));
  replyBegun_ = replyBegun_ || result == ok;
  RCheckSum = static_cast<byte>(RCheckSum + b);
  return result;
}

// How long the first byte of the reply to the last request is waited for: the object's time-out,
// but for an EEPROM read, which takes the program only a few milliseconds of bus time for its
// 16 bytes (3.3 ms at 16 MHz): twice the longest one took so far, or before any came 100 ms,
// enough at a sixteenth of that crystal.
std::int16_t TFlashPro::replyWait() {
  if (command_ != cmEEPROMRead) return timeoutRange;
  const dword answer = readAnswer_ != 0 ? 2 * readAnswer_ : 100000;
  return std::min(timeoutRange, TicksFor(answer + 3ull * FrameMicros() + 1000));
}

std::int16_t TFlashPro::SendIdent(const char* ident) {
  for (std::size_t i = 0; i < std::strlen(ident); ++i)
    if (CheckSend(static_cast<byte>(ident[i])) != ok) return errorCode;
  return errorCode = ok;
}

std::int16_t TFlashPro::ReceiveIdent(byte* ident) {
  std::size_t i = 0;
  for (; i < std::strlen(slave_ident); ++i)
    if (CheckReceive(ident[i]) != ok) return errorCode;
  ident[i] = 0;
  return errorCode = ok;
}

std::int16_t TFlashPro::SendAddr(dword addr) {
  // Least significant byte first; bytes above addr_length are dropped.
  for (unsigned i = 0; i < addr_length; ++i) {
    if (CheckSend(static_cast<byte>(addr % 256)) != ok) return errorCode;
    addr /= 256;
  }
  return errorCode = ok;
}

std::int16_t TFlashPro::ReceiveAddr(dword& addr) {
  addr = 0;
  dword weight = 1;
  for (unsigned i = 0; i < addr_length; ++i) {
    byte b = 0;
    if (CheckReceive(b) != ok) return errorCode;
    addr += b * weight;
    weight *= 256;
  }
  return errorCode = ok;
}

std::int16_t TFlashPro::SendCounter(byte n) { return CheckSend(static_cast<byte>(n + 0x55)); }

std::int16_t TFlashPro::ReceiveCounter(byte& n) {
  byte raw = 0;
  if (CheckReceive(raw) != ok) return errorCode;
  n = static_cast<byte>(raw - 0x55);
  if (raw < 0x55) return errorCode = errLength;
  return errorCode = ok;
}

std::int16_t TFlashPro::SendWord(word w) {
  if (CheckSend(static_cast<byte>(w & 0xFF)) != ok) return errorCode;
  return CheckSend(static_cast<byte>(w >> 8));
}

std::int16_t TFlashPro::ReceiveWord(dword& w) {
  byte low = 0, high = 0;
  if (CheckReceive(low) != ok) return errorCode;
  if (CheckReceive(high) != ok) return errorCode;
  w = low + 256u * high;
  return errorCode = ok;
}

// ---- power line -----------------------------------------------------------------------------

// The adapter is powered from DTR; the modem control register is always written whole from its
// shadow, and not at all before a port has been set up.
void TFlashPro::writeMCR() {
  if (rs232::MCR != 0) dos::outportb(rs232::MCR, rs232::stMCR);
}

void TFlashPro::PowerOn(int autoOff) {
  if (autoOff == 0) autoOffSwitch = 0;
  powerTick = static_cast<std::int16_t>(autoOffSwitch != 0 && autoOff != 0 ? autoOff : 0);
  if (rs232::stMCR & platform::SerialReg::MCR_DTR) return;
  rs232::stMCR = static_cast<std::uint8_t>(rs232::stMCR | platform::SerialReg::MCR_DTR);
  writeMCR();
  dos::delay(200);  // let the adapter come up
  Init();           // its result shows up in the next byte exchange
}

void TFlashPro::PowerOff() {
  rs232::stMCR = static_cast<std::uint8_t>(rs232::stMCR & ~platform::SerialReg::MCR_DTR);
  writeMCR();
  autoOffSwitch = 1;
}

// ---- frames ---------------------------------------------------------------------------------

// Ident, counter, command, parameters, checksum, as one frame at line rate: the bootstrap
// program takes a request byte after byte and never answers before its end, and the gaps
// between its bytes stay a byte time whatever the adapter's latency.
// `sendParams` sends the `count` parameter bytes and tells whether they all went out.
template <class SendParams>
std::int16_t TFlashPro::frameRequest(byte command, unsigned count, SendParams sendParams) {
  replyBegun_ = false;
  requestWhole_ = false;
  command_ = command;
  StartFrame();
  if (SendIdent(prim_ident) != ok) return errorCode;
  if (SendCounter(static_cast<byte>(count + 1)) != ok) return errorCode;
  if (CheckSend(command) != ok) return errorCode;
  if (!sendParams()) return errorCode;
  if (CheckSend(static_cast<byte>(0 - SCheckSum)) != ok) return errorCode;
  return endRequest();
}

std::int16_t TFlashPro::sendRequest(byte command, const byte* params, unsigned count) {
  return frameRequest(command, count, [&] { return sendAll(params, count); });
}

bool TFlashPro::sendAll(const byte* bytes, unsigned count) {
  for (unsigned i = 0; i < count; ++i)
    if (CheckSend(bytes[i]) != ok) return false;
  return true;
}

// The parameters that place a memory transfer: the bank where the memory has banks, the
// address and the byte count.
bool TFlashPro::sendPlace(bool withBank, dword address, byte S_counter) {
  if (withBank && CheckSend(bank) != ok) return false;
  if (SendAddr(address) != ok) return false;
  return CheckSend(S_counter) == ok;
}

// The parameter bytes of a memory transfer before its data.
unsigned TFlashPro::placeLength(bool withBank) const {
  return (withBank ? 1u : 0u) + addr_length + 1u;
}

// The reply's ident (which must be slave_ident) and its counter.
std::int16_t TFlashPro::receiveReplyHead(byte& m) {
  if (ReceiveIdent(save_ident) != ok) return errorCode;
  if (std::strcmp(reinterpret_cast<const char*>(save_ident), slave_ident) != 0)
    return errorCode = errIdent;
  return ReceiveCounter(m);
}

// The m bytes after the counter and the checksum byte.
std::int16_t TFlashPro::receiveBody(byte* buffer, byte m) {
  for (unsigned i = 0; i <= m; ++i)
    if (CheckReceive(buffer[i]) != ok) return errorCode;
  return ok;
}

// A reply whose counter m is one of the two lengths the command's reply may have: its head, and
// its body into `reply`.
std::int16_t TFlashPro::receiveReply(byte* reply, byte& m, unsigned length, unsigned orLength) {
  if (receiveReplyHead(m) != ok) return errorCode;
  if (m != length && m != orLength) return errorCode = errLength;
  return receiveBody(reply, m);
}

std::int16_t TFlashPro::receiveReply(byte* reply, byte& m, unsigned length) {
  return receiveReply(reply, m, length, length);
}

// The reply's sum, and its echo of the command.
std::int16_t TFlashPro::checkReply(const byte* reply, byte command) {
  if (RCheckSum != 0) return errorCode = errCheckSum;
  if (reply[0] != command) return errorCode = errCommandAck;
  return ok;
}

// A reply is exactly as long as its counter says. A byte that still follows means that the
// frame was read out of step (a noise byte on the line took a place in it), which its sum
// misses once in 256 times. The wait covers a byte time and the adapter's latency.
std::int16_t TFlashPro::replyEnded() { return errorCode = ByteFollows() ? errLength : ok; }

// Before a request is tried again. The bootstrap program drops a request broken off half-way
// only after a gap of 10 ticks of its own timer (34.6 to 38.1 ms at 16 MHz); sent sooner, the
// new request would be taken as the rest of the broken one (and once in 256 times pass its sum),
// and a late echo or the rest of a reply would spoil it. So after a request that did not go out
// whole the line must be quiet for longer than that gap and the adapter's latency; what still
// arrives is dropped. A request that went out whole has left the program nothing to drop: it
// answered, or its reply was waited for longer than the gap. Then the line need only be quiet
// for as long as a byte still on its way can take. But a request that went out whole and whose
// echoes failed may have reached the program intact all the same (only the echo was spoiled):
// it may be carrying the request out, an EEPROM write for some tens of milliseconds, and
// answers when done. Then the line must stay quiet for as long as a reply is waited for.
void TFlashPro::waitForQuietLine() {
  if (requestMayRun_) {
    const WaitTicks waits(*this, replyWait());
    byte dropped = 0;
    for (int n = 0; n < 1024 && ReceiveByte(dropped) == ok; ++n) {
    }
    return;
  }
  const unsigned latency = (echoLatency + 999) / 1000;
  const unsigned following = (3 * FrameMicros() + 999) / 1000 + 1;
  LetLineSettle(latency + (requestWhole_ ? following : programGap));
}

// The request's last byte is out; its echoes still to be checked. One that has not come is
// waited for as long as the reply would be: an adapter that holds a packet long once holds the
// echoes up as well, and the request may be on its way to the program all the same.
std::int16_t TFlashPro::endRequest() {
  const WaitTicks waits(*this, replyWait());
  if (EndFrame() != ok) requestMayRun_ = true;
  requestWhole_ = true;
  requestEnd_ = NowMicros();
  return errorCode;
}

// The head of the reply to a long-running command (erase, test): the power line stays on for
// the long countdown until the ident has come or failed to come; the receive's own code stands
// even if switching the line on again re-initialises the port.
std::int16_t TFlashPro::receiveLongReplyHead(byte& m) {
  PowerOn(longShutDown);
  const std::int16_t received = ReceiveIdent(save_ident);
  PowerOn(usualShutDown);
  if (received != ok) return errorCode = received;
  if (std::strcmp(reinterpret_cast<const char*>(save_ident), slave_ident) != 0)
    return errorCode = errIdent;
  return ReceiveCounter(m);
}

// ---- memory transfers -----------------------------------------------------------------------

std::int16_t TFlashPro::WriteDataOnce(dword address, byte* data, byte S_counter) {
  SCheckSum = 0;
  RCheckSum = 0;
  byte command = 0;
  std::int16_t refusal = ok;
  bool withBank = false;
  switch (memory) {
    case 1:
      command = cmFlashWrite, refusal = errWriteData, withBank = true;
      break;
    case 2:
      command = cmFlashProgram, refusal = errFlashProgram, withBank = true;
      faultAttempt = 0;
      break;
    case 3:
      command = cmEEPROMWrite, refusal = errWriteData;
      break;
    default:
      return errorCode = errInvalidWrite;
  }
  PowerOn(usualShutDown);

  if (frameRequest(command, placeLength(withBank) + S_counter, [&] {
        return sendPlace(withBank, address, S_counter) && sendAll(data, S_counter);
      }) != ok)
    return errorCode;

  byte m = 0;
  byte reply[256] = {};
  if (receiveReply(reply, m, 2, addr_length + 4u) != ok) return errorCode;

  // The outcome is recorded before the reply is checked any further. A refusal of the short
  // form (m = 2) carries no details; the record keeps what it held.
  if (reply[1] == 0) {
    if (m == addr_length + 4) {
      faultBank = reply[2];
      faultAddr = reply[3] + 256u * reply[4];
      faultByte = reply[5];
    }
  } else if (memory == 2) {
    faultAttempt = lmax(reply[1], faultAttempt);
  }
  if (checkReply(reply, command) != ok) return errorCode;
  if (reply[1] == 0) return errorCode = refusal;
  return replyEnded();
}

std::int16_t TFlashPro::ReadDataOnce(dword address, byte* data, byte S_counter) {
  SCheckSum = 0;
  RCheckSum = 0;
  static constexpr byte readCommand[] = {cmRAMRead, cmXRAMRead, cmFlashRead, cmEEPROMRead};
  if (memory < 0 || memory > 3) return errorCode = errInvalidRead;
  const byte command = readCommand[memory];
  const bool withBank = memory == 2;
  PowerOn(usualShutDown);

  if (frameRequest(command, placeLength(withBank),
                   [&] { return sendPlace(withBank, address, S_counter); }) != ok)
    return errorCode;

  byte m = 0;
  byte reply[256] = {};
  if (receiveReply(reply, m, S_counter + 1u) != ok) return errorCode;
  if (checkReply(reply, command) != ok) return errorCode;
  if (replyEnded() != ok) return errorCode;
  // Only a reply that passed every check reaches the caller's buffer. A read of 0 bytes may
  // come without one.
  if (S_counter != 0) std::memcpy(data, reply + 1, S_counter);
  return errorCode = ok;
}

// Up to `attempts` tries of one exchange, the port set up afresh and the line quiet between
// them; the result is that of the last try.
template <class Once>
std::int16_t TFlashPro::retried(Once once, byte attempts) {
  for (byte attempt = attempts; attempt != 0;) {
    requestMayRun_ = false;
    if (once() == ok) break;
    if (--attempt != 0) {
      Init();
      waitForQuietLine();
    }
  }
  return errorCode;
}

std::int16_t TFlashPro::retriedCall(const std::function<std::int16_t()>& once) {
  return retried(once);
}

std::int16_t TFlashPro::tryExchange(Exchange once, dword address, byte* data, byte S_counter) {
  return retried([&] { return (this->*once)(address, data, S_counter); },
                 blockAttempts_ != 0 ? blockAttempts_ : maxAttempt);
}

namespace {

// The 24C04's page: the bootstrap programs write a request of this many bytes on a page's
// start as one page write, in one write cycle, and any other byte by byte.
constexpr dword eepromPage = 16;

}  // namespace

// A page write is tried once. When it fails, its block goes byte by byte, each byte with its
// own tries: a page write that the EEPROM did not take (its answer names the first byte of the
// page that reads back wrong) would not take it the next time either, and a part of 8-byte
// pages, as some fitted in the field are, wraps bytes 8-15 onto 0-7 every time. After such an
// answer every later write goes byte by byte too; after a failure of the line only this block.
std::int16_t TFlashPro::WriteData(dword address, byte* data, byte S_counter) {
  if (memory != 3 || maxAttempt == 0)
    return tryExchange(&TFlashPro::WriteDataOnce, address, data, S_counter);
  if (bytewise_) return writeBytes(address, data, S_counter);
  if (S_counter != eepromPage || address % eepromPage != 0)
    return tryExchange(&TFlashPro::WriteDataOnce, address, data, S_counter);
  requestMayRun_ = false;
  if (WriteDataOnce(address, data, S_counter) == ok) return errorCode;
  if (errorCode == errWriteData) bytewise_ = true;
  Init();
  waitForQuietLine();
  return writeBytes(address, data, S_counter);
}

// One byte per request, each with its tries.
std::int16_t TFlashPro::writeBytes(dword address, byte* data, byte S_counter) {
  for (byte i = 0; i < S_counter; ++i) {
    if (tryExchange(&TFlashPro::WriteDataOnce, address + i, data + i, 1) != ok) return errorCode;
  }
  return errorCode = ok;
}

std::int16_t TFlashPro::ReadData(dword address, byte* data, byte S_counter) {
  return tryExchange(&TFlashPro::ReadDataOnce, address, data, S_counter);
}

// ---- EEPROM check --------------------------------------------------------------------------

// A CRC request of the form `params` gives (the EEPROM's or the XRAM's) and its 16-bit answer.
std::int16_t TFlashPro::crcOnce(const byte* params, unsigned count, word& crc) {
  SCheckSum = 0;
  RCheckSum = 0;
  PowerOn(usualShutDown);
  if (sendRequest(cmEEPROMCrc, params, count) != ok) return errorCode;

  byte m = 0;
  byte reply[4] = {};
  if (receiveReply(reply, m, 3) != ok) return errorCode;
  if (checkReply(reply, cmEEPROMCrc) != ok) return errorCode;
  if (replyEnded() != ok) return errorCode;
  crc = static_cast<word>(reply[1] + 256u * reply[2]);
  return errorCode = ok;
}

std::int16_t TFlashPro::EEPROMCrcOnce(dword address, word length, word& crc) {
  const byte params[] = {static_cast<byte>(address), static_cast<byte>(address >> 8),
                         static_cast<byte>(length), static_cast<byte>(length >> 8)};
  return crcOnce(params, sizeof params, crc);
}

std::int16_t TFlashPro::EEPROMCrc(dword address, word length, word& crc) {
  return retried([&] { return EEPROMCrcOnce(address, length, crc); });
}

std::int16_t TFlashPro::XRAMCrcOnce(word address, word length, word& crc) {
  constexpr byte memoryXRAM = 0x01;
  const byte params[] = {memoryXRAM, static_cast<byte>(address), static_cast<byte>(address >> 8),
                         static_cast<byte>(length), static_cast<byte>(length >> 8)};
  return crcOnce(params, sizeof params, crc);
}

std::int16_t TFlashPro::CompareXRAM(word address, const byte* image, word length) {
  const word expected = crc16Ccitt(image, length);
  return retried([&] {
    word crc = 0;
    if (XRAMCrcOnce(address, length, crc) != ok) return errorCode;
    return errorCode = crc == expected ? ok : errCheckSum;
  });
}

namespace {

// The check command takes at most this many bytes at once.
constexpr dword crcRangeLimit = 1024;
// Blocks of the size SaveMem reads.
constexpr word blockSize = 16;
// The stretch of an EEPROM read that one CRC vouches for as the read goes.
constexpr dword eepromCheckStretch = 128;

}  // namespace

std::int16_t TFlashPro::CompareData(dword address, const byte* data, dword length) {
  for (dword done = 0; done < length;) {
    const word n = static_cast<word>(std::min(length - done, crcRangeLimit));
    const word expected = crc16Ccitt(data + done, n);
    word crc = 0;
    if (retried([&] {
          if (EEPROMCrcOnce(address + done, n, crc) != ok) return errorCode;
          return errorCode = crc == expected ? ok : errCheckSum;
        }) != ok)
      return errorCode;
    done += n;
  }
  return errorCode = ok;
}

std::int16_t TFlashPro::CheckWrite(dword address, const byte* data, dword length) {
  bool agrees = true;
  for (dword done = 0; done < length && agrees;) {
    const word n = static_cast<word>(std::min(length - done, crcRangeLimit));
    word crc = 0;
    if (EEPROMCrc(address + done, n, crc) != ok) return errorCode;
    agrees = crc == crc16Ccitt(data + done, n);
    done += n;
  }
  if (agrees) return errorCode = ok;
  // A request that the line garbled past its 8-bit sum, or a page that the EEPROM stored
  // otherwise than its read-back saw: the blocks that differ go again, byte by byte.
  bytewise_ = true;
  byte block[blockSize];
  for (dword at = 0; at < length; at += blockSize) {
    const byte count = static_cast<byte>(std::min<dword>(blockSize, length - at));
    word crc = 0;
    if (EEPROMCrc(address + at, count, crc) != ok) return errorCode;
    if (crc == crc16Ccitt(data + at, count)) continue;
    std::memcpy(block, data + at, count);  // WriteData takes its bytes as not const
    if (WriteData(address + at, block, count) != ok) return errorCode;
  }
  return CompareData(address, data, length);
}

std::int16_t TFlashPro::CheckRead(dword address, byte* data, dword length) {
  // Only the EEPROM has a check command.
  if (memory != 3) return errorCode = ok;
  for (dword done = 0; done < length;) {
    const word n = static_cast<word>(std::min(length - done, crcRangeLimit));
    for (byte round = maxAttempt;; --round) {
      if (round == 0) return errorCode = errCheckSum;
      word crc = 0;
      if (EEPROMCrc(address + done, n, crc) != ok) return errorCode;
      if (crc == crc16Ccitt(data + done, n)) break;
      if (round > 1 && mendBlocks(address + done, data + done, n) != ok) return errorCode;
    }
    done += n;
  }
  return errorCode = ok;
}

dword TFlashPro::CheckStretch() { return memory == 3 ? eepromCheckStretch : blockSize; }

// Every block of the range whose own CRC disagrees is read again.
std::int16_t TFlashPro::mendBlocks(dword address, byte* data, word length) {
  for (word at = 0; at < length; at = static_cast<word>(at + blockSize)) {
    const byte count = static_cast<byte>(std::min<word>(blockSize, static_cast<word>(length - at)));
    word crc = 0;
    if (EEPROMCrc(address + at, count, crc) != ok) return errorCode;
    if (crc != crc16Ccitt(data + at, count) && mendBlock(address + at, data + at, count, crc) != ok)
      return errorCode;
  }
  return errorCode = ok;
}

// A block is taken again only from a read that agrees with an earlier read of it, or with the
// ECU's CRC of it: one garbled reply that its sum missed cannot decide it alone. A block that
// no read settles is left as it was, for the next check of the range to judge.
std::int16_t TFlashPro::mendBlock(dword address, byte* data, byte count, word crc) {
  byte reads[8][blockSize];
  std::memcpy(reads[0], data, count);
  const unsigned tries = std::min<unsigned>(maxAttempt, 7);
  for (unsigned n = 1; n <= tries; ++n) {
    if (ReadData(address, reads[n], count) != ok) return errorCode;
    bool agrees = crc16Ccitt(reads[n], count) == crc;
    for (unsigned k = 0; k < n && !agrees; ++k)
      agrees = std::memcmp(reads[k], reads[n], count) == 0;
    if (agrees) {
      std::memcpy(data, reads[n], count);
      break;
    }
  }
  return errorCode = ok;
}

std::int16_t TFlashPro::Reset() {
  SCheckSum = 0;
  RCheckSum = 0;
  PowerOn(usualShutDown);
  if (sendRequest(cmReset, nullptr, 0) != ok) return errorCode;
  return errorCode = ok;  // neither bootstrap program answers
}

// ---- flash maintenance ----------------------------------------------------------------------

std::int16_t TFlashPro::PresetFlash(word EraseCount, byte ProgramCount) {
  SCheckSum = 0;
  RCheckSum = 0;
  PowerOn(usualShutDown);
  // Each count is taken as the one in use once the bytes before it have gone out.
  if (frameRequest(cmFlashPreset, 3, [&] {
        erase_count = EraseCount;
        if (SendWord(EraseCount) != ok) return false;
        program_count = ProgramCount;
        return CheckSend(ProgramCount) == ok;
      }) != ok)
    return errorCode;

  byte m = 0;
  byte reply[256] = {};
  if (receiveReply(reply, m, 4) != ok) return errorCode;
  if (checkReply(reply, cmFlashPreset) != ok) return errorCode;
  // The target echoes the counts it will use.
  if (reply[1] + 256u * reply[2] != EraseCount) return errorCode = errEraseCountAck;
  if (reply[3] != ProgramCount) return errorCode = errProgramCountAck;
  return replyEnded();
}

std::int16_t TFlashPro::EraseFlash() {
  SCheckSum = 0;
  RCheckSum = 0;
  if (memory != 2) return errorCode = errInvalidErase;
  PowerOn(usualShutDown);
  if (sendRequest(cmFlashErase, nullptr, 0) != ok) return errorCode;

  byte m = 0;
  if (receiveLongReplyHead(m) != ok) return errorCode;
  if (m != 5) return errorCode = errLength;

  byte echo = 0, sum = 0;
  if (CheckReceive(echo) != ok) return errorCode;
  if (ReceiveWord(faultAttempt) != ok) return errorCode;  // erase attempts used
  if (ReceiveWord(faultAddr) != ok) return errorCode;
  if (CheckReceive(sum) != ok) return errorCode;
  if (checkReply(&echo, cmFlashErase) != ok) return errorCode;
  if (erase_count == faultAttempt) return errorCode = errEraseFlash;
  return replyEnded();
}

std::int16_t TFlashPro::ResetFlash() {
  SCheckSum = 0;  // no reply is read, so RCheckSum is left alone
  PowerOn(usualShutDown);
  if (sendRequest(cmFlashReset, nullptr, 0) != ok) return errorCode;
  return errorCode = ok;
}

std::int16_t TFlashPro::TestFlash() {
  SCheckSum = 0;
  RCheckSum = 0;
  PowerOn(usualShutDown);
  if (sendRequest(cmFlashTest, nullptr, 0) != ok) return errorCode;

  byte m = 0;
  if (receiveLongReplyHead(m) != ok) return errorCode;
  if (m != 2 && m != addr_length + 5) return errorCode = errLength;
  byte reply[256] = {};
  if (receiveBody(reply, m) != ok) return errorCode;

  // A failure report of the long form names the location; recorded before the checksum test.
  if (reply[1] != 0 && m == addr_length + 5) {
    faultBank = reply[2];
    faultAddr = reply[3] + 256u * reply[4];
    writeByte = reply[5];
    faultByte = reply[6];
  }
  if (checkReply(reply, cmFlashTest) != ok) return errorCode;
  if (reply[1] != 0) return errorCode = errWriteData;
  return replyEnded();
}

std::int16_t TFlashPro::CheckSummFlash(dword address) {
  SCheckSum = 0;
  RCheckSum = 0;
  PowerOn(usualShutDown);
  // Exactly two address bytes, whatever addr_length says.
  const byte params[] = {static_cast<byte>(address), static_cast<byte>(address >> 8)};
  if (sendRequest(cmFlashCS, params, 2) != ok) return errorCode;

  byte m = 0;
  byte reply[256] = {};
  if (receiveReply(reply, m, 2, 3) != ok) return errorCode;
  if (reply[1] != 0 && m == 3) deviceCode = reply[2];
  if (checkReply(reply, cmFlashCS) != ok) return errorCode;
  if (reply[1] != 0) return errorCode = errInvalidDevice;
  return replyEnded();
}
