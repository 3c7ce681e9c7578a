// How the two-phase run fares under seeded K-line faults on the virtual clock: for byte error
// rates of 0.05 %, 0.2 % and 1 %, each operation on each board is run with the seeds 1 to RUNS
// and every run judged as the end-to-end fault tests judge it. Prints the table of
// bench/fault_rates.md in Markdown:
//
//   run_fault_rates [RUNS [PROGRAM]] > bench/fault_rates.md     (default 200, build/eeprom)
#include <cstdio>
#include <cstdlib>
#include <string>

#include "run_faults.h"

int main(int argc, char** argv) {
  const unsigned runs = argc > 1 ? static_cast<unsigned>(std::max(1, std::atoi(argv[1]))) : 200;
  const std::string program = argc > 2 ? argv[2] : EEPROM_BINARY_DIR "/eeprom";
  struct Rate {
    const char* option;
    const char* shown;
  };
  const Rate rates[] = {{"0.0005", "0.05 %"}, {"0.002", "0.2 %"}, {"0.01", "1 %"}};
  struct Operation {
    e2e::Board board;
    bool read;
    const char* shown;
  };
  const Operation operations[] = {{e2e::j5, false, "Январь-5 write"},
                                  {e2e::j5, true, "Январь-5 read"},
                                  {e2e::m7, false, "Микас-7 write"},
                                  {e2e::m7, true, "Микас-7 read"}};

  std::printf("# The two-phase run under K-line faults\n\n");
  std::printf(
      "Seeded runs of `eeprom --virtual-time --com1=sim:BOARD,faults=RATE,seed=N` with N = 1 to "
      "%u for each operation (`build/bench/run_fault_rates %u`). Each byte on the line is, with "
      "the probability RATE, garbled by one flipped bit, lost, followed by a noise byte, or "
      "delayed by 1 to 24 ms. A run that succeeds must leave exactly the image in the EEPROM "
      "(write) or exactly the EEPROM in the dump (read); one that fails must say so and end "
      "with status 1.\n\n",
      runs, runs);
  std::printf(
      "| Byte error rate | Operation | Succeeded | Failed in the download | Failed in the "
      "transfer | Success with wrong data | Other ends |\n");
  std::printf("|---|---|---|---|---|---|---|\n");
  for (const Rate& rate : rates) {
    for (const Operation& op : operations) {
      unsigned succeeded = 0, download = 0, transfer = 0, wrong = 0, other = 0;
      std::string wrongSeeds;
      for (const e2e::FaultyRun& o :
           e2e::faultyRuns(program, op.board, op.read, 1, runs, rate.option)) {
        if (o.status == 0 && o.dataExact && o.messageFits && o.eepromKept) {
          ++succeeded;
        } else if (o.status == 0 && !o.dataExact) {
          ++wrong;
          wrongSeeds += (wrongSeeds.empty() ? " (seed " : ", ") + std::to_string(o.seed);
        } else if (o.status == 1 && o.messageFits && o.eepromKept) {
          ++(o.inDownload ? download : transfer);
        } else {
          ++other;
        }
      }
      if (!wrongSeeds.empty()) wrongSeeds += ")";
      std::printf("| %s | %s | %u of %u (%.1f %%) | %u | %u | %u%s | %u |\n", rate.shown, op.shown,
                  succeeded, runs, 100.0 * succeeded / runs, download, transfer, wrong,
                  wrongSeeds.c_str(), other);
      std::fflush(stdout);
    }
  }
  return 0;
}
