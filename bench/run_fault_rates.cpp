// How the two-phase run fares under seeded K-line faults on the virtual clock: for byte error
// rates of 0.01 %, 0.05 %, 0.2 % and 1 %, each operation on each board is run with the seeds
// 10001 to 10000 + RUNS (the tests use lower ones) and every run judged as the end-to-end fault
// tests judge it. The downloads of the same seeds are run once more in this program's own
// children on the virtual ECU (the sim line draws its faults byte by byte, so they are the same
// downloads), where the memory the loader starts can be compared with the image and the
// download's recoveries counted. Prints the table of bench/fault_rates.md in Markdown:
//
//   run_fault_rates [RUNS [PROGRAM]] > bench/fault_rates.md     (default 2000, build/eeprom)
//
// A child: run_fault_rates --downloads BOARD RATE FIRST COUNT prints, for each seed, whether
// the loader started a program, whether that was the image, and the download's recoveries.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bootstrap.h"
#include "bootstrap_images.h"
#include "ecu_pc.h"
#include "run_faults.h"

namespace {

constexpr unsigned firstSeed = 10001;

struct Rate {
  const char* option;
  const char* shown;
};
const Rate rates[] = {
    {"0.0001", "0.01 %"}, {"0.0005", "0.05 %"}, {"0.002", "0.2 %"}, {"0.01", "1 %"}};

struct Operation {
  e2e::Board board;
  bool read;
  const char* shown;
};
const Operation operations[] = {{e2e::j5, false, "Январь-5 write"},
                                {e2e::j5, true, "Январь-5 read"},
                                {e2e::m7, false, "Микас-7 write"},
                                {e2e::m7, true, "Микас-7 read"}};

// ---- the downloads in a child ----------------------------------------------------------------

int downloads(const std::string& board, const std::string& rate, unsigned first, unsigned count) {
  const bool j5 = board == "j5";
  const byte* image = j5 ? BootStrapDataBOOTJ5 : BootStrapDataBOOTM7;
  const std::size_t size = j5 ? sizeof BootStrapDataBOOTJ5 : sizeof BootStrapDataBOOTM7;
  const std::vector<byte> expected(image, image + size);
  for (unsigned seed = first; seed < first + count; ++seed) {
    EcuPc pc(j5 ? sim::BoardKind::j5 : sim::BoardKind::m7,
             "faults=" + rate + ",seed=" + std::to_string(seed));
    if (!pc.problem().empty()) {
      std::fprintf(stderr, "%s\n", pc.problem().c_str());
      return 2;
    }
    if (LoadBootStrap(image, static_cast<word>(size)) == ok) StartBootStrap();
    const bool started = pc.target().chip().programRunning();
    std::printf("%u %d %d %u\n", seed, started, started && pc.xram(size) == expected,
                C509.Recoveries());
  }
  return 0;
}

// ---- the report ------------------------------------------------------------------------------

struct DownloadRun {
  bool started = false, image = false, hazard = false;
  unsigned recoveries = 0;
};

// The downloads of `count` seeds from firstSeed, in children side by side. What the virtual
// ECU says on standard error comes before the line of the seed it belongs to.
std::vector<DownloadRun> downloadRuns(const std::string& self, const char* board, const char* rate,
                                      unsigned count) {
  constexpr unsigned chunk = 50;
  std::vector<DownloadRun> runs(count);
  std::atomic<unsigned> next{0};
  std::vector<std::thread> workers;
  const unsigned threads = std::max(1u, std::min(std::thread::hardware_concurrency(), 8u));
  for (unsigned t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      for (unsigned from; (from = next.fetch_add(chunk)) < count;) {
        const unsigned n = std::min(chunk, count - from);
        const std::string command = "'" + self + "' --downloads " + board + " " + rate + " " +
                                    std::to_string(firstSeed + from) + " " + std::to_string(n) +
                                    " 2>&1";
        std::FILE* child = ::popen(command.c_str(), "r");
        if (!child) continue;
        char line[512];
        bool hazard = false;
        while (std::fgets(line, sizeof line, child)) {
          hazard = hazard || std::strstr(line, "hazard") != nullptr;
          unsigned seed = 0, recoveries = 0;
          int started = 0, image = 0;
          if (std::sscanf(line, "%u %d %d %u", &seed, &started, &image, &recoveries) != 4) continue;
          if (seed < firstSeed + from || seed >= firstSeed + from + n) continue;
          runs[seed - firstSeed] = DownloadRun{started != 0, image != 0, hazard, recoveries};
          hazard = false;
        }
        ::pclose(child);
      }
    });
  }
  for (std::thread& w : workers) w.join();
  return runs;
}

