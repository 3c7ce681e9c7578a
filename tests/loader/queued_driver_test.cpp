// The queued mode at the driver's edges: the interrupt routine on each kind of UART (with and
// without FIFOs), the rings wrapping and running dry, the link's queued branches with their
// time-outs on the virtual clock, and the routine's removal at exit.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include "link_pc.h"
#include "protocol.h"

using platform::Nanos;
using platform::tickNanos;
using platform::UartType;
using Bytes = std::vector<std::uint8_t>;
using Trace = std::vector<std::string>;

namespace {

constexpr std::uint16_t com2 = 0x2F8;
constexpr std::uint16_t iir = com2 + 2;
constexpr int com2Vector = 0x0B;
constexpr std::uint8_t com2Mask = 0x08;  // IRQ 3

// What vector 0x0B holds before the driver's routine goes in.
void noRoutine() {}

// The identification register's values as the port accesses read them.
std::set<std::uint8_t> identifications(const std::vector<platform::IoAccess>& accesses) {
  std::set<std::uint8_t> ids;
  for (const platform::IoAccess& a : accesses)
    if (!a.write && a.port == iir) ids.insert(a.value);
  return ids;
}

// The 8259's in-service register: 0 once every interrupt has been ended.
std::uint8_t inService() {
  dos::outportb(0x20, 0x0B);
  const std::uint8_t isr = dos::inportb(0x20);
  dos::outportb(0x20, 0x0A);
  return isr;
}

// COM2 at 38400 Bd, 8 data bits, two stop bits, with a far end that gives no echo.
struct QueuedPc {
  explicit QueuedPc(UartType uart = UartType::u16550a) : pc(2, uart) {
    pc.peer().setEcho(ScriptedPeer::Echo::none);
    dos::setvect(com2Vector, noRoutine);
    EXPECT_EQ(link.InitCOM(2, 38400, 0, 1, 8), ok);
    link.EnableInt();
  }
  platform::Machine& machine() { return pc.machine(); }
  ScriptedPeer& peer() { return pc.peer(); }

  LinkPc pc;
  TProtocol link;
};

// ---- the interrupt routine on each UART -----------------------------------------------------

class QueuedRoutine : public testing::TestWithParam<UartType> {
 protected:
  QueuedRoutine() { rs232::setHandler(); }
  ~QueuedRoutine() override { rs232::restoreHandler(); }

  bool fifos() const { return GetParam() == UartType::u16550a; }
  // An identification as the routine reads it: bits 7-6 set while a 16550A's FIFOs are on.
  std::uint8_t id(std::uint8_t identification) const {
    return static_cast<std::uint8_t>(identification | (fifos() ? 0xC0 : 0x00));
  }

