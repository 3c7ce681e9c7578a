// The UART's registers, frame timing, line status, loop-back and interrupt identification.
#include "uart.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dos.h"
#include "virtual_pc.h"

namespace {

using platform::LineFormat;
using platform::Nanos;
using platform::Parity;
using platform::Uart;
using platform::UartType;

constexpr std::uint16_t base = 0x2F8;

void setUp(std::uint16_t divisor, std::uint8_t lcr) {
  dos::outportb(base + Uart::LCR, Uart::LCR_DLAB);
  dos::outport(base + Uart::DLL, divisor);
  dos::outportb(base + Uart::LCR, lcr);
}

std::uint8_t lsr() { return dos::inportb(base + Uart::LSR); }

struct FormatCase {
  std::uint16_t divisor;
  std::uint8_t lcr;
  double baud;
  unsigned dataBits;
  Parity parity;
  unsigned stopBits;
};

TEST(Uart, DivisorLatchAndLineControlGiveTheLineFormat) {
  const FormatCase cases[] = {
      {3, 0x07, 38400, 8, Parity::none, 2},  {12, 0x1A, 9600, 7, Parity::even, 1},
      {1, 0x0B, 115200, 8, Parity::odd, 1},  {96, 0x28, 1200, 5, Parity::mark, 1},
      {384, 0x3D, 300, 6, Parity::space, 2}, {0, 0x03, 115200.0 / 65536, 8, Parity::none, 1},
  };
  for (const FormatCase& c : cases) {
    VirtualPc pc(2);
    dos::biosComPort(2);
    setUp(c.divisor, c.lcr);
    const LineFormat f = pc.peer.format();
    EXPECT_DOUBLE_EQ(f.baud, c.baud) << c.divisor;
    EXPECT_EQ(f.dataBits, c.dataBits) << int(c.lcr);
    EXPECT_EQ(f.parity, c.parity) << int(c.lcr);
    EXPECT_EQ(f.stopBits, c.stopBits) << int(c.lcr);
  }
}

TEST(Uart, DivisorLatchSharesItsAddressesWithRbrAndIer) {
  VirtualPc pc(2);
  dos::biosComPort(2);
  dos::outportb(base + Uart::IER, 0x05);
  dos::outportb(base + Uart::LCR, 0x83);
  dos::outport(base, 0x1234);
  EXPECT_EQ(dos::inportb(base + Uart::DLL), 0x34);
  EXPECT_EQ(dos::inportb(base + Uart::DLM), 0x12);
  const std::size_t told = pc.peer.formatChanges();
  dos::outportb(base + Uart::LCR, 0x03);
  EXPECT_EQ(pc.peer.formatChanges(), told + 1)
      << "the host hears the new rate once the latch closes";
  EXPECT_EQ(dos::inportb(base + Uart::IER), 0x05);
  EXPECT_DOUBLE_EQ(pc.peer.format().baud, 115200.0 / 0x1234);
}

TEST(Uart, TransmitterTakesAFrameTimeThreThenTemt) {
  VirtualPc pc(2);
  dos::biosComPort(2);
  setUp(3, 0x07);  // 38400 bit/s, 8 data bits, 2 stop bits: 11 bits a frame
  const Nanos frame = pc.peer.format().frameNanos();
  EXPECT_EQ(frame, 286458u);
  pc.peer.setEcho(ScriptedPeer::Echo::none);
  EXPECT_EQ(lsr(), Uart::LSR_THRE | Uart::LSR_TEMT);

  const Nanos start = pc.machine.now();
  dos::outportb(base, 0x41);  // into the shift register at once
  dos::outportb(base, 0x42);  // waits in the holding register
  EXPECT_EQ(lsr() & (Uart::LSR_THRE | Uart::LSR_TEMT), 0);
  while (!(lsr() & Uart::LSR_THRE)) {
  }
  EXPECT_GE(pc.machine.now(), start + frame);
  EXPECT_LT(pc.machine.now(), start + frame + 5000);
  EXPECT_FALSE(lsr() & Uart::LSR_TEMT);
  while (!(lsr() & Uart::LSR_TEMT)) {
  }
  EXPECT_GE(pc.machine.now(), start + 2 * frame);
  EXPECT_LT(pc.machine.now(), start + 2 * frame + 5000);
  EXPECT_EQ(pc.peer.fromPc(), (std::vector<std::uint8_t>{0x41, 0x42}));
}

// The line learns of the byte that waits behind the one being sent, once, as soon as it is
// there, and of a change of mind before its start bit (a host device sends the two in one
// write); transmit() still comes at each start bit.
TEST(Uart, LineIsToldOfTheByteWaitingBehindTheOneSent) {
  struct Write {
    std::uint16_t offset;
    std::uint8_t value;
  };
  struct Case {
    const char* what;
    UartType type;
    std::vector<Write> writes;  // one after the other, no wait between
    std::vector<std::string> told;
  };
  const Write fifoOn{Uart::FCR, 0x01}, a{Uart::THR, 0x41}, b{Uart::THR, 0x42}, c{Uart::THR, 0x43};
  const Case cases[] = {
      {"holding register", UartType::u16450, {a, b}, {"start 41", "next 42", "start 42"}},
      {"holding register written over",
       UartType::u16450,
       {a, b, c},
       {"start 41", "next 42", "withdrawn", "next 43", "start 43"}},
      {"FIFO: the first in line only",
       UartType::u16550a,
       {fifoOn, a, b, c},
       {"start 41", "next 42", "start 42", "next 43", "start 43"}},
      {"FIFO cleared",
       UartType::u16550a,
       {fifoOn, a, b, c, {Uart::FCR, 0x05}},
       {"start 41", "next 42", "withdrawn"}},
      {"loop-back",
       UartType::u16550a,
       {fifoOn, a, b, {Uart::MCR, Uart::MCR_LOOP}},
       {"start 41", "next 42", "withdrawn"}},
  };
  for (const Case& k : cases) {
    VirtualPc pc(2, k.type);
    dos::biosComPort(2);
    setUp(3, 0x07);
    pc.peer.setEcho(ScriptedPeer::Echo::none);
    for (const Write& w : k.writes) dos::outportb(base + w.offset, w.value);
    dos::delay(5);
    EXPECT_EQ(pc.peer.told(), k.told) << k.what;
  }
}

TEST(Uart, LineStatusErrorsShowOnceAndOverrunKeepsTheNewestByte) {
  VirtualPc pc(2, UartType::u16450);
  dos::biosComPort(2);
  setUp(12, 0x03);
  pc.peer.send({0x11, 0x22});
  dos::delay(5);
  EXPECT_EQ(lsr(), Uart::LSR_DR | Uart::LSR_OE | Uart::LSR_THRE | Uart::LSR_TEMT);
  EXPECT_EQ(lsr(), Uart::LSR_DR | Uart::LSR_THRE | Uart::LSR_TEMT) << "reading the LSR clears OE";
  EXPECT_EQ(dos::inportb(base), 0x22);
  EXPECT_FALSE(lsr() & Uart::LSR_DR);

  pc.peer.sendWithFramingError(0x33);
  pc.peer.sendBreak();
  dos::delay(2);  // one frame at 9600 bit/s: 1.04 ms
  EXPECT_EQ(lsr() & 0x1F, Uart::LSR_DR | Uart::LSR_FE);
  EXPECT_EQ(dos::inportb(base), 0x33) << "a byte with a framing error is delivered";
  dos::delay(2);
  EXPECT_EQ(lsr() & 0x1F, Uart::LSR_DR | Uart::LSR_BI);
  EXPECT_EQ(dos::inportb(base), 0x00) << "a break loads a zero character";

  // Bytes lost before the line reached the UART (a host device's count) show as its overrun.
  pc.peer.sendAfterLoss(0x44);
  dos::delay(2);
  EXPECT_EQ(lsr() & 0x1F, Uart::LSR_DR | Uart::LSR_OE);
  EXPECT_EQ(lsr() & 0x1F, Uart::LSR_DR);
  EXPECT_EQ(dos::inportb(base), 0x44);
}

TEST(Uart, FifoErrorShowsWhenItsCharacterReachesTheTop) {
  VirtualPc pc(2, UartType::u16550a);
  dos::biosComPort(2);
  setUp(12, 0x03);
  dos::outportb(base + Uart::FCR, 0x07);
  pc.peer.send({0x01});
  pc.peer.sendWithFramingError(0x02);
  dos::delay(5);
  EXPECT_EQ(lsr() & 0x9F, Uart::LSR_DR | Uart::LSR_RXFE);
  EXPECT_EQ(dos::inportb(base), 0x01);
  EXPECT_EQ(lsr() & 0x9F, Uart::LSR_DR | Uart::LSR_FE | Uart::LSR_RXFE);
  EXPECT_EQ(dos::inportb(base), 0x02);
  EXPECT_EQ(lsr() & 0x9F, 0);
}

TEST(Uart, PowerOnModemControlIsTheHostsUntilTheFirstWrite) {
  VirtualPc pc(2);
  dos::biosComPort(2);
  EXPECT_TRUE(pc.peer.dtr());
  EXPECT_TRUE(pc.peer.rts());
  EXPECT_EQ(dos::inportb(base + Uart::MCR), Uart::MCR_DTR | Uart::MCR_RTS);
  dos::outportb(base + Uart::MCR, Uart::MCR_OUT2);
  EXPECT_FALSE(pc.peer.dtr());
  EXPECT_FALSE(pc.peer.rts());
  dos::outportb(base + Uart::MCR, Uart::MCR_OUT2 | Uart::MCR_DTR);
  EXPECT_TRUE(pc.peer.dtr());
  EXPECT_FALSE(pc.peer.rts());
}

TEST(Uart, LoopBackFeedsTheReceiverAndTheModemInputs) {
  VirtualPc pc(2);
  dos::biosComPort(2);
  setUp(3, 0x07);
  dos::inportb(base + Uart::MSR);
  dos::outportb(base + Uart::MCR, Uart::MCR_LOOP | Uart::MCR_RTS | Uart::MCR_OUT2);
  EXPECT_FALSE(pc.peer.dtr()) << "the modem control outputs are inactive in loop-back";
  EXPECT_FALSE(pc.peer.rts());
  EXPECT_EQ(dos::inportb(base + Uart::MSR),
            Uart::MSR_CTS | Uart::MSR_DCD | Uart::MSR_DCTS | Uart::MSR_DDCD);
  EXPECT_EQ(dos::inportb(base + Uart::MSR), Uart::MSR_CTS | Uart::MSR_DCD) << "deltas cleared";
  dos::outportb(base + Uart::MCR, Uart::MCR_LOOP | Uart::MCR_DTR | Uart::MCR_OUT1);
  EXPECT_EQ(dos::inportb(base + Uart::MSR),
            Uart::MSR_DSR | Uart::MSR_RI | Uart::MSR_DCTS | Uart::MSR_DDSR | Uart::MSR_DDCD);
  dos::outportb(base + Uart::MCR, Uart::MCR_LOOP);
  EXPECT_EQ(dos::inportb(base + Uart::MSR), Uart::MSR_DDSR | Uart::MSR_TERI);

  pc.peer.send({0x99});  // the line is not listened to
  dos::outportb(base, 0x5C);
  dos::delay(1);
  EXPECT_EQ(lsr() & Uart::LSR_DR, Uart::LSR_DR);
  EXPECT_EQ(dos::inportb(base), 0x5C);
  EXPECT_FALSE(lsr() & Uart::LSR_DR);
  EXPECT_TRUE(pc.peer.fromPc().empty()) << "nothing goes onto the line";

  dos::outportb(base + Uart::MCR, Uart::MCR_DTR);
  EXPECT_TRUE(pc.peer.dtr());
}

TEST(Uart, ModemStatusDeltasFollowTheLine) {
  VirtualPc pc(2);
  dos::biosComPort(2);
  pc.peer.setModemStatus({.cts = true, .dsr = true, .ri = true, .dcd = false});
  EXPECT_EQ(dos::inportb(base + Uart::MSR),
            Uart::MSR_CTS | Uart::MSR_DSR | Uart::MSR_RI | Uart::MSR_DCTS | Uart::MSR_DDSR);
  pc.peer.setModemStatus({.cts = true, .dsr = true, .ri = false, .dcd = true});
  EXPECT_EQ(dos::inportb(base + Uart::MSR),
            Uart::MSR_CTS | Uart::MSR_DSR | Uart::MSR_DCD | Uart::MSR_TERI | Uart::MSR_DDCD);
  EXPECT_EQ(dos::inportb(base + Uart::MSR), Uart::MSR_CTS | Uart::MSR_DSR | Uart::MSR_DCD);
}

TEST(Uart, InterruptIdentificationInPriorityOrder) {
  VirtualPc pc(2, UartType::u16450);
  dos::biosComPort(2);
  setUp(12, 0x03);
  pc.peer.setEcho(ScriptedPeer::Echo::none);
  const auto iir = [] { return dos::inportb(base + Uart::IIR); };
  EXPECT_EQ(iir(), Uart::IIR_NONE);
  dos::outportb(base + Uart::IER, 0x0F);
  EXPECT_EQ(iir(), Uart::IIR_THRE) << "enabling it with the holding register empty";
  EXPECT_EQ(iir(), Uart::IIR_NONE) << "the IIR read that reports THRE clears it";

  pc.peer.setModemStatus({.cts = true});
  EXPECT_EQ(iir(), Uart::IIR_MODEM);
  pc.peer.send({0x10, 0x20});
  dos::delay(3);
  EXPECT_EQ(iir(), Uart::IIR_LINE) << "the overrun outranks the data";
  dos::inportb(base + Uart::LSR);
  EXPECT_EQ(iir(), Uart::IIR_RDA);
  dos::inportb(base);
  EXPECT_EQ(iir(), Uart::IIR_MODEM);
  dos::inportb(base + Uart::MSR);
  EXPECT_EQ(iir(), Uart::IIR_NONE);
  dos::outportb(base, 0x55);
  dos::delay(2);
  EXPECT_EQ(iir(), Uart::IIR_THRE) << "the holding register emptied again";
}

TEST(Uart, CharacterTimeOutBelowTheTrigger) {
  VirtualPc pc(2, UartType::u16550a);
  dos::biosComPort(2);
  setUp(3, 0x07);
  const Nanos frame = pc.peer.format().frameNanos();
  dos::outportb(base + Uart::FCR, 0x47);  // trigger at 4 bytes
  dos::outportb(base + Uart::IER, Uart::IER_ERBFI);
  const auto iir = [] { return dos::inportb(base + Uart::IIR); };

  pc.peer.send({1, 2, 3});
  dos::delay(1);  // three frames: 0.86 ms
  EXPECT_EQ(iir(), 0xC0 | Uart::IIR_NONE) << "below the trigger, not yet timed out";
  const Nanos last = pc.machine.now();
  while ((iir() & 0x0F) != Uart::IIR_TIMEOUT) {
  }
  EXPECT_LE(pc.machine.now(), last + 4 * frame);
  dos::inportb(base + Uart::LSR);
  dos::inportb(base + Uart::MSR);
  EXPECT_EQ(iir(), 0xC0 | Uart::IIR_TIMEOUT) << "line and modem status reads leave it";
  EXPECT_EQ(dos::inportb(base), 1);
  EXPECT_EQ(iir(), 0xC0 | Uart::IIR_NONE) << "reading a byte clears it and restarts the timer";

  pc.peer.send({4, 5});
  dos::delay(1);
  EXPECT_EQ(iir(), 0xC0 | Uart::IIR_RDA) << "four bytes reach the trigger";
}

}  // namespace
