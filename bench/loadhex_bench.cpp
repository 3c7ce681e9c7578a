// Throughput of the hex loader against GNU objcopy on the same file, measured in one run.
//
// The file is 1 MiB of Intel HEX data records of 16 bytes (they sweep the 64 KiB address
// space again and again: a data record carries a 16-bit address only) and an end record.
// LoadHEX writes into a protocol object that drops the data; it draws its progress bar after
// every record, as it does for the operator, to a console sent to /dev/null. The baseline is
// `objcopy -I ihex -O binary` on the same file, a process of its own, start-up included.
// Each side runs several times; the best time of each counts. Prints the throughputs and
// their ratio (above 1: the loader is faster), with the loader's time both whole and less the
// time that the same number of progress bars takes when drawn alone.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "console.h"
#include "machine.h"
#include "protocol.h"

extern char** environ;

namespace {

class DroppingTarget : public TProtocol {
 public:
  std::int16_t WriteData(dword, byte* data, byte S_counter) override {
    records += 1;
    bytes += S_counter;
    last = S_counter > 0 ? data[S_counter - 1] : last;
    return errorCode = ok;
  }
  long records = 0;
  long bytes = 0;
  byte last = 0;
};

std::string writeHexFile(const std::filesystem::path& file, long size) {
  std::string text;
  unsigned address = 0;
  char line[64];
  while (static_cast<long>(text.size()) < size) {
    unsigned sum = 16 + (address >> 8) + (address & 0xFF);
    int at = std::snprintf(line, sizeof line, ":10%04X00", address);
    for (unsigned i = 0; i < 16; ++i) {
      const unsigned value = ((address + i) * 7 + 3) & 0xFF;
      sum += value;
      at += std::snprintf(line + at, sizeof line - at, "%02X", value);
    }
    std::snprintf(line + at, sizeof line - at, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
    text += line;
    address = (address + 16) & 0xFFFF;
  }
  text += ":00000001FF\n";
  std::ofstream(file, std::ios::binary) << text;
  return text;
}

double seconds(const std::function<void()>& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double best(int runs, const std::function<void()>& run) {
  double result = seconds(run);
  for (int i = 1; i < runs; ++i) result = std::min(result, seconds(run));
  return result;
}

bool runObjcopy(const std::string& in, const std::string& out) {
  const char* argv[] = {"objcopy", "-I", "ihex", "-O", "binary", in.c_str(), out.c_str(), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "objcopy", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
    return false;
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main() {
  constexpr long fileSize = 1l << 20;
  constexpr int runs = 30;
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("loadhex_bench." + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::string hex = (folder / "image.hex").string();
  const std::string bin = (folder / "image.bin").string();
  const long length = static_cast<long>(writeHexFile(hex, fileSize).size());

  if (!runObjcopy(hex, bin)) {
    std::fprintf(stderr, "loadhex_bench: objcopy -I ihex -O binary failed\n");
    std::filesystem::remove_all(folder);
    return 1;
  }
  const double objcopy = best(runs, [&] { runObjcopy(hex, bin); });

  platform::Machine machine;
  platform::MachineScope scope(machine);
  machine.setKeySource(std::make_unique<platform::ScriptedKeys>());
  std::fflush(stdout);
  const int savedOut = ::dup(STDOUT_FILENO);
  const int null = ::open("/dev/null", O_WRONLY);
  ::dup2(null, STDOUT_FILENO);
  DroppingTarget target;
  std::int16_t result = ok;
  const double loader = best(runs, [&] {
    target.records = target.bytes = 0;
    result = target.LoadHEX(hex.c_str());
  });
  // The same number of progress bars drawn alone: what the console costs of the loader's time.
  const long bars = target.records + 2;
  const double drawing = best(runs, [&] {
    for (long i = 0; i < bars; ++i) TProtocol::draw(static_cast<int>(i * 100 / bars));
  });
  ::dup2(savedOut, STDOUT_FILENO);
  ::close(null);
  ::close(savedOut);
  std::filesystem::remove_all(folder);

  if (result != ok) {
    std::fprintf(stderr, "loadhex_bench: LoadHEX returned %d\n", result);
    return 1;
  }
  const double mib = static_cast<double>(length) / (1 << 20);
  std::printf("file: %ld bytes of Intel HEX, %ld records, %ld data bytes; best of %d runs each\n",
              length, target.records, target.bytes, runs);
  std::printf("objcopy -I ihex -O binary: %8.2f ms  %7.1f MiB/s\n", objcopy * 1e3, mib / objcopy);
  std::printf("LoadHEX (progress drawn):  %8.2f ms  %7.1f MiB/s\n", loader * 1e3, mib / loader);
  std::printf("  of which %ld progress bars:  %8.2f ms\n", bars, drawing * 1e3);
  const double parsing = std::max(loader - drawing, 1e-9);
  std::printf("LoadHEX less the bars:     %8.2f ms  %7.1f MiB/s\n", parsing * 1e3, mib / parsing);
  std::printf(
      "ratio LoadHEX / objcopy throughput: %.2f with the progress bar, %.2f without it"
      " (target: at least 1)\n",
      objcopy / loader, objcopy / parsing);
  return 0;
}