  QueuedPc q{GetParam()};
};

TEST_P(QueuedRoutine, TransmitRingWrapsFrom255To0InOrder) {
  rs232::transmittHead = rs232::transmittTail = 254;
  for (std::uint8_t b : {0x11, 0x22, 0x33, 0x44}) ASSERT_EQ(rs232::push(b), stOk);
  dos::delay(5);
  EXPECT_EQ(q.peer().fromPc(), (Bytes{0x11, 0x22, 0x33, 0x44}));
  EXPECT_EQ(rs232::transmittHead, 2);
  EXPECT_EQ(rs232::endOfTransmitt(), 1);
}

TEST_P(QueuedRoutine, DryRingStopsTransmitInterruptsAndAPushRestartsAtOnce) {
  ASSERT_EQ(rs232::push(0x42), stOk);
  dos::delay(2);
  EXPECT_EQ(q.peer().fromPc(), Bytes{0x42});
  EXPECT_EQ(rs232::stIER & efTransmitt, 0);
  EXPECT_EQ(dos::inportb(com2 + 1) & efTransmitt, 0) << "the register follows its shadow";
  EXPECT_EQ(rs232::stIER & efReceive, efReceive);

  // The holding register is empty, so switching the transmit interrupt on raises it at once:
  // the routine runs and writes the byte before push returns.
  q.machine().startRecording();
  ASSERT_EQ(rs232::push(0x43), stOk);
  const std::vector<platform::IoAccess> during = q.machine().stopRecording();
  const Trace trace = uartTrace(during, com2);
  EXPECT_NE(std::find(trace.begin(), trace.end(), "out 2f8 43"), trace.end());
  EXPECT_EQ(identifications(during).count(id(0x02)), 1u);
  dos::delay(2);
  EXPECT_EQ(q.peer().fromPc(), (Bytes{0x42, 0x43}));
  EXPECT_EQ(rs232::stIER & efTransmitt, 0);
}

// Six bytes come back: a 16550A with its receive trigger at 4 reports the first four as
// received data and the last two by the character time-out; a 16450 reports each byte.
TEST_P(QueuedRoutine, EveryReceivedByteReachesTheRing) {
  const Bytes answer = {0x50, 0x57, 0x98, 0x00, 0x01, 0x02};
  q.peer().answerAfter(1, answer);
  q.machine().startRecording();
  ASSERT_EQ(rs232::push(0x46), stOk);  // sending arms reception
  dos::delay(10);
  const std::set<std::uint8_t> ids = identifications(q.machine().stopRecording());

  Bytes got;
  for (std::uint8_t b = 0; rs232::pop(b) == stOk;) got.push_back(b);
  EXPECT_EQ(got, answer);
  EXPECT_EQ(ids.count(id(0x02)), 1u);
  EXPECT_EQ(ids.count(id(0x04)), 1u);
  EXPECT_EQ(ids.count(id(0x0C)), fifos() ? 1u : 0u);
  EXPECT_EQ(dos::inportb(iir), id(0x01)) << "nothing left pending";
  EXPECT_EQ(inService(), 0) << "every entry ended its interrupt";
}

// A source the queued mode does not use: the routine reads the line status and the modem
// status, which clears the condition, and ends the interrupt.
TEST_P(QueuedRoutine, OtherIdentificationsReadLineAndModemStatus) {
  rs232::enableSerial(efModemStatus);
  q.machine().startRecording();
  q.peer().setModemStatus({.cts = true});
  dos::delay(1);
  const Trace trace = portTrace(q.machine().stopRecording());
  char read[16];
  std::snprintf(read, sizeof read, "in %x", iir);
  const auto entry = std::find(trace.begin(), trace.end(), read);
  ASSERT_NE(entry, trace.end());
  EXPECT_EQ(Trace(entry, std::min(entry + 4, trace.end())),
            (Trace{"in 2fa", "in 2fd", "in 2fe", "out 20 20"}));
  EXPECT_EQ(dos::inportb(iir), id(0x01));
  EXPECT_EQ(inService(), 0);
}

INSTANTIATE_TEST_SUITE_P(Uarts, QueuedRoutine, testing::Values(UartType::u16450, UartType::u16550a),
                         [](const testing::TestParamInfo<UartType>& info) {
                           return std::string(uartName(info.param));
                         });

// ---- the link's queued branches -------------------------------------------------------------

TEST(QueuedLink, WithoutAPortEveryOperationFailsFirst) {
  LinkPc pc(2);
  TProtocol link;
  link.EnableInt();
  byte b = 0;
  const std::function<std::int16_t()> calls[] = {
      [&] { return link.SendByte(1); },   [&] { return link.ReceiveByte(b); },
      [&] { return link.waitReceive(); }, [&] { return link.waitTransmitt(); },
      [&] { return link.SendAck(1); },
  };
  pc.machine().startRecording();
  for (const auto& call : calls) {
    TProtocol::errorCode = ok;
    EXPECT_EQ(call(), errInvalidCOM);
    EXPECT_EQ(TProtocol::errorCode, errInvalidCOM);
  }
  EXPECT_TRUE(uartTrace(pc.machine().stopRecording(), com2).empty());
}

// Without the routine nothing takes bytes out of the transmit ring: 255 go in, the next one
// is refused, and a wait for the ring to empty runs out after the queued mode's longer time.
TEST(QueuedLink, SendByteQueuesWithoutWaitOrEchoCheck) {
  QueuedPc q;
  q.link.EnableKLine();  // has no say in this mode
  q.link.SetTimeoutValue(2);
  q.machine().startRecording();
  for (int i = 0; i < 255; ++i) ASSERT_EQ(q.link.SendByte(static_cast<byte>(i)), ok) << i;
  const Trace trace = uartTrace(q.machine().stopRecording(), com2);
  EXPECT_EQ(std::count_if(trace.begin(), trace.end(),
                          [](const std::string& a) { return a.starts_with("out 2f8 "); }),
            0)
      << "nothing written to the transmit holding register";
  EXPECT_EQ(q.link.SendByte(0xEE), errBufferFull);
  EXPECT_EQ(TProtocol::errorCode, errBufferFull);

  const Nanos start = q.machine().now();
  EXPECT_EQ(q.link.waitTransmitt(), errTransmittTimeout);
  const Nanos waited = q.machine().now() - start;
  EXPECT_GT(waited, 41 * tickNanos(1));
  EXPECT_LE(waited, 42 * tickNanos(1) + 1'000'000);
  EXPECT_EQ(TProtocol::errorCode, errTransmittTimeout);
}

TEST(QueuedLink, WaitTransmittEndsWhenTheRoutineHasTakenEveryByte) {
  QueuedPc q;
  rs232::setHandler();
  for (byte b : {1, 2, 3}) ASSERT_EQ(q.link.SendByte(b), ok);
  EXPECT_EQ(q.link.waitTransmitt(), ok);
  EXPECT_EQ(rs232::endOfTransmitt(), 1);
  dos::delay(2);
  EXPECT_EQ(q.peer().fromPc(), (Bytes{1, 2, 3}));
  rs232::restoreHandler();
}

// No answer: the receive times out after the queued mode's longer time, reports an empty
// buffer and leaves receive interrupts off until the next send.
TEST(QueuedLink, ReceiveByteTimesOutAsAnEmptyBuffer) {
  QueuedPc q;
  rs232::setHandler();
  q.link.SetTimeoutValue(2);
  ASSERT_EQ(q.link.SendByte(0x46), ok);
  ASSERT_EQ(rs232::stIER & efReceive, efReceive);
  byte b = 0x77;
  const Nanos start = q.machine().now();
  EXPECT_EQ(q.link.ReceiveByte(b), errBufferEmpty);
  const Nanos waited = q.machine().now() - start;
  EXPECT_GT(waited, 41 * tickNanos(1));
  EXPECT_LE(waited, 42 * tickNanos(1) + 1'000'000);
  EXPECT_EQ(TProtocol::errorCode, errBufferEmpty);
  EXPECT_EQ(b, 0x77);
  EXPECT_EQ(rs232::stIER & efReceive, 0);
  EXPECT_EQ(dos::inportb(com2 + 1) & efReceive, 0);
  rs232::restoreHandler();
}

TEST(QueuedLink, SendAckComparesTheAnswer) {
  const struct {
    byte answer;
    std::int16_t result;
  } cases[] = {{0x5A, ok}, {0x5B, errEcho}};
  for (const auto& c : cases) {
    QueuedPc q;
    rs232::setHandler();
    q.peer().answerAfter(1, {c.answer});
    EXPECT_EQ(q.link.SendAck(0x5A), c.result) << int(c.answer);
    EXPECT_EQ(TProtocol::errorCode, c.result);
    EXPECT_EQ(rs232::received(), 0) << "the answer has been taken";
    rs232::restoreHandler();
  }
}

// ---- removal at exit ------------------------------------------------------------------------

// The driver instance's destructor takes the routine out of the vector, puts back what was
// there and leaves the IRQ masked, even though it was unmasked before the routine went in.
TEST(QueuedExit, TheDriversDestructorPutsTheSavedRoutineBack) {
  QueuedPc q;
  dos::outportb(0x21, static_cast<std::uint8_t>(dos::inportb(0x21) & ~com2Mask));
  {
    rs232 driver;
    rs232::setHandler();
    ASSERT_EQ(dos::getvect(com2Vector), &rs232::RS232_IRQ);
    ASSERT_EQ(rs232::push(0x46), stOk);
    ASSERT_NE(rs232::stIER, 0);
  }
  EXPECT_EQ(dos::getvect(com2Vector), &noRoutine);
  EXPECT_EQ(dos::inportb(0x21) & com2Mask, com2Mask);
  EXPECT_EQ(rs232::handlerChanged, notSet);
  EXPECT_EQ(rs232::stIER, 0);
  EXPECT_EQ(dos::inportb(com2 + 1), 0) << "no source left on";
}

}  // namespace
