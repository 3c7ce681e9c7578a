#include "file_checks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "messages.h"

namespace cli {

namespace {

using platform::format;
using platform::tr;

constexpr long long eepromSize = 512;

}  // namespace

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool checkImageFile(const std::string& path, std::string& reason) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || ::access(path.c_str(), R_OK) != 0) {
    reason = format(tr("%s: cannot read: %s"), path.c_str(), std::strerror(errno));
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    reason = format(tr("%s: not a regular file"), path.c_str());
    return false;
  }
  if (st.st_size == 0 || st.st_size > eepromSize) {
    reason = format(tr("%s: %lld bytes; an EEPROM image holds 1 to 512"), path.c_str(),
                    static_cast<long long>(st.st_size));
    return false;
  }
  return true;
}

bool checkFolder(const std::string& folder, std::string& reason) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    reason = format(tr("%s: no such folder"), folder.c_str());
    return false;
  }
  if (::access(folder.c_str(), W_OK | X_OK) != 0) {
    reason =
        format(tr("%s: cannot write in this folder: %s"), folder.c_str(), std::strerror(errno));
    return false;
  }
  return true;
}

bool checkDumpTarget(const std::string& path, std::string& reason) {
  if (path.empty() || path.back() == '/') {
    reason = format(tr("'%s' names no file"), path.c_str());
    return false;
  }
  if (!checkFolder(folderOf(path), reason)) return false;
  // The dump is read into a temporary file beside the target: one is made and removed again
  // now, so that a name too long for the file system or a folder that takes no new file
  // (read-only, full of inodes) is found before the download.
  std::string probe = path + ".XXXXXX";
  const int fd = ::mkstemp(probe.data());
  if (fd < 0) {
    reason = format(tr("%s: no file can be made there: %s"), path.c_str(), std::strerror(errno));
    return false;
  }
  ::close(fd);
  ::unlink(probe.c_str());
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return true;  // a new file
  if (!S_ISREG(st.st_mode)) {
    reason = format(tr("%s: not a regular file; a dump goes only into one"), path.c_str());
    return false;
  }
  if (::access(path.c_str(), W_OK) != 0) {
    reason = format(tr("%s: cannot be replaced: %s"), path.c_str(), std::strerror(errno));
    return false;
  }
  return true;
}

}  // namespace cli
