#include "options.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "backends.h"

namespace platform {

namespace {

std::string lowered(std::string_view text) {
  std::string s(text);
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool parseUart(const std::string& value, UartType& uart) {
  static constexpr struct {
    const char* name;
    UartType type;
  } types[] = {{"8250", UartType::u8250},
               {"16450", UartType::u16450},
               {"16550", UartType::u16550},
               {"16550a", UartType::u16550a}};
  for (const auto& t : types) {
    if (lowered(value) == t.name) {
      uart = t.type;
      return true;
    }
  }
  return false;
}

bool parseTrace(const std::string& value, unsigned& channels, std::string& error) {
  static constexpr struct {
    const char* name;
    unsigned channel;
  } names[] = {{"io", traceIo}, {"irq", traceIrq}, {"line", traceLine}};
  channels = 0;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = value.find(',', start);
    std::string name = value.substr(start, end == std::string::npos ? end : end - start);
    bool known = false;
    for (const auto& n : names) {
      if (name == n.name) {
        channels |= n.channel;
        known = true;
      }
    }
    if (!known) {
      error = "--trace=" + value + ": '" + name + "' is not a trace channel (io, irq, line)";
      return false;
    }
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}

bool isCharacterDevice(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

}  // namespace

bool parseOptions(int argc, char** argv, PlatformOptions& options, std::string& error) {
  options = PlatformOptions{};
  if (argc > 0) options.program.push_back(argv[0]);
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (optionsEnded || !arg.starts_with("--")) {
      options.program.push_back(argv[i]);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    std::size_t eq = arg.find('=');
    std::string name(arg.substr(0, eq));
    bool hasValue = eq != std::string_view::npos;
    std::string value = hasValue ? std::string(arg.substr(eq + 1)) : std::string();

    auto flag = [&](bool& target) {
      if (hasValue) {
        error = name + " takes no value";
        return false;
      }
      target = true;
      return true;
    };
    auto needValue = [&](const char* what) {
      if (!hasValue || value.empty()) {
        error = name + " needs a value: " + name + "=" + what;
        return false;
      }
      return true;
    };

    if (name.size() == 6 && name.starts_with("--com") && name[5] >= '1' && name[5] <= '4') {
      if (!needValue("PORT")) return false;
      std::string& port = options.ports[static_cast<std::size_t>(name[5] - '1')];
      if (!port.empty()) {
        error = name + " is given twice";
        return false;
      }
      port = value;
    } else if (name == "--virtual-time") {
      if (!flag(options.virtualTime)) return false;
    } else if (name == "--uart") {
      if (!needValue("8250|16450|16550|16550a")) return false;
      if (!parseUart(value, options.uart)) {
        error = "--uart=" + value + ": not a UART type (8250, 16450, 16550 or 16550a)";
        return false;
      }
    } else if (name == "--cp866") {
      if (!flag(options.cp866)) return false;
    } else if (name == "--trace") {
      if (!needValue("io,irq,line")) return false;
      if (!parseTrace(value, options.trace, error)) return false;
    } else if (name == "--help") {
      if (!flag(options.help)) return false;
    } else if (name == "--version") {
      if (!flag(options.version)) return false;
    } else {
      error = "unknown option " + name + " (see --help)";
      return false;
    }
  }
  return true;
}

bool makePorts(const PlatformOptions& options, std::array<std::unique_ptr<LineBackend>, 4>& ports,
               std::string& error) {
  for (std::size_t n = 0; n < ports.size(); ++n) {
    std::string com = "--com" + std::to_string(n + 1);
    std::string port = options.ports[n];
    if (port.empty()) {
      // Not named: the PC's usual port where the host has it. The virtual clock cannot run
      // with a real device, so there the port stays empty rather than refusing the run.
      std::string device = "/dev/ttyS" + std::to_string(n);
      if (options.virtualTime || !isCharacterDevice(device)) {
        ports[n].reset();
        continue;
      }
      port = device;
    }
    std::string reason;
    if (!makeBackend(port, ports[n], reason)) {
      error = com + "=" + port + ": " + reason;
      return false;
    }
    if (options.virtualTime && ports[n] && !ports[n]->simulated()) {
      error = "--virtual-time cannot drive the host device " + port + " (" + com +
              "): the virtual clock needs every port in use simulated";
      return false;
    }
  }
  return true;
}

std::string usage() {
  std::string text =
      "Usage: eeprom [platform options] [BAUD]\n"
      "Reads or writes the serial EEPROM of an engine control unit through a K-line adapter.\n"
      "BAUD is the rate of the serial line (default 38400).\n"
      "\n"
      "Platform options:\n"
      "  --com1=PORT ... --com4=PORT  what each COM port is (default: /dev/ttyS0 ... /dev/ttyS3\n"
      "                               where the host has them)\n"
      "  --virtual-time               run on the virtual clock (every port in use simulated)\n"
      "  --uart=TYPE                  the UART type: 8250, 16450, 16550 or 16550a (default)\n"
      "  --cp866                      console text passes unchanged in code page 866\n"
      "  --trace=io,irq,line          trace port accesses, interrupts, line bytes on stderr\n"
      "  --help                       this text\n"
      "  --version                    the program's version\n"
      "\n"
      "PORT is one of:\n";
  for (const BackendKind& kind : backendKinds()) {
    std::string name = "  " + kind.name;
    if (name.size() < 31)
      name.resize(31, ' ');
    else
      name += ' ';
    text += name + kind.description + "\n";
  }
  return text;
}

void readPlatformOptions(int argc, char** argv, PlatformOptions& options,
                         std::array<std::unique_ptr<LineBackend>, 4>& ports, const char* version) {
  std::string error;
  if (!parseOptions(argc, argv, options, error) ||
      (!options.help && !options.version && !makePorts(options, ports, error))) {
    std::fprintf(stderr, "eeprom: %s\n", error.c_str());
    std::exit(2);
  }
  if (options.help) {
    std::fputs(usage().c_str(), stdout);
    std::exit(0);
  }
  if (options.version) {
    std::printf("%s\n", version);
    std::exit(0);
  }
}

}  // namespace platform
