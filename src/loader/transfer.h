// What the image loaders share: the file length taken before a transfer starts, the
// percentage of it that the progress bar shows, the Esc test between blocks, and the progress
// and end of a transfer.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "dos.h"

namespace transfer {

// Opens the file read-only at the low level to take its length, then closes it again; the
// transfer itself reads it through a stream.
inline bool takeFileLength(const char* name, long long& length) {
  const int fd = ::open(name, O_RDONLY);
  if (fd < 0) return false;
  struct stat st {};
  const bool known = ::fstat(fd, &st) == 0;
  ::close(fd);
  length = st.st_size;
  return known;
}

// position x 100 / length, the fraction dropped. Taken in 64 bits: in 32 bits the product
// overflows once a file passes about 21 MB. Held to 0..100 in case the file has changed
// since its length was taken.
inline int percentOf(long long position, long long length) {
  if (length <= 0 || position >= length) return 100;
  if (position <= 0) return 0;
  return static_cast<int>(position * 100 / length);
}

// A key waiting between two blocks is read; Esc stops the transfer, any other key is dropped.
inline bool escPressed() { return dos::kbhit() && dos::getch() == dos::keyEsc; }

// A block is done and the transfer has come to `percents`: the bar shows it, then a key waiting
// is read. False when it was Esc: the transfer stops, with the error code errBreak.
bool advance(int percents);

// The end of a transfer from `file`: the full bar after one that ended without error, and the
// file closed. Returns the error code.
std::int16_t finish(std::FILE* file);

}  // namespace transfer
