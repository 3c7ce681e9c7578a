// The whole run through an adapter that holds received bytes for its latency, as a USB adapter
// does (sim:…,latency=MS), on the virtual clock: at FTDI's default 16 ms and at 50 ms, reads
// and writes on both boards end with the right data; and so does a read whose download or
// first request has a byte garbled early on, which the host finds only once the rest of the
// header, block or request has gone out as well; and one USB packet held up long costs a read
// little more than that packet's own wait.
#include <gtest/gtest.h>

#include <filesystem>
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

// Machine time of a Январь-5 read through the sim line's `options`; the dump must be right.
double readSeconds(const std::string& options) {
  Scratch folder;
  const Bytes image = randomImage(5);
  writeBytes(folder / "ee.bin", image);
  const RunResult r =
      runIn(folder.path().string(), programPath(),
            {"--virtual-time", "--trace=line", "--com1=sim:j5,eeprom=ee.bin," + options},
            sessionKeys(j5.readKey, "dump"));
  EXPECT_EQ(r.status, 0) << options << r.out;
  EXPECT_EQ(readBytes(folder / "dump.abs"), image) << options;
  return static_cast<double>(lastTraceTime(r.err)) / 1e6;
}

// At an adapter latency of 1 ms, one packet held 100 ms in the middle of the read: the link's
// estimate of the latency comes back down two exchanges later, so the read takes no more than
// 0.3 s longer (100 ms of it the packet's own wait), wherever the packet falls.
TEST(SlowPacket, CostsTheReadLittle) {
  const double usual = readSeconds("latency=1");
  for (const char* at : {"2100", "2400", "2700"}) {
    SCOPED_TRACE(at);
    const double slow = readSeconds(std::string("latency=1,slow=") + at + ":100");
    EXPECT_LE(slow, usual + 0.3);
    EXPECT_GE(slow, usual);
  }
}

// Faults on single bytes of a Январь-5 run through an adapter's latency, aimed at the units of
// the download (the sim's landmarks): the load header, a block's type and data, the start
// header's mode byte, and the first request's command byte (eleven bytes on from the start
// header: its eight, the loader's answer, the request's ident and counter).
struct FlipCase {
  const char* name;
  const char* flip;
  bool downloadFails = false;  // a start header garbled into another start ends the run
};

void PrintTo(const FlipCase& c, std::ostream* os) { *os << c.name; }

class GarbledThroughLatency : public testing::TestWithParam<FlipCase> {};

TEST_P(GarbledThroughLatency, ReadEndsWithTheRightData) {
  Scratch folder;
  const Bytes image = randomImage(9);
  writeBytes(folder / "ee.bin", image);
  const RunResult r = runIn(
      folder.path().string(), programPath(),
      {"--virtual-time", std::string("--com1=sim:j5,eeprom=ee.bin,latency=16,") + GetParam().flip},
      sessionKeys(j5.readKey, "dump"));
  EXPECT_EQ(r.err.find("hazard"), std::string::npos) << r.err;
  if (GetParam().downloadFails) {
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(endsWithMessage(r.out, loadFailed)) << r.out;
    EXPECT_FALSE(std::filesystem::exists(folder / "dump.abs"));
    return;
  }
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(readBytes(folder / "dump.abs"), image);
}

INSTANTIATE_TEST_SUITE_P(
    EarlyByte, GarbledThroughLatency,
    testing::Values(FlipCase{"LoadHeaderForTheEcuOnly", "flip=header:0:1,side=ecu"},
                    FlipCase{"LoadHeader", "flip=header:0+2:2"},
                    FlipCase{"BlockType", "flip=block:0:0"},
                    FlipCase{"BlockTypeForTheEcuOnly", "flip=block:0:7,side=ecu"},
                    FlipCase{"BlockData", "flip=block:5+1:0"},
                    FlipCase{"BlockDataForTheEcuOnly", "flip=block:5+1:0,side=ecu"},
                    FlipCase{"StartHeaderMode", "flip=start+1:0"},
                    FlipCase{"StartHeaderModeForTheEcuOnly", "flip=start+1:0,side=ecu"},
                    FlipCase{"RequestCommand", "flip=start+11:1"},
                    FlipCase{"RequestCommandForTheEcuOnly", "flip=start+11:1,side=ecu"}),
    [](const testing::TestParamInfo<FlipCase>& info) { return std::string(info.param.name); });

}  // namespace
