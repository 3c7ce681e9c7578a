// Memory reads and writes through the shell against a scripted far end: each failure of a reply
// in the order the checks run, the fault record, the caller's buffer, and the retries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "shell_pc.h"

using Echo = ScriptedPeer::Echo;

namespace {

// The port set-ups that a recording holds: each begins by opening the divisor latch.
std::size_t setUps(const std::vector<platform::IoAccess>& accesses) {
  return std::count_if(accesses.begin(), accesses.end(), [](const platform::IoAccess& a) {
    return a.write && a.port == 0x2FB && a.value == 0x80;
  });
}

// The reply with its checksum spoiled.
Bytes badSum(const Bytes& reply) {
  Bytes bytes = framed(reply);
  ++bytes.back();
  return bytes;
}

struct ReplyCase {
  const char* name;
  std::int16_t memory;
  Bytes reply;
  std::int16_t result;
  std::size_t unread;  // reply bytes that the command leaves on the line
};

void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }
std::string nameOf(const testing::TestParamInfo<ReplyCase>& info) { return info.param.name; }

// ---- write -----------------------------------------------------------------------------------

class FlashProWriteReply : public FlashPro, public testing::WithParamInterface<ReplyCase> {};

TEST_P(FlashProWriteReply, IsCheckedInOrder) {
  const ReplyCase& c = GetParam();
  shell.SetMemoryType(c.memory);
  powerUp();
  byte data[] = {0xAA, 0x55};
  answer(c.memory == 3 ? 9 : 10, c.reply);
  EXPECT_EQ(shell.WriteDataOnce(0x0100, data, 2), c.result);
  EXPECT_EQ(shell.GetErrorCode(), c.result);
  const Bytes rest(c.reply.end() - c.unread, c.reply.end());
  EXPECT_EQ(hex(leftOver()), hex(rest)) << "what the command did not read";
}

INSTANTIATE_TEST_SUITE_P(
    Transfer, FlashProWriteReply,
    testing::Values(
        ReplyCase{"Written", 3, {0x50, 0x57, 0x97, 0x01, 0xC1}, ok, 0},
        ReplyCase{"WrittenLongForm", 3, framed({0x50, 0x5B, 0x97, 0x01, 0, 0, 0, 0}), ok, 0},
        ReplyCase{"NoReply", 3, {}, errReceiveTimeout, 0},
        ReplyCase{"WrongIdent", 3, {0x51, 0x57, 0x97, 0x01, 0xC0}, errIdent, 4},
        ReplyCase{"CounterBelow55", 3, {0x50, 0x54, 0x97, 0x01, 0xC4}, errLength, 3},
        ReplyCase{"Count3", 3, framed({0x50, 0x58, 0x97, 0x01, 0x00}), errLength, 4},
        ReplyCase{"Count4", 3, framed({0x50, 0x59, 0x97, 0x01, 0x00, 0x00}), errLength, 5},
        ReplyCase{"Count5", 3, framed({0x50, 0x5A, 0x97, 0x01, 0x00, 0x00, 0x00}), errLength, 6},
        ReplyCase{"Count7", 3, framed({0x50, 0x5C, 0x97, 0x01, 0, 0, 0, 0, 0}), errLength, 8},
        ReplyCase{"BadSum", 3, badSum({0x50, 0x57, 0x97, 0x01}), errCheckSum, 0},
        ReplyCase{"OtherCommand", 3, framed({0x50, 0x57, 0x98, 0x01}), errCommandAck, 0},
        // A bad sum is found before the echoed command.
        ReplyCase{"OtherCommandBadSum", 3, badSum({0x50, 0x57, 0x98, 0x01}), errCheckSum, 0},
        ReplyCase{"EepromRefused", 3, framed({0x50, 0x57, 0x97, 0x00}), errWriteData, 0},
        ReplyCase{"EepromRefusedLongForm", 3, framed({0x50, 0x5B, 0x97, 0x00, 0xA2, 0, 1, 0x5A}),
                  errWriteData, 0},
        ReplyCase{"XramRefused", 1, framed({0x50, 0x57, 0x95, 0x00}), errWriteData, 0},
        ReplyCase{"FlashRefused", 2, framed({0x50, 0x57, 0x92, 0x00}), errFlashProgram, 0},
        ReplyCase{"FlashWritten", 2, framed({0x50, 0x57, 0x92, 0x02}), ok, 0},
        // A byte after the checksum: the frame was read out of step.
        ReplyCase{"RunsOnPastItsCounter", 3, {0x50, 0x57, 0x97, 0x01, 0xC1, 0xC1}, errLength, 1}),
    nameOf);

