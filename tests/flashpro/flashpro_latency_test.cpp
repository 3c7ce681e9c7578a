// The shell client through an adapter with a receive latency, against the real bootstrap
// program on the virtual ECU: a request goes out whole before any of its echoes comes back,
// so a fault early in it is found only once the rest has gone out as well. Each kind of fault
// on an early byte of a read and of a write request; the retry must still bring the right data.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "line/sim_line.h"
#include "shell_pc.h"

namespace {

enum class Fault {
  wire,      // the byte is garbled on the wire: the ECU and the echo both get it wrong
  ecuOnly,   // only the ECU hears it wrong; the echo is right
  echoOnly,  // only the echo is wrong; the ECU got the request right and answers it
  lost,      // the byte never reaches the wire: no echo, the ECU's request is short
  noise,     // a noise byte follows it on the wire and collides with the next
};

// Between the PC's UART and the virtual ECU's line: spoils one byte of what the PC sends, as
// its fault says, counted from when it is armed.
class Spoiler final : public platform::LineBackend, public platform::LineSink {
 public:
  explicit Spoiler(std::unique_ptr<sim::SimLine> line) : line_(std::move(line)) {}

  void arm(Fault fault, std::size_t byte) {
    fault_ = fault;
    target_ = byte;
    sent_ = received_ = 0;
    armed_ = true;
  }
  sim::Ecu& ecu() { return line_->ecu(); }

  void attach(platform::LineSink& sink, platform::Scheduler& scheduler) override {
    sink_ = &sink;
    scheduler_ = &scheduler;
    line_->attach(*this, scheduler);
  }
  void setFormat(const platform::LineFormat& format) override {
    format_ = format;
    line_->setFormat(format);
  }
  void transmit(std::uint8_t byte) override {
    const bool hit = armed_ && sent_++ == target_;
    if (hit && fault_ == Fault::lost) return;
    if (hit && (fault_ == Fault::wire || fault_ == Fault::ecuOnly)) byte ^= 0x04;
    line_->transmit(byte);
    if (hit && fault_ == Fault::noise) {
      scheduler_->at(scheduler_->now() + format_.frameNanos(), [this] { line_->transmit(0x3C); });
    }
  }
  void setModemControl(bool dtr, bool rts) override { line_->setModemControl(dtr, rts); }
  platform::ModemStatus modemStatus() const override { return line_->modemStatus(); }
  void close() override { line_->close(); }
  bool simulated() const override { return true; }

  // The request's echoes come back first: the target-th byte received is its echo.
  void lineReceive(std::uint8_t byte, bool framingError) override {
    const bool hit = armed_ && received_++ == target_;
    if (hit && (fault_ == Fault::echoOnly || fault_ == Fault::ecuOnly)) byte ^= 0x04;
    sink_->lineReceive(byte, framingError);
  }

 private:
  std::unique_ptr<sim::SimLine> line_;
  platform::LineSink* sink_ = nullptr;
  platform::Scheduler* scheduler_ = nullptr;
  platform::LineFormat format_;
  Fault fault_ = Fault::wire;
  std::size_t target_ = 0, sent_ = 0, received_ = 0;
  bool armed_ = false;
};

struct FaultCase {
  const char* name;
  Fault fault;
  bool write;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class ShellThroughLatency : public testing::TestWithParam<FaultCase> {
 protected:
  ShellThroughLatency() {
    resetLinkState();
    sim::SimLine::Options options;
    options.latency = 16 * sim::Ecu::kMillisecond;
    auto spoiler = std::make_unique<Spoiler>(startedEcuLine(options));
    line_ = spoiler.get();
    machine.attachCom(2, std::move(spoiler));
  }
  ~ShellThroughLatency() override { resetLinkState(); }

  void SetUp() override { setUpShellPhase(shell); }

  platform::Machine machine{{platform::ClockKind::virtualTime, platform::UartType::u16550a}};
  Spoiler* line_ = nullptr;
  platform::MachineScope scope{machine};
  TimerTickInstalled timer;
  TFlashPro shell;
};

TEST_P(ShellThroughLatency, RetryBringsTheRightData) {
  const FaultCase& c = GetParam();
  sim::Ecu& ecu = line_->ecu();
  byte data[16];
  ASSERT_EQ(shell.ReadData(0, data, 16), ok) << "the adapter powered, the line quiet";

  std::vector<std::uint8_t> expected = sim::Ecu::eepromPattern(0);
  byte block[16];
  for (byte i = 0; i < 16; ++i) block[i] = static_cast<byte>(0xA0 + i);
  machine.startRecording();
  line_->arm(c.fault, 2);  // the command byte
  if (c.write) {
    ASSERT_EQ(shell.WriteData(0x40, block, 16), ok);
    std::copy(block, block + 16, expected.begin() + 0x40);
  } else {
    ASSERT_EQ(shell.ReadData(0x40, data, 16), ok);
    EXPECT_EQ(hex(Bytes(data, data + 16)),
              hex(Bytes(expected.begin() + 0x40, expected.begin() + 0x50)));
  }
  const std::vector<platform::IoAccess> accesses = machine.stopRecording();
  EXPECT_EQ(std::count_if(accesses.begin(), accesses.end(),
                          [](const platform::IoAccess& a) {
                            return a.write && a.port == 0x2FB && a.value == 0x80;
                          }),
            1)
      << "one failed try, set up afresh, then the right one";
  EXPECT_EQ(hex(ecu.eeprom(0).contents()), hex(expected));
}

INSTANTIATE_TEST_SUITE_P(EarlyByte, ShellThroughLatency,
                         testing::Values(FaultCase{"ReadWire", Fault::wire, false},
                                         FaultCase{"ReadEcuOnly", Fault::ecuOnly, false},
                                         FaultCase{"ReadEchoOnly", Fault::echoOnly, false},
                                         FaultCase{"ReadLost", Fault::lost, false},
                                         FaultCase{"ReadNoise", Fault::noise, false},
                                         FaultCase{"WriteWire", Fault::wire, true},
                                         FaultCase{"WriteEcuOnly", Fault::ecuOnly, true},
                                         FaultCase{"WriteEchoOnly", Fault::echoOnly, true},
                                         FaultCase{"WriteLost", Fault::lost, true},
                                         FaultCase{"WriteNoise", Fault::noise, true}),
                         [](const testing::TestParamInfo<FaultCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
