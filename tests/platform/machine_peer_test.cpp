// The scripted far end of the line: the echo of each PC byte when its frame ends, answers
// after N PC bytes, and bytes sent back to back at frame time.
#include <gtest/gtest.h>

#include <optional>

#include "dos.h"
#include "uart.h"
#include "virtual_pc.h"

namespace {

using platform::Nanos;
using platform::Uart;

constexpr std::uint16_t base = 0x3F8;

struct Arrival {
  std::uint8_t byte;
  Nanos time;
};

// Waits for a byte as a polling driver does, for at most `limit` ns.
std::optional<Arrival> receive(Nanos limit) {
  platform::Machine& m = platform::Machine::current();
  const Nanos end = m.now() + limit;
  while (m.now() < end) {
    if (dos::inportb(base + Uart::LSR) & Uart::LSR_DR) {
      const Nanos t = m.now() - 1000;  // the LSR read that saw it, 1 us ago
      return Arrival{dos::inportb(base), t};
    }
  }
  return std::nullopt;
}

class PeerTest : public testing::Test {
 protected:
  void SetUp() override {
    dos::biosComPort(1);
    dos::outportb(base + Uart::LCR, Uart::LCR_DLAB);
    dos::outport(base, 3);
    dos::outportb(base + Uart::LCR, 0x07);  // 38400 bit/s, 8 data bits, 2 stop bits
    frame = pc.peer.format().frameNanos();
  }
  VirtualPc pc;
  Nanos frame = 0;
};

TEST_F(PeerTest, EchoReachesThePcWhenTheFrameEnds) {
  struct Case {
    ScriptedPeer::Echo echo;
    std::optional<std::uint8_t> echoed;
  };
  const Case cases[] = {{ScriptedPeer::Echo::right, 0x46},
                        {ScriptedPeer::Echo::wrong, 0x47},
                        {ScriptedPeer::Echo::none, std::nullopt}};
  for (const Case& c : cases) {
    pc.peer.setEcho(c.echo);
    pc.peer.clearFromPc();
    std::optional<Nanos> seen;
    bool echoWasThere = false;
    pc.peer.onReceive = [&](std::uint8_t) {
      seen = pc.machine.now();
      echoWasThere = pc.machine.uart(1)->read(Uart::LSR) & Uart::LSR_DR;
    };
    const Nanos sent = pc.machine.now();
    dos::outportb(base, 0x46);
    const auto got = receive(10 * frame);
    ASSERT_EQ(got.has_value(), c.echoed.has_value());
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(*seen, sent + frame);
    EXPECT_EQ(pc.peer.fromPc(), std::vector<std::uint8_t>{0x46});
    if (got) {
      EXPECT_EQ(got->byte, *c.echoed);
      EXPECT_EQ(got->time, sent + frame);
      EXPECT_TRUE(echoWasThere) << "the peer hears the byte after its echo";
    }
  }
}

TEST_F(PeerTest, AnswerFollowsTheNthPcByte) {
  pc.peer.answerAfter(2, {0xA1, 0xA2});
  dos::outportb(base, 0x01);
  ASSERT_EQ(receive(2 * frame)->byte, 0x01);
  const Nanos sent = pc.machine.now();
  dos::outportb(base, 0x02);
  const auto echo = receive(2 * frame);
  ASSERT_TRUE(echo);
  EXPECT_EQ(echo->byte, 0x02);
  EXPECT_EQ(echo->time, sent + frame);
  const auto first = receive(2 * frame);
  const auto second = receive(2 * frame);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->byte, 0xA1);
  EXPECT_EQ(first->time, sent + 2 * frame);
  EXPECT_EQ(second->byte, 0xA2);
  EXPECT_EQ(second->time, sent + 3 * frame);
  EXPECT_FALSE(receive(5 * frame));
}

TEST_F(PeerTest, SentBytesFollowBackToBack) {
  const Nanos t = pc.machine.now();
  pc.peer.send({0x10, 0x20});
  pc.peer.send({0x30});
  for (int i = 1; i <= 3; ++i) {
    const auto got = receive(2 * frame);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->byte, 0x10 * i);
    EXPECT_EQ(got->time, t + i * frame);
  }
}

TEST(Peer, BytesSentBeforeThePortOpensStartWhenItDoes) {
  VirtualPc pc;
  pc.peer.send({0x55});
  dos::delay(5);
  const Nanos opened = pc.machine.now();
  dos::biosComPort(1);
  const auto got = receive(2000000);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->byte, 0x55);
  EXPECT_EQ(got->time, opened + pc.peer.format().frameNanos());
}

}  // namespace
