// The protocol base class: its operations' base behaviour, the calling convention, the
// class-wide settings that every protocol object shares and the one setting each keeps.
#include "protocol.h"

#include <gtest/gtest.h>

#include <type_traits>

#include "link_pc.h"

namespace {

// The settings are static members, so what one test sets would still be there in the next. The
// reset runs on both sides of each test; the constructor's body runs after `object` is built, so
// it also overrides whatever building it did to the shared state.
struct ObjectModel : testing::Test {
  ObjectModel() { resetLinkState(); }
  ~ObjectModel() override { resetLinkState(); }
  TProtocol object;
};

TEST_F(ObjectModel, BaseTargetOperationsAreRefused) {
  byte data[4] = {};
  // Lambdas without captures convert to plain function pointers, which lets calls with different
  // parameters share one table; Run has no use for the buffer.
  const struct {
    const char* name;
    std::int16_t (*call)(TProtocol&, byte*);
  } operations[] = {
      {"WriteData", [](TProtocol& p, byte* d) { return p.WriteData(0x100, d, 4); }},
      {"ReadData", [](TProtocol& p, byte* d) { return p.ReadData(0x100, d, 4); }},
      {"Run", [](TProtocol& p, byte*) { return p.Run(0xF420); }},
  };
  for (const auto& op : operations) {
    // Cleared on each pass, or the code left by the operation before would satisfy the second
    // check.
    object.SetErrorCode(ok);
    EXPECT_EQ(op.call(object, data), errProtocolCommand) << op.name;
    EXPECT_EQ(object.GetErrorCode(), errProtocolCommand) << op.name;
  }
}

TEST_F(ObjectModel, BaseResetSucceedsWithoutTouchingTheErrorCode) {
  byte data[1] = {};
  // Leaves errProtocolCommand stored, so that a Reset that wrote ok over it would show.
  object.ReadData(0, data, 1);
  EXPECT_EQ(object.Reset(), ok);
  EXPECT_EQ(object.GetErrorCode(), errProtocolCommand);
}

TEST_F(ObjectModel, SettersKeepTheWidthsOfTheirMembers) {
  // 261 is 256 + 5, and only the low byte is kept; likewise 0x1FF below becomes 255.
  object.SetMaxAttempt(261);
  EXPECT_EQ(TProtocol::maxAttempt, 5);
  object.SetBankNumber(0x1FF);
  EXPECT_EQ(TProtocol::bank, 255);
  EXPECT_EQ(TProtocol::ifBank, 2);
  // Clears ifBank alone; the bank number set before stays.
  object.SetNoneBanked();
  EXPECT_EQ(TProtocol::ifBank, 0);
  EXPECT_EQ(TProtocol::bank, 255);
  object.SetMemoryType(3);
  EXPECT_EQ(object.GetMemoryType(), 3);
  object.SetErrorCode(-2);
  EXPECT_EQ(object.GetErrorCode(), -2);
}

TEST_F(ObjectModel, GettersReportTheFaultRecord) {
  // The address and the attempt count exceed 16 bits: a getter narrowed to a word would give
  // 0x2345 and 4464.
  TProtocol::faultAddr = 0x12345;
  TProtocol::faultByte = 0xA7;
  TProtocol::faultAttempt = 70000;
  TProtocol::faultBank = 3;
  EXPECT_EQ(object.GetErrAddr(), 0x12345u);
  EXPECT_EQ(object.GetErrByte(), 0xA7);
  EXPECT_EQ(object.GetErrAttempt(), 70000u);
  EXPECT_EQ(object.GetFaultBank(), 3);
}

TEST_F(ObjectModel, OnlyTheTimeOutBelongsToEachObject) {
  TProtocol other;
  EXPECT_EQ(object.GetTimeoutValue(), 2);  // what the constructor sets
  object.SetTimeoutValue(20);
  EXPECT_EQ(object.GetTimeoutValue(), 20);
  EXPECT_EQ(other.GetTimeoutValue(), 2);

  // Set through one object and cleared through the other, to show that both reach the same member.
  other.EnableKLine();
  EXPECT_EQ(TProtocol::KLine, 1);
  object.DisableKLine();
  EXPECT_EQ(TProtocol::KLine, 0);
  other.EnableInt();
  EXPECT_EQ(TProtocol::IntUsed, 1);
  object.DisableInt();
  EXPECT_EQ(TProtocol::IntUsed, 0);
  other.SetMaxAttempt(5);
  EXPECT_EQ(TProtocol::maxAttempt, 5);
}

TEST_F(ObjectModel, InitBeforeAnyPortSetUpFails) {
  // The fixture's reset left com and COMBase at 0, so there is no earlier set-up to repeat.
  EXPECT_EQ(object.Init(), errInvalidCOM);
  EXPECT_EQ(object.GetErrorCode(), errInvalidCOM);
}

TEST(ErrorCodes, AreSigned16BitWithTheirGroupValues) {
  // Both types are checked at compile time; the SendByte inside decltype is never run.
  static_assert(std::is_same_v<decltype(errFileFormat), const std::int16_t>);
  static_assert(std::is_same_v<decltype(std::declval<TProtocol&>().SendByte(0)), std::int16_t>);
  EXPECT_EQ(errInvalidCOM, 6);
  EXPECT_EQ(errKLine, 33);
  EXPECT_EQ(errProtocolCommand, 39);
  EXPECT_EQ(errEcho, 64);
  EXPECT_EQ(errHeader, 160);
  EXPECT_EQ(errFlashProgram, 192);
  EXPECT_EQ(errFileOpen, 256);
  EXPECT_EQ(errFileFormat, 258);
}

}  // namespace
