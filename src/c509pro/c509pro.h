// Host side of the block protocol of the C509's built-in bootstrap loader: synchronisation,
// load and start headers, data and last blocks closed by an XOR checksum.
#pragma once

#include "protocol.h"

class TC509Pro : public TProtocol {
 public:
  TC509Pro();

  std::int16_t CheckSend(byte b);
  std::int16_t InitC509();
  std::int16_t Setup(word addr, byte DataLength);
  std::int16_t WriteDataOnce(dword address, byte* data, byte S_counter);

  std::int16_t WriteData(dword address, byte* data, byte S_counter) override;
  std::int16_t ReadData(dword address, byte* data, byte S_counter) override;
  std::int16_t Run(dword addr) override;
  std::int16_t LoadABS(const char* name, dword StartAddr) override;

  // Declared with the class; this protocol does not use them.
  byte addr_length = 0;
  char prim_ident[10] = {};
  char slave_ident[10] = {};

  // XOR of the bytes of the header or block being sent.
  byte SCheckSum;
};
