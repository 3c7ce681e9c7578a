// The two-phase run under seeded K-line faults on the virtual clock (flipped bits, lost bytes,
// noise bytes and delays at a byte error rate of 0.2 %): 200 seeded runs of each operation on
// each board. A run may fail, but only with a failure message and status 1; a run that ends
// with success must leave exactly the image in the EEPROM, or exactly the EEPROM in the dump;
// and the virtual ECU must never have flagged a hazard.
// The seeds are split into groups, so that ctest can run them side by side; each group also
// runs its seeds in parallel.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "program.h"
#include "run_faults.h"

using namespace e2e;

namespace {

constexpr const char* faultRate = "0.002";
constexpr unsigned seedsPerGroup = 50;

// Each run is judged on its own: a failure must say so, a success must hold.
void expectSound(const FaultyRun& o) {
  SCOPED_TRACE("seed " + std::to_string(o.seed) + ", output ending: " + o.tail);
  EXPECT_TRUE(o.status == 0 || o.status == 1) << "status " << o.status;
  EXPECT_TRUE(o.messageFits);
  EXPECT_TRUE(o.eepromKept) << "a read changed the EEPROM";
  EXPECT_FALSE(o.hazard) << "the virtual ECU flagged a hazard";
  if (o.status == 0) {
    EXPECT_TRUE(o.dataExact) << "success reported with wrong data";
  }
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
  unsigned succeeded = 0;
  for (const FaultyRun& o :
       faultyRuns(programPath(), g.board, g.read, g.firstSeed, seedsPerGroup, faultRate)) {
    expectSound(o);
    succeeded += o.status == 0;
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
  for (const Case c : {Case{j5, "0.002", 794}, Case{m7, "0.001", 422}, Case{m7, "0.001", 2205}})
    expectSound(faultyRun(programPath(), c.board, false, c.seed, c.rate));
}
