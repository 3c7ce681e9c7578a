// The 8259 and the way to it: OUT2 gates the UART's interrupt onto IRQ 3 or 4, the mask
// register holds it back, and a routine that never ends its interrupt blocks its level.
#include "pic.h"

#include <gtest/gtest.h>

#include "dos.h"
#include "shared.h"
#include "uart.h"
#include "virtual_pc.h"

namespace {

using platform::Pic;
using platform::Uart;

int entered = 0;
int enteredVector = 0;
std::uint16_t serving = 0;

// A receive routine as a driver writes it: take the byte, end the interrupt.
void serialRoutine() {
  ++entered;
  dos::inportb(serving);
  dos::outportb(0x20, 0x20);
}
void serialRoutineOn0B() {
  enteredVector = 0x0B;
  serialRoutine();
}
void serialRoutineOn0C() {
  enteredVector = 0x0C;
  serialRoutine();
}

struct Route {
  int com;
  std::uint16_t base;
  int vector;
  std::uint8_t maskBit;
};

TEST(Pic, Out2AndTheMaskGateTheUartsInterrupt) {
  const Route routes[] = {{1, 0x3F8, 0x0C, 0x10},
                          {2, 0x2F8, 0x0B, 0x08},
                          {3, 0x3E8, 0x0C, 0x10},
                          {4, 0x2E8, 0x0B, 0x08}};
  for (const Route& r : routes) {
    VirtualPc pc(r.com);
    ASSERT_EQ(dos::biosComPort(r.com), r.base);
    entered = enteredVector = 0;
    serving = r.base;
    dos::setvect(0x0B, serialRoutineOn0B);
    dos::setvect(0x0C, serialRoutineOn0C);
    EXPECT_TRUE(dos::inportb(0x21) & r.maskBit) << "the BIOS leaves the serial IRQs masked";
    dos::outportb(r.base + Uart::IER, Uart::IER_ERBFI);
    dos::outportb(r.base + Uart::MCR, Uart::MCR_DTR);

    pc.peer.send({0x01});
    dos::delay(2);
    EXPECT_EQ(entered, 0) << "COM" << r.com << ": OUT2 off, nothing reaches the 8259";
    dos::inportb(r.base);

    dos::outportb(r.base + Uart::MCR, Uart::MCR_DTR | Uart::MCR_OUT2);
    pc.peer.send({0x02});
    dos::delay(2);
    EXPECT_EQ(entered, 0) << "COM" << r.com << ": masked";

    dos::outportb(0x21, dos::inportb(0x21) & ~r.maskBit);
    dos::delay(1);
    EXPECT_EQ(entered, 1) << "COM" << r.com << ": the held request arrives once unmasked";
    EXPECT_EQ(enteredVector, r.vector);
    pc.peer.send({0x03, 0x04});
    dos::delay(3);
    EXPECT_EQ(entered, 3);
  }
}

int ticks = 0;
void tickWithoutEoi() { ++ticks; }

TEST(Pic, RoutineThatNeverEndsItsInterruptBlocksItsLevelAndLowerOnes) {
  VirtualPc pc(1);
  dos::biosComPort(1);
  entered = 0;
  serving = 0x3F8;
  ticks = 0;
  const dos::Vector bios = dos::getvect(8);
  dos::setvect(8, tickWithoutEoi);
  dos::setvect(0x0C, serialRoutineOn0C);
  dos::outportb(0x3F8 + Uart::IER, Uart::IER_ERBFI);
  dos::outportb(0x3F8 + Uart::MCR, Uart::MCR_OUT2);
  dos::outportb(0x21, dos::inportb(0x21) & ~0x10);

  dos::delay(500);
  EXPECT_EQ(ticks, 1) << "later ticks wait behind the one still in service";
  EXPECT_EQ(pc.machine.biosTicks(), 0u);
  pc.peer.send({0x01});
  dos::delay(10);
  EXPECT_EQ(entered, 0) << "IRQ 0 in service holds back IRQ 4";

  dos::outportb(0x20, 0x0B);
  EXPECT_EQ(dos::inportb(0x20), 0x01) << "the in-service register shows IRQ 0";
  dos::setvect(8, bios);
  dos::outportb(0x20, 0x20);
  dos::delay(1);
  EXPECT_EQ(pc.machine.biosTicks(), 1u) << "the held tick comes first, then IRQ 4";
  EXPECT_EQ(entered, 1);
  EXPECT_EQ(ticks, 1);
}

TEST(Pic, PriorityAndEndOfInterrupt) {
  Pic pic;
  pic.write(Pic::maskPort, 0x00);
  pic.setLevel(4, true);
  pic.pulse(0);
  EXPECT_EQ(pic.pending(), 0) << "IRQ 0 comes first";
  EXPECT_EQ(pic.acknowledge(0), 8);
  EXPECT_EQ(pic.pending(), -1);
  pic.write(Pic::commandPort, Pic::OCW2_EOI);
  EXPECT_EQ(pic.pending(), 4);
  pic.setLevel(4, false);
  EXPECT_EQ(pic.pending(), -1) << "a request that goes away before it is taken is withdrawn";
  pic.setLevel(3, true);
  EXPECT_EQ(pic.acknowledge(3), 0x0B);
  pic.write(Pic::commandPort, Pic::OCW3_READ_IRR);
  EXPECT_EQ(pic.read(Pic::commandPort), 0x00);
  pic.write(Pic::commandPort, Pic::OCW3_READ_ISR);
  EXPECT_EQ(pic.read(Pic::commandPort), 0x08);
  pic.write(Pic::commandPort, Pic::OCW2_SPECIFIC_EOI | 3);
  EXPECT_EQ(pic.read(Pic::commandPort), 0x00);
}

}  // namespace
