#include "c509pro.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The loader's one-byte answer to a header or block.
std::int16_t answerCode(byte answer) {
  switch (answer) {
    case 0x55:
      return ok;
    case 0xFF:
      return errHeader;  // wrong block type
    case 0xFE:
      return errCheckSum;
    default:
      return errUnknown;
  }
}

}  // namespace

TC509Pro::TC509Pro() : SCheckSum(0) { timeoutRange = 2; }

std::int16_t TC509Pro::CheckSend(byte b) {
  SCheckSum ^= b;
  ++sentInBlock_;
  return SendByte(b);
}

std::int16_t TC509Pro::InitC509() {
  // The test byte from which the loader measures the rate; not part of any block.
  if (SendByte(0x00) != ok) return errorCode;
  byte answer = 0;
  if (ReceiveByte(answer) != ok) return errorCode;
  return errorCode = (answer == 0x55 ? ok : errUnknown);
}

std::int16_t TC509Pro::Setup(word addr, byte DataLength) {
  // A block abandoned half-way (a failed echo) leaves its partial sum behind; the header starts
  // its own, like every other block, so that its checksum is right whatever went before.
  SCheckSum = 0;
  // Header block for loading: type 0, mode 0, the start address, two unused bytes, the length
  // of the blocks to come (type and checksum included).
  const byte high = static_cast<byte>(addr >> 8), low = static_cast<byte>(addr);
  const byte header[] = {0x00, 0x00, high, low, 0xFF, 0xFF, static_cast<byte>(DataLength + 2)};
  for (byte b : header)
    if (CheckSend(b) != ok) return errorCode;
  if (CheckSend(SCheckSum) != ok) return errorCode;
  byte answer = 0;
  if (ReceiveByte(answer) != ok) return errorCode;
  errorCode = answerCode(answer);
  if (errorCode == ok) data_length = DataLength;
  return errorCode;
}

std::int16_t TC509Pro::Run(dword addr) {
  SCheckSum = 0;
  // Header block for starting: type 0, mode 1, the start address, three unused bytes.
  const byte high = static_cast<byte>(addr >> 8), low = static_cast<byte>(addr);
  const byte header[] = {0x00, 0x01, high, low, 0xFF, 0xFF, 0xFF};
  for (byte b : header)
    if (CheckSend(b) != ok) return errorCode;
  if (CheckSend(SCheckSum) != ok) return errorCode;
  byte answer = 0;
  if (ReceiveByte(answer) != ok) return errorCode;
  return errorCode = answerCode(answer);
}

std::int16_t TC509Pro::WriteDataOnce(dword, byte* data, byte S_counter) {
  SCheckSum = 0;
  sentInBlock_ = 0;
  blockState_ = BlockState::notSent;
  if (memory != 1) return errorCode = errInvalidWrite;
  if (S_counter > data_length) return errorCode = errCounterOverflow;

  // A full block is a data block; a shorter one is the last block, with its count and filler.
  blockState_ = BlockState::brokenOff;
  if (S_counter == data_length) {
    if (CheckSend(0x01) != ok) return errorCode;
  } else {
    if (CheckSend(0x02) != ok) return errorCode;
    if (CheckSend(S_counter) != ok) return errorCode;
  }
  for (unsigned i = 0; i < S_counter; ++i)
    if (CheckSend(data[i]) != ok) return errorCode;
  if (S_counter < data_length) {
    for (unsigned i = 0; i < unsigned(data_length - S_counter - 1); ++i)
      if (CheckSend(0xFF) != ok) return errorCode;
  }
  if (CheckSend(SCheckSum) != ok) return errorCode;

  blockState_ = BlockState::unknown;
  byte answer = 0;
  if (ReceiveByte(answer) != ok) return errorCode;
  if (answer == 0xFE || answer == 0xFF) blockState_ = BlockState::refused;
  return errorCode = answerCode(answer);
}

// The loader counts the bytes of a block and has no time-out between them: after a block
// broken off half-way it takes whatever comes next as the rest of it. First everything still
// on its way is let in (late or garbled echoes, noise). Each such byte may have been counted by
// the loader as well; while what it can hold stays short of a whole block it cannot have
// answered. Otherwise where it stands is unknown. Then filler bytes are sent one at a time
// until it answers; a refusal (0xFE, 0xFF) means it now waits for the same block again,
// anything else leaves the download in an unknown state.
void TC509Pro::fillUpBlock() {
  const std::int16_t failure = errorCode;
  const std::int16_t range = timeoutRange;
  const unsigned blockLength = data_length + 2u;
  blockState_ = BlockState::unknown;

  timeoutRange = 2;
  unsigned mostHeld = sentInBlock_;
  byte arrived = 0;
  while (mostHeld < blockLength && ReceiveByte(arrived) == ok) ++mostHeld;
  timeoutRange = range;

  // A byte lost on the line leaves the loader with fewer than were sent: up to a whole block.
  for (unsigned n = 0; mostHeld < blockLength && n < blockLength; ++n) {
    if (SendByte(0xFF) != ok) break;
    if (ByteWaiting(2)) {
      byte answer = 0;
      if (ReceiveByte(answer) == ok && (answer == 0xFE || answer == 0xFF))
        blockState_ = BlockState::refused;
      break;
    }
  }
  errorCode = failure;
}

std::int16_t TC509Pro::WriteData(dword address, byte* data, byte S_counter) {
  for (byte attempt = maxAttempt; attempt != 0;) {
    if (WriteDataOnce(address, data, S_counter) == ok) break;
    // A block is sent again only where the loader is known to wait for it: sent again after a
    // lost or garbled answer, it could be stored twice, and every later block would land in
    // the wrong place of the program; the download fails instead.
    if (blockState_ == BlockState::brokenOff) fillUpBlock();
    if (blockState_ == BlockState::unknown) return errorCode;
    if (--attempt != 0) Init();  // set the port up afresh before the next try
  }
  return errorCode;
}

std::int16_t TC509Pro::ReadData(dword, byte*, byte) { return errorCode = errInvalidRead; }

std::int16_t TC509Pro::LoadABS(const char* name, dword StartAddr) {
  const int fd = ::open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errorCode = errFileOpen;
  struct stat st {};
  const bool sized = ::fstat(fd, &st) == 0;
  ::close(fd);
  if (!sized) return errorCode = errFileOpen;
  const auto length = static_cast<unsigned long long>(st.st_size);

  if (InitC509() != ok) return errorCode;
  if (Setup(static_cast<word>(StartAddr), data_length) != ok) return errorCode;
  if (TProtocol::LoadABS(name, StartAddr) != ok) return errorCode;

  // A short last piece already went out as the loader's last block; otherwise an empty last
  // block closes the download. The pieces are of the agreed record length, so that is what
  // tells a short one.
  if (data_length != 0 && length % data_length != 0) return ok;
  byte scratch[16] = {};
  return WriteData(0, scratch, 0);
}
