// The flash maintenance commands against a scripted far end: each reply's checks in order, what
// the failure reports leave in the fault record, the device code and the written byte, and the
// preset counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "shell_pc.h"

using Echo = ScriptedPeer::Echo;

namespace {

Bytes badSum(const Bytes& reply) {
  Bytes bytes = framed(reply);
  ++bytes.back();
  return bytes;
}

// What a test leaves in the fault record and the two report bytes before the command runs, and
// what it expects there afterwards.
struct Record {
  byte bank = 0x11;
  dword addr = 0x2222;
  byte byte_ = 0x33;
  dword attempt = 0x44;
  byte written = 0x55;
  byte device = 0x66;
};

struct FlashCase {
  const char* name;
  std::function<std::int16_t(TFlashPro&)> command;
  std::size_t requestLength;
  Bytes reply;
  std::int16_t result;
  Record record;
  std::size_t unread = 0;  // reply bytes that the command leaves on the line
};

void PrintTo(const FlashCase& c, std::ostream* os) { *os << c.name; }

class FlashProFlashReply : public FlashPro, public testing::WithParamInterface<FlashCase> {};

TEST_P(FlashProFlashReply, IsCheckedInOrderAndReported) {
  const FlashCase& c = GetParam();
  shell.SetMemoryType(2);
  powerUp();
  const Record before;
  TProtocol::faultBank = before.bank;
  TProtocol::faultAddr = before.addr;
  TProtocol::faultByte = before.byte_;
  TProtocol::faultAttempt = before.attempt;
  shell.writeByte = before.written;
  shell.deviceCode = before.device;
  answer(c.requestLength, c.reply);

  EXPECT_EQ(c.command(shell), c.result);
  EXPECT_EQ(shell.GetErrorCode(), c.result);
  EXPECT_EQ(shell.GetFaultBank(), c.record.bank);
  EXPECT_EQ(shell.GetErrAddr(), c.record.addr);
  EXPECT_EQ(shell.GetErrByte(), c.record.byte_);
  EXPECT_EQ(shell.GetErrAttempt(), c.record.attempt);
  EXPECT_EQ(shell.GetWriteByte(), c.record.written);
  EXPECT_EQ(shell.GetDeviceCode(), c.record.device);
  const Bytes rest(c.reply.end() - c.unread, c.reply.end());
  EXPECT_EQ(hex(leftOver()), hex(rest)) << "what the command did not read";
}

std::int16_t preset(TFlashPro& s) { return s.PresetFlash(0x0203, 0x10); }
std::int16_t erase(TFlashPro& s) { return s.EraseFlash(); }
std::int16_t eraseAfterPresetOf5(TFlashPro& s) {
  s.erase_count = 5;
  return s.EraseFlash();
}
std::int16_t test(TFlashPro& s) { return s.TestFlash(); }
std::int16_t checksum(TFlashPro& s) { return s.CheckSummFlash(0x7FFF); }

const Bytes presetReply = {0x50, 0x59, 0x90, 0x03, 0x02, 0x10};
const Bytes allAttemptsUsed = {0x50, 0x5A, 0x91, 0x00, 0x01, 0x34, 0x12};
const Bytes testFailed = {0x50, 0x5C, 0x9B, 0x01, 0x02, 0x34, 0x12, 0xFF, 0x7E};
const Bytes checksumFailed = {0x50, 0x58, 0x9C, 0x01, 0xA4};
const Record failedTest{.bank = 0x02, .addr = 0x1234, .byte_ = 0x7E, .written = 0xFF};

INSTANTIATE_TEST_SUITE_P(
    Flash, FlashProFlashReply,
    testing::Values(
        // PresetFlash: the target echoes the counts it will use.
        FlashCase{"PresetTaken", preset, 7, framed(presetReply), ok, {}},
        FlashCase{"PresetSmallerEraseCount",
                  preset,
                  7,
                  framed({0x50, 0x59, 0x90, 0x02, 0x02, 0x10}),
                  errEraseCountAck,
                  {}},
        FlashCase{"PresetOtherEraseCountHigh",
                  preset,
                  7,
                  framed({0x50, 0x59, 0x90, 0x03, 0x01, 0x10}),
                  errEraseCountAck,
                  {}},
        FlashCase{"PresetOtherProgramCount",
                  preset,
                  7,
                  framed({0x50, 0x59, 0x90, 0x03, 0x02, 0x08}),
                  errProgramCountAck,
                  {}},
        FlashCase{"PresetBothCountsOther",
                  preset,
                  7,
                  framed({0x50, 0x59, 0x90, 0x00, 0x00, 0x00}),
                  errEraseCountAck,
                  {}},
        FlashCase{
            "PresetCount3", preset, 7, framed({0x50, 0x58, 0x90, 0x03, 0x02}), errLength, {}, 4},
        FlashCase{"PresetCount5",
                  preset,
                  7,
                  framed({0x50, 0x5A, 0x90, 0x03, 0x02, 0x10, 0x00}),
                  errLength,
                  {},
                  6},
        FlashCase{"PresetWrongIdent",
                  preset,
                  7,
                  framed({0x00, 0x59, 0x90, 0x03, 0x02, 0x10}),
                  errIdent,
                  {},
                  6},
        FlashCase{"PresetBadSum", preset, 7, badSum(presetReply), errCheckSum, {}},
        FlashCase{"PresetOtherCommand",
                  preset,
                  7,
                  framed({0x50, 0x59, 0x91, 0x03, 0x02, 0x10}),
                  errCommandAck,
                  {}},
        // EraseFlash: the attempts and the address go into the record as they arrive.
        FlashCase{"Erased",
                  erase,
                  4,
                  framed({0x50, 0x5A, 0x91, 0x00, 0x00, 0x00, 0x00}),
                  ok,
                  {.addr = 0, .attempt = 0}},
        FlashCase{"ErasedAfterRetries",
                  erase,
                  4,
                  framed({0x50, 0x5A, 0x91, 0xFF, 0x00, 0x34, 0x12}),
                  ok,
                  {.addr = 0x1234, .attempt = 255}},
        FlashCase{"EraseUsedAllAttempts",
                  erase,
                  4,
                  framed(allAttemptsUsed),
                  errEraseFlash,
                  {.addr = 0x1234, .attempt = 256}},
        FlashCase{"EraseUsedAllOf5",
                  eraseAfterPresetOf5,
                  4,
                  framed({0x50, 0x5A, 0x91, 0x05, 0x00, 0x00, 0x00}),
                  errEraseFlash,
                  {.addr = 0, .attempt = 5}},
        FlashCase{"EraseBadSum",
                  erase,
                  4,
                  badSum(allAttemptsUsed),
                  errCheckSum,
                  {.addr = 0x1234, .attempt = 256}},
        FlashCase{"EraseOtherCommand",
                  erase,
                  4,
                  framed({0x50, 0x5A, 0x9B, 0x00, 0x01, 0x34, 0x12}),
                  errCommandAck,
                  {.addr = 0x1234, .attempt = 256}},
        FlashCase{"EraseCount4",
                  erase,
                  4,
                  framed({0x50, 0x59, 0x91, 0x00, 0x01, 0x34}),
                  errLength,
                  {},
                  5},
        FlashCase{
            "EraseWrongIdent", erase, 4, framed({0x51, 0x5A, 0x91, 0, 0, 0, 0}), errIdent, {}, 7},
        FlashCase{"EraseCutShort", erase, 4, {0x50, 0x5A, 0x91, 0x07}, errReceiveTimeout, {}},
        // TestFlash: the long failure report names the location, before the sum is checked.
        FlashCase{"TestPassed", test, 4, framed({0x50, 0x57, 0x9B, 0x00}), ok, {}},
        FlashCase{
            "TestPassedLongForm", test, 4, framed({0x50, 0x5C, 0x9B, 0x00, 2, 3, 4, 5, 6}), ok, {}},
        FlashCase{"TestFailed", test, 4, framed(testFailed), errWriteData, failedTest},
        FlashCase{"TestFailedBadSum", test, 4, badSum(testFailed), errCheckSum, failedTest},
        FlashCase{"TestFailedOtherCommand", test, 4,
                  framed({0x50, 0x5C, 0x9C, 0x01, 0x02, 0x34, 0x12, 0xFF, 0x7E}), errCommandAck,
                  failedTest},
        // The short failure report names no location: the record keeps what it held.
        FlashCase{"TestFailedShort", test, 4, framed({0x50, 0x57, 0x9B, 0x01}), errWriteData, {}},
        FlashCase{"TestCount3", test, 4, framed({0x50, 0x58, 0x9B, 0x01, 0x02}), errLength, {}, 4},
        FlashCase{"TestWrongIdent", test, 4, framed({0x46, 0x57, 0x9B, 0x00}), errIdent, {}, 4},
        // CheckSummFlash: the device code comes with the long failure report.
        FlashCase{"ChecksumDone", checksum, 6, {0x50, 0x57, 0x9C, 0x00, 0xBD}, ok, {}},
        FlashCase{
            "ChecksumDoneLongForm", checksum, 6, framed({0x50, 0x58, 0x9C, 0x00, 0xA4}), ok, {}},
        FlashCase{"ChecksumFailed",
                  checksum,
                  6,
                  framed(checksumFailed),
                  errInvalidDevice,
                  {.device = 0xA4}},
        FlashCase{"ChecksumFailedBadSum",
                  checksum,
                  6,
                  badSum(checksumFailed),
                  errCheckSum,
                  {.device = 0xA4}},
        FlashCase{"ChecksumFailedOtherCommand",
                  checksum,
                  6,
                  framed({0x50, 0x58, 0x9B, 0x01, 0xA4}),
                  errCommandAck,
                  {.device = 0xA4}},
        FlashCase{"ChecksumFailedShort",
                  checksum,
                  6,
                  framed({0x50, 0x57, 0x9C, 0x01}),
                  errInvalidDevice,
                  {}},
        FlashCase{"ChecksumCount1", checksum, 6, framed({0x50, 0x56, 0x9C}), errLength, {}, 2},
        FlashCase{"ChecksumCount4",
                  checksum,
                  6,
                  framed({0x50, 0x59, 0x9C, 0x01, 0xA4, 0x00}),
                  errLength,
                  {},
                  5},
        FlashCase{"ChecksumNoReply", checksum, 6, {}, errReceiveTimeout, {}}),
    [](const testing::TestParamInfo<FlashCase>& info) { return std::string(info.param.name); });

// ---- the preset counts -----------------------------------------------------------------------

TEST_F(FlashPro, PresetKeepsTheCountsSentEvenWhenTheTargetDoesNotTakeThem) {
  powerUp();
  answer(7, framed({0x50, 0x59, 0x90, 0x80, 0x00, 0x10}));
  EXPECT_EQ(shell.PresetFlash(0x0100 + 0x80, 0x10), errEraseCountAck);
  EXPECT_EQ(shell.erase_count, 0x0180);
  EXPECT_EQ(shell.program_count, 0x10);
}

struct PresetFaultCase {
  std::size_t failingByte;  // the request byte whose echo comes back wrong, from 1
  word eraseCount;
  byte programCount;
};

void PrintTo(const PresetFaultCase& c, std::ostream* os) { *os << "byte " << c.failingByte; }

class FlashProPresetFault : public FlashPro, public testing::WithParamInterface<PresetFaultCase> {};

// The request goes out at line rate: when a wrong echo arrives, the byte after it is already
// in the transmitter and goes out too, and the failure is found where the byte after that
// waits for the transmitter. So each count is stored when its first byte goes out, and a
// wrong echo shows one byte later than when each echo was awaited.
TEST_P(FlashProPresetFault, StoresEachCountJustBeforeItsBytes) {
  const PresetFaultCase& c = GetParam();
  powerUp();
  if (c.failingByte == 1) peer().setEcho(Echo::wrong);
  peer().onReceive = [this, c, n = std::size_t{0}](std::uint8_t) mutable {
    if (++n + 1 == c.failingByte) peer().setEcho(Echo::wrong);
  };
  EXPECT_EQ(shell.PresetFlash(0x0305, 0x07), errKLine);
  dos::delay(2);  // the byte still in the transmitter ends
  EXPECT_EQ(peer().fromPc().size(), std::min<std::size_t>(c.failingByte + 1, 7));
  EXPECT_EQ(shell.erase_count, c.eraseCount);
  EXPECT_EQ(shell.program_count, c.programCount);
}

INSTANTIATE_TEST_SUITE_P(
    Flash, FlashProPresetFault,
    testing::Values(PresetFaultCase{1, 256, 16}, PresetFaultCase{2, 0x0305, 16},
                    PresetFaultCase{3, 0x0305, 16}, PresetFaultCase{4, 0x0305, 0x07},
                    PresetFaultCase{5, 0x0305, 0x07}, PresetFaultCase{6, 0x0305, 0x07},
                    PresetFaultCase{7, 0x0305, 0x07}),
    [](const testing::TestParamInfo<PresetFaultCase>& info) {
      return "WrongEchoOfByte" + std::to_string(info.param.failingByte);
    });

// ---- erase and reset -------------------------------------------------------------------------

TEST_F(FlashPro, EraseNeedsTheFlashAsMemoryType) {
  machine().startRecording();
  EXPECT_EQ(shell.EraseFlash(), errInvalidErase);  // memory type 3
  EXPECT_EQ(shell.GetErrorCode(), errInvalidErase);
  EXPECT_TRUE(machine().stopRecording().empty()) << "not even the power line";
  EXPECT_TRUE(peer().fromPc().empty());
}

TEST_F(FlashPro, FlashResetReadsNoReplyAndKeepsTheReceiveSum) {
  powerUp();
  shell.RCheckSum = 0x21;
  shell.SCheckSum = 0x42;
  answer(4, {0x50, 0x57});
  EXPECT_EQ(shell.ResetFlash(), ok);
  EXPECT_EQ(hex(peer().fromPc()), "46 56 94 D0 ");
  EXPECT_EQ(shell.RCheckSum, 0x21);
  EXPECT_EQ(shell.SCheckSum, 0) << "started from 0; the whole request sums to 0";
  EXPECT_EQ(hex(leftOver()), "50 57 ");

  // Only the sending of its bytes, with their echoes, can fail.
  peer().setEcho(Echo::wrong);
  EXPECT_EQ(shell.ResetFlash(), errKLine);
  peer().setEcho(Echo::none);
  EXPECT_EQ(shell.ResetFlash(), errReceiveTimeout);
  EXPECT_EQ(shell.GetErrorCode(), errReceiveTimeout);
}

}  // namespace
