// The shell client's frames byte for byte against a scripted far end: construction, every
// request the client builds, the counter, address and word primitives.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>

#include "shell_pc.h"

namespace {

TEST(FlashProObject, StartsWithTheShellDefaults) {
  LinkPc pc{2};
  TFlashPro shell;
  EXPECT_EQ(shell.addr_length, 2);
  EXPECT_STREQ(shell.prim_ident, "F");
  EXPECT_STREQ(shell.slave_ident, "P");
  EXPECT_EQ(shell.erase_count, 256);
  EXPECT_EQ(shell.program_count, 16);
  EXPECT_EQ(shell.SCheckSum, 0);
  EXPECT_EQ(shell.RCheckSum, 0);
  EXPECT_EQ(shell.autoOffSwitch, 1);
  EXPECT_EQ(shell.GetWriteByte(), 0);
  EXPECT_EQ(shell.GetDeviceCode(), 0);
  EXPECT_EQ(shell.GetTimeoutValue(), 5);
  // The shell has no run command: the base's refusal stands.
  EXPECT_EQ(shell.Run(0xF420), errProtocolCommand);
  EXPECT_EQ(shell.GetErrorCode(), errProtocolCommand);
  EXPECT_EQ(lmax(3, 2), 3u);
  EXPECT_EQ(lmax(2, 3), 3u);
}

// ---- requests --------------------------------------------------------------------------------

struct RequestCase {
  const char* name;
  std::int16_t memory;
  std::function<std::int16_t(TFlashPro&)> command;
  Bytes request;
  Bytes reply;  // empty: the command reads none
};

void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.name; }

class FlashProRequest : public FlashPro, public testing::WithParamInterface<RequestCase> {};

TEST_P(FlashProRequest, GoesOutByteForByteAndTakesItsReply) {
  const RequestCase& c = GetParam();
  shell.SetMemoryType(c.memory);
  shell.SetBankNumber(3);
  if (!c.reply.empty()) answer(c.request.size(), c.reply);
  EXPECT_EQ(c.command(shell), ok);
  EXPECT_EQ(shell.GetErrorCode(), ok);
  EXPECT_EQ(hex(peer().fromPc()), hex(c.request));
  EXPECT_EQ(shell.SCheckSum, 0) << "the request sums to 0";
  if (!c.reply.empty()) {
    EXPECT_EQ(shell.RCheckSum, 0);
  }
  EXPECT_EQ(hex(leftOver()), "") << "the reply is read whole";
}

byte scratch[32];
byte twoBytes[] = {0xAA, 0x55};
byte threeBytes[] = {0x01, 0x02, 0x03};

