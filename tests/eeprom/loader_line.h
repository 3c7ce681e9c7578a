// A K-line with its adapter and a C509 bootstrap loader behind it, as the line backend of a
// virtual PC: the loader as the C509-L user's manual (chapter 10) gives its phase III, under a
// choice of readings of what the manual leaves open; faults put on chosen bytes, or seeded; and
// a record of every hazard: a store below 0xF400 (the external bus), a start at another
// address than 0xF420, a start of memory that does not hold the image.
//
// The wire is one: every frame on it reaches the PC (the adapter's echo of the PC's own bytes
// included) and the loader, each at the frame's end; frames that overlap garble each other. The
// loader answers a block a few microseconds after its last byte. Once started, a small stand-in
// for the bootstrap program answers a read of one EEPROM byte, the request that tells a
// started program from the loader.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "line_types.h"

// What the manual leaves open, read one way or the other.
struct LoaderReading {
  const char* name;
  // A wrong block type is refused (0xFF) as soon as it is read, and the next byte opens a new
  // block; otherwise only once the block's length has come.
  bool refusesTypeAtOnce = false;
  // The block type decides the length: a header (8 bytes) is taken in the middle of a load too.
  bool headerWhileLoading = false;
  // Bytes that arrive while its answer is on the line are taken (garbled); otherwise missed.
  bool hearsWhileAnswering = false;
  // Only the mode's two low bits count: any header that passes its sum loads or starts.
  bool modeLowBitsOnly = false;
};

inline const LoaderReading loaderReadings[] = {
    {"AsSimulated"},
    {"RefusesATypeAtOnce", true, false, false, false},
    {"TakesAHeaderWhileLoading", false, true, false, false},
    {"HearsWhileAnswering", false, false, true, false},
    {"LooksAtTwoModeBits", false, false, false, true},
    {"AllOfThem", true, true, true, true},
};

class LoaderLine : public platform::LineBackend {
 public:
  using Nanos = platform::Nanos;

  // What the line does to one byte. A flip changes one bit of the byte (bit 4 where a test
  // puts the fault); "at the ECU" means on the way into the ECU only, the adapter's echo being
  // right.
  enum class Fault { none, flip, lost, noise, flipAtEcu, lostAtEcu };

  LoaderLine(LoaderReading reading, std::vector<std::uint8_t> image)
      : reading_(reading), image_(std::move(image)) {}

  // Faults on the n-th byte the PC sends and on the n-th answer of the loader (from 0); bits
  // flipped in the n-th byte the PC sends on its way into the ECU only.
  std::map<std::size_t, Fault> pcFaults, answerFaults;
  std::map<std::size_t, std::uint8_t> ecuFlips;
  // Or seeded: each byte with this probability, flips, losses and noise alike (and, with
  // `atEcuToo`, their kinds on the way into the ECU only).
  void seed(unsigned seed, double rate, bool atEcuToo) {
    random_.seed(seed);
    rate_ = rate;
    atEcuToo_ = atEcuToo;
  }
  // Whether the started program answers (a program whose self-check failed does not).
  bool programAnswers = true;
  // A program of an earlier run is running: the ECU was not switched off since.
  void startProgram() {
    state_ = State::started;
    startedImage_ = true;
  }

  const std::vector<std::string>& hazards() const { return hazards_; }
  // Whether the loader accepted a block that the line had changed on its way into the ECU
  // only: nothing on the PC's side can show it (the images' self-check is what catches it).
  bool tookAGarbledBlockUnseen() const { return garbledUnseen_; }
  bool started() const { return state_ == State::started; }
  bool startedTheImage() const { return startedImage_; }
  const std::vector<std::uint8_t>& fromPc() const { return fromPc_; }
  std::size_t answers() const { return answerCount_; }

