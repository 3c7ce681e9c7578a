// The host serial device backend against a pseudo-terminal pair: the backend holds the slave,
// the test plays the far end on the master, whose termios ioctls see the slave's settings.
#include "host_tty.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <vector>

#include "dos.h"
#include "machine.h"

namespace platform {
namespace {

// A scheduler whose clock moves only to the events it runs, so that the pacing of received
// bytes shows as exact times; the watched descriptors are polled for real, and each pump is a
// wait of the machine (what the backend gathered goes out first).
class SteppedScheduler : public Scheduler {
 public:
  Nanos now() const override { return now_; }
  EventId at(Nanos when, std::function<void()> fn) override {
    events_.emplace(std::make_pair(std::max(when, now_), ++lastId_), std::move(fn));
    return lastId_;
  }
  void cancel(EventId id) override {
    for (auto it = events_.begin(); it != events_.end(); ++it) {
      if (it->first.second == id) {
        events_.erase(it);
        return;
      }
    }
  }
  void watchReadable(int fd, std::function<void()> fn) override { watches_[fd] = std::move(fn); }
  void unwatch(int fd) override {
    watches_.erase(fd);
    beforeWait_.erase(fd);
  }
  void beforeWait(int fd, std::function<void()> fn) override { beforeWait_[fd] = std::move(fn); }
  void watchFrom(int, Nanos) override {}  // every pump looks at the descriptors
  bool isVirtual() const override { return false; }

  bool watchingAny() const { return !watches_.empty(); }

  // Waits up to `ms` for a watched descriptor, runs its handler, then every event in order.
  void pump(int ms) {
    for (auto& [fd, fn] : beforeWait_) fn();
    std::vector<pollfd> fds;
    for (auto& [fd, fn] : watches_) fds.push_back({fd, POLLIN, 0});
    if (!fds.empty() && ::poll(fds.data(), fds.size(), ms) > 0) {
      for (const pollfd& p : fds)
        if (p.revents && watches_.count(p.fd)) watches_[p.fd]();
    }
    while (!events_.empty()) {
      auto it = events_.begin();
      now_ = it->first.first;
      auto fn = std::move(it->second);
      events_.erase(it);
      fn();
    }
  }

 private:
  Nanos now_ = 1000;
  EventId lastId_ = 0;
  std::map<std::pair<Nanos, EventId>, std::function<void()>> events_;
  std::map<int, std::function<void()>> watches_;
  std::map<int, std::function<void()>> beforeWait_;
};

struct Received {
  Nanos time;
  std::uint8_t byte;
};

class RecordingSink : public LineSink {
 public:
  explicit RecordingSink(const Scheduler& clock) : clock_(clock) {}
  void lineReceive(std::uint8_t byte, bool) override { bytes.push_back({clock_.now(), byte}); }
  std::vector<Received> bytes;

 private:
  const Scheduler& clock_;
};

class HostTtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    slavePath = ptsname(master);
    tty = std::make_unique<HostTty>(slavePath);
    tty->attach(sink, scheduler);
  }
  void TearDown() override {
    if (tty) tty->close();
    if (master >= 0) ::close(master);
  }

  void openTty() {
    std::string error;
    ASSERT_TRUE(tty->open(error)) << error;
  }

  std::string readMaster(std::size_t count, int patienceMs = 2000) {
    std::string got;
    while (got.size() < count) {
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, patienceMs) <= 0) break;
      char buf[64];
      ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }

  int master = -1;
  std::string slavePath;
  SteppedScheduler scheduler;
  RecordingSink sink{scheduler};
  std::unique_ptr<HostTty> tty;
};

struct FormatCase {
  double baud;
  std::uint8_t dataBits;
  Parity parity;
  std::uint8_t stopBits;
  tcflag_t cflag;  // what termios must say of data bits, parity, stop bits
};
const FormatCase formatCases[] = {
    {38400, 8, Parity::none, 2, CS8 | CSTOPB},  // the program's own format
    {115200.0 / 7, 8, Parity::none, 1, CS8},    // 16457 baud: no B-constant
    {9600, 7, Parity::even, 1, CS7 | PARENB},   //
    {1200, 5, Parity::odd, 2, CS5 | PARENB | PARODD | CSTOPB},
    {4800, 6, Parity::mark, 1, CS6 | PARENB | PARODD | CMSPAR},
    {250000, 8, Parity::space, 1, CS8 | PARENB | CMSPAR},  // no B-constant either
};

LineFormat formatOf(const FormatCase& c) {
  LineFormat f;
  f.baud = c.baud;
  f.dataBits = c.dataBits;
  f.parity = c.parity;
  f.stopBits = c.stopBits;
  return f;
}

