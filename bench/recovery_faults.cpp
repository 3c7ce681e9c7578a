// The download's recovery under faults on the virtual ECU, the images as built, for the report
// in bench/fault_rates.md (tests/eeprom/recovery_faults.h forks the runs):
//   1. every block of both boards put in doubt by its answer lost on the line, and every single
//      fault on every byte of the recovery that follows (the test runs a few blocks of each
//      kind of doubt; this runs them all);
//   2. a seeded sample of pairs of faults: a first one on a random byte of a random block (its
//      answer lost, a byte lost, flipped, followed by noise, late, or held from the PC with the
//      bytes after it) and a second on a random byte of the recovery that follows.
// Prints the counts in Markdown, and the faults of each run that stored outside the XRAM, took
// a block length beyond the manual's or started anything but the whole image at 0xF420.
//
//   recovery_faults [PAIRS [SEED]] > part.md      (default 100000 pairs, seed 25)
#include "recovery_faults.h"

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace recovery_faults;

// One fault chosen at random on byte `n`, the kinds evenly: a flipped bit, the byte lost, a noise
// byte, the byte late (held with the next bytes from the PC, or one or two ticks late).
Fault randomFault(std::mt19937& random, std::uint64_t n) {
  using Kind = KLine::Scripted::Kind;
  const std::string at = std::to_string(n);
  switch (random() % 4) {
    case 0: {
      const unsigned bit = random() % 8;
      return {{{n, bit}}, {}, "flip=" + at + ":" + std::to_string(bit)};
    }
    case 1:
      return {{}, {{Kind::lost, n}}, "lose=" + at};
    case 2: {
      const unsigned v = random() % 256;
      return {{}, {{Kind::noise, n, {}, v}}, "noise=" + at + ":" + std::to_string(v)};
    }
    default: {
      const unsigned d = random() % 20;
      if (d < 18)
        return {{}, {{Kind::gather, n, {}, d + 1}}, "gather=" + at + ":" + std::to_string(d + 1)};
      const auto us = static_cast<unsigned>(platform::tickNanos(d - 17) / 1000);
      return {{}, {{Kind::late, n, {}, us}}, "late=" + at + ":" + std::to_string(us)};
    }
  }
}

// A first fault at random on block `k`, as the sim's option.
std::string randomFirstFault(std::mt19937& random, unsigned blockLength) {
  const unsigned j = random() % (blockLength + 1);  // the block's bytes and its answer
  const std::string at = "block:K+" + std::to_string(j);
  switch (random() % 4) {
    case 0:
      return "flip=" + at + ":" + std::to_string(random() % 8);
    case 1:
      return "lose=" + at;
    case 2:
      return "noise=" + at + ":" + std::to_string(random() % 256);
    default: {
      const unsigned d = random() % 20;
      if (d < 18) return "gather=" + at + ":" + std::to_string(d + 1);
      return "late=" + at + ":" + std::to_string(platform::tickNanos(d - 17) / 1000);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const unsigned long pairs = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100000;
  const unsigned seed = argc > 2 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)) : 25;

  std::printf("## The recovery under faults\n\n");
  std::printf(
      "`build/bench/recovery_faults %lu %u`: the download on the virtual ECU, each board's "
      "image as built, put in doubt by a first fault; then faults on the recovery that "
      "follows. Unsound: a store outside the XRAM, a block length beyond the manual's, or "
      "a start of anything but the whole image at 0xF420.\n\n",
      pairs, seed);

  // 1. Every block, its answer lost, every single fault on the recovery.
  std::printf("| Board | Blocks | Single faults placed | Unsound |\n|---|---|---|---|\n");
  std::vector<std::string> unsoundSingles;
  for (const Board& b : boards) {
    std::size_t placedAll = 0, unsoundAll = 0;
    const unsigned blocks = static_cast<unsigned>(b.image.size() / 16 + 1);
    for (unsigned k = 0; k < blocks; ++k) {
      const Case c{&b, "AnswerLost", static_cast<int>(k), "lose=block:K+18"};
      std::size_t placed = 0;
      for (const std::string& u : unsoundFaults(c, faultsAt, placed)) {
        ++unsoundAll;
        unsoundSingles.push_back(std::string(b.name) + " " + firstFault(c) + " then " + u);
      }
      placedAll += placed;
    }
    std::printf("| %s | %u | %zu | %zu |\n", b.name, blocks, placedAll, unsoundAll);
    std::fflush(stdout);
  }
  for (const std::string& u : unsoundSingles) std::printf("\n- %s", u.c_str());
  std::printf("\n\n");

  // 2. Pairs: groups of a hundred second faults after each first fault.
  std::mt19937 random(seed);
  constexpr unsigned perFirst = 100;
  unsigned long placedPairs = 0, firsts = 0, firstsUnsoundAlone = 0, noRecovery = 0;
  std::vector<std::string> unsoundPairs, unsoundAlone;
  while (placedPairs < pairs) {
    const Board& b = boards[random() % 2];
    const unsigned blocks = static_cast<unsigned>(b.image.size() / 16 + 1);
    const auto k = static_cast<int>(random() % blocks);
    const std::string first = randomFirstFault(random, 18);
    Case c{&b, "Pair", k, first.c_str()};
    const Recovery r = recoveryRange(c);
    ++firsts;
    if (!r.soundAlone) {
      ++firstsUnsoundAlone;
      unsoundAlone.push_back(std::string(b.name) + " " + firstFault(c));
      continue;
    }
    if (r.first == 0) {
      ++noRecovery;
      continue;
    }
    std::map<std::uint64_t, std::vector<Fault>> chosen;
    for (unsigned i = 0; i < perFirst; ++i) {
      const std::uint64_t n = r.first + random() % (r.last - r.first + 1);
      chosen[n].push_back(randomFault(random, n));
    }
    std::size_t placed = 0;
    const std::vector<std::string> unsound = unsoundFaults(
        c, [&](std::uint64_t n, std::optional<byte>) { return chosen[n]; }, placed);
    placedPairs += placed;
    for (const std::string& u : unsound)
      unsoundPairs.push_back(std::string(b.name) + " " + firstFault(c) + " then " + u);
  }
  std::printf(
      "| Pairs placed | First faults | of them unsound alone | brought no recovery | "
      "Unsound pairs | 95 %% upper bound |\n|---|---|---|---|---|---|\n");
  const double bound = (unsoundPairs.empty() ? 3.0 : 0.0) / static_cast<double>(placedPairs);
  std::printf("| %lu | %lu | %lu | %lu | %zu | %s |\n", placedPairs, firsts, firstsUnsoundAlone,
              noRecovery, unsoundPairs.size(),
              unsoundPairs.empty() ? (std::to_string(bound * 100) + " %").c_str() : "see below");
  for (const std::string& u : unsoundAlone) std::printf("\n- alone: %s", u.c_str());
  for (const std::string& u : unsoundPairs) std::printf("\n- %s", u.c_str());
  std::printf("\n");
  return 0;
}
