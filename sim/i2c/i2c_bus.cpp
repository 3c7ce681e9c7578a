#include "i2c/i2c_bus.h"

namespace sim {

void I2cBus::attach(I2cDevice& device) { devices_.push_back(&device); }

void I2cBus::drive(bool sda, bool scl, std::uint64_t ns) {
  driveSda_ = sda;
  driveScl_ = scl;
  settle(ns);
}

// A device answers a change by pulling or releasing the data line, which is a change of its
// own that the others (and itself) must see. It does so only while the clock is low, so this
// ends after a round or two; the bound keeps a misbehaving device from looping forever.
void I2cBus::settle(std::uint64_t ns) {
  for (int round = 0; round < 8; ++round) {
    bool sda = driveSda_;
    for (const I2cDevice* device : devices_) sda = sda && !device->pullsSdaLow();
    const bool scl = driveScl_;
    if (sda == sda_ && scl == scl_) return;
    sda_ = sda;
    scl_ = scl;
    for (I2cDevice* device : devices_) device->linesChanged(sda_, scl_, ns);
  }
}

}  // namespace sim
