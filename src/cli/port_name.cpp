#include "port_name.h"

#include <sys/stat.h>

#include "messages.h"

namespace cli {

namespace {

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

bool resolvePort(const std::string& port, std::string& resolved, std::string& error,
                 const std::string& dev) {
  if (port.starts_with("sim:") || port.starts_with("/") || port.starts_with("./") ||
      port.starts_with("../")) {
    resolved = port;
    return true;
  }
  // A relative path names a file here; the platform wants it to say so.
  if (port.find('/') != std::string::npos) {
    resolved = "./" + port;
    return true;
  }
  for (const std::string& candidate : {dev + "/serial/by-id/" + port, dev + "/" + port}) {
    if (exists(candidate)) {
      resolved = candidate;
      return true;
    }
  }
  error = platform::format(
      platform::tr("--port=%s: no such serial port in %s/serial/by-id or %s (see: eeprom ports)"),
      port.c_str(), dev.c_str(), dev.c_str());
  return false;
}

}  // namespace cli
