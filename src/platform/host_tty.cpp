#include "host_tty.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "messages.h"

namespace platform {

namespace {

std::string openError(const std::string& path, int error) {
  switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return format(tr("cannot open %s: no such device"), path.c_str());
    case EACCES:
    case EPERM:
      return format(tr("cannot open %s: permission denied (add your user to the dialout group: "
                       "sudo usermod -aG dialout $USER, then log in again)"),
                    path.c_str());
    case EBUSY:
    case EWOULDBLOCK:
      return format(tr("cannot open %s: busy, another program is using it"), path.c_str());
    default:
      return format(tr("cannot open %s: %s"), path.c_str(), std::strerror(error));
  }
}

// Output that the device has not sent yet may take a moment (a few bytes at the line's rate);
// settings are put back only after it, or they would garble its last bytes.
void drainOutput(int fd) {
  for (int waited = 0; waited < 2000; waited += 10) {
    int queued = 0;
    if (ioctl(fd, TIOCOUTQ, &queued) != 0 || queued == 0) return;
    ::usleep(10000);
  }
}

// A USB adapter holds received bytes up to its latency timer (16 ms by default on FTDI chips)
// before it passes them on.
constexpr int adapterLatencyMs = 16;
// A line that never falls quiet is given up on after this; the run then meets the noise.
constexpr int staleInputLimitMs = 1000;

// What waits in the device's input when the program opens it was sent before the program had
// a say: a noisy adapter, an earlier program. It is not an echo, nor an answer, so it goes,
// together with what is still on its way: until the line has been quiet for a byte time (at
// the slower of the rates the device had and is given now) and the adapter's latency.
void discardStaleInput(int fd, Nanos frame) {
  const int quietMs = static_cast<int>(frame / 1000000) + 1 + adapterLatencyMs;
  const auto giveUp =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(staleInputLimitMs);
  while (std::chrono::steady_clock::now() < giveUp) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, quietMs) <= 0 || !(p.revents & POLLIN)) return;
    char dropped[512];
    if (::read(fd, dropped, sizeof dropped) == 0) return;  // hung up
    while (::read(fd, dropped, sizeof dropped) > 0) {
    }
  }
}

}  // namespace

HostTty::HostTty(std::string path) : path_(std::move(path)) {}

HostTty::~HostTty() { close(); }

bool HostTty::open(std::string& error) {
  if (fd_ >= 0) return true;
  int fd = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = openError(path_, errno);
    return false;
  }
  if (!::isatty(fd)) {
    ::close(fd);
    error = format(tr("cannot use %s: not a serial device"), path_.c_str());
    return false;
  }
  // flock keeps out another program that plays by the same rule, TIOCEXCL any later open()
  // but root's; together no second program can interleave its bytes with ours.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int e = errno;
    ::close(fd);
    error = openError(path_, e == EWOULDBLOCK ? EBUSY : e);
    return false;
  }
  ioctl(fd, TIOCEXCL);
  savedSettings_ = saveTtySettings(fd, saved_);

  // A USB adapter holds received bytes up to its latency timer (16 ms by default on FTDI
  // chips, 1 ms with the flag) before passing them on. The link pays it once per exchange: a
  // request goes out at line rate, so the gaps inside it stay a byte time whatever the
  // latency, far inside the bootstrap programs' inter-byte time-out of about 35 ms; shorter
  // is still faster. Not every driver knows the flag, and that is no reason to fail.
  serial_struct serial{};
  if (ioctl(fd, TIOCGSERIAL, &serial) == 0) {
    savedSerialFlags_ = serial.flags;
    savedSerial_ = true;
    serial.flags |= ASYNC_LOW_LATENCY;
    ioctl(fd, TIOCSSERIAL, &serial);
  }

  LineFormat before;
  const bool rateKnown = readLineFormat(fd, before) && before.baud > 0;
  fd_ = fd;
  if (!applyLineFormat(fd_, format_)) {
    int e = errno;
    close();
    error = format(tr("cannot set up %s: %s"), path_.c_str(), std::strerror(e));
    return false;
  }
  // Only here: later set-ups keep what arrives, since late answers may still matter.
  discardStaleInput(fd_, std::max(format_.frameNanos(), rateKnown ? before.frameNanos() : 0));
  if (modemControlSet_) setModemControl(dtr_, rts_);
  noLossCount_ = false;
  bytesLost();  // the count so far belongs to earlier programs
  overrunDue_ = false;
  if (scheduler_) watch();
  return true;
}

void HostTty::attach(LineSink& sink, Scheduler& scheduler) {
  sink_ = &sink;
  scheduler_ = &scheduler;
  if (fd_ >= 0 && !dead_) watch();
}

