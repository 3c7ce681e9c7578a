// termios2 lives in the kernel's headers, which clash with <termios.h>: this file keeps to
// them alone.
#include <asm/ioctls.h>
#include <asm/termbits.h>

#include "pty.h"

extern "C" int ioctl(int fd, unsigned long request, ...);

namespace ecusim {

bool readSlaveFormat(int master, sim::SerialFormat& format, bool& hungUp) {
  struct termios2 t;
  if (ioctl(master, TCGETS2, &t) != 0) return false;
  hungUp = t.c_ospeed == 0;
  format.baud = hungUp ? 38400.0 : static_cast<double>(t.c_ospeed);
  switch (t.c_cflag & CSIZE) {
    case CS5:
      format.dataBits = 5;
      break;
    case CS6:
      format.dataBits = 6;
      break;
    case CS7:
      format.dataBits = 7;
      break;
    default:
      format.dataBits = 8;
      break;
  }
  if (!(t.c_cflag & PARENB)) {
    format.parity = sim::Parity::none;
  } else if (t.c_cflag & CMSPAR) {
    format.parity = (t.c_cflag & PARODD) ? sim::Parity::mark : sim::Parity::space;
  } else {
    format.parity = (t.c_cflag & PARODD) ? sim::Parity::odd : sim::Parity::even;
  }
  format.stopBits = (t.c_cflag & CSTOPB) ? 2 : 1;
  return true;
}

bool setRaw(int fd) {
  struct termios2 t;
  if (ioctl(fd, TCGETS2, &t) != 0) return false;
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                      IXON | IXOFF);
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CBAUD);
  t.c_cflag |= CS8 | CSTOPB | CREAD | CLOCAL | BOTHER;
  t.c_ispeed = t.c_ospeed = 38400;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  return ioctl(fd, TCSETS2, &t) == 0;
}

}  // namespace ecusim
