// What each program sets up for itself instead of taking it as the loader, an earlier program
// or the board left it: TI, the interrupt enables, timer 0's prescaler, and on the Январь-5 the
// copy of its port at 0xF9.
#include <gtest/gtest.h>

#include "mcs51/sfr.h"
#include "shell_fixture.h"

namespace firmware_test {
namespace {

namespace sfr = sim::sfr;
constexpr std::uint8_t kIen1 = 0xB8;  // C509: external 2-6, timer 2, A/D, watchdog start
constexpr std::uint8_t kTi = 0x02;    // SCON
constexpr std::uint8_t kPrscT0p = 0x03;

const Bytes kReadRequest{0x46, 0x59, 0x98, 0x10, 0x00, 0x10, 0xA9};  // 16 bytes from 0x0010

Bytes readAnswer(sim::Ecu& ecu) {
  Bytes payload{0x98};
  const auto& contents = ecu.eeprom(0).contents();
  payload.insert(payload.end(), contents.begin() + 0x10, contents.begin() + 0x20);
  return answer(payload);
}

class SetUp : public testing::TestWithParam<BoardKind> {};

// TI set while the program waits for its first request, as the loader's last answer leaves it:
// the first answer still comes out whole. (The program once took the flag for the end of its
// own first byte and wrote the next one over it.)
TEST_P(SetUp, FirstAnswerIsWholeWithTiLeftSet) {
  Shell shell(GetParam());
  shell.ecu.core().setSfr(sfr::SCON, shell.ecu.core().sfr(sfr::SCON) | kTi);
  EXPECT_EQ(hex(shell.exchange(kReadRequest)), hex(readAnswer(shell.ecu)));
}

// Interrupt sources that an earlier program left enabled, the serial interrupt among them,
// whose entry at 0xF410 these programs leave empty: the set-up leaves timer 0's alone.
TEST_P(SetUp, SwitchesOffTheInterruptsItDoesNotUse) {
  Shell shell(GetParam(), imageFor(GetParam()), [](sim::Ecu& ecu) {
    ecu.core().setSfr(sfr::IE, 0x3D);  // ET2, ES0, ET1, EX1, EX0
    ecu.core().setSfr(kIen1, 0x3F);    // EX6..EX2, EADC
  });
  EXPECT_EQ(shell.ecu.core().sfr(sfr::IE), 0x82);  // EA, ET0
  EXPECT_EQ(shell.ecu.core().sfr(kIen1), 0x00);
  EXPECT_EQ(hex(shell.exchange(kReadRequest)), hex(readAnswer(shell.ecu)));
}

INSTANTIATE_TEST_SUITE_P(Boards, SetUp, testing::Values(BoardKind::j5, BoardKind::m7),
                         [](const auto& info) { return nameOf(info.param); });

struct Prescaler {
  BoardKind board;
  std::uint8_t t0p;  // timer 0's prescaler bits as found at the start: ratio 1 << t0p
};

class SetUpPrescaler : public testing::TestWithParam<Prescaler> {};

// Whatever ratio timer 0's prescaler had at the start, the program sets its own (2), so that
// the gap limit inside a request is about 35 ms: a pause of 30 ms is taken, one of 40 ms is
// not. The baud-rate generator's prescaler bit, and so the rate, stays as it was.
TEST_P(SetUpPrescaler, GivesTheGapLimitOf35Ms) {
  const Prescaler& p = GetParam();
  for (const auto& [pause, answered] : {std::pair{30 * kMs, true}, std::pair{40 * kMs, false}}) {
    SCOPED_TRACE(pause / kMs);
    std::uint8_t found = 0;
    Shell shell(p.board, imageFor(p.board), [&](sim::Ecu& ecu) {
      found = static_cast<std::uint8_t>((ecu.core().sfr(sfr::PRSC) & ~kPrscT0p) | p.t0p);
      ecu.core().setSfr(sfr::PRSC, found);
    });
    EXPECT_EQ(shell.ecu.core().sfr(sfr::PRSC), (found & ~kPrscT0p) | 0x01);
    shell.ecu.hostSend(Bytes(kReadRequest.begin(), kReadRequest.begin() + 3));
    shell.ecu.advanceTo(shell.ecu.hostIdleAt() + pause);
    const Bytes rest(kReadRequest.begin() + 3, kReadRequest.end());
    EXPECT_EQ(hex(shell.sendAndWait(rest, 30 * kMs)), answered ? hex(readAnswer(shell.ecu)) : "");
  }
}

INSTANTIATE_TEST_SUITE_P(Ratios, SetUpPrescaler,
                         testing::Values(Prescaler{BoardKind::j5, 0}, Prescaler{BoardKind::j5, 1},
                                         Prescaler{BoardKind::m7, 0}, Prescaler{BoardKind::m7, 3}),
                         [](const auto& info) {
                           return std::string(nameOf(info.param.board)) + "Ratio" +
                                  std::to_string(1 << info.param.t0p);
                         });

// A pin of the Январь-5's port at 0xF9 that something outside holds low when the program
// starts: the program's copy of the port starts from the reset value, 0xFF, so its writes for
// the second bus leave that bit's latch at 1. (Seeded from the pins, the copy once drove the
// bit low for good.)
TEST(SetUpJ5, StartsItsCopyOfThePortAt0xF9FromItsResetValue) {
  Shell shell(BoardKind::j5, imageFor(BoardKind::j5), [](sim::Ecu& ecu) {
    sim::EcuBoard& board = ecu.board();
    ecu.core().onSfrRead(0xF9, [&board] {
      std::uint8_t pins = board.extraPortLatch() & 0xFE;  // bit 0 held low from outside
      if (!board.bus(1).sda()) pins &= ~0x40;
      if (!board.bus(1).scl()) pins &= ~0x80;
      return pins;
    });
  });
  Bytes payload{0x98};
  const auto& contents = shell.ecu.eeprom(1).contents();
  payload.insert(payload.end(), contents.begin() + 0x10, contents.begin() + 0x14);
  EXPECT_EQ(hex(shell.exchange(request({0x98, 0x10, 0x80, 4}))), hex(answer(payload)));
  EXPECT_EQ(shell.ecu.board().extraPortLatch(), 0xFF);
}

}  // namespace
}  // namespace firmware_test