INSTANTIATE_TEST_SUITE_P(
    Frames, FlashProRequest,
    testing::Values(
        // The examples of the protocol's description, literally.
        RequestCase{
            "Reset", 3, [](TFlashPro& s) { return s.Reset(); }, {0x46, 0x56, 0x9A, 0xCA}, {}},
        RequestCase{
            "EepromRead16",
            3,
            [](TFlashPro& s) { return s.ReadData(0x0010, scratch, 16); },
            {0x46, 0x59, 0x98, 0x10, 0x00, 0x10, 0xA9},
            framed({0x50, 0x66, 0x98, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16})},
        RequestCase{"EepromWrite",
                    3,
                    [](TFlashPro& s) { return s.WriteData(0x0100, twoBytes, 2); },
                    {0x46, 0x5B, 0x97, 0x00, 0x01, 0x02, 0xAA, 0x55, 0xC6},
                    {0x50, 0x57, 0x97, 0x01, 0xC1}},
        RequestCase{"FlashPreset",
                    3,
                    [](TFlashPro& s) { return s.PresetFlash(256, 16); },
                    {0x46, 0x59, 0x90, 0x00, 0x01, 0x10, 0xC0},
                    {0x50, 0x59, 0x90, 0x00, 0x01, 0x10, 0xB6}},
        RequestCase{"FlashErase",
                    2,
                    [](TFlashPro& s) { return s.EraseFlash(); },
                    {0x46, 0x56, 0x91, 0xD3},
                    framed({0x50, 0x5A, 0x91, 0x00, 0x00, 0x00, 0x00})},
        RequestCase{"FlashReset",
                    3,
                    [](TFlashPro& s) { return s.ResetFlash(); },
                    {0x46, 0x56, 0x94, 0xD0},
                    {}},
        RequestCase{"FlashTest",
                    3,
                    [](TFlashPro& s) { return s.TestFlash(); },
                    {0x46, 0x56, 0x9B, 0xC9},
                    framed({0x50, 0x57, 0x9B, 0x00})},
        RequestCase{"FlashChecksum",
                    3,
                    [](TFlashPro& s) { return s.CheckSummFlash(0x7FFF); },
                    {0x46, 0x58, 0x9C, 0xFF, 0x7F, 0x48},
                    {0x50, 0x57, 0x9C, 0x00, 0xBD}},
        // Only the low 16 bits of an address go out.
        RequestCase{"FlashChecksumAbove64K",
                    3,
                    [](TFlashPro& s) { return s.CheckSummFlash(0xABCD7FFF); },
                    {0x46, 0x58, 0x9C, 0xFF, 0x7F, 0x48},
                    {0x50, 0x57, 0x9C, 0x00, 0xBD}},
        RequestCase{"EepromReadAbove64K", 3,
                    [](TFlashPro& s) { return s.ReadData(0x12345, scratch, 1); },
                    framed({0x46, 0x59, 0x98, 0x45, 0x23, 0x01}), framed({0x50, 0x57, 0x98, 0x77})},
        // Every memory type's read and write command; a bank byte with the flash ones only.
        RequestCase{"RamRead", 0, [](TFlashPro& s) { return s.ReadData(0x0030, scratch, 2); },
                    framed({0x46, 0x59, 0x9F, 0x30, 0x00, 0x02}),
                    framed({0x50, 0x58, 0x9F, 0x11, 0x22})},
        RequestCase{"XramRead", 1, [](TFlashPro& s) { return s.ReadData(0xF400, scratch, 2); },
                    framed({0x46, 0x59, 0x9E, 0x00, 0xF4, 0x02}),
                    framed({0x50, 0x58, 0x9E, 0x11, 0x22})},
        RequestCase{"FlashRead", 2, [](TFlashPro& s) { return s.ReadData(0x1234, scratch, 2); },
                    framed({0x46, 0x5A, 0x93, 0x03, 0x34, 0x12, 0x02}),
                    framed({0x50, 0x58, 0x93, 0x11, 0x22})},
        RequestCase{"FlashWrite", 1,
                    [](TFlashPro& s) { return s.WriteData(0x1234, threeBytes, 3); },
                    framed({0x46, 0x5D, 0x95, 0x03, 0x34, 0x12, 0x03, 0x01, 0x02, 0x03}),
                    framed({0x50, 0x57, 0x95, 0x01})},
        RequestCase{"FlashProgram", 2,
                    [](TFlashPro& s) { return s.WriteData(0x1234, threeBytes, 3); },
                    framed({0x46, 0x5D, 0x92, 0x03, 0x34, 0x12, 0x03, 0x01, 0x02, 0x03}),
                    framed({0x50, 0x57, 0x92, 0x01})},
        RequestCase{"EepromWriteEmpty", 3,
                    [](TFlashPro& s) { return s.WriteData(0x01FF, nullptr, 0); },
                    framed({0x46, 0x59, 0x97, 0xFF, 0x01, 0x00}), framed({0x50, 0x57, 0x97, 0x01})},
        // The XRAM form of the CRC command: memory type 1, the range; the CRC of 0x00 0x00 is
        // 0x1D0F, which the image compared holds.
        RequestCase{"XramCrc", 3,
                    [](TFlashPro& s) {
                      static const byte two[2] = {};
                      return s.CompareXRAM(0xF400, two, 2);
                    },
                    framed({0x46, 0x5B, 0x99, 0x01, 0x00, 0xF4, 0x02, 0x00}),
                    framed({0x50, 0x58, 0x99, 0x0F, 0x1D})}),
    [](const testing::TestParamInfo<RequestCase>& info) { return std::string(info.param.name); });