struct FaultCase {
  const char* name;
  std::int16_t memory;
  Bytes reply;
  std::int16_t result;
  byte bank;
  dword addr;
  byte byte_;
  dword attempt;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class FlashProFaultRecord : public FlashPro, public testing::WithParamInterface<FaultCase> {};

TEST_P(FlashProFaultRecord, TakesWhatTheReplyReports) {
  const FaultCase& c = GetParam();
  shell.SetMemoryType(c.memory);
  powerUp();
  TProtocol::faultBank = 0x11;
  TProtocol::faultAddr = 0x2222;
  TProtocol::faultByte = 0x33;
  TProtocol::faultAttempt = 0x44;
  byte data[] = {0xAA, 0x55};
  answer(c.memory == 3 ? 9 : 10, c.reply);
  EXPECT_EQ(shell.WriteDataOnce(0x0134, data, 2), c.result);
  EXPECT_EQ(shell.GetFaultBank(), c.bank);
  EXPECT_EQ(shell.GetErrAddr(), c.addr);
  EXPECT_EQ(shell.GetErrByte(), c.byte_);
  EXPECT_EQ(shell.GetErrAttempt(), c.attempt);
}

const Bytes eepromRefusal = {0x50, 0x5B, 0x97, 0x00, 0xA2, 0x34, 0x01, 0x5A};
const Bytes flashRefusal = {0x50, 0x5B, 0x92, 0x00, 0x01, 0x34, 0x01, 0x7F};

INSTANTIATE_TEST_SUITE_P(
    Transfer, FlashProFaultRecord,
    testing::Values(
        FaultCase{"Refused", 3, framed(eepromRefusal), errWriteData, 0xA2, 0x0134, 0x5A, 0x44},
        // The record is written before the checksum and the echoed command are looked at.
        FaultCase{"RefusedBadSum", 3, badSum(eepromRefusal), errCheckSum, 0xA2, 0x0134, 0x5A, 0x44},
        FaultCase{"RefusedOtherCommand", 3,
                  framed({0x50, 0x5B, 0x98, 0x00, 0xA2, 0x34, 0x01, 0x5A}), errCommandAck, 0xA2,
                  0x0134, 0x5A, 0x44},
        // The short refusal names no location: the record keeps what it held.
        FaultCase{"RefusedShort", 3, framed({0x50, 0x57, 0x97, 0x00}), errWriteData, 0x11, 0x2222,
                  0x33, 0x44},
        FaultCase{"Written", 3, framed({0x50, 0x57, 0x97, 0x07}), ok, 0x11, 0x2222, 0x33, 0x44},
        FaultCase{"XramWritten", 1, framed({0x50, 0x57, 0x95, 0x07}), ok, 0x11, 0x2222, 0x33, 0x44},
        // Flash programming reports its attempts in the result byte.
        FaultCase{"FlashWritten", 2, framed({0x50, 0x57, 0x92, 0x03}), ok, 0x11, 0x2222, 0x33, 3},
        FaultCase{"FlashRefused", 2, framed(flashRefusal), errFlashProgram, 0x01, 0x0134, 0x7F, 0},
        FaultCase{"FlashRefusedShort", 2, framed({0x50, 0x57, 0x92, 0x00}), errFlashProgram, 0x11,
                  0x2222, 0x33, 0},
        FaultCase{"FlashNoReply", 2, {}, errReceiveTimeout, 0x11, 0x2222, 0x33, 0}),
    [](const testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// ---- read ------------------------------------------------------------------------------------

class FlashProReadReply : public FlashPro, public testing::WithParamInterface<ReplyCase> {};

TEST_P(FlashProReadReply, IsCheckedInOrderAndLeavesTheBufferAlone) {
  const ReplyCase& c = GetParam();
  shell.SetMemoryType(c.memory);
  powerUp();
  byte data[6];
  std::memset(data, 0xEE, sizeof data);
  answer(c.memory == 2 ? 8 : 7, c.reply);
  EXPECT_EQ(shell.ReadDataOnce(0x0020, data, 4), c.result);
  EXPECT_EQ(shell.GetErrorCode(), c.result);
  const Bytes rest(c.reply.end() - c.unread, c.reply.end());
  EXPECT_EQ(hex(leftOver()), hex(rest)) << "what the command did not read";
  const Bytes expected = c.result == ok ? Bytes{1, 2, 3, 4, 0xEE, 0xEE} : Bytes(6, 0xEE);
  EXPECT_EQ(hex(Bytes(data, data + 6)), hex(expected));
}

INSTANTIATE_TEST_SUITE_P(
    Transfer, FlashProReadReply,
    testing::Values(
        ReplyCase{"Read", 3, framed({0x50, 0x5A, 0x98, 1, 2, 3, 4}), ok, 0},
        ReplyCase{"FlashRead", 2, framed({0x50, 0x5A, 0x93, 1, 2, 3, 4}), ok, 0},
        ReplyCase{"NoReply", 3, {}, errReceiveTimeout, 0},
        ReplyCase{"CutShort", 3, {0x50, 0x5A, 0x98, 1, 2}, errReceiveTimeout, 0},
        ReplyCase{"WrongIdent", 3, framed({0x46, 0x5A, 0x98, 1, 2, 3, 4}), errIdent, 7},
        ReplyCase{"CounterBelow55", 3, {0x50, 0x00, 0x98, 1, 2, 3, 4, 0x00}, errLength, 6},
        ReplyCase{"CountOneShort", 3, framed({0x50, 0x59, 0x98, 1, 2, 3}), errLength, 5},
        ReplyCase{"CountOneLong", 3, framed({0x50, 0x5B, 0x98, 1, 2, 3, 4, 5}), errLength, 7},
        ReplyCase{"BadSum", 3, badSum({0x50, 0x5A, 0x98, 1, 2, 3, 4}), errCheckSum, 0},
        ReplyCase{"OtherCommand", 3, framed({0x50, 0x5A, 0x9F, 1, 2, 3, 4}), errCommandAck, 0},
        // A noise byte took a place in the frame, and the sum happens to come out right: the
        // reply's real last byte still follows, and the data stay where they were.
        ReplyCase{"RunsOnPastItsCounter",
                  3,
                  {0x50, 0x5A, 0x98, 0x00, 1, 2, 3, 0xB8, 0x04},
                  errLength,
                  1}),
    nameOf);

// ---- the K-line ------------------------------------------------------------------------------

struct EchoCase {
  Echo echo;
  bool write;
  std::int16_t result;
  const char* sent;  // what went onto the line
};

void PrintTo(const EchoCase& c, std::ostream* os) {
  *os << (c.write ? "write " : "read ") << c.result;
}

class FlashProEcho : public FlashPro, public testing::WithParamInterface<EchoCase> {};

// The request goes out at line rate and its echoes are checked as they arrive: a wrong echo
// ends it with the byte that was already in the transmitter; without echoes the whole request
// goes out, and a reply where echoes are due fails it as well.
TEST_P(FlashProEcho, AFaultOnTheLineFailsTheRequest) {
  const EchoCase& c = GetParam();
  powerUp();
  peer().setEcho(c.echo);
  byte data[2] = {0xEE, 0xEE};
  answer(9, framed({0x50, 0x58, 0x98, 1, 2}));  // a reply that must not be taken
  EXPECT_EQ(c.write ? shell.WriteDataOnce(0, data, 2) : shell.ReadDataOnce(0, data, 2), c.result);
  dos::delay(2);  // the byte still in the transmitter ends
  EXPECT_EQ(hex(peer().fromPc()), c.sent);
  EXPECT_EQ(hex(Bytes(data, data + 2)), "EE EE ");
}

INSTANTIATE_TEST_SUITE_P(
    Transfer, FlashProEcho,
    testing::Values(EchoCase{Echo::wrong, false, errKLine, "46 59 "},
                    EchoCase{Echo::wrong, true, errKLine, "46 5B "},
                    EchoCase{Echo::none, false, errReceiveTimeout, "46 59 98 00 00 02 C7 "},
                    EchoCase{Echo::none, true, errKLine, "46 5B 97 00 00 02 EE EE EA "}),
    [](const testing::TestParamInfo<EchoCase>& info) {
      return (info.param.write ? "Write" : "Read") +
             std::string(ScriptedPeer::nameOf(info.param.echo));
    });

// ---- retries ---------------------------------------------------------------------------------

TEST_F(FlashPro, WriteTriesAgainAfterSettingThePortUpAfresh) {
  powerUp();
  const Bytes request = {0x46, 0x5B, 0x97, 0x00, 0x01, 0x02, 0xAA, 0x55, 0xC6};
  answer(9, badSum({0x50, 0x57, 0x97, 0x01}));
  answer(18, framed({0x50, 0x57, 0x98, 0x01}));
  answer(27, {0x50, 0x57, 0x97, 0x01, 0xC1});
  byte data[] = {0xAA, 0x55};
  machine().startRecording();
  EXPECT_EQ(shell.WriteData(0x0100, data, 2), ok);
  EXPECT_EQ(setUps(machine().stopRecording()), 2u);
  Bytes threeTimes;
  for (int i = 0; i < 3; ++i) threeTimes.insert(threeTimes.end(), request.begin(), request.end());
  EXPECT_EQ(hex(peer().fromPc()), hex(threeTimes)) << "the whole request each time";
}

// What still arrives after a failed try is dropped, and the request goes out again only once
// the line has been quiet: after a request that went out whole and was answered (here with a
// bad sum and bytes after it) for a few frame times, well within a tick; after one broken off
// at an echo that came back wrong for longer than the bootstrap program's gap limit of 38.1 ms,
// by which it has dropped the part it holds.
TEST_F(FlashPro, RetryWaitsForAQuietLine) {
  powerUp();
  shell.SetMaxAttempt(2);
  const platform::Nanos frame = peer().format().frameNanos();
  byte data[] = {0xAA, 0x55};
  const Bytes written{0x50, 0x57, 0x97, 0x01, 0xC1};
  {
    SCOPED_TRACE("a reply with a bad sum");
    Bytes first = badSum({0x50, 0x57, 0x97, 0x01});
    first.insert(first.end(), {0x50, 0x57, 0x97});
    answer(9, first);
    answer(18, written);
    platform::Nanos firstEnd = 0, secondTry = 0;
    peer().onReceive = [&](std::uint8_t) {
      if (peer().fromPc().size() == 9) firstEnd = machine().now();
      if (peer().fromPc().size() == 10) secondTry = machine().now();
    };
    EXPECT_EQ(shell.WriteData(0x0100, data, 2), ok);
    ASSERT_NE(secondTry, 0u);
    const platform::Nanos trailing = (first.size() + 1) * frame;
    EXPECT_GE(secondTry - firstEnd, trailing + 3 * frame) << "quiet after the trailing bytes";
    EXPECT_LT(secondTry - firstEnd, platform::tickNanos(1));
  }
  {
    SCOPED_TRACE("a request broken off");
    peer().clearFromPc();
    answer(4 + 9, written);
    platform::Nanos firstEnd = 0, secondTry = 0;
    peer().onReceive = [&](std::uint8_t) {
      const std::size_t n = peer().fromPc().size();
      if (n == 2) peer().setEcho(Echo::wrong);
      if (n == 3) peer().setEcho(Echo::right);
      if (n == 4) firstEnd = machine().now();
      if (n == 5) secondTry = machine().now();
    };
    EXPECT_EQ(shell.WriteData(0x0100, data, 2), ok);
    ASSERT_NE(secondTry, 0u);
    EXPECT_GE(secondTry - firstEnd, platform::Nanos{38'100'000}) << "the program's gap limit";
  }
}

// How long a reply is waited for: the first byte as long as the program may take, the object's
// 10 ticks, but for an EEPROM read, which takes it a few milliseconds, 3 ticks (100 ms) before
// any read was answered and twice the longest one took afterwards; a byte after the first one
// follows it at once, and one that does not come is waited for 2 ticks at most. The waits end
// a try with errReceiveTimeout; here each try is the last.
TEST_F(FlashPro, RepliesAreWaitedForAsLongAsTheProgramTakes) {
  powerUp();
  shell.SetMaxAttempt(1);
  const platform::Nanos frame = peer().format().frameNanos();
  struct Case {
    const char* what;
    std::function<std::int16_t()> request;
    std::size_t requestLength;
    Bytes reply;  // the part of it that comes
    std::int16_t ticks;
  };
  byte data[2] = {};
  word crc = 0;
  auto read = [&] { return shell.ReadData(0x0010, data, 2); };
  const Bytes twoBytes = framed({0x50, 0x58, 0x98, 0x11, 0x22});
  const Case cases[] = {
      {"the first read, unanswered", read, 7, {}, 3},
      {"a read answered at once, to learn from", read, 7, twoBytes, 0},
      {"a read unanswered after it", read, 7, {}, 2},
      {"a read's reply that stops", read, 7, {0x50, 0x58, 0x98}, 2},
      {"a CRC, unanswered", [&] { return shell.EEPROMCrc(0, 512, crc); }, 8, {}, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    peer().clearFromPc();
    platform::Nanos requestEnd = 0;
    peer().onReceive = [&](std::uint8_t) {
      if (peer().fromPc().size() == c.requestLength) requestEnd = machine().now();
    };
    if (!c.reply.empty()) answer(c.requestLength, c.reply);
    const std::int16_t result = c.request();
    if (c.ticks == 0) {
      EXPECT_EQ(result, ok);
      continue;
    }
    EXPECT_EQ(result, errReceiveTimeout);
    const platform::Nanos waited =
        machine().now() - (requestEnd + frame * static_cast<platform::Nanos>(c.reply.size()));
    EXPECT_GT(waited, platform::tickNanos(c.ticks - 1)) << c.what;
    EXPECT_LE(waited, platform::tickNanos(c.ticks) + 1'000'000) << c.what;
  }
}

TEST_F(FlashPro, ReadGivesUpWithTheCodeOfTheLastTry) {
  powerUp();
  shell.SetMaxAttempt(3);
  answer(7, badSum({0x50, 0x58, 0x98, 0xBB, 0xBB}));
  // The second try goes unanswered.
  answer(21, framed({0x50, 0x58, 0x99, 0xBB, 0xBB}));
  byte data[2] = {0xEE, 0xEE};
  machine().startRecording();
  EXPECT_EQ(shell.ReadData(0x0000, data, 2), errCommandAck);
  EXPECT_EQ(shell.GetErrorCode(), errCommandAck);
  EXPECT_EQ(setUps(machine().stopRecording()), 2u) << "none after the last try";
  EXPECT_EQ(peer().fromPc().size(), 21u);
  EXPECT_EQ(hex(Bytes(data, data + 2)), "EE EE ");
}

// A transfer's blocks may be tried more often than the shell's other requests: the block
// attempts stand for maxAttempt in reads and writes, and nowhere else (the CRC of a range).
// Seven replies with a bad sum, then a good one: a read succeeds on its eighth try with ten
// block attempts; with none set, it gives up after five, as the CRC does either way.
TEST_F(FlashPro, BlockAttemptsTakeThePlaceOfMaxAttemptForBlocks) {
  powerUp();
  shell.SetMaxAttempt(5);
  struct Case {
    int blockAttempts;
    std::size_t badReplies;
    std::int16_t read;
  };
  for (const Case c : {Case{0, 5, errCheckSum}, Case{10, 7, ok}}) {
    SCOPED_TRACE(c.blockAttempts);
    shell.SetBlockAttempts(c.blockAttempts);
    for (std::size_t n = 1; n <= c.badReplies; ++n)
      answer(7 * n, badSum({0x50, 0x58, 0x98, 0x11, 0x22}));
    if (c.read == ok) answer(7 * (c.badReplies + 1), framed({0x50, 0x58, 0x98, 0x11, 0x22}));
    byte data[2] = {};
    EXPECT_EQ(shell.ReadData(0x0000, data, 2), c.read);
    for (std::size_t n = 1; n <= 5; ++n) answer(8 * n, badSum({0x50, 0x58, 0x99, 0x11, 0x22}));
    word crc = 0;
    EXPECT_EQ(shell.EEPROMCrc(0, 512, crc), errCheckSum);
  }
}

struct InvalidCase {
  bool write;
  std::int16_t memory;
  std::int16_t result;
};

void PrintTo(const InvalidCase& c, std::ostream* os) {
  *os << (c.write ? "write, memory " : "read, memory ") << c.memory;
}

class FlashProInvalidMemory : public FlashPro, public testing::WithParamInterface<InvalidCase> {};

TEST_P(FlashProInvalidMemory, FailsEveryTryWithoutAByteOnTheLine) {
  const InvalidCase& c = GetParam();
  shell.SetMemoryType(c.memory);
  byte data[2] = {0xEE, 0xEE};
  machine().startRecording();
  EXPECT_EQ(c.write ? shell.WriteData(0, data, 2) : shell.ReadData(0, data, 2), c.result);
  const std::vector<platform::IoAccess> accesses = machine().stopRecording();
  EXPECT_EQ(setUps(accesses), 4u) << "between the five tries";
  EXPECT_TRUE(peer().fromPc().empty());
  EXPECT_TRUE(std::none_of(accesses.begin(), accesses.end(), [](const platform::IoAccess& a) {
    return a.port == 0x2FC;
  })) << "the adapter's power line is left alone";
  EXPECT_EQ(hex(Bytes(data, data + 2)), "EE EE ");
}

INSTANTIATE_TEST_SUITE_P(
    Transfer, FlashProInvalidMemory,
    testing::Values(InvalidCase{true, 0, errInvalidWrite}, InvalidCase{true, 4, errInvalidWrite},
                    InvalidCase{true, -1, errInvalidWrite}, InvalidCase{false, 4, errInvalidRead},
                    InvalidCase{false, -1, errInvalidRead},
                    InvalidCase{false, 0x100, errInvalidRead}),
    [](const testing::TestParamInfo<InvalidCase>& info) {
      const int memory = info.param.memory;
      return (info.param.write ? "WriteMemory" : "ReadMemory") +
             (memory < 0 ? "Minus" + std::to_string(-memory) : std::to_string(memory));
    });

TEST_F(FlashPro, NoAttemptsMeansNoExchange) {
  shell.SetMaxAttempt(0);
  byte data[2] = {0xEE, 0xEE};
  machine().startRecording();
  shell.SetErrorCode(errBreak);
  EXPECT_EQ(shell.WriteData(0, data, 2), errBreak);
  EXPECT_EQ(shell.ReadData(0, data, 2), errBreak);
  EXPECT_TRUE(machine().stopRecording().empty());
  EXPECT_EQ(shell.GetErrorCode(), errBreak);
}

TEST_F(FlashPro, ResetReadsNoReply) {
  powerUp();
  shell.RCheckSum = 0x21;
  EXPECT_EQ(shell.Reset(), ok);
  EXPECT_EQ(hex(peer().fromPc()), "46 56 9A CA ");
  EXPECT_EQ(shell.RCheckSum, 0);

  // Only the sending of its bytes can fail.
  peer().setEcho(Echo::wrong);
  EXPECT_EQ(shell.Reset(), errKLine);
  peer().setEcho(Echo::none);
  EXPECT_EQ(shell.Reset(), errReceiveTimeout);
  EXPECT_EQ(shell.GetErrorCode(), errReceiveTimeout);
}

}  // namespace
