#include "bootstrap.h"

#include "globals.h"

namespace {
constexpr int keyEsc = 27;
}

std::int16_t LoadBootStrap(const byte* bootstrap, word length) {
  const word bootstrap_size = length;
  word StartAddr = 0xF400;

  if (C509.InitC509() != ok) return ecu->GetErrorCode();
  dos::delay(1);
  if (C509.Setup(0xF400, 16) != ok) return ecu->GetErrorCode();

  while (length != 0) {
    const word bytes_read = length < 16 ? length : 16;
    length = static_cast<word>(length - bytes_read);
    // WriteData does not change the block; the cast only meets the common signature.
    byte* block = const_cast<byte*>(bootstrap);
    if (ecu->WriteData(StartAddr, block, static_cast<byte>(bytes_read)) != ok)
      return ecu->GetErrorCode();
    StartAddr = static_cast<word>(StartAddr + bytes_read);
    bootstrap += bytes_read;
    dos::delay(5);
    // Esc is looked at only between blocks; errorCode keeps the last block's result.
    if (dos::kbhit() && dos::getch() == keyEsc) return errBreak;
  }
  // A short last block closed the download already; otherwise an empty last block does.
  if (bootstrap_size % 16 != 0) return ok;
  return ecu->WriteData(0, const_cast<byte*>(bootstrap), 0);
}
