#include "backends.h"

#include "host_tty.h"

namespace platform {

namespace {

struct Entry {
  std::string prefix;
  std::string description;
  BackendFactory factory;
};

std::vector<Entry>& registered() {
  static std::vector<Entry> entries;
  return entries;
}

// A host device is named by its path; a relative one must say so ("./ttyX"), so that a
// mistyped backend name is not taken for a file.
bool isDevicePath(const std::string& port) {
  return port.starts_with("/") || port.starts_with("./") || port.starts_with("../");
}

}  // namespace

void registerBackend(const std::string& prefix, const std::string& description,
                     BackendFactory factory) {
  for (Entry& e : registered()) {
    if (e.prefix == prefix) {
      e.description = description;
      e.factory = std::move(factory);
      return;
    }
  }
  registered().push_back({prefix, description, std::move(factory)});
}

std::vector<BackendKind> backendKinds() {
  std::vector<BackendKind> kinds = {
      {"/dev/...", "a serial device: /dev/ttyUSB0, /dev/serial/by-id/..., a pseudo-terminal"},
      {"none", "no port: the BIOS table shows none"},
  };
  for (const Entry& e : registered()) kinds.push_back({e.prefix + "...", e.description});
  return kinds;
}

bool makeBackend(const std::string& port, std::unique_ptr<LineBackend>& backend,
                 std::string& error) {
  backend.reset();
  if (port == "none") return true;
  if (isDevicePath(port)) {
    backend = std::make_unique<HostTty>(port);
    return true;
  }
  for (const Entry& e : registered()) {
    if (!port.starts_with(e.prefix)) continue;
    std::string reason;
    backend = e.factory(port.substr(e.prefix.size()), reason);
    if (backend) return true;
    error = port + ": " + (reason.empty() ? "cannot be set up" : reason);
    return false;
  }
  std::vector<std::string> choices = {"a device path (/dev/ttyUSB0)", "none"};
  for (const Entry& e : registered()) choices.push_back(e.prefix + "...");
  error = "'" + port + "' is not a port: give ";
  for (std::size_t i = 0; i < choices.size(); ++i)
    error += (i == 0 ? "" : i + 1 == choices.size() ? " or " : ", ") + choices[i];
  return false;
}

}  // namespace platform
