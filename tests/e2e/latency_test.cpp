// The whole run through an adapter that holds received bytes for its latency, as a USB adapter
// does (sim:…,latency=MS), on the virtual clock: at FTDI's default 16 ms and at 50 ms, reads
// and writes on both boards end with the right data.
#include <gtest/gtest.h>

#include <string>

#include "program.h"
#include "run_faults.h"

using namespace e2e;

namespace {

struct LatencyCase {
  Board board;
  bool read;
  int milliseconds;
};

void PrintTo(const LatencyCase& c, std::ostream* os) {
  *os << c.board.name << (c.read ? " read" : " write") << " at " << c.milliseconds << " ms";
}

class ThroughLatency : public testing::TestWithParam<LatencyCase> {};

TEST_P(ThroughLatency, EndsWithTheRightData) {
  const LatencyCase& c = GetParam();
  Scratch folder;
  const Bytes before = randomImage(3), image = randomImage(4);
  writeBytes(folder / "ee.bin", c.read ? image : before);
  if (!c.read) writeBytes(folder / "image.bin", image);
  const std::string port = std::string("--com1=sim:") + c.board.name +
                           ",eeprom=ee.bin,latency=" + std::to_string(c.milliseconds);
  const RunResult r = runIn(
      folder.path().string(), programPath(), {"--virtual-time", port},
      sessionKeys(c.read ? c.board.readKey : c.board.writeKey, c.read ? "dump" : "image.bin"));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(endsWithMessage(r.out, c.read ? readDone : written)) << r.out;
  EXPECT_EQ(readBytes(folder / "ee.bin"), image);
  if (c.read) {
    EXPECT_EQ(readBytes(folder / "dump.abs"), image);
  }
}

INSTANTIATE_TEST_SUITE_P(Adapter, ThroughLatency,
                         testing::Values(LatencyCase{j5, true, 16}, LatencyCase{j5, false, 16},
                                         LatencyCase{j5, true, 50}, LatencyCase{j5, false, 50},
                                         LatencyCase{m7, true, 50}, LatencyCase{m7, false, 50}),
                         [](const testing::TestParamInfo<LatencyCase>& info) {
                           return std::string(info.param.board.name) +
                                  (info.param.read ? "Read" : "Write") +
                                  std::to_string(info.param.milliseconds) + "ms";
                         });

}  // namespace