void HostTty::watch() {
  scheduler_->watchReadable(fd_, [this] { onReadable(); });
  scheduler_->beforeWait(fd_, [this] { passOn(); });
}

void HostTty::setFormat(const LineFormat& format) {
  bool same = format.baud == format_.baud && format.dataBits == format_.dataBits &&
              format.parity == format_.parity && format.stopBits == format_.stopBits;
  format_ = format;
  if (fd_ < 0 || dead_ || same) return;
  passOn();  // what started before goes out in the format it started in
  if (!applyLineFormat(fd_, format_)) {
    if (errno == EIO || errno == ENXIO || errno == ENODEV)
      lose(errno);
    else
      std::fprintf(stderr, tr("eeprom: %s: cannot set %.0f baud, %u data bits: %s\n"),
                   path_.c_str(), format_.baud, format_.dataBits, std::strerror(errno));
  }
}

// A byte whose start bit has come is gathered, not written at once: the program writes the
// byte that follows it into the transmitter a moment later (transmitNext), and both go in one
// write when the machine next waits. The device sends the second when the first is done, at
// the line rate, at most a frame ahead of the UART's own timing, which the program sees as
// before; a run of bytes costs half as many writes.
void HostTty::transmit(std::uint8_t byte) {
  if (fd_ < 0 || dead_) return;
  const Next next = next_;
  next_ = Next::none;
  if (next == Next::written) return;  // it went with the byte before it
  if (next == Next::gathered) {
    // A whole frame without a wait of the machine: the two go now.
    passOn();
    return;
  }
  passOn();  // a byte started before and still gathered goes first
  out_[0] = byte;
  outCount_ = 1;
}

void HostTty::transmitNext(std::uint8_t byte) {
  if (fd_ < 0 || dead_) return;
  if (outCount_ == 1) {
    out_[1] = byte;
    outCount_ = 2;
    next_ = Next::gathered;
  } else {
    next_ = Next::held;  // it goes at its start bit, perhaps with the one after it
  }
}

// A byte already written cannot be called back; only a byte that leaves the transmitter without
// a start bit (a cleared FIFO, a holding register written over, loop-back) gets here, and the
// program would have to do that within the frame before it, while the UART was still busy.
void HostTty::transmitNextWithdrawn() {
  if (next_ == Next::gathered) outCount_ = 1;
  next_ = Next::none;
}

// What was gathered goes to the device.
void HostTty::passOn() {
  if (outCount_ == 0) return;
  const std::size_t count = outCount_;
  outCount_ = 0;
  if (next_ == Next::gathered) next_ = Next::written;
  if (fd_ < 0 || dead_) return;
  std::size_t done = 0;
  while (done < count) {
    ssize_t n = ::write(fd_, out_ + done, count - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      // The device's output buffer is full: only a line that does not drain at its own rate
      // gets here (the UART sends no faster than the line does).
      pollfd w{fd_, POLLOUT, 0};
      if (::poll(&w, 1, 1000) > 0 && !(w.revents & (POLLHUP | POLLERR))) continue;
      if (w.revents & (POLLHUP | POLLERR)) {
        lose(EIO);
      } else {
        std::fprintf(stderr, tr("eeprom: %s: the device does not take output; byte 0x%02x lost\n"),
                     path_.c_str(), out_[done]);
      }
      return;
    }
    lose(n < 0 ? errno : EIO);
    return;
  }
}

void HostTty::setBreak(bool on) {
  if (fd_ < 0 || dead_) return;
  passOn();
  ioctl(fd_, on ? TIOCSBRK : TIOCCBRK);
}

void HostTty::setModemControl(bool dtr, bool rts) {
  dtr_ = dtr;
  rts_ = rts;
  modemControlSet_ = true;
  if (fd_ < 0 || dead_) return;
  passOn();  // what started before goes out while the adapter still has the power it had
  int dtrBit = TIOCM_DTR, rtsBit = TIOCM_RTS;
  bool ok = ioctl(fd_, dtr ? TIOCMBIS : TIOCMBIC, &dtrBit) == 0 &&
            ioctl(fd_, rts ? TIOCMBIS : TIOCMBIC, &rtsBit) == 0;
  if (ok) return;
  if (errno == EIO || errno == ENXIO || errno == ENODEV)
    lose(errno);
  else
    noteNoModemLines();
}

ModemStatus HostTty::modemStatus() const {
  ModemStatus status;
  int bits = 0;
  if (fd_ < 0 || dead_ || ioctl(fd_, TIOCMGET, &bits) != 0) return status;
  status.cts = bits & TIOCM_CTS;
  status.dsr = bits & TIOCM_DSR;
  status.ri = bits & TIOCM_RI;
  status.dcd = bits & TIOCM_CD;
  return status;
}

