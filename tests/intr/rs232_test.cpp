// The UART driver: identification of each UART variant, port addressing and the installation
// of its interrupt routine, and the queued mode's rings.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "driver_pc.h"
#include "intr.h"

using platform::UartType;
using Trace = std::vector<std::string>;

namespace {

constexpr std::uint16_t com2 = 0x2F8;
constexpr std::uint8_t scratchBefore = 0x3C;

// What the COM ports' vectors hold before the driver's routine; it never ends the interrupt,
// so a stray IRQ stays blocked.
void noRoutine() {}

// ---- detectChip ------------------------------------------------------------------------------

struct ChipCase {
  UartType uart;
  bool fifosOnBefore;
  int code;
  Trace trace;
};

const Trace scratchPasses = {"in 2ff",     "out 2ff 5a", "in 2ff",
                             "out 2ff a5", "in 2ff",     "out 2ff 3c"};

Trace with(Trace head, const Trace& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

class DetectChip : public testing::TestWithParam<ChipCase> {};

TEST_P(DetectChip, IdentifiesTheUartAndLeavesScratchAndFifosAsFound) {
  const ChipCase& c = GetParam();
  DriverPc pc(2, c.uart);
  if (c.uart != UartType::u8250) dos::outportb(com2 + 7, scratchBefore);
  if (c.fifosOnBefore) dos::outportb(com2 + 2, 0x01);
  const std::uint8_t fifoFlagsBefore = dos::inportb(com2 + 2) & 0xC0;

  pc.machine().startRecording();
  EXPECT_EQ(detectChip(1), c.code);
  EXPECT_EQ(uartTrace(pc.machine().stopRecording(), com2), c.trace);

  if (c.uart != UartType::u8250) {
    EXPECT_EQ(dos::inportb(com2 + 7), scratchBefore);
  }
  EXPECT_EQ(dos::inportb(com2 + 2) & 0xC0, fifoFlagsBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Variants, DetectChip,
    testing::Values(
        // No scratch register: the first read-back fails, no FIFO probe, nothing restored.
        ChipCase{UartType::u8250, false, chip8250, {"in 2ff", "out 2ff 5a", "in 2ff"}},
        ChipCase{UartType::u16450, false, chip16450,
                 with(scratchPasses, {"in 2fa", "out 2fa 01", "in 2fa", "out 2fa 00"})},
        ChipCase{UartType::u16550, false, chip16550,
                 with(scratchPasses, {"in 2fa", "out 2fa 01", "in 2fa", "out 2fa 00"})},
        ChipCase{UartType::u16550a, false, chip16550A,
                 with(scratchPasses, {"in 2fa", "out 2fa 01", "in 2fa", "out 2fa 00"})},
        // FIFOs that were on stay on: the probe does not switch them off.
        ChipCase{UartType::u16550, true, chip16550,
                 with(scratchPasses, {"in 2fa", "out 2fa 01", "in 2fa"})},
        ChipCase{UartType::u16550a, true, chip16550A,
                 with(scratchPasses, {"in 2fa", "out 2fa 01", "in 2fa"})}),
    [](const testing::TestParamInfo<ChipCase>& info) {
      return uartName(info.param.uart) + std::string(info.param.fifosOnBefore ? "_FifosOn" : "");
    });

TEST(Rs232Init, SwitchesTheFifosOnOnlyOnA16550A) {
  const struct {
    UartType uart;
    int chip;
  } variants[] = {{UartType::u8250, chip8250},
                  {UartType::u16450, chip16450},
                  {UartType::u16550, chip16550},
                  {UartType::u16550a, chip16550A}};
  for (const auto& v : variants) {
    DriverPc pc(2, v.uart);
    pc.machine().startRecording();
    rs232::rs232Init(2, 0x07);
    const Trace trace = uartTrace(pc.machine().stopRecording(), com2);
    EXPECT_EQ(rs232::chip, v.chip);
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "out 2fa 47"), v.chip == chip16550A ? 1 : 0);
  }
}

TEST(DetectChipWithoutPort, GivesNoneAndTouchesNoPort) {
  DriverPc pc(2);  // COM2 only; the BIOS table holds 0 for COM1, COM3 and COM4
  pc.machine().startRecording();
  for (int com : {0, 2, 3, -1, 4}) EXPECT_EQ(detectChip(com), chipNone) << "com " << com;
  EXPECT_TRUE(pc.machine().stopRecording().empty());
}

// ---- rs232Init and the interrupt routine's installation -----------------------------------

// All four COM ports present.
struct FourPorts : DriverPc {
  FourPorts() : DriverPc(1) {
    for (int n = 2; n <= 4; ++n) machine().attachCom(n, std::make_unique<ScriptedPeer>());
    for (int vector : {0x0B, 0x0C}) dos::setvect(vector, noRoutine);
  }
};

std::uint8_t picMask() { return dos::inportb(0x21); }

TEST(Rs232Init, AddressesThePortAndPicksItsIrqLine) {
  FourPorts pc;
  struct {
    unsigned com;
    std::uint16_t base;
    std::uint16_t vector;
  } const ports[] = {{1, 0x3F8, 0x0C}, {2, 0x2F8, 0x0B}, {3, 0x3E8, 0x0C}, {4, 0x2E8, 0x0B}};
  for (const auto& p : ports) {
    SCOPED_TRACE(p.com);
    rs232::rs232Init(p.com, 0x07);
    EXPECT_EQ(rs232::COM, p.com);
    EXPECT_EQ(rs232::stLCR, 0x07);
    EXPECT_EQ(rs232::IRQ, p.vector);
    EXPECT_EQ(rs232::bufReg, p.base);
    EXPECT_EQ(rs232::DLL, p.base);
    EXPECT_EQ(rs232::DLH, p.base + 1);
    EXPECT_EQ(rs232::IER, p.base + 1);
    EXPECT_EQ(rs232::IIR, p.base + 2);
    EXPECT_EQ(rs232::FCR, p.base + 2);
    EXPECT_EQ(rs232::LCR, p.base + 3);
    EXPECT_EQ(rs232::MCR, p.base + 4);
    EXPECT_EQ(rs232::LSR, p.base + 5);
    EXPECT_EQ(rs232::MSR, p.base + 6);
    EXPECT_EQ(rs232::chip, chip16550A);

    // The routine goes into the port's vector and unmasks its IRQ; removing it masks the IRQ.
    const std::uint8_t bit = static_cast<std::uint8_t>(1u << (p.vector - 8));
    dos::outportb(0x21, static_cast<std::uint8_t>(picMask() | bit));
    rs232::setHandler();
    EXPECT_EQ(dos::getvect(p.vector), &rs232::RS232_IRQ);
    EXPECT_EQ(picMask() & bit, 0);
    rs232::restoreHandler();
    EXPECT_EQ(dos::getvect(p.vector), &noRoutine);
    EXPECT_EQ(picMask() & bit, bit);
    EXPECT_EQ(rs232::handlerChanged, notSet);
  }
}

TEST(Rs232Init, OnTheSamePortLeavesTheRoutineInstalled) {
  FourPorts pc;
  rs232::rs232Init(1, 0x07);
  rs232::setHandler();
  pc.machine().startRecording();
  rs232::rs232Init(1, 0x07);
  const Trace trace = portTrace(pc.machine().stopRecording());
  EXPECT_EQ(std::count(trace.begin(), trace.end(), "in 21"), 0);
  EXPECT_EQ(rs232::handlerChanged, Set);
  EXPECT_EQ(dos::getvect(0x0C), &rs232::RS232_IRQ);
  rs232::restoreHandler();
}

TEST(Rs232Init, ToAnotherPortMovesTheRoutine) {
  FourPorts pc;
  rs232::rs232Init(1, 0x07);
  rs232::setHandler();
  rs232::rs232Init(2, 0x07);
  EXPECT_EQ(dos::getvect(0x0C), &noRoutine);
  EXPECT_EQ(dos::getvect(0x0B), &rs232::RS232_IRQ);
  EXPECT_EQ(picMask() & 0x10, 0x10);
  EXPECT_EQ(picMask() & 0x08, 0);
  EXPECT_EQ(rs232::handlerChanged, Set);
  rs232::restoreHandler();
  EXPECT_EQ(dos::getvect(0x0B), &noRoutine);
}

TEST(Rs232Init, AgainEmptiesTheRingsAndTheFifos) {
  DriverPc pc(2);
  rs232::rs232Init(2, 0x07);
  for (std::uint8_t b : {1, 2, 3}) ASSERT_EQ(rs232::push(b), stOk);
  rs232::receiveTail = 9;
  pc.machine().startRecording();
  rs232::rs232Init(2, 0x07);
  const Trace trace = uartTrace(pc.machine().stopRecording(), com2);
  EXPECT_EQ(rs232::endOfTransmitt(), 1);
  EXPECT_EQ(rs232::received(), 0);
  EXPECT_EQ(rs232::receiveTail, 0);
  EXPECT_EQ(std::count(trace.begin(), trace.end(), "out 2fa 47"), 1);
}

TEST(Rs232BeforeInit, DoesNothing) {
  DriverPc pc(2);
  pc.machine().startRecording();
  rs232::enableSerial(efReceive);
  rs232::disableSerial(efReceive);
  rs232::setHandler();
  rs232::restoreHandler();
  std::uint8_t b = 0;
  EXPECT_EQ(rs232::push(1), stErr);
  EXPECT_EQ(rs232::pop(b), stErr);
  EXPECT_TRUE(pc.machine().stopRecording().empty());
  EXPECT_EQ(rs232::handlerChanged, notSet);
  EXPECT_EQ(rs232::stIER, 0);
}

TEST(Rs232Shadows, AreWrittenToTheirRegistersWhole) {
  DriverPc pc(2);
  rs232::rs232Init(2, 0x07);
  rs232::stMCR = 0x01;  // the adapter's power line is on
  pc.machine().startRecording();
  rs232::enableSerial(efReceive | efLineStatus);
  rs232::disableSerial(efReceive);
  EXPECT_EQ(uartTrace(pc.machine().stopRecording(), com2),
            (Trace{"out 2fb 07", "out 2fc 09", "out 2f9 05", "in 2fd", "in 2f8",  // enable
                   "out 2fb 07", "out 2f9 04"}));                                 // disable
  EXPECT_EQ(rs232::stMCR, 0x09);
  EXPECT_EQ(rs232::stIER, efLineStatus);
}

// ---- queued mode -----------------------------------------------------------------------------

// Without the routine installed nothing takes bytes out of the rings.
struct Rings : testing::Test {
  Rings() {
    dos::setvect(0x0B, noRoutine);
    rs232::rs232Init(2, 0x07);
  }
  DriverPc pc{2};
};

TEST_F(Rings, HoldAtMost255Bytes) {
  for (int i = 0; i < 255; ++i) ASSERT_EQ(rs232::push(static_cast<std::uint8_t>(i)), stOk) << i;
  EXPECT_EQ(rs232::push(0xEE), stErr);
  EXPECT_EQ(rs232::transmittTail, 255);
}

TEST_F(Rings, WrapFrom255To0InOrder) {
  rs232::receiveHead = rs232::receiveTail = 255;
  rs232::receiveByte(0xA1);  // at index 255
  rs232::receiveByte(0xA2);  // at index 0
  EXPECT_EQ(rs232::receiveTail, 1);
  std::uint8_t b = 0;
  ASSERT_EQ(rs232::pop(b), stOk);
  EXPECT_EQ(b, 0xA1);
  ASSERT_EQ(rs232::pop(b), stOk);
  EXPECT_EQ(b, 0xA2);

  // Tail 255 and head 0: full.
  rs232::transmittHead = 0;
  rs232::transmittTail = 255;
  EXPECT_EQ(rs232::push(1), stErr);
  rs232::receiveHead = 0;
  rs232::receiveTail = 255;
  rs232::stIER = efReceive;
  rs232::receiveByte(0x55);  // dropped, and receiving stops
  EXPECT_EQ(rs232::receiveTail, 255);
  EXPECT_EQ(rs232::stIER & efReceive, 0);
}

TEST_F(Rings, EmptyPopStopsReceivingUntilTheNextPush) {
  rs232::enableSerial(efReceive);
  std::uint8_t b = 0;
  EXPECT_EQ(rs232::pop(b), stErr);
  EXPECT_EQ(rs232::stIER & efReceive, 0);
  EXPECT_EQ(rs232::push(0x42), stOk);
  EXPECT_EQ(rs232::stIER & (efReceive | efTransmitt), efReceive | efTransmitt);
}

TEST_F(Rings, DryTransmitRingStopsTransmitInterrupts) {
  ASSERT_EQ(rs232::push(0x42), stOk);
  EXPECT_EQ(rs232::transmittByte(), 0x42);
  EXPECT_EQ(rs232::stIER & efTransmitt, efTransmitt);
  EXPECT_EQ(rs232::transmittByte(), 0x100);
  EXPECT_EQ(rs232::stIER & efTransmitt, 0);
}

// The routine on a real UART: bytes queued go out on the line and their echoes come back into
// the receive ring. On a 16550A the FIFO flags are set in the identification register, and
// fewer echoes than the receive trigger arrive as a character time-out indication.
class QueuedExchange : public testing::TestWithParam<UartType> {};

TEST_P(QueuedExchange, SendsTheRingAndReceivesTheEchoes) {
  DriverPc pc(2, GetParam());
  rs232::rs232Init(2, 0x07);
  rs232::setHandler();
  for (std::uint8_t b : {0x46, 0x56, 0x93}) ASSERT_EQ(rs232::push(b), stOk);
  dos::delay(20);  // many frame times at 9600 bit/s, and the 16550A's character time-out
  EXPECT_EQ(pc.peer().fromPc(), (std::vector<std::uint8_t>{0x46, 0x56, 0x93}));
  std::vector<std::uint8_t> echoes;
  for (std::uint8_t b = 0; rs232::pop(b) == stOk;) echoes.push_back(b);
  EXPECT_EQ(echoes, pc.peer().fromPc());
  EXPECT_EQ(rs232::stIER & efTransmitt, 0);
  rs232::restoreHandler();
}

INSTANTIATE_TEST_SUITE_P(Variants, QueuedExchange,
                         testing::Values(UartType::u16450, UartType::u16550a),
                         [](const testing::TestParamInfo<UartType>& info) {
                           return std::string(uartName(info.param));
                         });

}  // namespace