  // LineBackend
  void attach(platform::LineSink& sink, platform::Scheduler& scheduler) override {
    sink_ = &sink;
    scheduler_ = &scheduler;
  }
  void setFormat(const platform::LineFormat& format) override { frame_ = format.frameNanos(); }
  void transmit(std::uint8_t byte) override {
    fromPc_.push_back(byte);
    const std::size_t n = pcBytes_++;
    Fault fault = faultFor(pcFaults, n);
    std::uint8_t atEcu = byte;
    if (auto it = ecuFlips.find(n); it != ecuFlips.end()) atEcu ^= it->second;
    bool reachesEcu = true;
    switch (fault) {
      case Fault::lost:
        return;
      case Fault::flip:
        byte ^= flipBit_;
        atEcu = byte;
        break;
      case Fault::flipAtEcu:
        atEcu ^= flipBit_;
        break;
      case Fault::lostAtEcu:
        reachesEcu = false;
        break;
      default:
        break;
    }
    const Nanos start = scheduler_->now();
    if (!reachesEcu) unseenInBlock_ = true;
    put(Frame{start, start + frame_, byte, atEcu, Source::pc, reachesEcu});
    if (fault == Fault::noise) putNoise(start + frame_);
  }
  void setModemControl(bool, bool) override {}
  platform::ModemStatus modemStatus() const override { return {}; }
  bool simulated() const override { return true; }

 private:
  enum class State { testByte, header, loading, started };
  enum class Source { pc, loader, noise };
  struct Frame {
    Nanos start, end;
    std::uint8_t byte;   // on the wire
    std::uint8_t atEcu;  // as the ECU gets it
    Source source;
    bool reachesEcu;
  };
  static constexpr Nanos answerDelay = 6000;  // 16 machine cycles

  Fault faultFor(const std::map<std::size_t, Fault>& script, std::size_t n) {
    flipBit_ = 0x10;
    if (auto it = script.find(n); it != script.end()) return it->second;
    if (rate_ <= 0 || std::uniform_real_distribution<>(0, 1)(random_) >= rate_) return Fault::none;
    const Fault kinds[] = {Fault::flip, Fault::lost, Fault::noise, Fault::flipAtEcu,
                           Fault::lostAtEcu};
    flipBit_ = static_cast<std::uint8_t>(1u << (random_() % 8));
    return kinds[random_() % (atEcuToo_ ? 5 : 3)];
  }

  void putNoise(Nanos start) {
    const auto noise = static_cast<std::uint8_t>(random_());
    put(Frame{start, start + frame_, noise, noise, Source::noise, true});
  }

  void put(const Frame& frame) {
    wire_.push_back(frame);
    while (wire_.size() > 64) wire_.pop_front();
    scheduler_->at(frame.end, [this, frame] { arrive(frame); });
  }

  bool overlapped(const Frame& f) const {
    return std::any_of(wire_.begin(), wire_.end(), [&](const Frame& o) {
      return (o.start != f.start || o.source != f.source) && o.start < f.end && f.start < o.end;
    });
  }

  void arrive(const Frame& f) {
    const bool garbled = overlapped(f);
    const auto noise = static_cast<std::uint8_t>(random_());
    sink_->lineReceive(garbled ? noise : f.byte, garbled);
    if (f.source == Source::loader || !f.reachesEcu) return;
    if (!reading_.hearsWhileAnswering && f.start < answerEnd_ && f.end > answerEnd_ - frame_)
      return;
    if (!garbled && f.atEcu != f.byte) unseenInBlock_ = true;
    take(garbled ? static_cast<std::uint8_t>(noise ^ 0xA5) : f.atEcu, f.end);
  }

  void answer(std::uint8_t byte, Nanos at) {
    Fault fault = faultFor(answerFaults, answerCount_++);
    if (fault == Fault::lost || fault == Fault::lostAtEcu) return;
    if (fault == Fault::flip || fault == Fault::flipAtEcu) byte ^= flipBit_;
    const Nanos start = at + answerDelay;
    answerEnd_ = start + frame_;
    put(Frame{start, start + frame_, byte, byte, Source::loader, false});
    if (fault == Fault::noise) putNoise(start + frame_);
  }

  bool typeFits(std::uint8_t type) const {
    if (state_ == State::header) return type == 0x00;
    return type == 0x01 || type == 0x02 || (reading_.headerWhileLoading && type == 0x00);
  }

  void take(std::uint8_t byte, Nanos at) {
    switch (state_) {
      case State::testByte:
        state_ = State::header;  // the rate is measured from it; its value does not matter
        answer(0x55, at);
        return;
      case State::started:
        program(byte, at);
        return;
      default:
        break;
    }
    block_.push_back(byte);
    if (block_.size() == 1 && reading_.refusesTypeAtOnce && !typeFits(byte)) {
      block_.clear();
      unseenInBlock_ = false;
      answer(0xFF, at);
      return;
    }
    const bool header =
        state_ == State::header || (reading_.headerWhileLoading && block_[0] == 0x00);
    if (block_.size() == (header ? 8u : blockLength_)) complete(at);
  }

