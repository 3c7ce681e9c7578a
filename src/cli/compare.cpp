#include "compare.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "messages.h"

namespace cli {

namespace {

using platform::format;
using platform::tr;

struct Closer {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, Closer>;

// A dump opened for reading and its size. Only a regular file has a size to compare: a device
// such as /dev/zero would never end.
File openDump(const std::string& path, std::uint64_t& size, std::string& error) {
  File file(std::fopen(path.c_str(), "rb"));
  struct stat st {};
  if (!file || ::fstat(::fileno(file.get()), &st) != 0) {
    error = format(tr("%s: cannot read: %s"), path.c_str(), std::strerror(errno));
    return nullptr;
  }
  if (!S_ISREG(st.st_mode)) {
    error = format(tr("%s: not a regular file"), path.c_str());
    return nullptr;
  }
  size = static_cast<std::uint64_t>(st.st_size);
  return file;
}

}  // namespace

std::string differenceLine(std::uint64_t address, std::uint8_t a, std::uint8_t b) {
  return format("0x%04llx  %02x  %02x\n", static_cast<unsigned long long>(address), a, b);
}

std::string differenceCount(std::uint64_t count, std::uint64_t size) {
  if (count == 0)
    return format(tr("The dumps are the same (%llu bytes).\n"),
                  static_cast<unsigned long long>(size));
  return format(platform::trn("%llu byte differs.\n", "%llu bytes differ.\n",
                              static_cast<unsigned long>(count)),
                static_cast<unsigned long long>(count));
}

int compareFiles(const std::string& a, const std::string& b) {
  std::string error;
  std::uint64_t sizeA = 0, sizeB = 0;
  File fileA = openDump(a, sizeA, error);
  File fileB = fileA ? openDump(b, sizeB, error) : nullptr;
  if (fileB && sizeA != sizeB)
    error = format(tr("%s holds %llu bytes, %s %llu: dumps of different sizes"), a.c_str(),
                   static_cast<unsigned long long>(sizeA), b.c_str(),
                   static_cast<unsigned long long>(sizeB));
  if (!error.empty()) {
    std::fprintf(stderr, "eeprom: %s\n", error.c_str());
    return 2;
  }
  auto unreadable = [&] {
    std::fprintf(stderr, "eeprom: %s\n",
                 format(tr("%s, %s: a read failed or a file changed while it was compared"),
                        a.c_str(), b.c_str())
                     .c_str());
    return 2;
  };
  // In blocks, so that two large files need no more memory than two small ones.
  std::vector<std::uint8_t> blockA(65536), blockB(65536);
  std::uint64_t address = 0, count = 0;
  for (;;) {
    const std::size_t n = std::fread(blockA.data(), 1, blockA.size(), fileA.get());
    const std::size_t m = std::fread(blockB.data(), 1, n, fileB.get());
    if (n != m || (n == 0 && (std::ferror(fileA.get()) || std::ferror(fileB.get()))))
      return unreadable();
    if (n == 0) break;
    for (std::size_t i = 0; i < n; ++i, ++address) {
      if (blockA[i] == blockB[i]) continue;
      ++count;
      std::fputs(differenceLine(address, blockA[i], blockB[i]).c_str(), stdout);
    }
  }
  if (address != sizeA) return unreadable();
  std::fputs(differenceCount(count, sizeA).c_str(), stdout);
  return count == 0 ? 0 : 1;
}

}  // namespace cli
