// The two-phase run under seeded K-line faults on the virtual clock (flipped bits, lost bytes,
// noise bytes and delays at a byte error rate of 0.2 %): 200 seeded runs of each operation on
// each board. A run may fail, but only with a failure message and status 1; a run that ends
// with success must leave exactly the image in the EEPROM, or exactly the EEPROM in the dump.
// The seeds are split into groups, so that ctest can run them side by side; each group also
// runs its seeds in parallel.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "program.h"
#include "run_session.h"
#include "texts.h"

using namespace e2e;

namespace {

constexpr const char* faultRate = "0.002";
constexpr unsigned seedsPerGroup = 50;

const std::string failures[] = {
    "\nОшибка: не обнаружен программатор ВЕРСА-8.\r",
    "\nОшибка записи/чтения.\r",
    "\nОшибка записи.\r",
    "\nОшибка чтения.\r",
};

bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

struct RunVerdict {
  unsigned seed = 0;
  int status = -1;
  bool dataExact = false;    // the EEPROM or the dump holds exactly what it should
  bool eepromKept = false;   // a read left the EEPROM as it was
  bool messageFits = false;  // the output ends with the message that the status calls for
  std::string tail;          // the end of the output, for a failure's report
};

RunVerdict faultyRun(const Board& board, bool read, unsigned seed,
                     const std::string& rate = faultRate) {
  Scratch folder;
  const Bytes image = randomImage(seed), other = randomImage(seed + 100000);
  writeBytes(folder / "ee.bin", read ? image : other);
  if (!read) writeBytes(folder / "image.bin", image);
  const std::string port = std::string("--com1=sim:") + board.name +
                           ",eeprom=ee.bin,faults=" + rate + ",seed=" + std::to_string(seed);
  const RunResult r =
      runIn(folder.path().string(), programPath(), {"--virtual-time", port},
            sessionKeys(read ? board.readKey : board.writeKey, read ? "dump" : "image.bin"));

  RunVerdict o;
  o.seed = seed;
  o.status = r.status;
  const Bytes eeprom = readBytes(folder / "ee.bin");
  o.dataExact = read ? readBytes(folder / "dump.abs") == image : eeprom == image;
  o.eepromKept = !read || eeprom == image;
  if (r.status == 0) {
    o.messageFits = endsWith(r.out, read ? readDone : written);
  } else {
    for (const std::string& m : failures) o.messageFits = o.messageFits || endsWith(r.out, m);
  }
  o.tail = r.out.substr(r.out.size() > 120 ? r.out.size() - 120 : 0);
  return o;
}

struct Group {
  Board board;
  bool read;
  unsigned firstSeed;
};

void PrintTo(const Group& g, std::ostream* os) {
  *os << g.board.name << (g.read ? " read" : " write") << " from seed " << g.firstSeed;
}

std::string groupName(const ::testing::TestParamInfo<Group>& info) {
  return std::string(info.param.board.name) + (info.param.read ? "Read" : "Write") + "Seeds" +
         std::to_string(info.param.firstSeed) + "To" +
         std::to_string(info.param.firstSeed + seedsPerGroup - 1);
}

std::vector<Group> groups() {
  std::vector<Group> list;
  for (const Board& board : {j5, m7})
    for (bool read : {false, true})
      for (unsigned first = 1; first <= 200; first += seedsPerGroup)
        list.push_back(Group{board, read, first});
  return list;
}

class Faults : public ::testing::TestWithParam<Group> {};

}  // namespace

TEST_P(Faults, NoRunReportsSuccessWithWrongData) {
  const Group g = GetParam();
  std::vector<RunVerdict> outcomes(seedsPerGroup);
  std::atomic<unsigned> next{0};
  std::vector<std::thread> workers;
  const unsigned threads = std::max(1u, std::min(std::thread::hardware_concurrency(), 8u));
  for (unsigned t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      for (unsigned i; (i = next++) < seedsPerGroup;)
        outcomes[i] = faultyRun(g.board, g.read, g.firstSeed + i);
    });
  }
  for (std::thread& w : workers) w.join();

  unsigned succeeded = 0;
  for (const RunVerdict& o : outcomes) {
    SCOPED_TRACE("seed " + std::to_string(o.seed) + ", output ending: " + o.tail);
    EXPECT_TRUE(o.status == 0 || o.status == 1) << "status " << o.status;
    EXPECT_TRUE(o.messageFits);
    EXPECT_TRUE(o.eepromKept) << "a read changed the EEPROM";
    if (o.status == 0) {
      ++succeeded;
      EXPECT_TRUE(o.dataExact) << "success reported with wrong data";
    }
  }
  std::printf("%s %s at %s: %u of %u runs succeeded\n", g.board.name, g.read ? "read" : "write",
              faultRate, succeeded, seedsPerGroup);
}

INSTANTIATE_TEST_SUITE_P(ByteErrorRate0_2Percent, Faults, ::testing::ValuesIn(groups()), groupName);

// Seeds whose faults make the bootstrap program take a retried write request as the rest of
// the request it was receiving when the line garbled it: the sum of the joined frame happens
// to be right, and the program writes and acknowledges bytes that are not the file's. Only the
// comparison after the write can tell.
TEST(Faults, AWriteAcknowledgedWithWrongBytesIsAFailure) {
  struct Case {
    Board board;
    const char* rate;
    unsigned seed;
  };
  for (const Case c : {Case{j5, "0.002", 794}, Case{m7, "0.001", 422}, Case{m7, "0.001", 2205}}) {
    SCOPED_TRACE(std::string(c.board.name) + " seed " + std::to_string(c.seed));
    const RunVerdict o = faultyRun(c.board, false, c.seed, c.rate);
    EXPECT_TRUE(o.status == 0 || o.status == 1) << "status " << o.status;
    EXPECT_TRUE(o.messageFits) << o.tail;
    if (o.status == 0) {
      EXPECT_TRUE(o.dataExact) << "success reported with wrong data";
    }
  }
}
