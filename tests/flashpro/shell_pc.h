// What the shell client's tests share: a virtual PC whose COM2 carries a scripted far end, with
// the timer-tick handler in place and the class-wide link state at its start values, set up as
// the console sets it for the shell phase; the virtual ECU with a bootstrap program started for
// the tests against the real programs; and the frames of the shell protocol.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "bootstrap_images.h"
#include "flashpro.h"
#include "line/sim_line.h"
#include "link_pc.h"

using Bytes = std::vector<std::uint8_t>;

// The bytes followed by the checksum that makes the 8-bit sum of the whole frame 0.
inline Bytes framed(Bytes bytes) {
  byte sum = 0;
  for (byte b : bytes) sum = static_cast<byte>(sum + b);
  bytes.push_back(static_cast<byte>(0 - sum));
  return bytes;
}

inline std::string hex(std::span<const std::uint8_t> bytes) {
  std::string text;
  char one[4];
  for (byte b : bytes) {
    std::snprintf(one, sizeof one, "%02X ", b);
    text += one;
  }
  return text;
}

// The console's shell phase: 38400 Bd, 8 data bits, no parity, two stop bits; echo check,
// 5 attempts, 10 ticks per byte, the EEPROM.
inline void setUpShellPhase(TFlashPro& shell) {
  ASSERT_EQ(shell.InitCOM(2, 38400, 0, 1, 8), ok);
  shell.EnableKLine();
  shell.SetMaxAttempt(5);
  shell.SetTimeoutValue(10);
  shell.SetMemoryType(3);
}

// The virtual ECU's line with the bootstrap program for its board already started, as the
// C509 loader would have left it.
inline std::unique_ptr<sim::SimLine> startedEcuLine(const sim::SimLine::Options& options) {
  std::string error;
  std::unique_ptr<sim::SimLine> line = sim::SimLine::make(options, error);
  EXPECT_NE(line, nullptr) << error;
  line->ecu().loadAndStart(options.board == sim::BoardKind::j5
                               ? std::span<const std::uint8_t>(BootStrapDataBOOTJ5)
                               : std::span<const std::uint8_t>(BootStrapDataBOOTM7));
  return line;
}

// A virtual ECU of `board` on COM2 of `machine`, its bootstrap program started.
inline sim::Ecu& attachEcu(platform::Machine& machine, sim::BoardKind board) {
  sim::SimLine::Options options;
  options.board = board;
  std::unique_ptr<sim::SimLine> line = startedEcuLine(options);
  sim::Ecu& ecu = line->ecu();
  machine.attachCom(2, std::move(line));
  return ecu;
}

struct FlashPro : testing::Test {
  LinkPc pc{2};
  TFlashPro shell;

  void SetUp() override { setUpShellPhase(shell); }

  ScriptedPeer& peer() { return pc.peer(); }
  platform::Machine& machine() { return pc.machine(); }

  // The adapter already powered, as after an earlier command: the next command starts at once.
  void powerUp() {
    shell.PowerOn(usualShutDown);
    ASSERT_TRUE(peer().dtr());
  }

  // The far end answers `reply` once the PC's next `requestLength` bytes are through.
  void answer(std::size_t requestLength, const Bytes& reply) {
    peer().answerAfter(requestLength, reply);
  }

  // What is still on its way: every byte that arrives until a receive times out.
  Bytes leftOver() {
    Bytes bytes;
    byte b = 0;
    while (shell.ReceiveByte(b) == ok) bytes.push_back(b);
    return bytes;
  }

  // Waits, as a program does, for the BIOS clock to count `n` more ticks.
  void waitTicks(unsigned n) {
    const std::uint32_t until = machine().biosTicks() + n;
    while (machine().biosTicks() < until) dos::delay(1);
  }

  // Moves the clock to the middle of a timer period, so that no tick falls at once.
  void midPeriod() {
    runUntil(machine(),
             platform::tickNanos(tickAfter(machine().now())) + platform::tickNanos(1) / 2);
  }
};
