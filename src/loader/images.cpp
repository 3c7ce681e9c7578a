// Raw memory images: byte i of the file is the target byte at the start address + i, with no
// header. LoadABS writes a file into the target block by block, SaveMem reads target memory
// into a file; both reach the target only through the object's WriteData and ReadData, so they
// work for every protocol.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "protocol.h"
#include "transfer.h"

dword min_(dword a, dword b) { return a < b ? a : b; }

std::int16_t TProtocol::LoadABS(const char* name, dword StartAddr) {
  const byte blockSize = data_length;
  long long length = 0;
  if (!transfer::takeFileLength(name, length)) return errorCode = errFileOpen;
  std::FILE* file = std::fopen(name, "rb");
  if (file == nullptr) return errorCode = errFileOpen;

  byte buffer[1024];
  draw(0);
  for (;;) {
    const std::size_t n = std::fread(buffer, 1, blockSize, file);
    if (n == 0) {
      // A read that fails is not the end of the image: the target would be left with part of
      // it while the transfer reported success.
      if (std::ferror(file)) errorCode = errFileOpen;
      break;
    }
    if (WriteData(StartAddr, buffer, static_cast<byte>(n)) != ok) break;
    StartAddr += static_cast<dword>(n);
    draw(transfer::percentOf(std::ftell(file), length));
    if (transfer::escPressed()) {
      errorCode = errBreak;
      break;
    }
  }
  if (errorCode == ok) draw(100);
  std::fclose(file);
  return errorCode;
}

namespace {

// The file that a dump is read into. A read that fails half-way must never destroy a dump
// the user already has, so the blocks go to a temporary file beside the target, which takes
// the target's name only once the dump is whole and on disk. After a failure a fresh name
// keeps the blocks read so far; an earlier dump of that name stays exactly as it was.
class DumpFile {
 public:
  DumpFile() = default;
  DumpFile(const DumpFile&) = delete;
  DumpFile& operator=(const DumpFile&) = delete;
  ~DumpFile() { abandon(); }

  // false when the file cannot be created, or an existing one cannot be written.
  bool create(const char* name) {
    target_ = name;
    struct stat st {};
    existed_ = ::stat(name, &st) == 0;
    if (existed_ && !S_ISREG(st.st_mode)) {
      // A device or pipe holds no dump to protect: it is written in place.
      stream_ = std::fopen(name, "wb");
      return stream_ != nullptr;
    }
    mode_t mode;
    if (existed_) {
      // An existing dump is replaced only where writing it in place would be allowed; a
      // symbolic link keeps pointing at the file it named, which takes the new dump.
      const int fd = ::open(name, O_WRONLY);
      if (fd < 0) return false;
      ::close(fd);
      if (char* real = ::realpath(name, nullptr)) {
        target_ = real;
        std::free(real);
      }
      mode = st.st_mode & 07777;
    } else {
      const mode_t mask = ::umask(0);
      ::umask(mask);
      mode = 0666 & ~mask;
    }
    temp_ = target_ + ".XXXXXX";
    const int fd = ::mkstemp(temp_.data());
    if (fd < 0) {
      temp_.clear();
      return false;
    }
    ::fchmod(fd, mode);
    stream_ = ::fdopen(fd, "wb");
    if (stream_ == nullptr) {
      ::close(fd);
      ::unlink(temp_.c_str());
      temp_.clear();
      return false;
    }
    return true;
  }

  std::FILE* stream() { return stream_; }

  // The dump is complete: flushed to disk and put in place under the target's name. false if
  // any of it could not be written; the failure is then handled as that of a read.
  bool commit() {
    // A device or pipe written in place cannot be synced; it only needs its last bytes out.
    bool written = std::fflush(stream_) == 0 && (temp_.empty() || ::fsync(::fileno(stream_)) == 0);
    written = std::fclose(stream_) == 0 && written;
    stream_ = nullptr;
    if (temp_.empty()) return written;
    if (!written || ::rename(temp_.c_str(), target_.c_str()) != 0) {
      abandon();
      return false;
    }
    temp_.clear();
    syncFolder();
    return true;
  }

  // The transfer failed: the fragment takes a fresh name, or goes if a dump had that name.
  void abandon() {
    if (stream_ != nullptr) std::fclose(stream_);
    stream_ = nullptr;
    if (temp_.empty()) return;
    if (existed_ || ::rename(temp_.c_str(), target_.c_str()) != 0) ::unlink(temp_.c_str());
    temp_.clear();
  }

 private:
  // Makes the new name durable too. Some file systems cannot sync a folder; the dump itself is
  // on disk already, so that is not a failure of the read.
  void syncFolder() {
    const std::size_t slash = target_.rfind('/');
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : target_.substr(0, slash);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
  }

  std::string target_;
  std::string temp_;  // empty: no temporary file (none made, or written in place)
  bool existed_ = false;
  std::FILE* stream_ = nullptr;
};

}  // namespace

std::int16_t TProtocol::SaveMem(const char* fileName, dword Addr, dword Length) {
  const dword total = Length;
  DumpFile file;
  if (!file.create(fileName)) return errorCode = errFileOpen;

  byte buffer[256];
  draw(0);
  while (Length > 0) {
    // Blocks of 16 bytes: a fixed size, whatever the loader's record length.
    const dword n = min_(Length, 16);
    if (ReadData(Addr, buffer, static_cast<byte>(n)) != ok) {
      file.abandon();
      return errorCode;
    }
    if (std::fwrite(buffer, n, 1, file.stream()) != 1) {
      file.abandon();
      return errorCode = errFileWrite;
    }
    Length -= n;
    Addr += n;
    // In floating point, so that no total can overflow the product.
    draw(static_cast<int>(static_cast<double>(total - Length) * 100.0 / total));
    if (transfer::escPressed()) {
      file.abandon();
      return errorCode = errBreak;
    }
  }
  if (!file.commit()) return errorCode = errFileWrite;
  draw(100);
  return errorCode = ok;
}
