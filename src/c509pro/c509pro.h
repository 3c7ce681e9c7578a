// Host side of the block protocol of the C509's built-in bootstrap loader: synchronisation,
// load and start headers, data and last blocks closed by an XOR checksum; and the way back to a
// state the host knows when the line has put the loader's state in doubt.
#pragma once

#include <span>
#include <vector>

#include "protocol.h"

class TC509Pro : public TProtocol {
 public:
  constexpr TC509Pro() : SCheckSum(0) { timeoutRange = 2; }

  std::int16_t CheckSend(byte b);
  std::int16_t InitC509();
  std::int16_t Setup(word addr, byte DataLength);
  std::int16_t WriteDataOnce(dword address, byte* data, byte S_counter);

  std::int16_t WriteData(dword address, byte* data, byte S_counter) override;
  std::int16_t ReadData(dword address, byte* data, byte S_counter) override;
  std::int16_t Run(dword addr) override;
  std::int16_t LoadABS(const char* name, dword StartAddr) override;

  // Whether the test byte came back from the adapter but the loader did not answer it, as
  // after InitC509 failed with errReceiveTimeout: nothing, or a program the loader started in
  // an earlier run, listens on the line.
  bool TestByteUnanswered() const { return testByteUnanswered_; }
  // Whether the last header or block left the loader's state in doubt: its answer went astray
  // or came with something else, or the line lost, added or garbled bytes, so that it may hold
  // part of a block and may or may not have taken the last one. Otherwise its answers tell
  // what it waits for.
  bool LoaderInDoubt() const;
  // After `milliseconds`, whether the line has stayed quiet since the last answer. A byte that
  // still came, or a receiver that overran, puts the loader in doubt: the answer may not have
  // been the loader's.
  bool AnswerStands(unsigned milliseconds);
  // Brings the loader, whatever it holds, to a load from `address` with blocks of `DataLength`
  // bytes: once it waits for a header, the load header goes out, refused ones up to maxAttempt
  // times with the port set up in between, as for a block. In doubt, the block it may hold is
  // first filled up until it answers and the load ended with an empty last block. ok once the
  // loader has accepted the header; the blocks from `address` on must then be sent (again).
  // Gives up when the loader stops answering or the line keeps failing.
  std::int16_t Reload(word address, byte DataLength);
  // After a start header whose answer went astray: whether the loader is still there (it
  // answers a block of fillers; a started program never does). If it is, it waits for a
  // header again. errorCode is left as it was.
  bool LoaderStillAnswers();
  // Whether an echo of the last header or block came back as another byte: the line garbled
  // the byte, and the loader may have taken it garbled.
  bool EchoCameBackWrong() const { return last_.wrong != 0; }
  // Whether the loader's acknowledge (0x55) came back with the last header or block, in the
  // place of an echo or as its answer, or among what the last fill-up let in: a loader that
  // starts a program acknowledges the header first, and does so for no header it refuses.
  bool AcknowledgeHeard() const;
  // How often, since the last synchronisation, the loader was brought back from doubt by a
  // reload.
  unsigned Recoveries() const { return recoveries_; }

  // Declared with the class; this protocol does not use them.
  byte addr_length = 0;
  char prim_ident[10] = {};
  char slave_ident[10] = {};

  // XOR of the bytes of the header or block being sent.
  byte SCheckSum;

 private:
  // What the loader waits for, as far as its answers tell.
  enum class Awaits {
    testByte,      // not synchronised
    header,        // holds nothing, waits for a header
    block,         // holds nothing, waits for a data or last block
    headerLikely,  // holds nothing, most likely waits for a header
    either,        // holds nothing, waits for a header or a block
    unknown,       // may hold part of a block
    started,       // took the start header
  };
  // One header or block on the line and what came back.
  struct Exchange {
    unsigned missing = 0;  // echoes that never came
    unsigned wrong = 0;    // echoes that came back as another byte
    bool whole = true;     // every byte went out
    bool answered = false;
    byte answer = 0;
    bool overrun = false;  // the receiver overran meanwhile: bytes may be missing unseen
  };
  enum class Verdict { accepted, refused, inDoubt };

  bool testByteAgain(byte& answer);
  std::int16_t exchange(const std::vector<byte>& unit);
  std::int16_t setupWith(const std::vector<byte>& header, byte DataLength);
  std::int16_t endLoad();
  Verdict deliver(const std::vector<byte>& unit, Awaits accepted, Awaits refused);
  void endLoadOfLength(std::size_t length);
  static Verdict judge(const Exchange& x);
  void record(byte b);
  std::span<const byte> recent() const;
  std::span<const byte> recentHeard() const;
  void hear(byte b);
  std::size_t blockLength() const { return data_length + 2u; }
  bool unitTookItAll() const;
  Awaits inDoubtAfter(Awaits before) const;
  bool fillUp(std::span<const std::span<const byte>> next, unsigned most);
  void letLineSettle();
  unsigned answerWait() const;

  Awaits awaits_ = Awaits::testByte;
  Exchange last_;
  std::vector<byte> lastUnit_;     // the header or block of the last exchange
  std::vector<byte> sent_;         // the latest bytes sent, oldest first
  std::vector<byte> heard_;        // the same as their echoes showed them (see Echoes::heard)
  std::vector<byte> lastHeard_;    // the last exchange's unit as its echoes showed it
  bool guessHeader_ = false;       // an empty last block answered early: a header is awaited
  byte fillAnswer_ = 0;            // the answer that ended the last fill-up
  bool acknowledgeLetIn_ = false;  // an acknowledge came after the last unit's answer
  unsigned long sentCount_ = 0;    // bytes sent in headers, blocks and fillers
  unsigned long answeredAt_ = 0;   // that many had gone when the loader last answered
  unsigned long answerGap_ = 0;    // bytes between its last two answers
  unsigned recoveries_ = 0;
  bool testByteUnanswered_ = false;  // the last block was refused here, nothing went out
};
