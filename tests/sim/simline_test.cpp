// The sim: line backend against a small virtual-clock scheduler and a recording UART side:
// its sub-options, the echo and the loader's answer in lockstep, the adapter's power from
// DTR, and the EEPROM and flash files loaded and kept.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <vector>

#include "line/sim_line.h"

namespace sim {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Events in time order, then in the order scheduled.
class TestScheduler : public line::Scheduler {
 public:
  line::Nanos now() const override { return now_; }
  EventId at(line::Nanos when, std::function<void()> fn) override {
    const EventId id = next_++;
    events_.emplace(std::pair{std::max(when, now_), id}, std::move(fn));
    return id;
  }
  void cancel(EventId id) override {
    std::erase_if(events_, [id](const auto& e) { return e.first.second == id; });
  }
  void watchReadable(int, std::function<void()>) override {}
  void unwatch(int) override {}
  void beforeWait(int, std::function<void()>) override {}
  void watchFrom(int, line::Nanos) override {}
  bool isVirtual() const override { return true; }

  void runUntil(line::Nanos t) {
    while (!events_.empty() && events_.begin()->first.first <= t) {
      auto event = events_.extract(events_.begin());
      now_ = event.key().first;
      event.mapped()();
    }
    now_ = std::max(now_, t);
  }

 private:
  line::Nanos now_ = 0;
  EventId next_ = 1;
  std::map<std::pair<line::Nanos, EventId>, std::function<void()>> events_;
};

struct Uart : line::LineSink {
  struct Heard {
    line::Nanos at;
    std::uint8_t byte;
    bool framingError;
  };
  void lineReceive(std::uint8_t byte, bool framingError) override {
    heard.push_back({scheduler->now(), byte, framingError});
  }
  Bytes bytes() const {
    Bytes out;
    for (const Heard& h : heard) out.push_back(h.byte);
    return out;
  }
  TestScheduler* scheduler = nullptr;
  std::vector<Heard> heard;
};

struct SimLineTest : ::testing::Test {
  void open(const std::string& arguments) {
    std::string error;
    line = makeSimLine(arguments, error);
    ASSERT_TRUE(line) << error;
    uart.scheduler = &scheduler;
    scheduler.runUntil(1000000);  // the port is attached some time after start
    line->attach(uart, scheduler);
    line->setFormat(format);
  }
  // Sends bytes as the UART does, back to back, and runs on until `after` past the last.
  void send(const Bytes& bytes, line::Nanos after = 1000000) {
    for (std::uint8_t b : bytes) {
      line->transmit(b);
      scheduler.runUntil(scheduler.now() + format.frameNanos());
    }
    scheduler.runUntil(scheduler.now() + after);
  }

