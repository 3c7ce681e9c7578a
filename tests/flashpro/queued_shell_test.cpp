// The queued mode as a user of the classes drives it: the shell protocol client reads and
// writes the EEPROM of the virtual ECU through the driver's rings and its interrupt routine,
// on a two-wire line without the adapter's echo.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bootstrap_images.h"
#include "flashpro.h"
#include "line/sim_line.h"
#include "link_pc.h"

using platform::UartType;
using Bytes = std::vector<std::uint8_t>;

namespace {

constexpr std::uint16_t com2 = 0x2F8;
constexpr int com2Vector = 0x0B;
constexpr unsigned eepromSize = 512;
constexpr byte blockSize = 16;

// What vector 0x0B holds before the driver's routine goes in.
void noRoutine() {}

// A virtual PC whose COM2 leads to the virtual ECU, with the ECU's bootstrap program already
// running, the timer tick installed and the class-wide state at its start values.
class QueuedEcuPc {
 public:
  QueuedEcuPc(sim::BoardKind board, UartType uart)
      : machine_(platform::Machine::Options{platform::ClockKind::virtualTime, uart}),
        simLine_(attach(board)),
        scope_(machine_) {
    resetLinkState();
    dos::setvect(com2Vector, noRoutine);
  }
  ~QueuedEcuPc() { resetLinkState(); }
  QueuedEcuPc(const QueuedEcuPc&) = delete;
  QueuedEcuPc& operator=(const QueuedEcuPc&) = delete;

  platform::Machine& machine() { return machine_; }
  sim::Ecu& target() { return simLine_->ecu(); }

 private:
  sim::SimLine* attach(sim::BoardKind board) {
    sim::SimLine::Options options;
    options.board = board;
    options.line.echo = false;
    std::string error;
    std::unique_ptr<sim::SimLine> line = sim::SimLine::make(options, error);
    EXPECT_TRUE(line) << error;
    if (board == sim::BoardKind::j5)
      line->ecu().loadAndStart(BootStrapDataBOOTJ5);
    else
      line->ecu().loadAndStart(BootStrapDataBOOTM7);
    sim::SimLine* raw = line.get();
    machine_.attachCom(2, std::move(line));
    return raw;
  }

  platform::Machine machine_;
  sim::SimLine* simLine_;
  platform::MachineScope scope_;
  TimerTickInstalled timer_;
};

struct ShellCase {
  sim::BoardKind board;
  UartType uart;
};

std::string caseName(const testing::TestParamInfo<ShellCase>& info) {
  std::string name = info.param.board == sim::BoardKind::j5 ? "J5" : "M7";
  return name + (info.param.uart == UartType::u16550a ? "_16550A" : "_16450");
}

class QueuedShell : public testing::TestWithParam<ShellCase> {
 protected:
  // The console's shell-phase settings, with the routine installed and the queued mode on.
  // One attempt per block: every exchange must work the first time.
  void SetUp() override {
    ASSERT_EQ(shell.InitCOM(2, 38400, 0, 1, 8), ok);
    shell.SetMaxAttempt(1);
    shell.SetTimeoutValue(10);
    shell.SetMemoryType(3);
    rs232::setHandler();
    shell.EnableInt();
  }
  void TearDown() override { rs232::restoreHandler(); }

  Bytes readAll() {
    Bytes contents(eepromSize);
    for (unsigned a = 0; a < eepromSize; a += blockSize) {
      if (shell.ReadData(a, contents.data() + a, blockSize) != ok) {
        ADD_FAILURE() << "read at " << a << ": error " << shell.GetErrorCode();
        break;
      }
    }
    return contents;
  }

  QueuedEcuPc pc{GetParam().board, GetParam().uart};
  TFlashPro shell;
};

TEST_P(QueuedShell, ReadsAndWritesTheEepromThroughTheRings) {
  pc.machine().startRecording();
  EXPECT_EQ(readAll(), sim::Ecu::eepromPattern(0));

  Bytes image(eepromSize);
  for (unsigned i = 0; i < eepromSize; ++i) image[i] = static_cast<byte>(0xA5 ^ (i * 13));
  for (unsigned a = 0; a < eepromSize; a += blockSize) {
    ASSERT_EQ(shell.WriteData(a, image.data() + a, blockSize), ok) << "address " << a;
  }
  const auto& stored = pc.target().eeprom(0).contents();
  EXPECT_EQ(Bytes(stored.begin(), stored.end()), image);
  EXPECT_EQ(readAll(), image);

  // Every byte went through the interrupt routine: what it found in the identification
  // register, FIFO flags and all on a 16550A, and the received bytes below the trigger level
  // came through the character time-out.
  std::set<std::uint8_t> identifications;
  for (const platform::IoAccess& a : pc.machine().stopRecording())
    if (!a.write && a.port == com2 + 2) identifications.insert(a.value);
  const std::set<std::uint8_t> expected = GetParam().uart == UartType::u16550a
                                              ? std::set<std::uint8_t>{0xC2, 0xC4, 0xCC}
                                              : std::set<std::uint8_t>{0x02, 0x04};
  for (std::uint8_t id : expected) EXPECT_EQ(identifications.count(id), 1u) << int(id);
  EXPECT_EQ(rs232::handlerChanged, Set);
}

INSTANTIATE_TEST_SUITE_P(Boards, QueuedShell,
                         testing::Values(ShellCase{sim::BoardKind::j5, UartType::u16550a},
                                         ShellCase{sim::BoardKind::m7, UartType::u16550a},
                                         ShellCase{sim::BoardKind::j5, UartType::u16450}),
                         caseName);

}  // namespace