TEST(HostTtyFormat, DataBitsParityAndStopBitsInTermiosTerms) {
  const tcflag_t mask = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB;
  for (const FormatCase& c : formatCases) {
    EXPECT_EQ(lineFormatCflag(formatOf(c)) & mask, c.cflag) << c.baud;
    LineFormat back;
    decodeLineFormatCflag(c.cflag, back);
    EXPECT_EQ(back.dataBits, c.dataBits) << c.baud;
    EXPECT_EQ(back.parity, c.parity) << c.baud;
    EXPECT_EQ(back.stopBits, c.stopBits) << c.baud;
  }
}

// A pseudo-terminal keeps the rate and the stop bits; its driver forces 8 data bits and no
// parity, so those are checked in termios terms above.
TEST_F(HostTtyTest, RateAndStopBitsShowInTheOtherEndsTermios) {
  openTty();
  for (const FormatCase& c : formatCases) {
    tty->setFormat(formatOf(c));
    LineFormat seen;
    ASSERT_TRUE(readLineFormat(master, seen));
    EXPECT_EQ(seen.baud, std::round(c.baud)) << c.baud;
    EXPECT_EQ(seen.stopBits, c.stopBits) << c.baud;
  }
  termios t;
  ASSERT_EQ(tcgetattr(master, &t), 0);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u) << "raw mode";
  EXPECT_EQ(t.c_iflag & (ICRNL | IXON | ISTRIP), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
}

TEST_F(HostTtyTest, FormatSetBeforeOpeningAppliesOnOpen) {
  LineFormat f;
  f.baud = 57600;
  tty->setFormat(f);
  openTty();
  LineFormat seen;
  ASSERT_TRUE(readLineFormat(master, seen));
  EXPECT_EQ(seen.baud, 57600);
}

TEST_F(HostTtyTest, BytesGoOutInOrderAndComeInOneFrameApart) {
  openTty();
  LineFormat f;
  f.baud = 9600;
  tty->setFormat(f);
  for (std::uint8_t b : {0x00, 0x46, 0xff, 0x0a, 0x0d}) tty->transmit(b);
  scheduler.pump(0);
  EXPECT_EQ(readMaster(5), std::string("\x00\x46\xff\x0a\x0d", 5));

  // A burst arrives at once, as from a USB adapter; the UART gets it at the line's pace.
  ASSERT_EQ(::write(master, "P\x00\n\xff", 4), 4);
  for (int i = 0; i < 20 && sink.bytes.size() < 4; ++i) scheduler.pump(100);
  ASSERT_EQ(sink.bytes.size(), 4u);
  const std::uint8_t expected[] = {'P', 0x00, '\n', 0xff};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(sink.bytes[i].byte, expected[i]);
    if (i > 0) {
      EXPECT_EQ(sink.bytes[i].time - sink.bytes[i - 1].time, f.frameNanos());
    }
  }
}

// A byte that started waits for the one the program writes behind it, and the two go out
// together when the machine next waits; the second is not sent again at its own start bit, and
// one withdrawn before it was written never goes. A change of format, of the modem lines or a
// close lets what started go first; what had not started stays unsent at a close, as before.
TEST_F(HostTtyTest, StartedByteGoesWithTheOneBehindItWhenTheMachineWaits) {
  openTty();
  tty->transmit('a');
  EXPECT_EQ(readMaster(1, 50), "") << "held until the program has written the next";
  tty->transmitNext('b');
  scheduler.pump(0);
  EXPECT_EQ(readMaster(2), "ab");
  tty->transmit('b');
  scheduler.pump(0);
  EXPECT_EQ(readMaster(1, 50), "") << "b went ahead: not again at its start bit";

  tty->transmit('c');
  tty->transmitNext('d');
  tty->transmitNextWithdrawn();
  scheduler.pump(0);
  EXPECT_EQ(readMaster(2, 50), "c");

  tty->transmit('e');  // the next one held: it goes at its own start bit
  scheduler.pump(0);
  tty->transmitNext('f');
  scheduler.pump(0);
  EXPECT_EQ(readMaster(2, 50), "e");
  tty->transmit('f');
  scheduler.pump(0);
  EXPECT_EQ(readMaster(1), "f");

  LineFormat f;
  f.baud = 4800;
  tty->transmit('g');
  tty->setFormat(f);
  EXPECT_EQ(readMaster(1), "g");
  tty->transmit('h');
  tty->setModemControl(false, true);
  EXPECT_EQ(readMaster(1), "h");
  tty->transmit('i');
  tty->transmitNext('j');
  tty->close();
  EXPECT_EQ(readMaster(2, 50), "i") << "j never started";
}

TEST_F(HostTtyTest, HangUpMakesADeadLine) {
  openTty();
  ::close(master);
  master = -1;
  testing::internal::CaptureStderr();
  for (int i = 0; i < 5 && !tty->dead(); ++i) scheduler.pump(100);
  tty->transmit(0x55);
  scheduler.pump(10);
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(tty->dead());
  EXPECT_TRUE(sink.bytes.empty());
  EXPECT_FALSE(scheduler.watchingAny());
  EXPECT_NE(said.find("gone"), std::string::npos) << said;
  EXPECT_EQ(said.find('\n'), said.size() - 1) << "one line: " << said;
}

