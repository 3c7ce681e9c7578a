// The shell client against the real bootstrap programs, running on the virtual ECU behind
// COM2: EEPROM transfers of every size on both boards, the memory types the programs do not
// serve, the flash commands each program's command table allows, and the unanswered reset.
#include <gtest/gtest.h>

#include <numeric>

#include "shell_pc.h"

using sim::BoardKind;

namespace sim {
void PrintTo(BoardKind board, std::ostream* os) { *os << (board == BoardKind::j5 ? "J5" : "M7"); }
}  // namespace sim

namespace {

// A virtual PC whose COM2 is wired to the ECU, with the bootstrap program for its board
// already started (as the C509 loader would have left it), and the shell set up as the
// console sets it.
class FlashProEcu : public testing::TestWithParam<BoardKind> {
 protected:
  FlashProEcu() : ecu(attachEcu(machine, GetParam())) { resetLinkState(); }
  ~FlashProEcu() override { resetLinkState(); }

  void SetUp() override { setUpShellPhase(shell); }

  // Nothing arrives from the ECU until a receive times out.
  void expectSilence() {
    byte b = 0;
    EXPECT_EQ(shell.ReceiveByte(b), errReceiveTimeout) << "got " << int(b);
  }

  platform::Machine machine{{platform::ClockKind::virtualTime, platform::UartType::u16550a}};
  sim::Ecu& ecu;
  platform::MachineScope scope{machine};
  TimerTickInstalled timer;
  TFlashPro shell;
};

std::string boardName(const testing::TestParamInfo<BoardKind>& info) {
  return info.param == BoardKind::j5 ? "J5" : "M7";
}

// ---- the EEPROM ------------------------------------------------------------------------------

TEST_P(FlashProEcu, WritesAndReadsTheEepromInBlocksOfEverySize) {
  std::vector<std::uint8_t> expected = sim::Ecu::eepromPattern(0);
  ASSERT_EQ(expected.size(), 512u);
  // The blocks lie one after another from 0x80, so that some of them cross from the first 256
  // bytes into the second (another device-select byte).
  dword address = 0x80;
  for (byte n = 0; n <= 16; ++n) {
    SCOPED_TRACE(testing::Message() << int(n) << " bytes at 0x" << std::hex << address);
    byte data[16], back[16];
    for (byte i = 0; i < n; ++i) data[i] = static_cast<byte>(0xC3 ^ (n * 16 + i));
    std::fill(std::begin(back), std::end(back), 0xEE);
    ASSERT_EQ(shell.WriteData(address, data, n), ok);
    ASSERT_EQ(shell.ReadData(address, back, n), ok);
    EXPECT_EQ(hex(Bytes(back, back + n)), hex(Bytes(data, data + n)));
    EXPECT_EQ(hex(Bytes(back + n, back + 16)), hex(Bytes(16 - n, 0xEE)));
    std::copy(data, data + n, expected.begin() + address);
    address += n;
  }
  EXPECT_EQ(hex(ecu.eeprom(0).contents()), hex(expected)) << "nothing else is touched";
  byte first[16];
  ASSERT_EQ(shell.ReadData(0, first, 16), ok);
  EXPECT_EQ(hex(Bytes(first, first + 16)), hex(Bytes(expected.begin(), expected.begin() + 16)));
}

TEST_P(FlashProEcu, MemoryTypesZeroAndOneGoUnanswered) {
  byte data[4] = {1, 2, 3, 4};
  shell.SetMemoryType(0);
  EXPECT_EQ(shell.ReadDataOnce(0x0030, data, 4), errReceiveTimeout);
  EXPECT_EQ(shell.WriteDataOnce(0x0030, data, 4), errInvalidWrite);
  shell.SetMemoryType(1);
  EXPECT_EQ(shell.ReadDataOnce(0xF400, data, 4), errReceiveTimeout);
  shell.SetMaxAttempt(2);
  EXPECT_EQ(shell.WriteData(0x0030, data, 4), errReceiveTimeout);
  EXPECT_EQ(hex(Bytes(data, data + 4)), "01 02 03 04 ");

  // The program has dropped each request and serves the next one.
  shell.SetMemoryType(3);
  EXPECT_EQ(shell.ReadData(0, data, 4), ok);
  const std::vector<std::uint8_t> pattern = sim::Ecu::eepromPattern(0);
  EXPECT_EQ(hex(Bytes(data, data + 4)), hex(Bytes(pattern.begin(), pattern.begin() + 4)));
}

// The adapter loses its power about 1 s after a command; the next one powers it again, waits
// for it and sets the port up before its first byte.
TEST_P(FlashProEcu, CommandAfterTheSwitchOffPowersTheAdapterAgain) {
  byte data[4];
  ASSERT_EQ(shell.ReadData(0, data, 4), ok);
  const std::uint32_t until = machine.biosTicks() + 20;
  while (machine.biosTicks() < until) dos::delay(1);
  ASSERT_EQ(rs232::stMCR & 0x01, 0) << "switched off";
  shell.SetMaxAttempt(1);
  EXPECT_EQ(shell.ReadData(4, data, 4), ok);
  const std::vector<std::uint8_t> pattern = sim::Ecu::eepromPattern(0);
  EXPECT_EQ(hex(Bytes(data, data + 4)), hex(Bytes(pattern.begin() + 4, pattern.begin() + 8)));
}

TEST_P(FlashProEcu, ResetGetsNoAnswer) {
  byte data[2];
  ASSERT_EQ(shell.ReadData(0, data, 2), ok);
  EXPECT_EQ(shell.Reset(), ok);
  expectSilence();
}

// ---- the flash -------------------------------------------------------------------------------

// Erase and test take about 1.5 s on the ECU's flash: the caller's time-out must cover them.
constexpr int flashTimeout = 100;

dword reachableSum(const std::vector<std::uint8_t>& flash) {
  // The XRAM hides the top 3 KB of every 64 KB bank.
  dword sum = 0;
  for (std::size_t bank = 0; bank < flash.size(); bank += 0x10000)
    sum = std::accumulate(flash.begin() + bank, flash.begin() + bank + 0xF400, sum);
  return sum;
}

TEST_P(FlashProEcu, FlashCommandsAsTheProgramServesThem) {
  const bool j5 = GetParam() == BoardKind::j5;
  shell.SetTimeoutValue(flashTimeout);
  EXPECT_EQ(shell.PresetFlash(256, 16), ok);
  shell.SetMemoryType(2);
  shell.SetBankNumber(1);
  EXPECT_EQ(shell.EraseFlash(), ok);
  EXPECT_EQ(shell.GetErrAttempt(), 0u) << "erased at the first attempt";

  byte data[16], back[16];
  for (byte i = 0; i < 16; ++i) data[i] = static_cast<byte>(0x10 + i);
  EXPECT_EQ(shell.WriteData(0x1000, data, 16), ok);
  EXPECT_EQ(shell.GetErrAttempt(), 1u) << "attempts of the byte that needed most";
  EXPECT_EQ(shell.ReadData(0x1000, back, 16), ok);
  EXPECT_EQ(hex(Bytes(back, back + 16)), hex(Bytes(data, data + 16)));
  const std::vector<std::uint8_t>& flash = ecu.flash().contents();
  EXPECT_EQ(hex(Bytes(flash.begin() + 0x11000, flash.begin() + 0x11010)),
            hex(Bytes(data, data + 16)));

  if (j5) {
    // The test finds the first byte that is not erased.
    EXPECT_EQ(shell.TestFlash(), errWriteData);
    EXPECT_EQ(shell.GetFaultBank(), 1);
    EXPECT_EQ(shell.GetErrAddr(), 0x1000u);
    EXPECT_EQ(shell.GetWriteByte(), 0xFF);
    EXPECT_EQ(shell.GetErrByte(), 0x10);
  } else {
    EXPECT_EQ(shell.TestFlash(), errReceiveTimeout);
  }

  EXPECT_EQ(shell.EraseFlash(), ok);
  EXPECT_TRUE(std::all_of(flash.begin(), flash.end(), [](std::uint8_t b) { return b == 0xFF; }));
  if (j5) {
    EXPECT_EQ(shell.TestFlash(), ok);
  }

  // The checksum byte makes the sum of every reachable byte 0.
  EXPECT_EQ(shell.WriteData(0x1000, data, 16), ok);
  if (j5) {
    EXPECT_EQ(shell.CheckSummFlash(0x7FFF), ok);
    EXPECT_EQ(flash[0x7FFF], 0x77);
    EXPECT_EQ(reachableSum(flash) % 256, 0u);
  } else {
    EXPECT_EQ(shell.CheckSummFlash(0x7FFF), errReceiveTimeout);
    EXPECT_EQ(flash[0x7FFF], 0xFF);
  }
  EXPECT_EQ(shell.ResetFlash(), ok);
  expectSilence();

  // The program goes on serving requests after all of them.
  EXPECT_EQ(shell.ReadData(0x1000, back, 4), ok);
  EXPECT_EQ(hex(Bytes(back, back + 4)), "10 11 12 13 ");
}

INSTANTIATE_TEST_SUITE_P(Boards, FlashProEcu, testing::Values(BoardKind::j5, BoardKind::m7),
                         boardName);

// Only the Январь-5 board has a second EEPROM bus: address bit 15 selects it.
class FlashProEcuJ5 : public FlashProEcu {};

TEST_P(FlashProEcuJ5, AddressBit15SelectsTheSecondBus) {
  const auto first = ecu.eeprom(0).contents();
  std::vector<std::uint8_t> second = sim::Ecu::eepromPattern(1);
  byte data[16], back[16];
  for (byte i = 0; i < 16; ++i) data[i] = static_cast<byte>(0x5A + i);
  ASSERT_EQ(shell.WriteData(0x80F8, data, 16), ok);  // across the two halves of the part
  ASSERT_EQ(shell.ReadData(0x80F8, back, 16), ok);
  EXPECT_EQ(hex(Bytes(back, back + 16)), hex(Bytes(data, data + 16)));
  std::copy(data, data + 16, second.begin() + 0xF8);
  EXPECT_EQ(hex(ecu.eeprom(1).contents()), hex(second));
  EXPECT_EQ(hex(ecu.eeprom(0).contents()), hex(first));
}

INSTANTIATE_TEST_SUITE_P(Boards, FlashProEcuJ5, testing::Values(BoardKind::j5), boardName);

}  // namespace
