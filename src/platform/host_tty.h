// A real serial device of the host behind a COM port: a USB adapter (/dev/ttyUSB0,
// /dev/serial/by-id/...), a built-in port (/dev/ttyS0), or a pseudo-terminal.
//
// The device is opened when the program first looks the port up, for this program alone
// (TIOCEXCL and flock), in raw mode at the rate and format the UART is programmed for; its
// settings are put back when the program ends. Bytes that arrive are handed to the UART one
// frame time apart: a USB adapter delivers them in bursts, and the UART's receiver (one byte
// on an 8250 or 16450) would overrun if they came all at once. So the UART overruns only when
// the program falls behind the line; bytes lost before they reached the host (the adapter's
// own receiver or the tty layer's buffer overran, as the driver counts them in TIOCGICOUNT)
// show as an overrun too, before the next byte handed on. A byte to send is written together
// with the one the program puts behind it, when the machine next waits (see transmit()).
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "line_types.h"
#include "termios_format.h"

namespace platform {

// The device's own termios settings, kept to be put back.
struct HostTtySettings {
  alignas(8) unsigned char bytes[96];
};
bool saveTtySettings(int fd, HostTtySettings& settings);
bool restoreTtySettings(int fd, const HostTtySettings& settings);
// Raw mode in the given format, the rate exactly (also one without a B-constant).
bool applyLineFormat(int fd, const LineFormat& format);
// The format a serial device is set to; also reads the far end of a pseudo-terminal (whose
// driver keeps the rate and stop bits but always reports 8 data bits without parity).
bool readLineFormat(int fd, LineFormat& format);

class HostTty : public LineBackend {
 public:
  explicit HostTty(std::string path);
  ~HostTty() override;
  HostTty(const HostTty&) = delete;
  HostTty& operator=(const HostTty&) = delete;

  bool open(std::string& error) override;
  void attach(LineSink& sink, Scheduler& scheduler) override;
  void setFormat(const LineFormat& format) override;
  void transmit(std::uint8_t byte) override;
  void transmitNext(std::uint8_t byte) override;
  void transmitNextWithdrawn() override;
  void setBreak(bool on) override;
  void setModemControl(bool dtr, bool rts) override;
  ModemStatus modemStatus() const override;
  void close() override;
  // Keeps back the note that the device has no modem control lines; failures are still told.
  void setQuiet(bool quiet) override { quiet_ = quiet; }
  bool simulated() const override { return false; }

  const std::string& path() const { return path_; }
  // The device has gone away: nothing more is received or sent.
  bool dead() const { return dead_; }

 private:
  void watch();
  void onReadable();
  void passOn();
  void deliverNext();
  void lose(int error);
  void noteNoModemLines();
  bool bytesLost();

  std::string path_;
  int fd_ = -1;
  LineSink* sink_ = nullptr;
  Scheduler* scheduler_ = nullptr;

  LineFormat format_;
  bool dtr_ = true, rts_ = true, modemControlSet_ = false;
  bool dead_ = false;
  bool noModemLinesNoted_ = false;
  bool quiet_ = false;

  HostTtySettings saved_{};
  bool savedSettings_ = false;
  int savedSerialFlags_ = 0;
  bool savedSerial_ = false;

  // Gathered to be written: out_[0] has started on the UART, out_[1] waits behind it.
  std::uint8_t out_[2] = {};
  std::size_t outCount_ = 0;
  // The byte told of by transmitNext(): held for its own start bit, gathered behind the byte
  // that started, or already written with it.
  enum class Next : std::uint8_t { none, held, gathered, written };
  Next next_ = Next::none;

  std::deque<std::uint8_t> received_;
  bool deliveryPending_ = false;
  Scheduler::EventId deliveryEvent_ = 0;
  Nanos lastDelivery_ = 0;
  bool delivered_ = false;
  // The driver's count of bytes lost before they reached it, where it keeps one.
  bool lossCounted_ = false;
  bool noLossCount_ = false;  // the driver keeps no such count
  long lost_ = 0;
  bool overrunDue_ = false;
};

}  // namespace platform
