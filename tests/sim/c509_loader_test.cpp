// The C509's bootstrap loader, byte by byte: synchronisation on the test byte, header, data and
// EOT blocks with their answers, and the start of a loaded program.
#include <gtest/gtest.h>

#include <vector>

#include "c509/c509.h"

namespace sim {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr Nanos kMs = 1000000;

// A transfer block: its bytes followed by their XOR.
Bytes block(Bytes bytes) {
  std::uint8_t sum = 0;
  for (std::uint8_t b : bytes) sum ^= b;
  bytes.push_back(sum);
  return bytes;
}

Bytes dataBlock(const Bytes& data) {
  Bytes b{0x01};
  b.insert(b.end(), data.begin(), data.end());
  return block(b);
}

Bytes eotBlock(const Bytes& data, std::size_t dataLength) {
  Bytes b{0x02, std::uint8_t(data.size())};
  b.insert(b.end(), data.begin(), data.end());
  b.resize(dataLength + 1, 0xFF);
  return block(b);
}

const Bytes kLoadHeader = {0x00, 0x00, 0xF4, 0x00, 0xFF, 0xFF, 0x12, 0xE6};   // 0xF400, 16
const Bytes kStartHeader = {0x00, 0x01, 0xF4, 0x20, 0xFF, 0xFF, 0xFF, 0x2A};  // 0xF420

struct C509LoaderTest : ::testing::Test {
  struct Sent {
    Nanos start;
    std::uint8_t byte;
    SerialFormat format;
  };

  C509LoaderTest() {
    chip.onTransmit([this](Nanos start, std::uint8_t byte, const SerialFormat& format) {
      sent.push_back({start, byte, format});
    });
    chip.powerOn();
  }

  // The host sends `bytes` back to back; returns what the chip sent meanwhile and in the
  // millisecond after.
  Bytes host(const Bytes& bytes, const SerialFormat& format = format8N2(38400)) {
    sent.clear();
    for (std::uint8_t b : bytes) {
      const WireFrame frame{t, b, format};
      t = frame.end();
      chip.runUntil(t);
      chip.receive(frame, receiveFrame(frame, chip.serialFormat()));
    }
    t += kMs;
    chip.runUntil(t);
    Bytes out;
    for (const Sent& s : sent) out.push_back(s.byte);
    return out;
  }

  void synchronise() { ASSERT_EQ(host({0x00}), Bytes{0x55}); }

  C509 chip;
  std::vector<Sent> sent;
  Nanos t = 10 * kMs;
};

TEST_F(C509LoaderTest, TestByteSetsTheBaudRateGeneratorAndIsAnswered) {
  EXPECT_EQ(host({0x00}), Bytes{0x55});
  // 38400 Bd: T0 = 9 * 16 MHz / 12 / 38400 = 312; 171 * 312 / 4096 = 13.03 -> S0REL 1011.
  EXPECT_EQ(chip.loader().reload(), 1011);
  const Mcs51& core = chip.core();
  EXPECT_EQ(core.sfr(0xAA), 0xF3);         // S0RELL
  EXPECT_EQ(core.sfr(0xBA) & 0x03, 0x03);  // S0RELH
  EXPECT_EQ(core.sfr(0xD8) & 0x80, 0x80);  // ADCON0.BD: the baud-rate generator
  EXPECT_EQ(core.sfr(0x87) & 0x80, 0x80);  // PCON.SMOD
  EXPECT_EQ(core.sfr(0xB4) & 0x40, 0x00);  // PRSC.S0P: no prescaler
  EXPECT_EQ(core.sfr(0x98), 0xD8);         // SCON: mode 3, REN, TB8
  EXPECT_DOUBLE_EQ(core.serialBaud(), 16e6 / (32 * 13));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].format, format8N2(16e6 / (32 * 13)));
  EXPECT_GT(sent[0].start, t - kMs - 1) << "the answer follows the test byte";
  EXPECT_EQ(chip.loader().state(), BootstrapLoader::State::waitingForHeader);
}

TEST_F(C509LoaderTest, LoaderAnswersAtTheRateItFoundWhetherTheHostCanReadItOrNot) {
  struct Case {
    double host;
    std::uint8_t testByte;
    bool readable;
  };
  const Case cases[] = {
      {1200, 0x00, true},    {4800, 0x00, true},  {9600, 0x00, true},
      {19200, 0x00, true},   {38400, 0x00, true}, {57600, 0x00, false},  // 55556 Bd: -3.5 %
      {115200, 0x00, false},                                             // 125000 Bd
      {300, 0x00, false},   // below 490 Bd S0REL wraps around
      {9600, 0xF0, false},  // a low phase of five bits, not nine
  };
  for (const Case& c : cases) {
    chip.powerOn();
    const SerialFormat format = format8N2(c.host);
    ASSERT_EQ(host({c.testByte}, format), Bytes{0x55}) << c.host;
    const WireFrame answer{sent[0].start, sent[0].byte, sent[0].format};
    const ReceivedByte atHost = receiveFrame(answer, format);
    EXPECT_EQ(!atHost.framingError && atHost.byte == 0x55, c.readable)
        << c.host << " Bd, loader at " << chip.loader().format().baud;
    EXPECT_DOUBLE_EQ(chip.core().serialBaud(), chip.loader().format().baud);
  }
}