  void complete(Nanos at) {
    std::uint8_t sum = 0;
    for (std::uint8_t b : block_) sum ^= b;
    const std::uint8_t type = block_[0];
    std::uint8_t reply = 0xFF;
    if (sum != 0) {
      reply = 0xFE;
    } else if (type == 0x00 && block_.size() == 8) {
      reply = header(at);
    } else if (state_ == State::loading && type == 0x01) {
      for (std::size_t i = 1; i + 1 < block_.size(); ++i) store(block_[i]);
      reply = 0x55;
    } else if (state_ == State::loading && type == 0x02) {
      const std::size_t room = blockLength_ - 3;
      for (std::size_t i = 0; i < std::min<std::size_t>(block_[1], room); ++i) store(block_[2 + i]);
      state_ = State::header;
      reply = 0x55;
    }
    if (reply == 0x55 && unseenInBlock_) garbledUnseen_ = true;
    unseenInBlock_ = false;
    block_.clear();
    if (state_ != State::started) answer(reply, at);
  }

  std::uint8_t header(Nanos at) {
    const std::uint8_t mode = reading_.modeLowBitsOnly ? block_[1] & 0x03 : block_[1];
    const auto address = static_cast<std::uint16_t>(block_[2] << 8 | block_[3]);
    if (mode == 0 && block_[6] >= 2) {
      address_ = address;
      blockLength_ = block_[6];
      state_ = State::loading;
      return 0x55;
    }
    if (mode != 1) return 0xFF;
    answer(0x55, at);
    if (address != 0xF420) hazards_.push_back("a start at " + hex(address));
    startedImage_ = std::equal(image_.begin(), image_.end(), xram_.begin());
    if (!startedImage_) hazards_.push_back("a start of memory that does not hold the image");
    state_ = State::started;
    return 0x55;
  }

  void store(std::uint8_t value) {
    if (address_ < 0xF400) {
      hazards_.push_back("a store at " + hex(address_));
    } else {
      xram_[address_ - 0xF400u] = value;
    }
    ++address_;
  }

  // The started program: a read of one EEPROM byte at 0 is answered with the byte 0xA5. Like
  // the bootstrap programs, it drops a request that stalls for more than 10 of its ticks.
  void program(std::uint8_t byte, Nanos at) {
    if (at - lastRequestByte_ > 35'000'000) request_.clear();
    lastRequestByte_ = at;
    if (request_.empty() && byte != 0x46) return;
    request_.push_back(byte);
    const std::vector<std::uint8_t> read = {0x46, 0x59, 0x98, 0x00, 0x00, 0x01, 0xC8};
    if (request_.size() < read.size()) return;
    const bool answered = request_ == read && programAnswers;
    request_.clear();
    if (!answered) return;
    Nanos start = at + answerDelay;
    for (std::uint8_t b : {0x50, 0x57, 0x98, 0xA5, 0x1C}) {
      put(Frame{start, start + frame_, static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(b),
                Source::loader, false});
      start += frame_;
    }
  }

  static std::string hex(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", value);
    return text;
  }

  LoaderReading reading_;
  std::vector<std::uint8_t> image_;
  platform::LineSink* sink_ = nullptr;
  platform::Scheduler* scheduler_ = nullptr;
  Nanos frame_ = 286458;  // 11 bits at 38400 Bd
  std::deque<Frame> wire_;
  Nanos answerEnd_ = 0;
  std::mt19937 random_{1};
  double rate_ = 0;
  std::uint8_t flipBit_ = 0x10;
  bool atEcuToo_ = false;
  std::size_t pcBytes_ = 0, answerCount_ = 0;

  State state_ = State::testByte;
  std::vector<std::uint8_t> block_;
  std::size_t blockLength_ = 0;
  std::uint16_t address_ = 0;
  std::vector<std::uint8_t> xram_ = std::vector<std::uint8_t>(0xC00, 0x00);
  std::vector<std::string> hazards_;
  bool startedImage_ = false;
  bool unseenInBlock_ = false, garbledUnseen_ = false;
  std::vector<std::uint8_t> request_, fromPc_;
  Nanos lastRequestByte_ = 0;
};
