// What the image loaders share: the file length taken before a transfer starts, the
// percentage of it that the progress bar shows, and the Esc test between blocks.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

}  // namespace transfer