struct BoardDownloads {
  unsigned notTheImage = 0, hazards = 0, recoveries = 0, mostRecoveries = 0;
};

BoardDownloads summed(const std::vector<DownloadRun>& runs) {
  BoardDownloads s;
  for (const DownloadRun& r : runs) {
    s.notTheImage += r.started && !r.image;
    s.hazards += r.hazard;
    s.recoveries += r.recoveries;
    s.mostRecoveries = std::max(s.mostRecoveries, r.recoveries);
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::strcmp(argv[1], "--downloads") == 0)
    return downloads(argv[2], argv[3], static_cast<unsigned>(std::atoi(argv[4])),
                     static_cast<unsigned>(std::atoi(argv[5])));
  const unsigned runs = argc > 1 ? static_cast<unsigned>(std::max(1, std::atoi(argv[1]))) : 2000;
  // The runs start in folders of their own: a program named relative to here is found from here.
  const std::string program =
      std::filesystem::absolute(argc > 2 ? argv[2] : EEPROM_BINARY_DIR "/eeprom").string();
  const std::string self = argv[0];

  std::printf("# The two-phase run under K-line faults\n\n");
  std::printf(
      "Seeded runs of `eeprom --virtual-time --com1=sim:BOARD,faults=RATE,seed=N` with N = %u to "
      "%u for each operation (`build/bench/run_fault_rates %u`). Each byte on the line is, with "
      "the probability RATE, garbled by one flipped bit, lost, followed by a noise byte, or "
      "delayed by 1 to 24 ms. A run that succeeds must leave exactly the image in the EEPROM "
      "(write) or exactly the EEPROM in the dump (read); one that fails must say so and end "
      "with status 1. The downloads of the same seeds, run again on the virtual ECU within the "
      "report, give the programs the loader started that were not the image, and the download's "
      "recoveries (the loader brought back from a state in doubt to one the program knows), on "
      "average and at most. "
      "Hazards: the virtual ECU flagged a store outside its XRAM or a start elsewhere than "
      "0xF420, in the run or in its download.\n\n",
      firstSeed, firstSeed + runs - 1, runs);
  std::printf(
      "| Byte error rate | Operation | Succeeded | Failed in the download | Failed in the "
      "transfer | Success with wrong data | Program started that is not the image | Hazards | "
      "Download's recoveries | Other ends |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
  for (const Rate& rate : rates) {
    const BoardDownloads boards[] = {summed(downloadRuns(self, "j5", rate.option, runs)),
                                     summed(downloadRuns(self, "m7", rate.option, runs))};
    for (const Operation& op : operations) {
      const BoardDownloads& d = boards[op.board.name == e2e::j5.name ? 0 : 1];
      unsigned succeeded = 0, download = 0, transfer = 0, wrong = 0, hazards = 0, other = 0;
      std::string wrongSeeds;
      for (const e2e::FaultyRun& o :
           e2e::faultyRuns(program, op.board, op.read, firstSeed, runs, rate.option)) {
        hazards += o.hazard;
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
      std::printf("| %s | %s | %u of %u (%.2f %%) | %u | %u | %u%s | %u | %u | %.2f, %u | %u |\n",
                  rate.shown, op.shown, succeeded, runs, 100.0 * succeeded / runs, download,
                  transfer, wrong, wrongSeeds.c_str(), d.notTheImage, hazards + d.hazards,
                  static_cast<double>(d.recoveries) / runs, d.mostRecoveries, other);
      std::fflush(stdout);
    }
  }
  return 0;
}