void HostTty::close() {
  if (deliveryPending_ && scheduler_) scheduler_->cancel(deliveryEvent_);
  deliveryPending_ = false;
  if (fd_ < 0) return;
  if (scheduler_ && !dead_) scheduler_->unwatch(fd_);
  if (!dead_) {
    // What started goes; a byte gathered behind it never started, and stays unsent.
    if (next_ == Next::gathered) outCount_ = 1;
    next_ = Next::none;
    passOn();
    drainOutput(fd_);
    if (savedSettings_) restoreTtySettings(fd_, saved_);
    if (savedSerial_) {
      serial_struct serial{};
      if (ioctl(fd_, TIOCGSERIAL, &serial) == 0) {
        serial.flags = savedSerialFlags_;
        ioctl(fd_, TIOCSSERIAL, &serial);
      }
    }
    ioctl(fd_, TIOCNXCL);
  }
  ::close(fd_);  // also releases the flock
  fd_ = -1;
}

// The descriptor was reported readable: what it holds is read once. Only a full buffer can have
// left more behind; another read would only tell that it is empty.
void HostTty::onReadable() {
  if (fd_ < 0 || dead_) return;
  std::uint8_t chunk[512];
  bool got = false;
  for (;;) {
    ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n > 0) {
      received_.insert(received_.end(), chunk, chunk + n);
      got = true;
      if (static_cast<std::size_t>(n) == sizeof chunk) continue;
      break;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) break;
    // 0 is a hang-up (a pseudo-terminal's other end closed, an adapter unplugged), and so are
    // EIO and ENXIO.
    lose(n < 0 ? errno : EIO);
    break;
  }
  // A loss shows before the next byte handed on, so the count is asked only when bytes came: a
  // look that found nothing (most short waits end with one) costs no second system call.
  if (got && bytesLost()) overrunDue_ = true;
  if (!received_.empty() && !deliveryPending_) {
    Nanos now = scheduler_->now();
    Nanos when = delivered_ ? std::max(now, lastDelivery_ + format_.frameNanos()) : now;
    deliveryPending_ = true;
    deliveryEvent_ = scheduler_->at(when, [this] { deliverNext(); });
  }
}

void HostTty::deliverNext() {
  deliveryPending_ = false;
  if (received_.empty()) return;
  std::uint8_t byte = received_.front();
  received_.pop_front();
  lastDelivery_ = scheduler_->now();
  delivered_ = true;
  // The next byte cannot be handed on before a frame from now: a wait need not wake for it.
  scheduler_->watchFrom(fd_, lastDelivery_ + format_.frameNanos());
  if (!received_.empty()) {
    deliveryPending_ = true;
    deliveryEvent_ =
        scheduler_->at(lastDelivery_ + format_.frameNanos(), [this] { deliverNext(); });
  }
  if (overrunDue_) {
    overrunDue_ = false;
    sink_->lineOverrun();
  }
  sink_->lineReceive(byte);
}

// Whether the driver has counted bytes lost since it was last asked: overruns of the device's
// own receiver and of the tty layer's buffer. A device without the count (a pseudo-terminal)
// never tells of any, and is not asked again.
bool HostTty::bytesLost() {
  serial_icounter_struct count{};
  if (fd_ < 0 || dead_ || noLossCount_) return false;
  if (ioctl(fd_, TIOCGICOUNT, &count) != 0) {
    noLossCount_ = errno == ENOTTY || errno == EINVAL;
    return false;
  }
  const long lost = static_cast<long>(count.overrun) + count.buf_overrun;
  const bool more = lossCounted_ && lost != lost_;
  lost_ = lost;
  lossCounted_ = true;
  return more;
}

void HostTty::lose(int error) {
  if (dead_) return;
  dead_ = true;
  outCount_ = 0;
  next_ = Next::none;
  if (scheduler_ && fd_ >= 0) scheduler_->unwatch(fd_);
  std::fprintf(stderr,
               tr("eeprom: %s: the serial device is gone (%s); nothing more goes over this line\n"),
               path_.c_str(), std::strerror(error));
}

void HostTty::noteNoModemLines() {
  if (noModemLinesNoted_ || quiet_) return;
  noModemLinesNoted_ = true;
  std::fprintf(stderr,
               tr("eeprom: %s has no modem control lines (a pseudo-terminal?); DTR and RTS are "
                  "not driven\n"),
               path_.c_str());
}

}  // namespace platform
