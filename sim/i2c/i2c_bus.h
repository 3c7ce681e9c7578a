// A two-wire (I2C) bus: a data line and a clock line, each open drain with a pull-up.
//
// A line is low when any party pulls it low. The controller (the CPU's port pins) drives the
// bus through drive(); the devices on it watch the levels through I2cDevice and may pull the
// data line low themselves (acknowledge, data bits of a read). No device here stretches the
// clock. Everything happens at the caller's time stamps: there is no clock of its own.
#pragma once

#include <cstdint>
#include <vector>

namespace sim {

class I2cDevice {
 public:
  virtual ~I2cDevice() = default;
  // The levels on the bus changed at time `ns` (true = high). Called after every change of
  // either line, also after a change the device caused itself.
  virtual void linesChanged(bool sda, bool scl, std::uint64_t ns) = 0;
  // Whether the device now pulls the data line low.
  virtual bool pullsSdaLow() const = 0;
};

class I2cBus {
 public:
  void attach(I2cDevice& device);  // not owned

  // The controller's outputs: true leaves a line to its pull-up, false pulls it low.
  void drive(bool sda, bool scl, std::uint64_t ns);

  bool sda() const { return sda_; }  // the levels on the wires
  bool scl() const { return scl_; }

 private:
  void settle(std::uint64_t ns);

  std::vector<I2cDevice*> devices_;
  bool driveSda_ = true;
  bool driveScl_ = true;
  bool sda_ = true;
  bool scl_ = true;
};

}  // namespace sim