  const line::LineFormat format{38400, 8, line::Parity::none, 2};
  TestScheduler scheduler;
  Uart uart;
  std::unique_ptr<line::LineBackend> line;
};

TEST(SimLineOptions, SubOptionsAreParsedOrRefusedWithAReason) {
  SimLine::Options o;
  std::string error;
  ASSERT_TRUE(SimLine::parse(
      "m7,faults=0.02,seed=9,adapter=absent,ecu=off,echo=off,cut=100,eeprom=x.bin,latency=16,"
      "osc=11.0592",
      o, error))
      << error;
  EXPECT_DOUBLE_EQ(o.oscMhz, 11.0592);
  EXPECT_EQ(o.board, BoardKind::m7);
  EXPECT_DOUBLE_EQ(o.line.faultRate, 0.02);
  EXPECT_EQ(o.line.seed, 9u);
  EXPECT_FALSE(o.line.adapterPresent);
  EXPECT_FALSE(o.line.ecuPowered);
  EXPECT_FALSE(o.line.echo);
  EXPECT_EQ(o.line.cutAfter, 100u);
  EXPECT_EQ(o.eepromFile, "x.bin");
  EXPECT_EQ(o.line.phase, KLine::FaultPhase::always);
  EXPECT_EQ(o.line.side, KLine::FaultSide::both);
  EXPECT_TRUE(o.line.flips.empty());

  // Flips as one chain of pairs or as repeated items, in the order given.
  SimLine::Options f;
  ASSERT_TRUE(SimLine::parse("j5,phase=shell,side=ecu,flip=100:3:250:7,flip=0:0", f, error))
      << error;
  EXPECT_EQ(f.line.phase, KLine::FaultPhase::shell);
  EXPECT_EQ(f.line.side, KLine::FaultSide::ecu);
  EXPECT_EQ(f.line.flips, (std::vector<KLine::Flip>{{100, 3}, {250, 7}, {0, 0}}));
  EXPECT_EQ(o.latency, 16000000u);
  EXPECT_EQ(o.boardOptions.seed, 9u) << "the EEPROMs' write times from the same seed";
  EXPECT_EQ(o.boardOptions.edges, I2cEdges{}) << "edges that take no time by default";
  EXPECT_EQ(o.boardOptions.eeprom.pageSize, 16u);

  // The EEPROM buses' edges and the EEPROMs' page.
  SimLine::Options e;
  ASSERT_TRUE(SimLine::parse("m7,rise=1000,fall=300,page=8,twr=5000,edges=2:0.5", e, error))
      << error;
  EXPECT_EQ(e.line.edges, (LineEdges{2000, 500}));
  EXPECT_EQ(e.boardOptions.edges, kStandardModeEdges);
  EXPECT_EQ(e.boardOptions.eeprom.pageSize, 8u);
  EXPECT_EQ(e.boardOptions.writeCycleNs, 5'000'000u);

  // The flash's file, times and failures; flash-fault adds one failure each time.
  SimLine::Options g;
  ASSERT_TRUE(
      SimLine::parse("j5,flash=p.bin,flash-times=maximum,flash-fault=erase:7,"
                     "flash-fault=program:0x1FFFF,flash-fault=program:4096",
                     g, error))
      << error;
  EXPECT_EQ(g.flashFile, "p.bin");
  EXPECT_EQ(g.flashTiming, Flash29::Timing::maximum);
  EXPECT_EQ(g.flashFaults.eraseSectors, std::vector<unsigned>{7});
  EXPECT_EQ(g.flashFaults.programAddresses, (std::vector<std::uint32_t>{0x1FFFF, 4096}));
  EXPECT_EQ(o.flashTiming, Flash29::Timing::quick);
  EXPECT_TRUE(o.flashFaults.empty());

  const std::pair<const char*, const char*> refused[] = {
      {"", "j5 or m7"},
      {"j6", "j5 or m7"},
      {"j5,faults=2", "rate"},
      {"j5,faults=", "rate"},
      {"j5,seed=-1", "number"},
      {"j5,cut=0", "number"},
      {"j5,echo=maybe", "off"},
      {"j5,adapter=gone", "absent"},
      {"j5,ecu=asleep", "off or on"},
      {"j5,eeprom=", "file"},
      {"j5,flash=", "file"},
      {"j5,flash-times=slow", "quick, typical or maximum"},
      {"j5,flash-times=", "quick, typical or maximum"},
      {"j5,flash-fault=erase:8", "erase:SECTOR (0 to 7)"},
      {"j5,flash-fault=program:0x20000", "program:ADDRESS"},
      {"j5,flash-fault=program:", "program:ADDRESS"},
      {"j5,flash-fault=program:0x", "program:ADDRESS"},
      {"j5,flash-fault=erase", "erase:SECTOR"},
      {"j5,flash-fault=read:1", "erase:SECTOR"},
      {"j5,speed=9600", "unknown option"},
      {"j5,phase=download", "always or shell"},
      {"j5,side=pc", "both or ecu"},
      {"j5,flip=100", "PLACE:BIT"},
      {"j5,flip=100:8", "PLACE:BIT"},
      {"j5,flip=1:2:3", "PLACE:BIT"},
      {"j5,flip=x:1", "PLACE:BIT"},
      {"j5,flip=:1", "PLACE:BIT"},
      {"j5,flip=100:3,250:7", "unknown option"},
      {"j5,latency=", "milliseconds"},
      {"j5,latency=1001", "milliseconds"},
      {"j5,latency=2ms", "milliseconds"},
      {"j5,slow=100", "AT:MS"},
      {"j5,slow=100:1001", "AT:MS"},
      {"j5,hold=block", "block:N"},
      {"j5,hold=start:1", "block:N"},
      {"j5,osc=0.5", "MHz"},
      {"j5,osc=65", "MHz"},
      {"j5,osc=", "MHz"},
      {"j5,rise=100001", "nanoseconds"},
      {"j5,fall=-1", "nanoseconds"},
      {"j5,rise=1us", "nanoseconds"},
      {"j5,page=32", "16 or 8"},
      {"j5,twr=0", "microseconds"},
      {"j5,edges=2", "RISE:FALL"},
      {"j5,edges=2:", "RISE:FALL"},
      {"j5,edges=1001:0", "RISE:FALL"},
      {"j5,edges=-1:0", "RISE:FALL"},
      {"j5,edges=1:2:3", "RISE:FALL"},
      {"j5,twr=5ms", "microseconds"},
  };
  for (auto [arguments, reason] : refused) {
    SimLine::Options options;
    error.clear();
    EXPECT_FALSE(SimLine::parse(arguments, options, error)) << arguments;
    EXPECT_NE(error.find(reason), std::string::npos) << arguments << ": " << error;
  }
}

TEST_F(SimLineTest, EchoAndTheLoadersAnswerArriveInLockstep) {
  open("j5");
  const line::Nanos start = scheduler.now();
  send({0x00});
  ASSERT_EQ(uart.bytes(), (Bytes{0x00, 0x55}));
  EXPECT_EQ(uart.heard[0].at, start + format.frameNanos()) << "the echo when the byte ends";
  EXPECT_FALSE(uart.heard[1].framingError);
  uart.heard.clear();
  send({0x00, 0x00, 0xF4, 0x00, 0xFF, 0xFF, 0x12, 0xE6});
  EXPECT_EQ(uart.bytes(), (Bytes{0x00, 0x00, 0xF4, 0x00, 0xFF, 0xFF, 0x12, 0xE6, 0x55}));
  EXPECT_EQ(static_cast<SimLine&>(*line).ecu().chip().loader().state(),
            BootstrapLoader::State::loading);
}

TEST_F(SimLineTest, DtrPowersTheAdapter) {
  open("m7");
  line->setModemControl(false, true);
  send({0x00});
  EXPECT_TRUE(uart.heard.empty());
  line->setModemControl(true, true);
  send({0x00});
  EXPECT_EQ(uart.bytes(), (Bytes{0x00, 0x55}));
}

TEST_F(SimLineTest, AbsentAdapterAndTwoWireLine) {
  open("j5,adapter=absent");
  send({0x00});
  EXPECT_TRUE(uart.heard.empty());
  uart.heard.clear();
  open("j5,echo=off");
  send({0x00});
  EXPECT_EQ(uart.bytes(), Bytes{0x55}) << "no echo, the answer all the same";
}

// The loader's traffic of a download's start: the test byte, the header, three data blocks,
// each sent once the loader has answered the one before.
Bytes sendLoaderTraffic(SimLineTest& t) {
  Bytes all;
  auto block = [&](Bytes bytes) {
    std::uint8_t x = 0;
    for (std::uint8_t b : bytes) x ^= b;
    bytes.push_back(x);
    return bytes;
  };
  t.send({0x00}, 2000000);
  t.send(block({0x00, 0x00, 0xF4, 0x00, 0xFF, 0xFF, 0x12}), 2000000);
  for (int n = 0; n < 3; ++n) {
    Bytes data = {0x01};
    for (int i = 0; i < 16; ++i) data.push_back(static_cast<std::uint8_t>(n * 16 + i));
    t.send(block(data), 2000000);
  }
  t.scheduler.runUntil(t.scheduler.now() + 100000000);
  return t.uart.bytes();
}

// The bytes for the PC wait in the adapter until its timer runs out, the latency after the
// first of them, or until a packet's 62 are held; then the PC's side passes them on one frame
// apart. What arrives, and its order, stay as without the latency.
TEST_F(SimLineTest, LatencyHoldsTheBytesForThePcAndHandsThemOverTogether) {
  open("j5");
  const Bytes plain = sendLoaderTraffic(*this);
  ASSERT_EQ(plain.size(), 68u) << "62 held and 6 more";
  const std::vector<Uart::Heard> prompt = uart.heard;

  for (const line::Nanos ms : {1, 16, 50}) {
    SCOPED_TRACE(ms);
    uart.heard.clear();
    scheduler = TestScheduler{};
    open("j5,latency=" + std::to_string(ms));
    const line::Nanos latency = ms * 1000000;
    ASSERT_EQ(sendLoaderTraffic(*this), plain);
    const line::Nanos frame = format.frameNanos();
    line::Nanos released = 0, firstHeld = 0;
    std::size_t inBurst = 0;
    for (std::size_t i = 0; i < plain.size(); ++i) {
      const line::Nanos at = prompt[i].at;
      // A burst ends when the next byte came after the timer ran out or the packet was full.
      if (i == 0 || at > firstHeld + latency || inBurst == 62) {
        firstHeld = at;
        inBurst = 0;
        released = i + 62 <= plain.size() && prompt[i + 61].at < at + latency ? prompt[i + 61].at
                                                                              : at + latency;
      }
      const line::Nanos expected =
          std::max(released + inBurst * frame, i ? uart.heard[i - 1].at + frame : 0);
      EXPECT_EQ(uart.heard[i].at, expected) << "byte " << i;
      ++inBurst;
    }
  }
}

std::string tempPath(const char* name) {
  return std::string(::testing::TempDir()) + "simline_" + std::to_string(::getpid()) + name;
}

Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST_F(SimLineTest, EepromFileIsLoadedAndKeptWhole) {
  const std::string path = tempPath("_eeprom.bin");
  Bytes contents(512);
  for (std::size_t i = 0; i < contents.size(); ++i) contents[i] = std::uint8_t(255 - i);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(contents.data()), 512);
  ::chmod(path.c_str(), 0640);

