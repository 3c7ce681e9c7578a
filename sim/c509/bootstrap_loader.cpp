#include "c509/bootstrap_loader.h"

#include <algorithm>

#include "mcs51/sfr.h"

namespace sim {

namespace {

// The registers the loader sets up (C509-L user's manual, chapters 6 and 10).
using namespace sfr;

constexpr std::uint8_t PCON_SMOD = 0x80;
constexpr std::uint8_t ADCON0_BD = 0x80;
constexpr std::uint8_t PRSC_S0P = 0x40;
// Mode 3 (SM0, SM1), reception on (REN), ninth bit 1 (TB8): 8 data bits and two stop bits.
constexpr std::uint8_t kScon8N2 = 0xD8;

constexpr unsigned kOscPerCycle = 6;      // the C509's machine cycle
constexpr unsigned kTimer0Divider = 12;   // timer 0 at its reset prescaler: fosc/12
constexpr unsigned kTestByteLowBits = 9;  // start bit and eight data bits of 0x00

enum BlockType : std::uint8_t { kHeader = 0x00, kData = 0x01, kEot = 0x02 };
constexpr std::size_t kHeaderLength = 8;

// Long jumps in the boot ROM that hand the two supported interrupts to the XRAM.
constexpr std::uint16_t kTimer0Vector = 0x000B, kTimer0Routine = 0xF400;
constexpr std::uint16_t kSerial0Vector = 0x0023, kSerial0Routine = 0xF410;
constexpr std::uint8_t kLjmp = 0x02;

}  // namespace

BootstrapLoader::BootstrapLoader(Mcs51& core, Outside outside)
    : core_(core), outside_(std::move(outside)) {
  reset();
}

void BootstrapLoader::reset() {
  core_.reset();
  core_.setXramIsCode(false);
  auto& rom = core_.codeRom();
  for (auto [vector, routine] :
       {std::pair{kTimer0Vector, kTimer0Routine}, std::pair{kSerial0Vector, kSerial0Routine}}) {
    rom[vector] = kLjmp;
    rom[vector + 1u] = static_cast<std::uint8_t>(routine >> 8);
    rom[vector + 2u] = static_cast<std::uint8_t>(routine);
  }
  state_ = State::waitingForTestByte;
  baud_ = 0;
  reload_ = 0;
  block_.clear();
  blockLength_ = 0;
  address_ = 0;
}

std::uint16_t BootstrapLoader::reloadFor(std::uint32_t t0) {
  // 171 / 4096 stands for 12 / (32 * 9); the last bit shifted out rounds the quotient.
  const std::uint32_t product = 171u * (t0 & 0xFFFFu);
  const std::uint32_t quotient = (product >> 12) + ((product >> 11) & 1u);
  return static_cast<std::uint16_t>((1024u - quotient) & 0x3FFu);
}

double BootstrapLoader::rateFor(std::uint16_t reload) const {
  const double fosc = kOscPerCycle / core_.cycleSeconds();
  return fosc / (32.0 * (1024 - (reload & 0x3FF)));
}

void BootstrapLoader::synchronise(double baud) { measure(kTestByteLowBits, baud); }

void BootstrapLoader::measure(unsigned lowBits, double hostBaud) {
  const double fosc = kOscPerCycle / core_.cycleSeconds();
  const auto t0 = static_cast<std::uint32_t>(lowBits * fosc / (kTimer0Divider * hostBaud));
  reload_ = reloadFor(t0);
  baud_ = rateFor(reload_);
  // Timer 0 keeps what it measured, as a 16-bit timer.
  core_.setSfr(TMOD, static_cast<std::uint8_t>((core_.sfr(TMOD) & 0xF0) | 0x01));
  core_.setSfr(TL0, static_cast<std::uint8_t>(t0));
  core_.setSfr(TH0, static_cast<std::uint8_t>(t0 >> 8));
  programSerialChannel();
  state_ = State::waitingForHeader;
  block_.clear();
}

// Baud rate = 2^SMOD * fosc / (64 * (1024 - S0REL) * 2^S0P); with SMOD set and the
// generator's prescaler off this is fosc / (32 * (1024 - S0REL)).
void BootstrapLoader::programSerialChannel() {
  core_.setSfr(S0RELH, static_cast<std::uint8_t>(0xFC | (reload_ >> 8)));
  core_.setSfr(S0RELL, static_cast<std::uint8_t>(reload_));
  core_.setSfr(PRSC, static_cast<std::uint8_t>(core_.sfr(PRSC) & ~PRSC_S0P));
  core_.setSfr(ADCON0, static_cast<std::uint8_t>(core_.sfr(ADCON0) | ADCON0_BD));
  core_.setSfr(PCON, static_cast<std::uint8_t>(core_.sfr(PCON) | PCON_SMOD));
  core_.setSfr(SCON, kScon8N2);
}

void BootstrapLoader::frameArrived(const WireFrame& frame, const ReceivedByte& received) {
  switch (state_) {
    case State::waitingForTestByte:
      // The loader times whatever low phase comes first; 0x00 is what the host must send.
      measure(lowRunBits(frame), frame.format.baud);
      outside_.transmit(kAcknowledge);
      return;
    case State::waitingForHeader:
    case State::loading:
      block_.push_back(received.byte);
      if (block_.size() == (state_ == State::loading ? blockLength_ : kHeaderLength)) {
        blockComplete();
      }
      return;
    case State::started:
      return;
  }
}

void BootstrapLoader::blockComplete() {
  std::uint8_t sum = 0;
  for (std::uint8_t b : block_) sum ^= b;
  const std::uint8_t type = block_[0];
  if (sum != 0) {
    outside_.transmit(kChecksumError);
  } else if (state_ == State::waitingForHeader) {
    if (type == kHeader) {
      header();
    } else {
      outside_.transmit(kBlockError);
    }
  } else if (type == kData) {
    for (std::size_t i = 1; i + 1 < block_.size(); ++i) store(address_++, block_[i]);
    outside_.transmit(kAcknowledge);
  } else if (type == kEot) {
    // A block of two bytes has no room for the count.
    const std::size_t room = blockLength_ >= 3 ? blockLength_ - 3 : 0;
    const std::size_t count = std::min<std::size_t>(room ? block_[1] : 0, room);
    for (std::size_t i = 0; i < count; ++i) store(address_++, block_[2 + i]);
    outside_.transmit(kAcknowledge);
    state_ = State::waitingForHeader;
  } else {
    outside_.transmit(kBlockError);
  }
  block_.clear();
}

void BootstrapLoader::header() {
  const std::uint8_t mode = block_[1];
  const auto address = static_cast<std::uint16_t>(block_[2] << 8 | block_[3]);
  if (mode == 0 && block_[6] >= 2) {
    address_ = address;
    blockLength_ = block_[6];
    state_ = State::loading;
    outside_.transmit(kAcknowledge);
  } else if (mode == 1) {
    outside_.transmit(kAcknowledge);
    start(address);
  } else {
    outside_.transmit(kBlockError);
  }
}

void BootstrapLoader::load(std::span<const std::uint8_t> bytes, std::uint16_t address) {
  for (std::uint8_t b : bytes) store(address++, b);
}

void BootstrapLoader::start(std::uint16_t address) {
  core_.setXramIsCode(true);
  core_.setPc(address);
  state_ = State::started;
}

void BootstrapLoader::store(std::uint16_t address, std::uint8_t value) {
  if (address >= 0xF400) {
    core_.xram()[address - 0xF400] = value;
  } else if (outside_.writeExternal) {
    outside_.writeExternal(address, value);
  }
}

}  // namespace sim
