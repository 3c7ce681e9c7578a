#include "ecu/eeprom_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace sim {

namespace {

std::string reason(const std::string& path, const char* what) {
  return path + ": " + what + ": " + std::strerror(errno);
}

bool writeAll(int fd, const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

bool EepromFile::load(const std::string& path, Ecu& ecu, std::string& error) {
  // Through a symbolic link the contents are kept in the file it names, the link stays.
  char* real = ::realpath(path.c_str(), nullptr);
  path_ = real ? real : path;
  std::free(real);
  buses_ = 1;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  existed_ = fd >= 0;
  if (!existed_) {
    if (errno != ENOENT) {
      error = reason(path, "cannot read");
      return false;
    }
    loaded_ = contents(ecu);
    return true;
  }
  std::vector<std::uint8_t> bytes;
  std::uint8_t buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = reason(path, "cannot read");
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), buffer, buffer + n);
    if (bytes.size() > 2 * Eeprom24::size) break;  // too long in any case
  }
  ::close(fd);
  const std::size_t size = Eeprom24::size;
  const bool both = ecu.board().busCount() > 1 && bytes.size() == 2 * size;
  if (bytes.size() != size && !both) {
    const std::string found = bytes.size() > 2 * size ? "more than " + std::to_string(2 * size)
                                                      : std::to_string(bytes.size());
    error = path + ": " + found + " bytes, expected " + std::to_string(size) +
            (ecu.board().busCount() > 1 ? " or " + std::to_string(2 * size) : "");
    return false;
  }
  buses_ = both ? 2 : 1;
  for (int bus = 0; bus < buses_; ++bus) {
    ecu.eeprom(bus).load(std::span(bytes).subspan(bus * size, size));
  }
  loaded_ = std::move(bytes);
  return true;
}

std::vector<std::uint8_t> EepromFile::contents(Ecu& ecu) const {
  std::vector<std::uint8_t> bytes;
  for (int bus = 0; bus < buses_; ++bus) {
    const auto& c = ecu.eeprom(bus).contents();
    bytes.insert(bytes.end(), c.begin(), c.end());
  }
  return bytes;
}

bool EepromFile::keep(Ecu& ecu, std::string& error) {
  if (path_.empty()) return true;
  const std::vector<std::uint8_t> bytes = contents(ecu);
  if (existed_ && bytes == loaded_) return true;

  mode_t mode = 0666 & ~[] {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
  }();
  struct stat st;
  if (::stat(path_.c_str(), &st) == 0) mode = st.st_mode & 07777;

  std::string temp = path_ + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    error = reason(temp, "cannot create");
    return false;
  }
  const bool written = writeAll(fd, bytes) && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
  const int savedErrno = errno;
  const bool closed = ::close(fd) == 0;
  if (!written || !closed) {
    errno = written ? errno : savedErrno;
    error = reason(temp, "cannot write");
    ::unlink(temp.c_str());
    return false;
  }
  if (::rename(temp.c_str(), path_.c_str()) != 0) {
    error = reason(path_, "cannot replace");
    ::unlink(temp.c_str());
    return false;
  }
  // The rename itself is durable once the folder is on disk.
  const std::string::size_type slash = path_.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path_.substr(0, slash + 1);
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  existed_ = true;
  loaded_ = bytes;
  return true;
}

}  // namespace sim
