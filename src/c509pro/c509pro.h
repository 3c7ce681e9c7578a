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

 private:
  // Where the loader stands after a block that did not go through.
  enum class BlockState {
    notSent,    // refused here, nothing went out
    refused,    // answered in full with 0xFE or 0xFF: it waits for the same block again
    brokenOff,  // broken off before its end: the loader holds part of it
    unknown,    // no answer, or another one: the loader may have stored it
  };
  void fillUpBlock();
  BlockState blockState_ = BlockState::notSent;
  unsigned sentInBlock_ = 0;
};
