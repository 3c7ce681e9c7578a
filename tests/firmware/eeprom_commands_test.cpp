// cmEEPROMWrite and cmEEPROMRead against the EEPROM models of both boards: the buses, the
// device select, page writes and byte writes, the failure answer, and the wrong program on a
// board.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "shell_fixture.h"

namespace firmware_test {
namespace {

Bytes writeRequest(std::uint16_t address, const Bytes& data) {
  Bytes payload{0x97, static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(address >> 8),
                static_cast<std::uint8_t>(data.size())};
  for (std::uint8_t b : data) payload.push_back(b);
  return request(payload);
}

Bytes readRequest(std::uint16_t address, std::uint8_t count) {
  return request(
      {0x98, static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(address >> 8), count});
}

Bytes readAnswer(const Bytes& data) {
  Bytes payload{0x98};
  for (std::uint8_t b : data) payload.push_back(b);
  return answer(payload);
}

Bytes slice(const Bytes& bytes, unsigned from, unsigned count) {
  return Bytes(bytes.begin() + from, bytes.begin() + from + count);
}

struct Place {
  BoardKind board;
  std::uint16_t address;  // as the host sends it
  int bus;                // where it lands
  unsigned offset;        // in that EEPROM
};

class EepromPlaces : public testing::TestWithParam<Place> {};

// Reads the EEPROM's own contents, writes 16 bytes that land in the model, reads them back; a
// Январь-5's other bus keeps its contents.
TEST_P(EepromPlaces, WriteLandsAndReadsBack) {
  const Place p = GetParam();
  Shell shell(p.board);
  const int buses = shell.ecu.board().busCount();
  std::vector<Bytes> before;
  before.reserve(static_cast<std::size_t>(buses));
  for (int bus = 0; bus < buses; ++bus) before.push_back(shell.ecu.eeprom(bus).save());

  EXPECT_EQ(hex(shell.exchange(readRequest(p.address, 16))),
            hex(readAnswer(slice(before[p.bus], p.offset, 16))));

  Bytes data;
  for (unsigned i = 0; i < 16; ++i) data.push_back(static_cast<std::uint8_t>(0xA0 ^ (i * 13)));
  EXPECT_EQ(hex(shell.exchange(writeRequest(p.address, data))), "50 57 97 01 C1");
  for (int bus = 0; bus < buses; ++bus) {
    Bytes expected = before[bus];
    if (bus == p.bus) std::copy(data.begin(), data.end(), expected.begin() + p.offset);
    EXPECT_EQ(shell.ecu.eeprom(bus).save(), expected) << "bus " << bus;
  }
  EXPECT_EQ(hex(shell.exchange(readRequest(p.address, 16))), hex(readAnswer(data)));
}

INSTANTIATE_TEST_SUITE_P(
    Boards, EepromPlaces,
    testing::Values(Place{BoardKind::j5, 0x0040, 0, 0x040}, Place{BoardKind::j5, 0x01F0, 0, 0x1F0},
                    Place{BoardKind::j5, 0x8040, 1, 0x040}, Place{BoardKind::j5, 0x81F0, 1, 0x1F0},
                    Place{BoardKind::m7, 0x0040, 0, 0x040}, Place{BoardKind::m7, 0x01F0, 0, 0x1F0}),
    [](const testing::TestParamInfo<Place>& info) {
      char name[16];
      std::snprintf(name, sizeof name, "%sAt0x%04X", nameOf(info.param.board), info.param.address);
      return std::string(name);
    });

struct Refusal {
  const char* name;
  BoardKind board;
  int bus;                // whose EEPROM does not answer
  std::uint16_t address;  // as the host sends it
  Bytes data;
  Bytes answer;  // payload of the failure answer
};

// An EEPROM that does not acknowledge its device select (0xA0 + twice address bit 8): the
// failure answer names the select and the address, bit 15 (the Январь-5's bus) cleared, and
// the byte that was to be written; nothing is written.
const Refusal kRefusals[] = {
    {"J5NoDevice", BoardKind::j5, 0, 0x0000, {0x11, 0x22}, {0x97, 0x00, 0xA0, 0x00, 0x00, 0x11}},
    {"J5SecondBusNoDevice",
     BoardKind::j5,
     1,
     0x8100,
     {0x11, 0x22},
     {0x97, 0x00, 0xA2, 0x00, 0x01, 0x11}},
    {"M7NoDevice", BoardKind::m7, 0, 0x01FF, {0x11}, {0x97, 0x00, 0xA2, 0xFF, 0x01, 0x11}},
};

class EepromRefusals : public testing::TestWithParam<Refusal> {};

TEST_P(EepromRefusals, AnswerTheFailureAndWriteNothing) {
  const Refusal& r = GetParam();
  Shell shell(r.board);
  restrap(shell.ecu.eeprom(r.bus), 1);
  const Bytes expected = shell.ecu.eeprom(r.bus).save();
  EXPECT_EQ(hex(shell.exchange(writeRequest(r.address, r.data))), hex(answer(r.answer)));
  EXPECT_EQ(shell.ecu.eeprom(r.bus).save(), expected);
}

INSTANTIATE_TEST_SUITE_P(Boards, EepromRefusals, testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

class Eeprom : public testing::TestWithParam<BoardKind> {};

// A cell that does not take its byte: the read-back after the write cycle differs, the answer
// carries the byte found, and the next byte is not written.
TEST_P(Eeprom, ReportsAByteThatReadsBackWrong) {
  Shell shell(GetParam());
  sim::Eeprom24& eeprom = shell.ecu.eeprom(0);
  Bytes expected = eeprom.save();
  shell.ecu.hostSend(writeRequest(0x0040, {0x5A, 0x6B}));
  const Nanos end = shell.ecu.now() + 100 * kMs;
  while (!eeprom.busy(shell.ecu.now()) && shell.ecu.now() < end) {
    shell.ecu.runFor(10 * sim::Ecu::kMicrosecond);
  }
  ASSERT_TRUE(eeprom.busy(shell.ecu.now()));
  expected[0x40] = 0x4A;  // one bit stuck
  eeprom.load(expected);
  EXPECT_EQ(hex(shell.exchange({})), hex(answer({0x97, 0x00, 0xA0, 0x40, 0x00, 0x4A})));
  EXPECT_EQ(eeprom.save(), expected);
}

// A part whose write cycle never ends (it never acknowledges its select again): the polling
// gives up and the write fails with the byte that was to be written.
TEST_P(Eeprom, GivesUpWhenTheWriteCycleNeverEnds) {
  Shell shell(GetParam());
  shell.ecu.eeprom(0).setWriteCycleNs(60'000 * kMs);
  EXPECT_EQ(hex(shell.exchange(writeRequest(0x0040, {0x5A, 0x6B}), 1000 * kMs)),
            hex(answer({0x97, 0x00, 0xA0, 0x40, 0x00, 0x5A})));
}

// A page write whose write cycle never ends: the answer names the page's first address and
// the first byte to be written.
TEST_P(Eeprom, GivesUpOnAPageWhoseWriteCycleNeverEnds) {
  Shell shell(GetParam());
  shell.ecu.eeprom(0).setWriteCycleNs(60'000 * kMs);
  Bytes page;
  for (unsigned i = 0; i < 16; ++i) page.push_back(static_cast<std::uint8_t>(0x30 + i));
  EXPECT_EQ(hex(shell.exchange(writeRequest(0x0050, page), 1000 * kMs)),
            hex(answer({0x97, 0x00, 0xA0, 0x50, 0x00, 0x30})));
}

// Cells of a page that do not take their bytes: the page's read-back reports the first of them,
// with the byte found there, not a later one.
TEST_P(Eeprom, ReportsTheFirstByteOfAPageThatReadsBackWrong) {
  Shell shell(GetParam());
  sim::Eeprom24& eeprom = shell.ecu.eeprom(0);
  Bytes page;
  for (unsigned i = 0; i < 16; ++i) page.push_back(static_cast<std::uint8_t>(0xC0 ^ i));
  shell.ecu.hostSend(writeRequest(0x0060, page));
  const Nanos end = shell.ecu.now() + 100 * kMs;
  while (!eeprom.busy(shell.ecu.now()) && shell.ecu.now() < end) {
    shell.ecu.runFor(10 * sim::Ecu::kMicrosecond);
  }
  ASSERT_TRUE(eeprom.busy(shell.ecu.now()));
  Bytes stuck = eeprom.save();
  stuck[0x65] ^= 0x10;
  stuck[0x6C] ^= 0x01;
  eeprom.load(stuck);
  EXPECT_EQ(hex(shell.exchange({})), hex(answer({0x97, 0x00, 0xA0, 0x65, 0x00, 0xD5})));
}

// Where no device answers, a read gets no answer at all: it once took the idle data line for
// data and answered 0xFF, which the host could not tell from an EEPROM that holds 0xFF.
TEST_P(Eeprom, SendsNoReadAnswerWhereNoDeviceAnswers) {
  Shell shell(GetParam());
  restrap(shell.ecu.eeprom(0), 1);
  EXPECT_EQ(hex(shell.exchange(readRequest(0x0010, 2))), "");
  restrap(shell.ecu.eeprom(0), 0);
  EXPECT_EQ(hex(shell.exchange(readRequest(0x0010, 1))),
            hex(readAnswer({shell.ecu.eeprom(0).contents()[0x10]})));
}

INSTANTIATE_TEST_SUITE_P(Boards, Eeprom, testing::Values(BoardKind::j5, BoardKind::m7),
                         [](const auto& info) { return nameOf(info.param); });

struct WriteCycles {
  const char* name;
  BoardKind board;
  std::uint16_t address;  // as the host sends it
  unsigned count;
  unsigned cycles;  // write cycles the request takes
};

// A request of 16 bytes on a page's start is one page write; any other goes byte by byte, a
// write cycle each.
const WriteCycles kWriteCycles[] = {
    {"J5Page", BoardKind::j5, 0x0040, 16, 1},
    {"J5SecondBusLastPage", BoardKind::j5, 0x81F0, 16, 1},
    {"M7LastPage", BoardKind::m7, 0x01F0, 16, 1},
    {"M7OffThePageStart", BoardKind::m7, 0x0041, 16, 16},
    {"M7ShortOfAPage", BoardKind::m7, 0x0040, 15, 15},
    {"J5MoreThanAPage", BoardKind::j5, 0x0040, 17, 17},
    {"M7HalfAPage", BoardKind::m7, 0x0048, 8, 8},
};

class EepromWriteCycles : public testing::TestWithParam<WriteCycles> {};

TEST_P(EepromWriteCycles, OnePerPageOrPerByte) {
  const WriteCycles& w = GetParam();
  constexpr Nanos kCycle = 50 * kMs;  // far longer than the rest of the exchange
  sim::BoardOptions options;
  options.writeCycleNs = kCycle;
  Shell shell(w.board, options);
  const int bus = w.address & 0x8000 ? 1 : 0;
  Bytes data;
  for (unsigned i = 0; i < w.count; ++i) data.push_back(static_cast<std::uint8_t>(0x5A + 7 * i));
  Bytes expected = shell.ecu.eeprom(bus).save();
  std::copy(data.begin(), data.end(), expected.begin() + (w.address & 0x1FF));
  const Nanos start = shell.ecu.now();
  EXPECT_EQ(hex(shell.exchange(writeRequest(w.address, data), 2000 * kMs)), "50 57 97 01 C1");
  EXPECT_EQ((shell.ecu.now() - start) / kCycle, w.cycles);
  EXPECT_EQ(shell.ecu.eeprom(bus).save(), expected);
}

INSTANTIATE_TEST_SUITE_P(Requests, EepromWriteCycles, testing::ValuesIn(kWriteCycles),
                         [](const auto& info) { return std::string(info.param.name); });

struct EightBytePage {
  const char* name;
  BoardKind board;
  std::uint16_t address;  // as the host sends it, on a page's start
  Bytes head;             // the page's first bytes; the rest counts on from them
  Bytes answer;           // payload of the failure answer
};

// A part of 8-byte pages (24C04A): bytes 8-15 of a page write wrap onto 0-7. The read-back
// finds the first byte of the page that differs, which is byte 0 unless bytes 0 and 8 agree.
const EightBytePage kEightBytePages[] = {
    {"M7", BoardKind::m7, 0x0040, {0x10}, {0x97, 0x00, 0xA0, 0x40, 0x00, 0x18}},
    {"J5SecondBusLikeByteZero",
     BoardKind::j5,
     0x8140,
     {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x10},
     {0x97, 0x00, 0xA2, 0x41, 0x01, 0x19}},
};

class EepromEightBytePage : public testing::TestWithParam<EightBytePage> {};

TEST_P(EepromEightBytePage, ReportsTheFirstByteThatWrapped) {
  const EightBytePage& p = GetParam();
  sim::BoardOptions options;
  options.eeprom = sim::Eeprom24::mc24c04a;
  Shell shell(p.board, options);
  const int bus = p.address & 0x8000 ? 1 : 0;
  const unsigned at = p.address & 0x1FF;
  Bytes data = p.head;
  while (data.size() < 16) data.push_back(static_cast<std::uint8_t>(0x10 + data.size()));
  Bytes expected = shell.ecu.eeprom(bus).save();
  std::copy(data.begin() + 8, data.end(), expected.begin() + at);
  EXPECT_EQ(hex(shell.exchange(writeRequest(p.address, data))), hex(answer(p.answer)));
  EXPECT_EQ(shell.ecu.eeprom(bus).save(), expected);
}

INSTANTIATE_TEST_SUITE_P(Parts, EepromEightBytePage, testing::ValuesIn(kEightBytePages),
                         [](const auto& info) { return std::string(info.param.name); });

// The other ECU's program drives the wrong pins: the EEPROM neither takes a write nor shows its
// contents; a write is answered with its failure, a read (once 0xFF from the idle line) not at
// all.
TEST(EepromWrongProgram, LeavesTheEepromUnreachable) {
  for (const BoardKind board : {BoardKind::j5, BoardKind::m7}) {
    const BoardKind other = board == BoardKind::j5 ? BoardKind::m7 : BoardKind::j5;
    SCOPED_TRACE(nameOf(board));
    Shell shell(board, imageFor(other));
    const Bytes contents = shell.ecu.eeprom(0).save();
    EXPECT_EQ(hex(shell.exchange(writeRequest(0x0010, {0x11, 0x22}))),
              hex(answer({0x97, 0x00, 0xA0, 0x10, 0x00, 0x11})));
    EXPECT_EQ(hex(shell.exchange(readRequest(0x0010, 4))), "");
    EXPECT_EQ(shell.ecu.eeprom(0).save(), contents);
  }
}

}  // namespace
}  // namespace firmware_test
