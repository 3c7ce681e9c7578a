// The serial device's settings through the kernel's termios2 interface, which carries the
// rate as a number (BOTHER) and so reaches rates that have no B-constant, such as
// 115200 / 7. Kept apart because <asm/termbits.h> and <termios.h> cannot be included together.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cmath>
#include <cstring>

#include "host_tty.h"

namespace platform {

namespace {

// The rates that have a B-constant: a driver that cannot take BOTHER still takes these.
struct StandardRate {
  unsigned rate;
  unsigned constant;
};
constexpr StandardRate standardRates[] = {
    {50, B50},         {75, B75},         {110, B110},         {134, B134},       {150, B150},
    {200, B200},       {300, B300},       {600, B600},         {1200, B1200},     {1800, B1800},
    {2400, B2400},     {4800, B4800},     {9600, B9600},       {19200, B19200},   {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400},   {460800, B460800}, {500000, B500000},
    {576000, B576000}, {921600, B921600}, {1000000, B1000000},
};

static_assert(sizeof(termios2) <= sizeof(HostTtySettings::bytes));

unsigned speedBits(unsigned rate) {
  for (const StandardRate& s : standardRates)
    if (s.rate == rate) return s.constant;
  return BOTHER;
}

}  // namespace

bool saveTtySettings(int fd, HostTtySettings& settings) {
  termios2 t;
  if (ioctl(fd, TCGETS2, &t) != 0) return false;
  std::memcpy(settings.bytes, &t, sizeof t);
  return true;
}

bool restoreTtySettings(int fd, const HostTtySettings& settings) {
  termios2 t;
  std::memcpy(&t, settings.bytes, sizeof t);
  return ioctl(fd, TCSETS2, &t) == 0;
}

bool applyLineFormat(int fd, const LineFormat& format) {
  termios2 t;
  if (ioctl(fd, TCGETS2, &t) != 0) return false;
  // Raw: every byte passes as it is, nothing is echoed, no flow control, no signals.
  t.c_iflag = 0;
  t.c_oflag = 0;
  t.c_lflag = 0;
  std::memset(t.c_cc, 0, sizeof t.c_cc);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;

  tcflag_t c = lineFormatCflag(format) | CREAD | CLOCAL | (t.c_cflag & HUPCL);
  unsigned rate = static_cast<unsigned>(std::lround(format.baud));
  unsigned bits = speedBits(rate);
  c |= bits | (bits << IBSHIFT);
  t.c_cflag = c;
  t.c_ispeed = rate;
  t.c_ospeed = rate;
  return ioctl(fd, TCSETS2, &t) == 0;
}

bool readLineFormat(int fd, LineFormat& format) {
  termios2 t;
  if (ioctl(fd, TCGETS2, &t) != 0) return false;
  decodeLineFormatCflag(t.c_cflag, format);
  // The kernel fills c_ospeed from the B-constant as well, so this holds either way.
  format.baud = t.c_ospeed;
  return true;
}

}  // namespace platform
