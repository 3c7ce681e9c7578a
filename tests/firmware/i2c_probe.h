// A device on an EEPROM bus that watches what the program does there: the transactions, byte
// by byte with whether the ninth pulse found the data line low. It can also stand in for an
// EEPROM at a device select that no chip on the board answers, acknowledging the select and
// then failing a chosen byte, which no real part here does on cue. (The bus timing is the
// EEPROM model's own check, sim/i2c/i2c_timing.h.)
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ecu/ecu.h"

namespace firmware_test {

class I2cProbe : public sim::I2cDevice {
 public:
  struct Byte {
    std::uint8_t value;
    bool acked;  // the data line was low on the ninth pulse
  };
  struct Transaction {
    std::vector<Byte> bytes;  // from a START (or repeated START) to the next START or STOP
    std::uint64_t startNs = 0;
  };
  explicit I2cProbe(sim::Ecu& ecu, int bus = 0) { ecu.board().bus(bus).attach(*this); }

  // What a stand-in for the device select `select` (for writing) acknowledges: the select
  // for writing, the word address (and any byte after it), the select for reading. It sends
  // no data: a read from it shows 0xFF.
  struct StandIn {
    std::uint8_t select;
    bool selectWrite, address, selectRead;
  };
  void standIn(const StandIn& standIn) { standIn_ = standIn; }

  const std::vector<Transaction>& transactions() const { return transactions_; }
  std::uint64_t lastStop() const { return lastStopNs_; }

  // The transactions as text: "A0+ 10+ A1+ 13+ 1A-" (+ acknowledged, - not), one a line.
  std::string text() const {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const Transaction& t : transactions_) {
      for (const Byte& b : t.bytes) {
        out += digits[b.value >> 4];
        out += digits[b.value & 15];
        out += b.acked ? "+ " : "- ";
      }
      if (!t.bytes.empty()) out.pop_back();
      out += '\n';
    }
    return out;
  }

  void linesChanged(bool sda, bool scl, std::uint64_t ns) override {
    if (scl != scl_) {
      if (scl) {
        clockRose(sda);
      } else {
        clockFell();
      }
    } else if (scl && sda != sda_) {  // the data line changes while the clock is high
      if (!sda) {                     // START, or a repeated START
        inFrame_ = true;
        transactions_.push_back({{}, ns});
        bits_ = 0;
        shift_ = 0;
      } else {  // STOP
        inFrame_ = false;
        lastStopNs_ = ns;
      }
      holding_ = false;
    }
    sda_ = sda;
    scl_ = scl;
  }
  bool pullsSdaLow() const override { return holding_; }

 private:
  void clockRose(bool sda) {
    if (!inFrame_ || transactions_.empty()) return;
    if (bits_ < 8) {
      shift_ = static_cast<std::uint8_t>(shift_ << 1 | (sda ? 1 : 0));
    } else {
      transactions_.back().bytes.push_back({shift_, !sda});
    }
    ++bits_;
  }

  void clockFell() {
    if (!inFrame_ || transactions_.empty()) return;
    if (bits_ == 8) {
      // The ninth pulse comes: acknowledge as a stand-in would.
      const auto& bytes = transactions_.back().bytes;
      const std::uint8_t first = bytes.empty() ? shift_ : bytes[0].value;
      if (standIn_ && (first & 0xFE) == standIn_->select) {
        if (first & 1) {
          holding_ = bytes.empty() && standIn_->selectRead;
        } else {
          holding_ = bytes.empty() ? standIn_->selectWrite : standIn_->address;
        }
      }
    } else if (bits_ == 9) {
      holding_ = false;
      bits_ = 0;
      shift_ = 0;
    }
  }

  std::vector<Transaction> transactions_;
  bool sda_ = true, scl_ = true;
  bool inFrame_ = false;
  bool holding_ = false;
  unsigned bits_ = 0;
  std::uint8_t shift_ = 0;
  std::uint64_t lastStopNs_ = 0;
  std::optional<StandIn> standIn_;
};

}  // namespace firmware_test