  open("m7,eeprom=" + path);
  Ecu& ecu = static_cast<SimLine&>(*line).ecu();
  EXPECT_EQ(Bytes(ecu.eeprom().contents().begin(), ecu.eeprom().contents().end()), contents);
  contents[0x10] = 0xAA;
  ecu.eeprom().load(contents);
  line->close();
  EXPECT_EQ(readFile(path), contents);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "the file's permissions are kept";
  std::remove(path.c_str());

  // A file that is not there yet is made from the pattern.
  open("j5,eeprom=" + path);
  line->close();
  EXPECT_EQ(readFile(path), Ecu::eepromPattern(0));

  // Through a symbolic link the named file is kept, the link stays.
  const std::string link = tempPath("_link.bin");
  ASSERT_EQ(::symlink(path.c_str(), link.c_str()), 0);
  open("j5,eeprom=" + link);
  static_cast<SimLine&>(*line).ecu().eeprom().load(contents);
  line->close();
  struct stat ls;
  ASSERT_EQ(::lstat(link.c_str(), &ls), 0);
  EXPECT_TRUE(S_ISLNK(ls.st_mode));
  EXPECT_EQ(readFile(path), contents);
  std::remove(link.c_str());
  std::remove(path.c_str());
}

// The flash file holds the whole part: one that is not there yet is an erased part, and is
// made at the end; one that is there is loaded and written back with what the ECU changed.
// The flash's times and failures are set as the options say.
TEST_F(SimLineTest, FlashFileIsLoadedAndKeptWhole) {
  const std::string path = tempPath("_flash.bin");
  std::remove(path.c_str());
  open("j5,flash=" + path + ",flash-times=typical,flash-fault=erase:2");
  Flash29& flash = static_cast<SimLine&>(*line).ecu().flash();
  EXPECT_EQ(flash.contents(), Bytes(131072, 0xFF));
  EXPECT_EQ(flash.times().sectorEraseNs, Flash29::am29f010.typical.sectorEraseNs);
  const std::pair<std::uint32_t, std::uint8_t> eraseSector2[] = {{0x5555, 0xAA}, {0x2AAA, 0x55},
                                                                 {0x5555, 0x80}, {0x5555, 0xAA},
                                                                 {0x2AAA, 0x55}, {0x8000, 0x30}};
  for (auto [address, value] : eraseSector2) flash.write(address, value, 0);
  EXPECT_TRUE(flash.busy(2'000'000'000)) << "the erase failed: status until the reset";
  EXPECT_EQ(flash.read(0x8000, 2'000'000'000) & 0x28, 0x28) << "DQ5 and DQ3";
  line->close();
  EXPECT_EQ(readFile(path), Bytes(131072, 0xFF));

  Bytes contents(131072);
  for (std::size_t i = 0; i < contents.size(); ++i) contents[i] = std::uint8_t(i * 13 >> 3);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(contents.data()), std::streamsize(contents.size()));
  open("m7,flash=" + path);
  Ecu& ecu = static_cast<SimLine&>(*line).ecu();
  EXPECT_EQ(ecu.flash().contents(), contents);
  EXPECT_EQ(ecu.flash().times().sectorEraseNs, Flash29::quick.sectorEraseNs);
  contents[0x1F400] = 0x00;
  ASSERT_TRUE(ecu.flash().load(contents));
  line->close();
  EXPECT_EQ(readFile(path), contents);
  std::remove(path.c_str());
}

// At the end, a line on standard error tells how the EEPROM bus was driven, and none when it
// was not used.
TEST_F(SimLineTest, CloseReportsTheBusTimingWhenTheBusWasUsed) {
  open("j5");
  testing::internal::CaptureStderr();
  line->close();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  open("j5");
  I2cBus& bus = static_cast<SimLine&>(*line).ecu().board().bus(0);
  bus.drive(false, true, 10'000);   // START
  bus.drive(false, false, 11'000);  // the clock falls after 1 µs
  bus.drive(false, true, 20'000);
  bus.drive(true, true, 30'000);  // STOP
  testing::internal::CaptureStderr();
  line->close();
  const std::string report = testing::internal::GetCapturedStderr();
  EXPECT_EQ(report.rfind("sim:j5: i2c: 1 transactions, 1 timing violations, shortest SCL high -, "
                         "SCL low 9.00 µs, ",
                         0),
            0u)
      << report;
  EXPECT_NE(report.find("; first violation: START hold 1.00 µs < 4.00 µs at 11 µs\n"),
            std::string::npos)
      << report;
}

TEST(SimLineEepromFile, WrongSizeIsRefused) {
  const std::string path = tempPath("_short.bin");
  std::ofstream(path, std::ios::binary) << "short";
  std::string error;
  EXPECT_FALSE(makeSimLine("j5,eeprom=" + path, error));
  EXPECT_NE(error.find("5 bytes, expected 512 or 1024"), std::string::npos) << error;
  std::remove(path.c_str());
}

TEST(SimLineFlashFile, WrongSizeIsRefused) {
  const std::string path = tempPath("_half.bin");
  std::ofstream(path, std::ios::binary) << std::string(65536, '\xFF');
  std::string error;
  EXPECT_FALSE(makeSimLine("m7,flash=" + path, error));
  EXPECT_EQ(error, path + ": 65536 bytes, expected 131072");  // the port option names the rest
  std::remove(path.c_str());
}

}  // namespace
}  // namespace sim
