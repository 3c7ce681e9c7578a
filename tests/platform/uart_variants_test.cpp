// The four UART variants as a driver's detection ladder sees them: the scratch register, the
// FIFO probe's read-backs of the interrupt identification register, and the FIFO depth.
#include <gtest/gtest.h>

#include <string>

#include "dos.h"
#include "uart.h"
#include "virtual_pc.h"

namespace {

using platform::Uart;
using platform::UartType;

constexpr std::uint16_t base = 0x3F8;

struct Variant {
  UartType type;
  bool scratch;             // 0x5A and 0xA5 read back
  std::uint8_t iirFifosOn;  // IIR after FCR = 0x01
  unsigned rxDepth;         // bytes held without overrun once FCR = 0x01
};

class UartVariantTest : public testing::TestWithParam<Variant> {};

TEST_P(UartVariantTest, ProbeSeesItsType) {
  const Variant v = GetParam();
  VirtualPc pc(1, v.type);
  ASSERT_EQ(dos::biosComPort(1), base);

  dos::outportb(base + 7, 0x5A);
  const bool a = dos::inportb(base + 7) == 0x5A;
  dos::outportb(base + 7, 0xA5);
  const bool b = dos::inportb(base + 7) == 0xA5;
  EXPECT_EQ(a && b, v.scratch);

  EXPECT_EQ(dos::inportb(base + 2), 0x01) << "FIFOs are off at power-on";
  dos::outportb(base + 2, 0x01);
  EXPECT_EQ(dos::inportb(base + 2), v.iirFifosOn);
  dos::outportb(base + 2, 0x00);
  EXPECT_EQ(dos::inportb(base + 2), 0x01) << "FIFOs off again";
}

TEST_P(UartVariantTest, ReceiverHoldsWhatItsFifoHolds) {
  const Variant v = GetParam();
  VirtualPc pc(1, v.type);
  dos::biosComPort(1);
  dos::outportb(base + 2, 0x01);  // FIFOs on where there are any, trigger at 1 byte
  std::vector<std::uint8_t> sent;
  for (unsigned i = 0; i < 17; ++i) sent.push_back(static_cast<std::uint8_t>(0x30 + i));
  pc.peer.send(sent);
  dos::delay(20);  // 17 frames at 9600 bit/s take 17.7 ms

  const std::uint8_t lsr = dos::inportb(base + 5);
  EXPECT_TRUE(lsr & Uart::LSR_OE) << "17 bytes overrun any of them";
  std::vector<std::uint8_t> got;
  while (dos::inportb(base + 5) & Uart::LSR_DR) got.push_back(dos::inportb(base));
  ASSERT_EQ(got.size(), v.rxDepth);
  if (v.rxDepth == 1) {
    EXPECT_EQ(got[0], sent.back()) << "without FIFOs each byte overwrites the unread one";
  } else {
    EXPECT_EQ(got, std::vector<std::uint8_t>(sent.begin(), sent.begin() + 16))
        << "a full FIFO keeps its bytes and loses the newest";
  }
}

INSTANTIATE_TEST_SUITE_P(Types, UartVariantTest,
                         testing::Values(Variant{UartType::u8250, false, 0x01, 1},
                                         Variant{UartType::u16450, true, 0x01, 1},
                                         Variant{UartType::u16550, true, 0x81, 1},
                                         Variant{UartType::u16550a, true, 0xC1, 16}),
                         [](const testing::TestParamInfo<Variant>& info) {
                           return std::string(uartName(info.param.type));
                         });

TEST(UartVariant, ScratchRegisterKeepsItsValue) {
  VirtualPc pc(1, UartType::u16450);
  dos::biosComPort(1);
  dos::outportb(base + 7, 0x37);
  EXPECT_EQ(dos::inportb(base + 7), 0x37);
}

TEST(UartVariant, Fifo16550aClearsOnModeChangeAndOnReset) {
  VirtualPc pc(1, UartType::u16550a);
  dos::biosComPort(1);
  dos::outportb(base + 2, 0x01);
  pc.peer.send({1, 2, 3});
  dos::delay(5);
  EXPECT_TRUE(dos::inportb(base + 5) & Uart::LSR_DR);
  dos::outportb(base + 2, 0x47);  // FIFOs on, both cleared, trigger at 4
  EXPECT_FALSE(dos::inportb(base + 5) & Uart::LSR_DR);
  EXPECT_EQ(dos::inportb(base + 2), 0xC1);

  pc.peer.send({4, 5});
  dos::delay(5);
  dos::outportb(base + 2, 0x00);  // back to 16450 mode: the FIFO is emptied
  EXPECT_FALSE(dos::inportb(base + 5) & Uart::LSR_DR);
}

}  // namespace