TEST_F(FlashPro, ReadCopiesTheReplysDataOnly) {
  powerUp();
  byte data[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  answer(7, {0x50, 0x58, 0x98, 0x12, 0x34, 0x7A});  // the example reply of a 2-byte read
  EXPECT_EQ(shell.ReadData(0x0000, data, 2), ok);
  EXPECT_EQ(hex(Bytes(data, data + 4)), "12 34 EE EE ");

  // A read of 0 bytes expects the counter 0x56 and has nothing to copy.
  answer(7, framed({0x50, 0x56, 0x98}));
  EXPECT_EQ(shell.ReadData(0x0000, nullptr, 0), ok);
  EXPECT_EQ(hex(leftOver()), "");
}

// ---- primitives ------------------------------------------------------------------------------

struct CounterCase {
  byte raw;
  std::int16_t result;
  byte count;
};

void PrintTo(const CounterCase& c, std::ostream* os) { *os << "raw " << int(c.raw); }

class FlashProCounter : public FlashPro, public testing::WithParamInterface<CounterCase> {};

TEST_P(FlashProCounter, TakesTheRawByteIntoTheSum) {
  powerUp();
  peer().send({GetParam().raw});
  shell.RCheckSum = 0x10;
  byte n = 0xEE;
  EXPECT_EQ(shell.ReceiveCounter(n), GetParam().result);
  EXPECT_EQ(shell.GetErrorCode(), GetParam().result);
  if (GetParam().result == ok) {
    EXPECT_EQ(n, GetParam().count);
  }
  EXPECT_EQ(shell.RCheckSum, static_cast<byte>(0x10 + GetParam().raw));
}

INSTANTIATE_TEST_SUITE_P(Frames, FlashProCounter,
                         testing::Values(CounterCase{0x54, errLength, 0},
                                         CounterCase{0x00, errLength, 0}, CounterCase{0x55, ok, 0},
                                         CounterCase{0x56, ok, 1}, CounterCase{0xFF, ok, 170}),
                         [](const testing::TestParamInfo<CounterCase>& info) {
                           char name[16];
                           std::snprintf(name, sizeof name, "Raw0x%02X", info.param.raw);
                           return std::string(name);
                         });

TEST_F(FlashPro, SendsCountersAddressesAndWordsLowByteFirst) {
  powerUp();
  EXPECT_EQ(shell.SendCounter(1), ok);
  EXPECT_EQ(shell.SendCounter(0xB0), ok);     // wraps: (0xB0 + 0x55) mod 256
  EXPECT_EQ(shell.SendAddr(0x00ABCDEF), ok);  // the bytes above addr_length are dropped
  EXPECT_EQ(shell.SendWord(0x1234), ok);
  EXPECT_EQ(shell.SendIdent("FL"), ok);
  EXPECT_EQ(hex(peer().fromPc()), "56 05 EF CD 34 12 46 4C ");
  EXPECT_EQ(shell.SCheckSum,
            static_cast<byte>(0x56 + 0x05 + 0xEF + 0xCD + 0x34 + 0x12 + 0x46 + 0x4C));
}

TEST_F(FlashPro, ReceivesWordsAddressesAndIdentsLowByteFirst) {
  powerUp();
  peer().send({0x34, 0x12, 0xFF, 0xFF, 0xCD, 0xAB, 0x50});
  dword w = 0;
  EXPECT_EQ(shell.ReceiveWord(w), ok);
  EXPECT_EQ(w, 0x1234u);
  EXPECT_EQ(shell.ReceiveWord(w), ok);
  EXPECT_EQ(w, 0xFFFFu) << "unsigned, 16 bits";
  dword a = 0xFFFFFFFF;
  EXPECT_EQ(shell.ReceiveAddr(a), ok);
  EXPECT_EQ(a, 0xABCDu);
  std::memset(shell.save_ident, 0xEE, sizeof shell.save_ident);
  EXPECT_EQ(shell.ReceiveIdent(shell.save_ident), ok);
  EXPECT_EQ(shell.save_ident[0], 0x50);
  EXPECT_EQ(shell.save_ident[1], 0) << "terminated after strlen(slave_ident) bytes";
  EXPECT_EQ(shell.RCheckSum, static_cast<byte>(0x34 + 0x12 + 0xFF + 0xFF + 0xCD + 0xAB + 0x50));

  // A receive that fails passes its code through.
  EXPECT_EQ(shell.ReceiveWord(w), errReceiveTimeout);
  EXPECT_EQ(w, 0xFFFFu);
}

// Like every operation, a primitive that succeeds leaves ok behind, even with nothing to do.
TEST_F(FlashPro, PrimitivesWithNothingToDoStoreOk) {
  shell.addr_length = 0;
  shell.slave_ident[0] = 0;
  dword a = 7;
  const std::function<std::int16_t()> empty[] = {
      [&] { return shell.SendAddr(0x1234); }, [&] { return shell.ReceiveAddr(a); },
      [&] { return shell.SendIdent(""); }, [&] { return shell.ReceiveIdent(shell.save_ident); }};
  for (const auto& primitive : empty) {
    shell.SetErrorCode(errBreak);
    EXPECT_EQ(primitive(), ok);
    EXPECT_EQ(shell.GetErrorCode(), ok);
  }
  EXPECT_EQ(a, 0u);
  EXPECT_EQ(shell.save_ident[0], 0);
  EXPECT_TRUE(peer().fromPc().empty());
}

}  // namespace