TEST_F(C509LoaderTest, HeaderBlocksAreAnsweredAndAWrongOneAwaitedAgain) {
  synchronise();
  Bytes badSum = kLoadHeader;
  badSum[7] ^= 0x01;
  const Bytes wrongType = block({0x01, 0x00, 0xF4, 0x00, 0xFF, 0xFF, 0x12});
  const Bytes mode2 = block({0x00, 0x02, 0x00, 0x00, 0x01, 0x00, 0xFF});
  EXPECT_EQ(host(badSum), Bytes{0xFE});
  EXPECT_EQ(host(wrongType), Bytes{0xFF});
  EXPECT_EQ(host(mode2), Bytes{0xFF}) << "flash checksum mode not modelled";
  EXPECT_EQ(chip.loader().state(), BootstrapLoader::State::waitingForHeader);
  EXPECT_EQ(host(kLoadHeader), Bytes{0x55});
  EXPECT_EQ(chip.loader().state(), BootstrapLoader::State::loading);
}

TEST_F(C509LoaderTest, DataAndEotBlocksFillTheXramInOrder) {
  synchronise();
  ASSERT_EQ(host(kLoadHeader), Bytes{0x55});
  Bytes first(16), second(16), last(10);
  for (int i = 0; i < 16; ++i) first[i] = std::uint8_t(0x10 + i);
  for (int i = 0; i < 16; ++i) second[i] = std::uint8_t(0x40 + i);
  for (int i = 0; i < 10; ++i) last[i] = std::uint8_t(0x80 + i);

  EXPECT_EQ(host(dataBlock(first)), Bytes{0x55});
  Bytes corrupted = dataBlock(second);
  corrupted[5] ^= 0x20;
  EXPECT_EQ(host(corrupted), Bytes{0xFE});
  EXPECT_EQ(host(block(Bytes(17, 0x00))), Bytes{0xFF}) << "a header while loading";
  EXPECT_EQ(host(dataBlock(second)), Bytes{0x55});
  const Bytes eot = eotBlock(last, 16);
  ASSERT_EQ(eot.size(), 18u);
  EXPECT_EQ(host(eot), Bytes{0x55});
  EXPECT_EQ(chip.loader().state(), BootstrapLoader::State::waitingForHeader);

  Bytes expected = first;
  expected.insert(expected.end(), second.begin(), second.end());
  expected.insert(expected.end(), last.begin(), last.end());
  expected.resize(48, 0x00);  // nothing beyond the EOT's count
  const std::uint8_t* xram = chip.core().xram();
  EXPECT_EQ(Bytes(xram, xram + 48), expected);
}

TEST_F(C509LoaderTest, StartHeaderRunsTheLoadedProgramWithTheRoutedVectors) {
  // 0xF400: the timer-0 routine counts in IRAM 0x30. 0xF420: serial mode 1 on the rate the
  // loader set, send 0x5A, timer 0 in mode 1 with its interrupt, then wait.
  Bytes image(48, 0x00);
  const Bytes timer0 = {0x05, 0x30, 0x32};  // INC 0x30; RETI
  const Bytes main = {0x75, 0x98, 0x50,     // MOV SCON,#0x50
                      0x75, 0x99, 0x5A,     // MOV SBUF,#0x5A
                      0x75, 0x89, 0x01,     // MOV TMOD,#0x01
                      0x75, 0xA8, 0x82,     // MOV IE,#0x82
                      0xD2, 0x8C,           // SETB TR0
                      0x80, 0xFE};          // SJMP $
  std::copy(timer0.begin(), timer0.end(), image.begin());
  std::copy(main.begin(), main.end(), image.begin() + 32);

  synchronise();
  ASSERT_EQ(host(kLoadHeader), Bytes{0x55});
  for (int b = 0; b < 3; ++b) {
    ASSERT_EQ(host(dataBlock(Bytes(image.begin() + 16 * b, image.begin() + 16 * b + 16))),
              Bytes{0x55});
  }
  ASSERT_EQ(host(eotBlock({}, 16)), Bytes{0x55});
  const Bytes answered = host(kStartHeader);
  ASSERT_EQ(answered.size(), 2u);
  EXPECT_EQ(answered[0], 0x55);
  EXPECT_EQ(answered[1], 0x5A) << "the program runs";
  EXPECT_EQ(sent[1].format, format8N1(16e6 / (32 * 13))) << "and keeps the loader's rate";
  EXPECT_TRUE(chip.programRunning());

  const auto& rom = chip.core().codeRom();
  EXPECT_EQ(Bytes(rom.begin() + 0x0B, rom.begin() + 0x0E), (Bytes{0x02, 0xF4, 0x00}));
  EXPECT_EQ(Bytes(rom.begin() + 0x23, rom.begin() + 0x26), (Bytes{0x02, 0xF4, 0x10}));
  chip.runUntil(t + 120 * kMs);
  EXPECT_GE(chip.core().iram(0x30), 1) << "timer 0 reaches its routine at 0xF400";
  EXPECT_EQ(chip.core().pc(), 0xF42E);
}

}  // namespace
}  // namespace sim
