// One UART of the 8250 family: 8250, 16450, 16550 and 16550A, after the National
// Semiconductor datasheets (PC16550D "UART with FIFOs", NS16450/INS8250A).
//
// The register file is the datasheet's; read(offset) and write(offset, value) are the two
// entry points from the I/O bus, and update() recomputes the interrupt identification and the
// interrupt line after every change. Frame times come from the divisor and the line control
// register and run on the machine's scheduler. The UART knows its line only as a LineBackend.
#pragma once

#include <array>
#include <cstdint>

#include "line_types.h"
#include "machine.h"
#include "serial_reg.h"

namespace platform {

// Where the UART sits on the PC's board.
class UartHost {
 public:
  virtual ~UartHost() = default;
  // The interrupt line as the 8259 sees it: the UART's INTRPT output gated by OUT2.
  virtual void uartInterrupt(bool level) = 0;
  // A byte went onto the line (its start bit) or came off it (its stop bit); for the trace.
  virtual void uartLine(bool transmit, std::uint8_t byte) {
    (void)transmit;
    (void)byte;
  }
};

// The register names (Uart::LSR_DR) are the family's map in serial_reg.h.
class Uart final : public LineSink, public SerialReg {
 public:
  static constexpr unsigned fifoSize = 16;

  Uart(UartType type, Scheduler& scheduler, UartHost& host);
  ~Uart() override;
  Uart(const Uart&) = delete;
  Uart& operator=(const Uart&) = delete;

  // The line is connected (its backend attached to this UART): the backend learns the format
  // and the modem control lines as the BIOS left them, and the UART its modem status.
  // Null disconnects: the program is ending and the line is closed.
  void connect(LineBackend* backend);

  std::uint8_t read(unsigned offset);
  void write(unsigned offset, std::uint8_t value);

  LineFormat format() const;

  // LineSink: bytes and conditions from the line.
  void lineReceive(std::uint8_t byte, bool framingError = false) override;
  void lineBreak() override;
  void lineOverrun() override;
  void modemStatusChanged() override;

 private:
  struct RxChar {
    std::uint8_t byte;
    std::uint8_t errors;  // LSR_PE, LSR_FE, LSR_BI of this character
  };

  bool fifosOn() const { return type_ == UartType::u16550a && (fcr_ & FCR_ENABLE); }
  unsigned rxCapacity() const { return fifosOn() ? fifoSize : 1; }
  unsigned rxTrigger() const;
  bool loopback() const { return mcr_ & MCR_LOOP; }
  Nanos frameNanos() const { return format().frameNanos(); }

  void update();
  void receive(std::uint8_t byte, std::uint8_t errors);
  void startTransmitter();
  void frameSent();
  void tellNext();
  void withdrawNext();
  void restartCharTimeout();
  void clearRx();
  void clearTx();
  void tellFormat();
  void tellModemControl();
  void setModemStatus(std::uint8_t lines);
  std::uint8_t lineStatus() const;

  UartType type_;
  Scheduler& scheduler_;
  UartHost& host_;
  LineBackend* backend_ = nullptr;

  std::uint8_t ier_ = 0;
  std::uint8_t iir_ = IIR_NONE;
  std::uint8_t fcr_ = 0;  // FIFO enable and receiver trigger as last programmed
  std::uint8_t lcr_ = 0x03;
  std::uint8_t mcr_ = MCR_DTR | MCR_RTS;  // as the BIOS or the host left it
  std::uint8_t lsrErrors_ = 0;            // OE, PE, FE, BI until the LSR is read
  std::uint8_t msr_ = 0;
  std::uint8_t scr_ = 0;
  std::uint8_t dll_ = 12, dlm_ = 0;  // 9600 bit/s
  std::uint8_t rbr_ = 0;             // the last character read

  std::array<RxChar, fifoSize> rx_{};
  unsigned rxHead_ = 0, rxCount_ = 0;
  std::array<std::uint8_t, fifoSize> tx_{};
  unsigned txHead_ = 0, txCount_ = 0;
  bool tsrBusy_ = false;
  std::uint8_t tsr_ = 0;

  bool threPending_ = false;  // THRE interrupt, until the IIR read that reports it or a THR write
  bool timeoutPending_ = false;  // character time-out indication
  bool irqOut_ = false;
  Scheduler::EventId txEvent_ = 0;
  Scheduler::EventId timeoutEvent_ = 0;

  LineFormat told_{};
  bool toldFormat_ = false;
  bool toldDtr_ = false, toldRts_ = false, toldLines_ = false;
  bool toldBreak_ = false;
  bool toldNext_ = false;  // the backend knows the byte first in line behind the one on the line
};

}  // namespace platform
