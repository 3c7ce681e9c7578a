// How the two-phase run fares under seeded K-line faults on the virtual clock: for byte error
// rates of 0.01 % to 3 % on the whole wire, and of 0.05 % to 1 % on the way into the ECU only
// (side=ecu), each operation on each board is run with the seeds 10001 to 10000 + RUNS (the tests
// use lower ones) and every run judged as the end-to-end fault tests judge it; the virtual ECU
// itself keeps what its loader started (the address and the XRAM at the jump), which tells a
// program that is not the image at its entry; the runs are traced for their machine time. The
// downloads of the same seeds are run once more in this program's own children on the virtual
// ECU (the sim line draws its faults byte by byte, so they are the same downloads), where the
// download's recoveries are counted. Prints the table of bench/fault_rates.md in Markdown:
//
//   run_fault_rates [RUNS [PROGRAM]] > bench/fault_rates.md     (default 2000, build/eeprom)
//
// A child: run_fault_rates --downloads BOARD RATE FIRST COUNT prints, for each seed, whether
// the loader started a program, whether that was the image, and the download's recoveries.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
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
  const char* option;  // faults= and what follows it
  const char* shown;
  bool ecuSide;
};
const Rate rates[] = {{"0.0001", "0.01 %", false},
                      {"0.0005", "0.05 %", false},
                      {"0.002", "0.2 %", false},
                      {"0.01", "1 %", false},
                      {"0.02", "2 %", false},
                      {"0.03", "3 %", false},
                      {"0.0005,side=ecu", "0.05 %", true},
                      {"0.002,side=ecu", "0.2 %", true},
                      {"0.01,side=ecu", "1 %", true}};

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
  const unsigned threads = e2e::sideBySide();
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
      "delayed by 1 to 24 ms; on the whole wire, or (side ECU) only on its way into the ECU, the "
      "PC's echo right. A run that succeeds must leave exactly the image in the EEPROM (write) or "
      "exactly the EEPROM in the dump (read); one that fails must say so and end with status 1. "
      "*Program started that is not the image at its entry*: what the virtual ECU itself kept at "
      "the loader's jump (`started=FILE`: the address and the XRAM) was another address than "
      "0xF420 or another XRAM than the image; and how such runs ended (the image's self-check "
      "keeps the program silent; the host's CRC of the XRAM finds one that answers). Hazards: the "
      "virtual ECU flagged a store outside its XRAM or a start elsewhere than 0xF420, in the run "
      "or in its download. The download's recoveries (the loader brought back from a state in "
      "doubt to one the program knows, on average and at most) come from the downloads of the "
      "same seeds run again within the report; the machine time is the median of the runs'.\n\n",
      firstSeed, firstSeed + runs - 1, runs);
  std::printf(
      "| Byte error rate | Side | Operation | Succeeded | Failed in the download | Failed in the "
      "transfer | Success with wrong data | Program started that is not the image at its entry | "
      "Hazards | Download's recoveries | Machine time | Other ends |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  // What each download did, once per board and seed: the write and the read of a seed share it.
  struct Seen {
    unsigned downloads = 0;
    std::set<std::string> notTheImage, hazards;
  };
  std::vector<std::pair<std::string, Seen>> byRate;
  for (const Rate& rate : rates) {
    const BoardDownloads boards[] = {summed(downloadRuns(self, "j5", rate.option, runs)),
                                     summed(downloadRuns(self, "m7", rate.option, runs))};
    Seen seen;
    for (const Operation& op : operations) {
      const bool j5 = op.board.name == e2e::j5.name;
      const BoardDownloads& d = boards[j5 ? 0 : 1];
      const e2e::Bytes image =
          j5 ? e2e::Bytes(BootStrapDataBOOTJ5, BootStrapDataBOOTJ5 + sizeof BootStrapDataBOOTJ5)
             : e2e::Bytes(BootStrapDataBOOTM7, BootStrapDataBOOTM7 + sizeof BootStrapDataBOOTM7);
      unsigned succeeded = 0, download = 0, transfer = 0, wrong = 0, hazards = 0, other = 0;
      unsigned notImage = 0, silent = 0, caught = 0, notImageSucceeded = 0;
      std::string wrongSeeds;
      std::vector<double> seconds;
      for (const e2e::FaultyRun& o :
           e2e::faultyRuns(program, op.board, op.read, firstSeed, runs, rate.option, &image)) {
        hazards += o.hazard;
        seconds.push_back(o.seconds);
        const std::string which = std::string(op.board.name) + " " + std::to_string(o.seed);
        if (o.hazard) seen.hazards.insert(which);
        if (o.started && !o.startedImage) {
          ++notImage;
          if (o.status == 0) {
            ++notImageSucceeded;
          } else {
            ++(o.programAnswered ? caught : silent);
          }
          seen.notTheImage.insert(which);
        }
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
      std::sort(seconds.begin(), seconds.end());
      const double median = seconds.empty() ? 0 : seconds[seconds.size() / 2];
      std::string started = std::to_string(notImage);
      if (notImage != 0)
        started += " (self-check " + std::to_string(silent) + ", XRAM CRC " +
                   std::to_string(caught) + ", success " + std::to_string(notImageSucceeded) + ")";
      std::printf(
          "| %s | %s | %s | %u of %u (%.2f %%) | %u | %u | %u%s | %s | %u | %.2f, %u | %.2f s | %u "
          "|\n",
          rate.shown, rate.ecuSide ? "ECU" : "both", op.shown, succeeded, runs,
          100.0 * succeeded / runs, download, transfer, wrong, wrongSeeds.c_str(), started.c_str(),
          hazards + d.hazards, static_cast<double>(d.recoveries) / runs, d.mostRecoveries, median,
          other);
      std::fflush(stdout);
      if (op.read) seen.downloads += runs;
    }
    byRate.emplace_back(std::string(rate.shown) + (rate.ecuSide ? " (ECU)" : ""), seen);
  }
  // Upper bounds of the rates of wrong starts and hazards per download, at 95 % (Wilson).
  auto upper = [](unsigned k, unsigned n) {
    const double z = 1.96, p = static_cast<double>(k) / n, nn = n;
    return 100 * (p + z * z / (2 * nn) + z * std::sqrt(p * (1 - p) / nn + z * z / (4 * nn * nn))) /
           (1 + z * z / nn);
  };
  std::printf(
      "\nThe same by the downloads (each board's seed once: its write and read share the "
      "download), with their 95 %% upper bounds (Wilson) per download:\n\n");
  std::printf(
      "| Byte error rate | Downloads | Started not the image | 95 %% upper bound | "
      "With a hazard | 95 %% upper bound | Which |\n|---|---|---|---|---|---|---|\n");
  for (const auto& [shown, seen] : byRate) {
    std::string which;
    for (const std::string& w : seen.notTheImage) which += (which.empty() ? "" : ", ") + w;
    for (const std::string& w : seen.hazards)
      which += (which.empty() ? "hazard " : ", hazard ") + w;
    const auto wrong = static_cast<unsigned>(seen.notTheImage.size());
    const auto hazard = static_cast<unsigned>(seen.hazards.size());
    std::printf("| %s | %u | %u | %.3f %% | %u | %.3f %% | %s |\n", shown.c_str(), seen.downloads,
                wrong, upper(wrong, seen.downloads), hazard, upper(hazard, seen.downloads),
                which.c_str());
  }
  return 0;
}
