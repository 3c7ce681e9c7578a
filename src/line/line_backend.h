// What sits behind a UART's serial line: a real host serial device, the simulated K-line with
// the virtual ECU, a test's scripted peer, or nothing at all.
//
// The UART model calls transmit() when a byte's start bit goes onto the line and stays busy
// for the byte's frame time itself, and tells the backend of the byte that waits to follow it
// back to back; the backend hands received bytes to the sink at the moment their stop bit
// ends, on the machine's scheduler. The UART cannot tell which backend it has.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>

#include "scheduler.h"

namespace line {

enum class Parity : std::uint8_t { none, odd, even, mark, space };

struct LineFormat {
  double baud = 115200.0;     // bits per second: 115200 / divisor on the PC's UART
  std::uint8_t dataBits = 8;  // 5 to 8
  Parity parity = Parity::none;
  std::uint8_t stopBits = 1;  // 1 or 2 (1.5 with 5 data bits is reported as 2)

  // Start bit, data bits, parity bit, stop bits.
  unsigned bitsPerFrame() const {
    return 1u + dataBits + (parity == Parity::none ? 0u : 1u) + stopBits;
  }
  Nanos frameNanos() const { return static_cast<Nanos>(std::llround(bitsPerFrame() * 1e9 / baud)); }
};

struct ModemStatus {
  bool cts = false, dsr = false, ri = false, dcd = false;
};

// The UART side, as a backend sees it.
class LineSink {
 public:
  virtual ~LineSink() = default;
  // A whole frame has arrived; `framingError` when its stop bit was not there (a byte sent at
  // another rate, a broken wire).
  virtual void lineReceive(std::uint8_t byte, bool framingError = false) = 0;
  virtual void lineBreak() {}
  // Bytes were lost before they reached this side (a host device's own receiver or its
  // driver's buffer overran): the UART shows it as an overrun, as if its own had.
  virtual void lineOverrun() {}
  virtual void modemStatusChanged() {}
};

class LineBackend {
 public:
  virtual ~LineBackend() = default;

  // Called once, when the program first reads this port's entry in the BIOS COM table (a host
  // device is opened then, never at start-up). On failure `error` says why in one line
  // (naming the dialout group for a permission problem) and the port reads as absent.
  virtual bool open(std::string& error) {
    (void)error;
    return true;
  }

  // Called once before any other call but open().
  virtual void attach(LineSink& sink, Scheduler& scheduler) = 0;

  virtual void setFormat(const LineFormat& format) = 0;
  virtual void transmit(std::uint8_t byte) = 0;
  // The byte written into the transmitter behind the one on the line (the holding register,
  // or the FIFO's first place), which follows it back to back: transmit() comes for it at its
  // start bit, unless transmitNextWithdrawn() comes first. A device that paces its own output
  // at the line rate (a host serial device) may take it with the byte before it, one write for
  // the two; a simulated line has no use for it.
  virtual void transmitNext(std::uint8_t byte) { (void)byte; }
  // The byte of transmitNext() does not go out after all: the FIFO was cleared, the holding
  // register written over, the line switched to loop-back.
  virtual void transmitNextWithdrawn() {}
  virtual void setBreak(bool on) { (void)on; }
  virtual void setModemControl(bool dtr, bool rts) = 0;
  virtual ModemStatus modemStatus() const = 0;

  // The program is ending: flush, restore, write back what must be kept.
  virtual void close() {}

  // Only errors from now on (the command line's -q): the notes and summaries a backend writes
  // on standard error are kept back; what goes wrong is still told.
  virtual void setQuiet(bool quiet) { (void)quiet; }

  // True when the backend is simulated and may run on the virtual clock.
  virtual bool simulated() const = 0;
};

}  // namespace line
