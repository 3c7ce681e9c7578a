#include "file_checks.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "messages.h"

namespace cli {

bool proveNewFile(const std::string& path, std::string& reason) {
  if (path.empty() || path.back() == '/') {
    reason = platform::format(platform::tr("'%s' names no file"), path.c_str());
    return false;
  }
  std::string probe = path + ".XXXXXX";
  const int fd = ::mkstemp(probe.data());
  if (fd < 0) {
    reason = platform::format(platform::tr("%s: no file can be made there: %s"), path.c_str(),
                              std::strerror(errno));
    return false;
  }
  ::close(fd);
  ::unlink(probe.c_str());
  return true;
}

}  // namespace cli