TEST_F(HostTtyTest, PseudoTerminalWithoutModemLinesIsNotedOnce) {
  openTty();
  testing::internal::CaptureStderr();
  tty->setModemControl(false, true);
  tty->setModemControl(true, true);
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(tty->dead());
  EXPECT_NE(said.find("modem"), std::string::npos) << said;
  EXPECT_EQ(said.find('\n'), said.size() - 1) << "noted once: " << said;
  tty->transmit('x');
  scheduler.pump(0);
  EXPECT_EQ(readMaster(1), "x");
}

TEST_F(HostTtyTest, SecondUserOfTheDeviceIsRefused) {
  openTty();
  HostTty second(slavePath);
  std::string error;
  EXPECT_FALSE(second.open(error));
  EXPECT_NE(error.find("busy"), std::string::npos) << error;
}

TEST_F(HostTtyTest, CloseRestoresTheSettingsFound) {
  termios before;
  ASSERT_EQ(tcgetattr(master, &before), 0);
  cfsetspeed(&before, B1200);
  before.c_lflag |= ECHO | ICANON;
  ASSERT_EQ(tcsetattr(master, TCSANOW, &before), 0);
  openTty();
  LineFormat f;
  f.baud = 38400;
  tty->setFormat(f);
  tty->close();
  termios after;
  ASSERT_EQ(tcgetattr(master, &after), 0);
  EXPECT_EQ(cfgetospeed(&after), static_cast<speed_t>(B1200));
  EXPECT_EQ(after.c_lflag & (ECHO | ICANON), static_cast<tcflag_t>(ECHO | ICANON));
  // Released: another user may have it now.
  HostTty next(slavePath);
  std::string error;
  EXPECT_TRUE(next.open(error)) << error;
  next.close();
}

// Through the machine on the real clock: a burst from the device reaches a 16450, whose
// receiver holds one byte, without an overrun, and the program's byte goes out.
TEST_F(HostTtyTest, BurstReachesAOneByteReceiverWithoutOverrun) {
  tty.reset();
  Machine machine({ClockKind::real, UartType::u16450});
  MachineScope scope(machine);
  machine.attachCom(1, std::make_unique<HostTty>(slavePath));
  std::uint16_t base = dos::biosComPort(1);
  ASSERT_EQ(base, 0x3F8);
  // 600 baud, 8 data bits, no parity, 1 stop bit: a frame time (16.7 ms) leaves the polling
  // loop room even in a sanitizer's build on a busy machine.
  dos::outportb(base + 3, 0x80);
  dos::outport(base, 192);
  dos::outportb(base + 3, 0x03);
  const std::string burst = "01234567";
  ASSERT_EQ(::write(master, burst.data(), burst.size()), static_cast<ssize_t>(burst.size()));
  std::string got;
  bool overrun = false;
  while (got.size() < burst.size() && machine.biosTicks() < 40) {
    std::uint8_t lsr = dos::inportb(base + 5);
    overrun = overrun || (lsr & 0x02);
    if (lsr & 0x01) got.push_back(static_cast<char>(dos::inportb(base)));
  }
  EXPECT_EQ(got, burst);
  EXPECT_FALSE(overrun);
  dos::outportb(base, 'K');
  while (!(dos::inportb(base + 5) & 0x40)) {  // until the transmitter is empty
  }
  EXPECT_EQ(readMaster(1), "K");
  machine.closeAll();
}

// A byte the program has sent goes to the device before the program waits for a key outside
// the machine, even if the machine never waited since.
TEST_F(HostTtyTest, ByteSentGoesOutBeforeTheProgramWaitsForAKey) {
  tty.reset();
  Machine machine({ClockKind::real, UartType::u16550a});
  MachineScope scope(machine);
  machine.attachCom(1, std::make_unique<HostTty>(slavePath));
  auto keys = std::make_unique<ScriptedKeys>();
  keys->push("y");
  machine.setKeySource(std::move(keys));
  const std::uint16_t base = dos::biosComPort(1);
  ASSERT_EQ(base, 0x3F8);
  dos::outportb(base, 'K');
  EXPECT_EQ(dos::getch(), 'y');
  EXPECT_EQ(readMaster(1, 200), "K");
  machine.closeAll();
}

TEST(HostTtyOpen, ReasonsForFailureInOneLine) {
  char dir[] = "/tmp/host_tty_testXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string file = std::string(dir) + "/plain";
  std::ofstream(file) << "not a tty";
  struct Case {
    std::string path;
    const char* reason;
  } cases[] = {
      {std::string(dir) + "/missing", "no such device"},
      {file, "not a serial device"},
  };
  for (const Case& c : cases) {
    HostTty tty(c.path);
    std::string error;
    EXPECT_FALSE(tty.open(error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_NE(error.find(c.path), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
  std::remove(file.c_str());
  ::rmdir(dir);
}

}  // namespace
}  // namespace platform
