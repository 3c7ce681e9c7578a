// The serial link on the virtual PC: port set-up as exact port traces, the echo check against a
// scripted K-line, the time-outs and the power countdown on the virtual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>

#include "link_pc.h"
#include "protocol.h"

using platform::Nanos;
using platform::tickNanos;
using platform::UartType;
using Echo = ScriptedPeer::Echo;
using Trace = std::vector<std::string>;

namespace {

const Nanos tickPeriod = tickNanos(1);

struct Link : testing::Test {
  LinkPc pc{2};
  TProtocol link;

  // The console's set-up: 8 data bits, no parity, two stop bits.
  void setUpPort(dword baud = 38400) { ASSERT_EQ(link.InitCOM(2, baud, 0, 1, 8), ok); }
  platform::Machine& machine() { return pc.machine(); }
  // Moves the clock to `offset` after the start of a timer period that is yet to begin.
  void runToPhase(Nanos offset) {
    runUntil(machine(), tickNanos(tickAfter(machine().now()) + 1) + offset);
  }
  // Waits, as a program does, for the BIOS clock to count `n` more ticks.
  void waitTicks(unsigned n) {
    const std::uint32_t until = machine().biosTicks() + n;
    for (int ms = 0; ms < 1000 * 60 && machine().biosTicks() < until; ++ms) dos::delay(1);
    ASSERT_EQ(machine().biosTicks(), until);
  }
};

// ---- port set-up ------------------------------------------------------------------------------

TEST_F(Link, InitComProgramsTheUartThenHandsOverToTheDriver) {
  machine().startRecording();
  EXPECT_EQ(link.InitCOM(2, 38400, 0, 1, 8), ok);
  const Nanos returned = machine().now();
  const std::vector<platform::IoAccess> accesses = machine().stopRecording();

  const Trace setUp = {"out 2fb 80", "out 2f8 03", "out 2f9 00", "out 2fb 07",
                       "out 2f9 00", "in 2f8",     "in 2fd"};
  const Trace driver = {"out 2fb 07", "out 2f9 00",  // IER off
                        "in 2ff",     "out 2ff 5a", "in 2ff", "out 2ff a5", "in 2ff",
                        "out 2ff 00",  // scratch
                        "in 2fa",     "out 2fa 01", "in 2fa", "out 2fa 00", "out 2fa 47",  // FIFOs
                        "in 2fd",     "in 2fe",     "in 2f8"};
  Trace expected = setUp;
  expected.insert(expected.end(), driver.begin(), driver.end());
  EXPECT_EQ(uartTrace(accesses, 0x2F8), expected);

  ASSERT_FALSE(accesses.empty());
  EXPECT_GE(returned - accesses.back().time, 10'000'000u);  // the 10 ms pause
  EXPECT_EQ(rs232::COM, 2);
  EXPECT_EQ(rs232::stLCR, 0x07);
  EXPECT_EQ(TProtocol::COMBase, 0x2F8);
  EXPECT_EQ(link.GetErrorCode(), ok);
  EXPECT_EQ(pc.peer().format().dataBits, 8);
  EXPECT_EQ(pc.peer().format().stopBits, 2);
  EXPECT_EQ(pc.peer().format().parity, platform::Parity::none);
}

TEST(LinkSetUp, InitComWithEvenParityKeepsTheCallersCode) {
  LinkPc pc(1);
  TProtocol link;
  pc.machine().startRecording();
  ASSERT_EQ(link.InitCOM(1, 9600, 2, 0, 7), ok);
  const Trace first = uartTrace(pc.machine().stopRecording(), 0x3F8);
  ASSERT_GE(first.size(), 4u);
  EXPECT_EQ(Trace(first.begin(), first.begin() + 4),
            (Trace{"out 3fb 80", "out 3f8 0c", "out 3f9 00", "out 3fb 1a"}));
  EXPECT_EQ(TProtocol::parity, 2);
  EXPECT_EQ(rs232::stLCR, 0x1A);
  EXPECT_EQ(pc.peer().format().parity, platform::Parity::even);
  EXPECT_EQ(pc.peer().format().dataBits, 7);
  EXPECT_EQ(pc.peer().format().stopBits, 1);

  // Init sets the port up again as the last set-up did; the FIFOs are on by now, so the probe
  // leaves them on.
  Trace again = first;
  again.erase(std::find(again.begin(), again.end(), "out 3fa 00"));
  pc.machine().startRecording();
  EXPECT_EQ(link.Init(), ok);
  EXPECT_EQ(uartTrace(pc.machine().stopRecording(), 0x3F8), again);
}

struct FormatCase {
  const char* name;
  dword baud;
  byte parity, stop, wordLength;
  const char* divisorLow;
  const char* divisorHigh;
  const char* lineControl;
};

class LineFormat : public Link, public testing::WithParamInterface<FormatCase> {};

TEST_P(LineFormat, GivesDivisorAndLineControl) {
  const FormatCase& c = GetParam();
  machine().startRecording();
  ASSERT_EQ(link.InitCOM(2, c.baud, c.parity, c.stop, c.wordLength), ok);
  const Trace trace = uartTrace(machine().stopRecording(), 0x2F8);
  ASSERT_GE(trace.size(), 4u);
  EXPECT_EQ(Trace(trace.begin(), trace.begin() + 4),
            (Trace{"out 2fb 80", c.divisorLow, c.divisorHigh, c.lineControl}));
  EXPECT_EQ(TProtocol::baud, c.baud);
  EXPECT_EQ(TProtocol::stop, c.stop);
  EXPECT_EQ(TProtocol::wordlength, c.wordLength);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, LineFormat,
    testing::Values(
        FormatCase{"Baud65535_8N1", 65535, 0, 0, 8, "out 2f8 01", "out 2f9 00", "out 2fb 03"},
        FormatCase{"Baud56000_8O1", 56000, 1, 0, 8, "out 2f8 02", "out 2f9 00", "out 2fb 0b"},
        FormatCase{"Baud1200_8E2", 1200, 2, 1, 8, "out 2f8 60", "out 2f9 00", "out 2fb 1f"},
        FormatCase{"Baud250_5N2", 250, 0, 1, 5, "out 2f8 cc", "out 2f9 01", "out 2fb 04"},
        FormatCase{"Baud50_6O1", 50, 1, 0, 6, "out 2f8 00", "out 2f9 09", "out 2fb 09"}),
    [](const testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

TEST_F(Link, InitComWithoutSuchAPortTouchesNothing) {
  setUpPort();
  machine().startRecording();
  // COM3 is not in the BIOS table: the set-up fails and leaves no port behind.
  EXPECT_EQ(link.InitCOM(3, 38400, 0, 1, 8), errInvalidCOM);
  EXPECT_EQ(TProtocol::COMBase, 0);
  EXPECT_EQ(link.SendByte(0x55), errInvalidCOM);
  EXPECT_TRUE(machine().stopRecording().empty());
  EXPECT_EQ(TProtocol::com, 2);  // the settings of the last successful set-up stay
}

TEST_F(Link, InitComOutsideItsRangeChangesNothing) {
  setUpPort();
  // 1 baud would need the divisor 115200, which does not fit its 16 bits; above 65535 is more
  // than the program's 16-bit rate, though the UART makes 115200.
  const struct {
    byte com;
    dword baud;
  } refused[] = {{0, 38400}, {5, 38400}, {255, 38400}, {2, 0},
                 {2, 1},     {2, 65536}, {2, 115200},  {2, 115201}};
  machine().startRecording();
  for (const auto& r : refused) {
    EXPECT_EQ(link.InitCOM(r.com, r.baud, 0, 1, 8), errInvalidCOM) << int(r.com) << " " << r.baud;
    EXPECT_EQ(TProtocol::COMBase, 0x2F8);
    EXPECT_EQ(TProtocol::com, 2);
    EXPECT_EQ(TProtocol::baud, 38400u);
  }
  EXPECT_TRUE(machine().stopRecording().empty());
}

TEST_F(Link, EveryByteOperationNeedsAPort) {
  byte b = 0;
  machine().startRecording();
  EXPECT_EQ(link.SendByte(1), errInvalidCOM);
  EXPECT_EQ(link.ReceiveByte(b), errInvalidCOM);
  EXPECT_EQ(link.SendAck(1), errInvalidCOM);
  EXPECT_EQ(link.waitReceive(), errInvalidCOM);
  EXPECT_EQ(link.waitTransmitt(), errInvalidCOM);
  EXPECT_EQ(link.GetErrorCode(), errInvalidCOM);
  EXPECT_TRUE(machine().stopRecording().empty());
}

// ---- echo check -----------------------------------------------------------------------------

struct EchoCase {
  Echo echo;
  std::int16_t result;
};

class EchoCheck : public Link, public testing::WithParamInterface<EchoCase> {};

TEST_P(EchoCheck, ComparesTheCopyFromTheLine) {
  setUpPort();
  link.EnableKLine();
  link.SetTimeoutValue(10);
  pc.peer().setEcho(GetParam().echo);
  runToPhase(tickPeriod / 2);
  const Nanos start = machine().now();
  EXPECT_EQ(link.SendByte(0x46), GetParam().result);
  EXPECT_EQ(link.GetErrorCode(), GetParam().result);
  EXPECT_EQ(pc.peer().fromPc(), std::vector<std::uint8_t>{0x46});
  EXPECT_EQ(dos::inportb(0x2FD) & 0x01, 0) << "the echo is consumed";
  if (GetParam().echo == Echo::none) {
    EXPECT_GT(machine().now() - start, 9 * tickPeriod);
    EXPECT_LE(machine().now() - start, 10 * tickPeriod + micros(100));
  }
}

INSTANTIATE_TEST_SUITE_P(Peers, EchoCheck,
                         testing::Values(EchoCase{Echo::right, ok}, EchoCase{Echo::wrong, errKLine},
                                         EchoCase{Echo::none, errReceiveTimeout}),
                         [](const testing::TestParamInfo<EchoCase>& info) {
                           return std::string(ScriptedPeer::nameOf(info.param.echo));
                         });

TEST_F(Link, WithoutEchoCheckTheEchoIsTheFirstByteReceived) {
  setUpPort();
  const Nanos start = machine().now();
  EXPECT_EQ(link.SendByte(0x46), ok);
  EXPECT_LT(machine().now() - start, pc.peer().format().frameNanos());
  byte b = 0;
  EXPECT_EQ(link.ReceiveByte(b), ok);
  EXPECT_EQ(b, 0x46);
}

struct AckCase {
  const char* name;
  std::vector<std::uint8_t> answer;
  std::int16_t result;
};

class SendAck : public Link, public testing::WithParamInterface<AckCase> {};

TEST_P(SendAck, ExpectsTheSameByteBack) {
  setUpPort();
  link.EnableKLine();
  link.SetTimeoutValue(5);
  if (!GetParam().answer.empty()) pc.peer().answerAfter(1, GetParam().answer);
  EXPECT_EQ(link.SendAck(0x93), GetParam().result);
  EXPECT_EQ(link.GetErrorCode(), GetParam().result);
  EXPECT_EQ(dos::inportb(0x2FD) & 0x01, 0) << "the answer is consumed";
}

INSTANTIATE_TEST_SUITE_P(Answers, SendAck,
                         testing::Values(AckCase{"TheSameByte", {0x93}, ok},
                                         AckCase{"AnotherByte", {0x92}, errEcho},
                                         AckCase{"NoAnswer", {}, errReceiveTimeout}),
                         [](const testing::TestParamInfo<AckCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(Link, ReceiveDeliversAByteWithAFramingErrorAsGood) {
  setUpPort();
  pc.peer().sendWithFramingError(0x5A);
  byte b = 0;
  machine().startRecording();
  EXPECT_EQ(link.ReceiveByte(b), ok);
  EXPECT_EQ(b, 0x5A);
  const std::vector<platform::IoAccess> accesses = machine().stopRecording();
  const auto ready = std::find_if(
      accesses.begin(), accesses.end(),
      [](const platform::IoAccess& a) { return !a.write && a.port == 0x2FD && (a.value & 0x01); });
  ASSERT_NE(ready, accesses.end());
  EXPECT_EQ(ready->value & 0x08, 0x08) << "the line status showed the framing error";
}

// ---- frames at line rate ------------------------------------------------------------------------

// The bytes of a frame follow each other on the line back to back, each written as soon as the
// transmitter takes it, and every echo is checked as it arrives: never more than one waits in
// the receiver, so that an 8250 with its single receive register loses none.
class FrameAtLineRate : public testing::TestWithParam<UartType> {};

TEST_P(FrameAtLineRate, GoesOutBackToBackAndChecksEveryEcho) {
  LinkPc pc(2, GetParam());
  TProtocol link;
  ASSERT_EQ(link.InitCOM(2, 38400, 0, 1, 8), ok);
  link.EnableKLine();
  link.SetTimeoutValue(10);
  std::vector<Nanos> ends;
  pc.peer().onReceive = [&](std::uint8_t) { ends.push_back(pc.machine().now()); };
  byte frame[40];
  for (unsigned i = 0; i < sizeof frame; ++i) frame[i] = static_cast<byte>(0x30 + i);
  EXPECT_EQ(link.SendFrame(frame, sizeof frame), ok);
  const Nanos returned = pc.machine().now();
  EXPECT_EQ(pc.peer().fromPc(), std::vector<std::uint8_t>(frame, frame + sizeof frame));
  const Nanos frameTime = pc.peer().format().frameNanos();
  ASSERT_EQ(ends.size(), sizeof frame);
  for (std::size_t i = 1; i < ends.size(); ++i) EXPECT_EQ(ends[i] - ends[i - 1], frameTime) << i;
  EXPECT_LT(returned - ends.back(), micros(20)) << "returns with the last echo";
  EXPECT_EQ(dos::inportb(0x2FD) & 0x03, 0) << "nothing left, nothing overrun";
}

INSTANTIATE_TEST_SUITE_P(Uarts, FrameAtLineRate,
                         testing::Values(UartType::u8250, UartType::u16450, UartType::u16550a),
                         [](const testing::TestParamInfo<UartType>& info) {
                           return std::string(uartName(info.param));
                         });

struct FrameFaultCase {
  const char* name;
  std::size_t wrongFrom;  // the first echo that comes back wrong, from 0; 99: none does
  bool echoes;            // false: no echo comes at all
  std::int16_t result;
  std::size_t sent;  // bytes on the line in the end
};

void PrintTo(const FrameFaultCase& c, std::ostream* os) { *os << c.name; }

class FrameFault : public Link, public testing::WithParamInterface<FrameFaultCase> {};

// A wrong echo is found while the next byte waits for the transmitter: the byte already in it
// goes out, no other. Without echoes the whole frame goes out and the wait for the first echo
// times out.
TEST_P(FrameFault, FailsWithTheCodeOfTheByteOperation) {
  const FrameFaultCase& c = GetParam();
  setUpPort();
  link.EnableKLine();
  link.SetTimeoutValue(3);
  if (!c.echoes) pc.peer().setEcho(Echo::none);
  pc.peer().onReceive = [this, c, n = std::size_t{0}](std::uint8_t) mutable {
    if (++n == c.wrongFrom) pc.peer().setEcho(Echo::wrong);
  };
  if (c.wrongFrom == 0) pc.peer().setEcho(Echo::wrong);
  const byte frame[] = {0x46, 0x59, 0x98, 0x10, 0x00, 0x10, 0xA9};
  runToPhase(tickPeriod / 2);
  const Nanos start = machine().now();
  EXPECT_EQ(link.SendFrame(frame, sizeof frame), c.result);
  const Nanos failed = machine().now() - start;
  dos::delay(2);
  EXPECT_EQ(pc.peer().fromPc().size(), c.sent);
  if (!c.echoes) {
    // Each echo has the time-out of one wait, from when the last byte went out.
    EXPECT_GT(failed, 2 * tickPeriod);
    EXPECT_LE(failed, 3 * tickPeriod);
  }
  // The frame is given up: what still comes is for the protocol's recovery, not an echo.
  pc.peer().setEcho(c.echoes ? Echo::right : Echo::none);
  byte b = 0;
  link.SetTimeoutValue(1);
  while (link.ReceiveByte(b) == ok) {
  }
  EXPECT_EQ(link.SendByte(0x55), c.echoes ? ok : errReceiveTimeout);
}

INSTANTIATE_TEST_SUITE_P(Faults, FrameFault,
                         testing::Values(FrameFaultCase{"FirstEchoWrong", 0, true, errKLine, 2},
                                         FrameFaultCase{"ThirdEchoWrong", 2, true, errKLine, 4},
                                         FrameFaultCase{"LastEchoWrong", 6, true, errKLine, 7},
                                         FrameFaultCase{"NoEcho", 99, false, errReceiveTimeout, 7}),
                         [](const testing::TestParamInfo<FrameFaultCase>& info) {
                           return std::string(info.param.name);
                         });

// The adapter's latency holds every echo back: the frame still goes out at once, and the link
// learns how long the echoes took beyond their frames. A byte that may still be on its way is
// waited for a frame and that latency.
TEST_F(Link, EchoLatencyIsMeasuredAndWaitedFor) {
  setUpPort();
  link.EnableKLine();
  link.SetTimeoutValue(10);
  pc.peer().setEchoDelay(micros(16000));
  std::vector<Nanos> ends;
  pc.peer().onReceive = [&](std::uint8_t) { ends.push_back(machine().now()); };
  const byte frame[] = {0x46, 0x59, 0x98, 0x10, 0x00, 0x10, 0xA9};
  const Nanos start = machine().now();
  EXPECT_EQ(link.SendFrame(frame, sizeof frame), ok);
  const Nanos frameTime = pc.peer().format().frameNanos();
  ASSERT_EQ(ends.size(), 7u);
  EXPECT_LT(ends.back() - start, 7 * frameTime + micros(20)) << "no byte waited for an echo";
  EXPECT_GE(TProtocol::echoLatency, 16000u);
  EXPECT_LE(TProtocol::echoLatency, 16000u + 10) << "measured to a few microseconds";
  EXPECT_EQ(link.FrameMicros(), 287u) << "11 bits at 38400 Bd, rounded up";

  const Nanos waitStart = machine().now();
  EXPECT_FALSE(link.ByteFollows());
  EXPECT_LT(machine().now() - waitStart - micros(287 + TProtocol::echoLatency), micros(5));
  // A byte that comes within that wait is seen.
  machine().scheduler().at(machine().now() + micros(16000), [this] { pc.peer().send({0x42}); });
  EXPECT_TRUE(link.ByteFollows());

  // The same port set up again keeps its adapter's latency; it comes down once two frames have
  // gone without it (a slow USB packet once does not slow every exchange after it), and is never
  // below what the frame going on shows.
  setUpPort();
  EXPECT_GE(TProtocol::echoLatency, 16000u);
  pc.peer().setEchoDelay(0);
  EXPECT_EQ(link.SendFrame(frame, sizeof frame), ok);
  EXPECT_GE(TProtocol::echoLatency, 16000u) << "the frame before still counts";
  EXPECT_EQ(link.SendFrame(frame, sizeof frame), ok);
  EXPECT_LT(TProtocol::echoLatency, 10u);
  pc.peer().setEchoDelay(micros(4000));
  EXPECT_EQ(link.SendFrame(frame, sizeof frame), ok);
  EXPECT_GE(TProtocol::echoLatency, 4000u) << "what the frame going on shows";
}

// More echoes due than the link keeps: it waits for the oldest before the next byte goes out.
TEST_F(Link, FrameLongerThanTheEchoesKeptStillChecksEach) {
  setUpPort();
  link.EnableKLine();
  link.SetTimeoutValue(10);
  pc.peer().setEchoDelay(micros(40000));
  byte frame[100];
  for (unsigned i = 0; i < sizeof frame; ++i) frame[i] = static_cast<byte>(i);
  EXPECT_EQ(link.SendFrame(frame, sizeof frame), ok);
  EXPECT_EQ(pc.peer().fromPc().size(), sizeof frame);
}

// Before its own byte a receive takes the echoes still due; without the echo check a frame is
// a plain run of sends and the echoes are the first bytes received.
TEST_F(Link, ReceiveTakesTheEchoesDueFirst) {
  setUpPort();
  link.EnableKLine();
  link.SetTimeoutValue(10);
  pc.peer().answerAfter(3, {0x50});
  link.StartFrame();
  for (byte b : {0x46, 0x56, 0x9A}) ASSERT_EQ(link.SendByte(b), ok);
  byte got = 0;
  EXPECT_EQ(link.ReceiveByte(got), ok);
  EXPECT_EQ(got, 0x50);
  EXPECT_EQ(link.EndFrame(), ok);

  link.DisableKLine();
  link.StartFrame();
  EXPECT_EQ(link.SendByte(0x46), ok);
  EXPECT_EQ(link.EndFrame(), ok);
  EXPECT_EQ(link.ReceiveByte(got), ok);
  EXPECT_EQ(got, 0x46);
}

// A frame sent whole goes out at line rate whatever its echoes; they are tallied once it is out,
// a byte whose echo never came told from one whose echo came garbled by where the echoes after
// it stand. What the far end answers after the echoes is kept for the next receive. (A far end
// that answers right after a lost last echo could as well have garbled it: that one is read as
// garbled, and the far end here stays silent then.)
struct WholeCase {
  const char* name;
  std::size_t from;  // the first byte whose echo is spoiled, from 0
  std::size_t to;    // and the one after the last
  Echo echo;
  std::int16_t result;
  unsigned wrong, missing;
  bool silent;
  bool answered;  // the far end answers once the frame is through
};

void PrintTo(const WholeCase& c, std::ostream* os) { *os << c.name; }

class FrameSentWhole : public testing::TestWithParam<WholeCase> {};

TEST_P(FrameSentWhole, TalliesItsEchoes) {
  const WholeCase& c = GetParam();
  LinkPc pc(2, UartType::u8250);  // one receive register: every byte is taken as it comes
  TProtocol link;
  ASSERT_EQ(link.InitCOM(2, 38400, 0, 1, 8), ok);
  link.EnableKLine();
  link.SetTimeoutValue(2);
  pc.peer().onReceive = [&pc, c, n = std::size_t{0}](std::uint8_t) mutable {
    ++n;
    pc.peer().setEcho(n >= c.from && n < c.to ? c.echo : Echo::right);
  };
  if (c.from == 0) pc.peer().setEcho(c.echo);
  byte frame[18];
  for (unsigned i = 0; i < sizeof frame; ++i) frame[i] = static_cast<byte>(0x10 + 3 * i);
  if (c.answered) pc.peer().answerAfter(sizeof frame, {0x55});
  TProtocol::Echoes echoes;
  EXPECT_EQ(link.SendWhole(frame, sizeof frame, echoes), c.result);
  EXPECT_EQ(echoes.sent, sizeof frame);
  EXPECT_EQ(pc.peer().fromPc(), std::vector<std::uint8_t>(frame, frame + sizeof frame));
  EXPECT_EQ(echoes.wrong, c.wrong);
  EXPECT_EQ(echoes.missing, c.missing);
  EXPECT_EQ(echoes.silent, c.silent);
  byte answer = 0;
  EXPECT_EQ(link.ReceiveByte(answer), c.answered ? ok : errReceiveTimeout);
  if (c.answered) {
    EXPECT_EQ(answer, 0x55);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Echoes, FrameSentWhole,
    testing::Values(
        WholeCase{"AllRight", 0, 0, Echo::right, ok, 0, 0, false, true},
        WholeCase{"FirstGarbled", 0, 1, Echo::wrong, errKLine, 1, 0, false, true},
        WholeCase{"TwoGarbled", 3, 5, Echo::wrong, errKLine, 2, 0, false, true},
        WholeCase{"OneLost", 3, 4, Echo::none, errReceiveTimeout, 0, 1, false, true},
        WholeCase{"LastLost", 17, 18, Echo::none, errReceiveTimeout, 0, 1, false, false},
        WholeCase{"GoneSilent", 6, 18, Echo::none, errReceiveTimeout, 0, 12, true, false}),
    [](const testing::TestParamInfo<WholeCase>& info) { return std::string(info.param.name); });

// ---- time-outs ------------------------------------------------------------------------------

struct TimeoutCase {
  const char* name;
  int range;
  Nanos phase;  // where in the timer's period the wait starts
};

class ReceiveTimeout : public Link, public testing::WithParamInterface<TimeoutCase> {};

// A time-out of N ticks ends at the Nth tick after the wait starts: after N - 1 to N periods.
TEST_P(ReceiveTimeout, EndsAtTheNthTick) {
  setUpPort();
  link.SetTimeoutValue(GetParam().range);
  runToPhase(GetParam().phase);
  const Nanos start = machine().now();
  const Nanos nthTick = tickNanos(tickAfter(start) + GetParam().range - 1);

  EXPECT_EQ(link.waitReceive(), errReceiveTimeout);
  EXPECT_GE(machine().now(), nthTick);
  EXPECT_LT(machine().now(), nthTick + micros(10));
  EXPECT_GT(machine().now() - start, (GetParam().range - 1) * tickPeriod);

  byte b = 0;
  runToPhase(GetParam().phase);
  EXPECT_EQ(link.ReceiveByte(b), errReceiveTimeout);
}

INSTANTIATE_TEST_SUITE_P(
    Phases, ReceiveTimeout,
    testing::Values(TimeoutCase{"OneTickFromThePeriodsStart", 1, micros(1)},
                    TimeoutCase{"OneTickFromMidPeriod", 1, tickPeriod / 2},
                    // almost at once
                    TimeoutCase{"OneTickFromJustBeforeATick", 1, tickPeriod - micros(3)},
                    TimeoutCase{"TwentyTicksFromThePeriodsStart", 20, micros(1)},
                    TimeoutCase{"TwentyTicksFromMidPeriod", 20, tickPeriod / 2},
                    TimeoutCase{"TwentyTicksFromJustBeforeATick", 20, tickPeriod - micros(3)}),
    [](const testing::TestParamInfo<TimeoutCase>& info) { return std::string(info.param.name); });

// The flag is looked at after the loop: a byte that arrives with the tick that ends the wait
// counts as a time-out and stays in the UART for the next receive.
class ByteAndTick : public Link, public testing::WithParamInterface<Nanos> {};

TEST_P(ByteAndTick, TogetherCountAsATimeOut) {
  const Nanos early = GetParam();
  setUpPort();
  link.SetTimeoutValue(2);
  runToPhase(tickPeriod / 2);
  const Nanos lastTick = tickNanos(tickAfter(machine().now()) + 1);
  const Nanos frame = pc.peer().format().frameNanos();
  machine().scheduler().at(lastTick - early - frame, [this] { pc.peer().send({0x42}); });

  byte b = 0;
  if (early == 0) {
    EXPECT_EQ(link.ReceiveByte(b), errReceiveTimeout);
    EXPECT_EQ(dos::inportb(0x2FD) & 0x01, 0x01) << "the byte waits in the UART";
  }
  EXPECT_EQ(link.ReceiveByte(b), ok);
  EXPECT_EQ(b, 0x42);
}

INSTANTIATE_TEST_SUITE_P(Arrivals, ByteAndTick, testing::Values(Nanos{0}, micros(50)),
                         [](const testing::TestParamInfo<Nanos>& info) {
                           return info.param == 0
                                      ? std::string("WithTheTick")
                                      : std::to_string(info.param / 1000) + "usBeforeTheTick";
                         });

TEST(LinkTransmit, TimesOutWhileTheTransmitterIsBusy) {
  LinkPc pc(2, UartType::u16450);
  TProtocol link;
  ASSERT_EQ(link.InitCOM(2, 2, 0, 1, 8), ok);  // 2 bit/s: one frame lasts 5.5 s
  link.SetTimeoutValue(3);
  EXPECT_EQ(link.SendByte(1), ok);  // straight into the shift register
  EXPECT_EQ(link.SendByte(2), ok);  // waits in the holding register
  pc.machine().startRecording();
  const Nanos start = pc.machine().now();
  EXPECT_EQ(link.SendByte(3), errTransmittTimeout);
  EXPECT_GT(pc.machine().now() - start, 2 * tickPeriod);
  EXPECT_LE(pc.machine().now() - start, 3 * tickPeriod + micros(10));
  const Trace trace = uartTrace(pc.machine().stopRecording(), 0x2F8);
  EXPECT_TRUE(std::all_of(trace.begin(), trace.end(), [](const std::string& a) {
    return a == "in 2fd";
  })) << "the byte is not sent";
}

TEST_F(Link, ClearTimeoutAddsTheQueuedModesMargin) {
  link.SetTimeoutValue(20);
  link.EnableInt();
  link.ClearTimeout();
  EXPECT_EQ(TProtocol::tick, 60);
  EXPECT_EQ(TProtocol::timeout, 0);
  link.DisableInt();
  link.ClearTimeout();
  EXPECT_EQ(TProtocol::tick, 20);
}

// ---- the timer-tick handler -----------------------------------------------------------------

TEST_F(Link, TickCounterWrapsAndThePreviousRoutineStillRuns) {
  TProtocol::tick = INT16_MIN;
  TProtocol::timeout = 0;
  waitTicks(1);  // the BIOS clock counts only if the handler passes the tick on
  EXPECT_EQ(TProtocol::tick, INT16_MAX);
  EXPECT_EQ(TProtocol::timeout, 0);
  waitTicks(3);
  EXPECT_EQ(TProtocol::tick, INT16_MAX - 3);
}

struct PowerCase {
  unsigned rearmAt;  // tick at which the countdown is set to 18 again; 0: never
  unsigned dropsAt;
};

class PowerCountdown : public Link, public testing::WithParamInterface<PowerCase> {};

TEST_P(PowerCountdown, DropsThePowerLineWhenItRunsOut) {
  setUpPort();
  rs232::stMCR = 0x0B;  // DTR (the adapter's power), RTS, OUT2
  dos::outportb(rs232::MCR, rs232::stMCR);
  ASSERT_TRUE(pc.peer().dtr());
  runToPhase(tickPeriod / 3);

  machine().startRecording();
  TProtocol::powerTick = 18;
  unsigned droppedAt = 0;
  for (unsigned k = 1; k <= 40 && droppedAt == 0; ++k) {
    waitTicks(1);
    if (!pc.peer().dtr()) droppedAt = k;
    if (k == GetParam().rearmAt) TProtocol::powerTick = 18;
  }
  EXPECT_EQ(droppedAt, GetParam().dropsAt);
  EXPECT_EQ(uartTrace(machine().stopRecording(), 0x2F8), Trace{"out 2fc 0a"})
      << "the shadow, whole";
  EXPECT_EQ(rs232::stMCR, 0x0A);
  waitTicks(2);
  EXPECT_EQ(TProtocol::powerTick, 0) << "a countdown of 0 is left alone";
}

INSTANTIATE_TEST_SUITE_P(Rearming, PowerCountdown,
                         testing::Values(PowerCase{0, 18}, PowerCase{10, 28}),
                         [](const testing::TestParamInfo<PowerCase>& info) {
                           return info.param.rearmAt == 0
                                      ? std::string("NeverRearmed")
                                      : "RearmedAtTick" + std::to_string(info.param.rearmAt);
                         });

TEST_F(Link, VectorsInstallAndRemoveTheHandler) {
  EXPECT_EQ(dos::getvect(8), &int8handler);  // installed by the fixture
  const dos::Vector previous = int8old;
  restoreVectors();
  EXPECT_EQ(dos::getvect(8), previous);
  setVectors();
  EXPECT_EQ(dos::getvect(8), &int8handler);
  EXPECT_EQ(int8old, previous);
}

}  // namespace
