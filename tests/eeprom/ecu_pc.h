// A virtual PC with the virtual ECU on COM1 behind a recording line, set up as the console's
// first phase sets it up: for the bootstrap-download tests and the fault-rate report.
#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console.h"
#include "globals.h"
#include "line/sim_line.h"
#include "link_pc.h"

// Passes everything through to another line and keeps every byte the PC sent; can keep one
// byte from reaching the PC.
class RecordingLine : public platform::LineBackend, platform::LineSink {
 public:
  using Bytes = std::vector<byte>;

  explicit RecordingLine(std::unique_ptr<platform::LineBackend> line) : line_(std::move(line)) {}

  // Each byte as the PC starts to send it.
  std::function<void(std::uint8_t)> onTransmit;
  // Each byte as it reaches the PC's UART (a byte kept from it included).
  std::function<void(std::uint8_t)> onArrival;
  const Bytes& sent() const { return sent_; }
  void clear() {
    sent_.clear();
    arrivalsAtSend_.clear();
  }
  // The answer to `unit` (the byte after the echo of its last byte) does not reach the PC.
  void loseAnswerTo(Bytes unit) { loseAnswerTo_ = std::move(unit); }

  bool open(std::string& error) override { return line_->open(error); }
  void attach(platform::LineSink& sink, platform::Scheduler& scheduler) override {
    sink_ = &sink;
    line_->attach(*this, scheduler);
  }
  void lineReceive(std::uint8_t byte, bool framingError) override {
    if (onArrival) onArrival(byte);
    if (++arrivals_ == dropAt_) return;
    sink_->lineReceive(byte, framingError);
  }
  void lineBreak() override { sink_->lineBreak(); }
  void lineOverrun() override { sink_->lineOverrun(); }
  void modemStatusChanged() override { sink_->modemStatusChanged(); }
  void setFormat(const platform::LineFormat& format) override {
    format_ = format;
    line_->setFormat(format);
  }
  // The format the UART last set.
  const platform::LineFormat& format() const { return format_; }
  void transmit(std::uint8_t byte) override {
    sent_.push_back(byte);
    arrivalsAtSend_.push_back(arrivals_);
    if (onTransmit) onTransmit(byte);
    const std::size_t n = loseAnswerTo_.size();
    if (n != 0 && sent_.size() >= n &&
        std::equal(sent_.end() - static_cast<long>(n), sent_.end(), loseAnswerTo_.begin())) {
      // Its echoes come first, however late an adapter hands them over; the answer next.
      dropAt_ = arrivalsAtSend_[sent_.size() - n] + n + 1;
      loseAnswerTo_.clear();
    }
    line_->transmit(byte);
  }
  void setBreak(bool on) override { line_->setBreak(on); }
  void setModemControl(bool dtr, bool rts) override { line_->setModemControl(dtr, rts); }
  platform::ModemStatus modemStatus() const override { return line_->modemStatus(); }
  void close() override { line_->close(); }
  bool simulated() const override { return line_->simulated(); }

 private:
  std::unique_ptr<platform::LineBackend> line_;
  platform::LineSink* sink_ = nullptr;
  platform::LineFormat format_;
  Bytes sent_, loseAnswerTo_;
  std::vector<std::size_t> arrivalsAtSend_;  // bytes that had reached the PC as each went out
  std::size_t arrivals_ = 0, dropAt_ = 0;
};

// The ECU of `board`, with the sim line's sub-options `options` ("faults=0.01,seed=7"); what
// went wrong in the set-up, if anything, in problem().
class EcuPc {
 public:
  using Bytes = std::vector<byte>;

  explicit EcuPc(sim::BoardKind board, const std::string& options = "")
      : machine_(platform::Machine::Options{}), simLine_(attach(board, options)), scope_(machine_) {
    resetLinkState();
    auto keys = std::make_unique<platform::ScriptedKeys>();
    keys_ = keys.get();
    machine_.setKeySource(std::move(keys));
    con::setCapture(&console_);
    ecu = &C509;
    C509.SCheckSum = 0;
    if (C509.InitCOM(1, 38400, 0, 1, 8) != ok && problem_.empty()) problem_ = "no port";
    C509.EnableKLine();
    C509.SetMaxAttempt(5);
    C509.SetTimeoutValue(20);
    C509.SetMemoryType(1);
  }
  ~EcuPc() {
    ecu = &flash;
    C509.SCheckSum = 0;
    C509.SetTimeoutValue(2);
    con::setCapture(nullptr);
    resetLinkState();
  }
  EcuPc(const EcuPc&) = delete;
  EcuPc& operator=(const EcuPc&) = delete;

  const std::string& problem() const { return problem_; }
  platform::Machine& machine() { return machine_; }
  sim::Ecu& target() { return simLine_->ecu(); }
  sim::SimLine& simLine() { return *simLine_; }
  const std::string& console() const { return console_; }
  RecordingLine& line() { return *line_; }
  platform::ScriptedKeys& keys() { return *keys_; }

  // The XRAM from 0xF400, as far as `n` bytes.
  Bytes xram(std::size_t n) {
    const std::uint8_t* x = target().core().xram();
    return Bytes(x, x + n);
  }

 private:
  sim::SimLine* attach(sim::BoardKind board, const std::string& options) {
    sim::SimLine::Options parsed;
    std::string arguments = board == sim::BoardKind::j5 ? "j5" : "m7";
    if (!options.empty()) arguments += "," + options;
    if (!sim::SimLine::parse(arguments, parsed, problem_)) return nullptr;
    std::unique_ptr<sim::SimLine> simLine = sim::SimLine::make(parsed, problem_);
    if (!simLine) return nullptr;
    sim::SimLine* raw = simLine.get();
    auto line = std::make_unique<RecordingLine>(std::move(simLine));
    line_ = line.get();
    machine_.attachCom(1, std::move(line));
    return raw;
  }

  std::string problem_;
  platform::Machine machine_;
  RecordingLine* line_ = nullptr;
  sim::SimLine* simLine_;
  platform::MachineScope scope_;
  TimerTickInstalled timer_;
  platform::ScriptedKeys* keys_ = nullptr;
  std::string console_;
};
