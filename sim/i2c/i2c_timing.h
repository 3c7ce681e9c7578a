// The timing of a two-wire bus as a device on it sees the lines: every phase that a serial
// EEPROM's standard-mode (100 kHz) AC characteristics bound from below, measured in the
// simulated time of the level changes, with the shortest of each kept and every phase shorter
// than its limit recorded as a violation.
//
// Limits: Microchip 24C04A datasheet (DS11183F), table 1-3, AC characteristics, the slowest
// grade a board of this age may carry:
//   SCL high (THIGH) 4000 ns, SCL low (TLOW) 4700 ns,
//   START set-up (TSU:STA) 4700 ns, for a repeated START (the datasheet's remark),
//   START hold (THD:STA) 4000 ns, from the START to the first clock's falling edge,
//   data set-up (TSU:DAT) 250 ns, from the last data change to the rising clock edge,
//   STOP set-up (TSU:STO) 4700 ns, bus free (TBUF) 4700 ns, from a STOP to the next START.
// The data hold time (THD:DAT) is 0 and cannot be broken here: a data change at the very
// moment of a falling clock edge is taken as after it. The lines switch at once (no rise or
// fall time), so each phase is measured from edge to edge.
//
// Phases are measured inside a transfer, from its START to its STOP; clock and data changes
// on an idle bus (no START seen) are not a transfer and are not judged. A transfer from an
// idle bus counts as one transaction; a repeated START continues it.
//
// The edges come from the CPU's port writes, time-stamped at the start of the writing
// instruction: an edge may lie up to one machine cycle early, which shortens or lengthens a
// phase between edges of instructions of different lengths by that much.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

class I2cTiming {
 public:
  enum class Phase : std::uint8_t {
    sclHigh,
    sclLow,
    startSetup,
    startHold,
    dataSetup,
    stopSetup,
    busFree,
  };
  static constexpr std::size_t phaseCount = 7;
  static const char* name(Phase phase);       // "SCL high", "START set-up", ...
  static std::uint64_t limitNs(Phase phase);  // the datasheet's minimum

  struct Violation {
    Phase phase;
    std::uint64_t lengthNs;
    std::uint64_t limitNs;
    std::uint64_t atNs;  // when the phase ended
  };

  // What was measured; adds up over several buses.
  struct Stats {
    static constexpr std::size_t keptViolations = 16;  // the first ones, in full

    std::uint64_t transactions = 0;
    std::uint64_t violationCount = 0;
    std::vector<Violation> violations;  // the first keptViolations of them
    std::array<std::optional<std::uint64_t>, phaseCount> shortestNs{};

    Stats& operator+=(const Stats& other);
    std::optional<std::uint64_t> shortest(Phase phase) const {
      return shortestNs[static_cast<std::size_t>(phase)];
    }
  };

  // The levels on the bus at `ns` (true = high), after every change of either line; both may
  // change at once.
  void linesChanged(bool sda, bool scl, std::uint64_t ns);

  const Stats& stats() const { return stats_; }

 private:
  void clockRose(std::uint64_t ns);
  void clockFell(std::uint64_t ns);
  void dataChanged(bool sda, std::uint64_t ns);
  void measure(Phase phase, std::uint64_t from, std::uint64_t to);

  bool sda_ = true;
  bool scl_ = true;
  bool busy_ = false;  // between a START and its STOP
  bool holdPending_ = false;
  bool riseInTransfer_ = false;
  std::uint64_t startAt_ = 0;
  std::optional<std::uint64_t> riseAt_, fallAt_, dataAt_, stopAt_;
  Stats stats_;
};

// One line for a report: "12 transactions, 0 timing violations, shortest SCL high 5.25 µs,
// SCL low 6.00 µs, ..." and, with violations, the first of them.
std::string timingSummary(const I2cTiming::Stats& stats);

}  // namespace sim
