// Every single fault on every byte of the download's recovery, on the virtual ECU with the images
// as built: the loader is put in doubt by a first fault (a block's answer lost on the line, its
// middle byte lost, garbled or followed by noise; the start header's answer lost, or one of its
// bytes garbled), and while the host brings it back (fillers, the empty last block, the new load
// header, the start header again, and the loader's answers between them) one more fault strikes one
// of those bytes: a bit flipped, the byte lost, a noise byte of any value after it, the byte held
// from the PC until the next 1 to 18 bytes have come and handed over with them, or delivered one or
// two timer ticks late. No such fault may make the loader store outside the XRAM, take a block
// length beyond its manual, or start anything but the whole image at 0xF420; the download may fail.
// The first block, the last one (a loader that waits for a header already when the empty last
// block comes), and blocks between them; build/bench/recovery_faults runs every block.
//
// Each case forks the run as the recovery goes out (recovery_faults.h): the download before it
// runs once.
#include "recovery_faults.h"

namespace {

using namespace recovery_faults;

class RecoveryFaults : public testing::TestWithParam<Case> {};

TEST_P(RecoveryFaults, NoSingleFaultInTheRecoveryMakesAHazardOrAWrongStart) {
  std::size_t placed = 0;
  const std::vector<std::string> unsound = unsoundFaults(GetParam(), faultsAt, placed);
  EXPECT_EQ(unsound, std::vector<std::string>{}) << "of " << placed << " faults";
}

std::vector<Case> cases() {
  std::vector<Case> list;
  for (const Board& b : boards) {
    const int lastBlock = static_cast<int>(b.image.size() / 16);
    list.push_back({&b, "AnswerLost", 0, "lose=block:K+18"});
    list.push_back({&b, "AnswerLost", lastBlock, "lose=block:K+18"});
    list.push_back({&b, "ByteLost", 1, "lose=block:K+9"});
    list.push_back({&b, "ByteGarbled", 16, "flip=block:K+9:3"});
    list.push_back({&b, "NoiseAfterAByte", lastBlock - 1, "noise=block:K+9:90"});
    list.push_back({&b, "StartHeadersAnswerLost", -1, "lose=start+8"});
    list.push_back({&b, "StartHeaderGarbled", -1, "flip=start+5:0"});
  }
  return list;
}

INSTANTIATE_TEST_SUITE_P(EachKindOfDoubt, RecoveryFaults, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& info) {
                           const Case& c = info.param;
                           return std::string(c.board->name) + c.what +
                                  (c.block < 0 ? std::string() : "Block" + std::to_string(c.block));
                         });

}  // namespace
