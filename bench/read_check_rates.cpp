// Reads under seeded K-line faults that strike only in the shell phase (`phase=shell`: nearly
// every download succeeds), so that many reads meet garbled replies, some of which their 8-bit
// sum cannot see (two flips of the same bit). Every successful read must have saved exactly
// the EEPROM; the ECU's CRC of the range is what guarantees it. For each board and byte error
// rate SEEDS seeds are run (from 1 for the Январь-5, from 100001 for the Микас-7: with the
// same seed both boards would meet the same faults, their exchanges being alike), and the report
// says how many reads succeeded, how many saved wrong data, and how many succeeded only after the
// CRC of the range had disagreed with what the reads gave (and blocks were checked and read again).
// Prints a Markdown table:
//
//   read_check_rates [SEEDS [PROGRAM]]     (default 2750 seeds, build/eeprom)
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "run_faults.h"

namespace {

struct Read {
  bool succeeded = false;
  bool exact = false;       // the dump holds exactly the EEPROM
  bool fitting = false;     // the message fits the status
  bool inDownload = false;  // it failed before the transfer began
  bool mended = false;      // the CRC of the range disagreed, and blocks were checked
};

// Whether the check of a block was asked for (46 5A 99 lo hi 10 00) in a --trace=line listing:
// the CRC of all 512 bytes had disagreed with what the reads gave.
bool blocksChecked(const std::string& trace) {
  std::istringstream lines(trace);
  std::string line;
  std::vector<unsigned> last;  // the bytes sent, the latest seven
  while (std::getline(lines, line)) {
    unsigned long long time;
    unsigned value;
    if (std::sscanf(line.c_str(), "%llu line tx 0x%x", &time, &value) != 2) continue;
    last.push_back(value);
    if (last.size() > 7) last.erase(last.begin());
    if (last.size() == 7 && last[0] == 0x46 && last[1] == 0x5a && last[2] == 0x99 &&
        last[5] == 0x10 && last[6] == 0x00)
      return true;
  }
  return false;
}

Read readOnce(const std::string& program, const e2e::Board& board, unsigned seed,
              const std::string& rate) {
  e2e::Scratch folder;
  const e2e::Bytes eeprom = e2e::randomImage(seed);
  e2e::writeBytes(folder / "ee.bin", eeprom);
  const std::string port = std::string("--com1=sim:") + board.name +
                           ",eeprom=ee.bin,faults=" + rate +
                           ",phase=shell,seed=" + std::to_string(seed);
  const e2e::RunResult r =
      e2e::runIn(folder.path().string(), program, {"--virtual-time", "--trace=line", port},
                 e2e::sessionKeys(board.readKey, "dump"));
  Read o;
  o.succeeded = r.status == 0;
  o.exact = e2e::readBytes(folder / "dump.abs") == eeprom;
  o.inDownload =
      e2e::endsWithMessage(r.out, e2e::noAdapter) || e2e::endsWithMessage(r.out, e2e::loadFailed);
  o.fitting = o.succeeded
                  ? e2e::endsWithMessage(r.out, e2e::readDone)
                  : r.status == 1 && (o.inDownload || e2e::endsWithReadFailure(r.out, "dump.abs"));
  o.mended = blocksChecked(r.err);
  return o;
}

std::vector<Read> reads(const std::string& program, const e2e::Board& board, unsigned first,
                        unsigned seeds, const std::string& rate) {
  std::vector<Read> runs(seeds);
  std::atomic<unsigned> next{0};
  std::vector<std::thread> workers;
  const unsigned threads = std::max(1u, std::min(std::thread::hardware_concurrency(), 8u));
  for (unsigned t = 0; t < threads; ++t)
    workers.emplace_back([&] {
      for (unsigned i; (i = next++) < seeds;) runs[i] = readOnce(program, board, first + i, rate);
    });
  for (std::thread& w : workers) w.join();
  return runs;
}

}  // namespace

int main(int argc, char** argv) {
  const unsigned seeds = argc > 1 ? static_cast<unsigned>(std::max(1, std::atoi(argv[1]))) : 2750;
  // The runs start in folders of their own: a program named relative to here is found from here.
  const std::string program =
      std::filesystem::absolute(argc > 2 ? argv[2] : EEPROM_BINARY_DIR "/eeprom").string();
  struct Rate {
    const char* option;
    const char* shown;
  };
  const Rate rates[] = {
      {"0.003", "0.3 %"}, {"0.006", "0.6 %"}, {"0.01", "1 %"}, {"0.015", "1.5 %"}};
  struct Board {
    e2e::Board board;
    const char* shown;
    unsigned firstSeed;
  };
  const Board boards[] = {{e2e::j5, "Январь-5", 1}, {e2e::m7, "Микас-7", 100001}};

  std::printf(
      "| Board | Byte error rate | Reads | Succeeded | Success with wrong data | Succeeded after "
      "the check disagreed | Failed in the transfer | Failed in the download | Other ends |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|\n");
  for (const Board& b : boards) {
    unsigned total = 0, totalWrong = 0;
    for (const Rate& rate : rates) {
      unsigned succeeded = 0, wrong = 0, mended = 0, transfer = 0, download = 0, other = 0;
      for (const Read& r : reads(program, b.board, b.firstSeed, seeds, rate.option)) {
        if (r.succeeded && r.exact && r.fitting) {
          ++succeeded;
          mended += r.mended;
        } else if (r.succeeded) {
          ++wrong;
        } else if (r.fitting) {
          ++(r.inDownload ? download : transfer);
        } else {
          ++other;
        }
      }
      total += succeeded;
      totalWrong += wrong;
      std::printf("| %s | %s | %u | %u (%.1f %%) | %u | %u | %u | %u | %u |\n", b.shown, rate.shown,
                  seeds, succeeded, 100.0 * succeeded / seeds, wrong, mended, transfer, download,
                  other);
      std::fflush(stdout);
    }
    std::printf("| %s | all | %u | %u | %u | | | | |\n", b.shown, seeds * 4, total, totalWrong);
  }
  return 0;
}
