#include "i2c/i2c_bus.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// A device that pulls the data line low while `holding`, and records what it sees.
struct Probe : sim::I2cDevice {
  void linesChanged(bool sda, bool scl, std::uint64_t ns) override {
    seen.push_back({sda, scl, ns});
  }
  bool pullsSdaLow() const override { return holding; }
  struct Seen {
    bool sda, scl;
    std::uint64_t ns;
    bool operator==(const Seen&) const = default;
  };
  bool holding = false;
  std::vector<Seen> seen;
};

// Each line is the wired AND of every party; devices hear only changes, with their time.
TEST(I2cBus, LinesAreLowWhenAnyPartyPullsThemLow) {
  sim::I2cBus bus;
  Probe a, b;
  bus.attach(a);
  bus.attach(b);
  EXPECT_TRUE(bus.sda());
  EXPECT_TRUE(bus.scl());

  bus.drive(true, false, 10);
  EXPECT_TRUE(bus.sda());
  EXPECT_FALSE(bus.scl());
  b.holding = true;
  bus.drive(true, false, 20);  // the controller releases; b still pulls
  EXPECT_FALSE(bus.sda());
  bus.drive(false, false, 30);  // no change on the wires: nobody is told
  b.holding = false;
  bus.drive(true, true, 40);
  EXPECT_TRUE(bus.sda());
  EXPECT_TRUE(bus.scl());

  const std::vector<Probe::Seen> expected{{true, false, 10}, {false, false, 20}, {true, true, 40}};
  EXPECT_EQ(a.seen, expected);
  EXPECT_EQ(b.seen, expected);
}

}  // namespace
