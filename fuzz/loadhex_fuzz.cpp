// LoadHEX on arbitrary file contents. The file is handed over by name, as the loader takes it,
// through an in-memory file; the target drops what it is sent after touching every byte, so
// that a record reaching past its buffer shows up. A load of such a file may only succeed or
// fail as a format error: nothing else can go wrong in it.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "console.h"
#include "machine.h"
#include "protocol.h"

namespace {

class DroppingTarget : public TProtocol {
 public:
  std::int16_t WriteData(dword, byte* data, byte S_counter) override {
    for (int i = 0; i < S_counter; ++i) sum += data[i];
    return errorCode = ok;
  }
  unsigned sum = 0;
};

struct Bench {
  Bench() {
    // No key is ever waiting, and nothing is read from the terminal.
    machine.setKeySource(std::make_unique<platform::ScriptedKeys>());
    machine.makeCurrent();
    con::setCapture(&console);
    fd = ::memfd_create("image.hex", 0);
    if (fd < 0) std::abort();
    name = "/proc/self/fd/" + std::to_string(fd);
  }
  platform::Machine machine;
  std::string console;
  int fd = -1;
  std::string name;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Bench bench;
  if (::ftruncate(bench.fd, 0) != 0) std::abort();
  if (size > 0 && ::pwrite(bench.fd, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
  bench.console.clear();

  DroppingTarget target;
  const std::int16_t result = target.LoadHEX(bench.name.c_str());
  if (result != ok && result != errFileFormat) std::abort();
  if (TProtocol::errorCode != result) std::abort();
  return 0;
}
