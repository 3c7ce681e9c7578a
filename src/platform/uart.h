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

#include "line_backend.h"
#include "machine.h"
#include "scheduler.h"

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

class Uart final : public LineSink {
 public:
  // Register offsets from the base address.
  static constexpr unsigned RBR = 0, THR = 0,
                            DLL = 0;  // receive buffer, transmit holding, divisor latch low
  static constexpr unsigned IER = 1, DLM = 1;  // interrupt enable, divisor latch high
  static constexpr unsigned IIR = 2, FCR = 2;  // interrupt identification, FIFO control
  static constexpr unsigned LCR = 3, MCR = 4, LSR = 5, MSR = 6, SCR = 7;

  static constexpr std::uint8_t IER_ERBFI = 0x01;  // enable received data available interrupt
  static constexpr std::uint8_t IER_ETBEI =
      0x02;  // enable transmitter holding register empty interrupt
  static constexpr std::uint8_t IER_ELSI = 0x04;   // enable receiver line status interrupt
  static constexpr std::uint8_t IER_EDSSI = 0x08;  // enable modem status interrupt

  static constexpr std::uint8_t IIR_NONE = 0x01;     // "0" if interrupt pending
  static constexpr std::uint8_t IIR_MODEM = 0x00;    // modem status
  static constexpr std::uint8_t IIR_THRE = 0x02;     // transmitter holding register empty
  static constexpr std::uint8_t IIR_RDA = 0x04;      // received data available
  static constexpr std::uint8_t IIR_LINE = 0x06;     // receiver line status
  static constexpr std::uint8_t IIR_TIMEOUT = 0x0C;  // character time-out indication
  static constexpr std::uint8_t IIR_FIFOS = 0xC0;    // FIFOs enabled (16550A); 16550: bit 7 only

  static constexpr std::uint8_t FCR_ENABLE = 0x01;    // FIFO enable
  static constexpr std::uint8_t FCR_RX_RESET = 0x02;  // receiver FIFO reset
  static constexpr std::uint8_t FCR_TX_RESET = 0x04;  // transmitter FIFO reset
  static constexpr std::uint8_t FCR_TRIGGER = 0xC0;   // receiver trigger: 1, 4, 8, 14 bytes

  static constexpr std::uint8_t LCR_WLS = 0x03;   // word length select
  static constexpr std::uint8_t LCR_STB = 0x04;   // number of stop bits
  static constexpr std::uint8_t LCR_PEN = 0x08;   // parity enable
  static constexpr std::uint8_t LCR_EPS = 0x10;   // even parity select
  static constexpr std::uint8_t LCR_SP = 0x20;    // stick parity
  static constexpr std::uint8_t LCR_BRK = 0x40;   // set break
  static constexpr std::uint8_t LCR_DLAB = 0x80;  // divisor latch access bit

  static constexpr std::uint8_t MCR_DTR = 0x01;   // data terminal ready
  static constexpr std::uint8_t MCR_RTS = 0x02;   // request to send
  static constexpr std::uint8_t MCR_OUT1 = 0x04;  // out 1
  static constexpr std::uint8_t MCR_OUT2 = 0x08;  // out 2: on the PC, the IRQ line's gate
  static constexpr std::uint8_t MCR_LOOP = 0x10;  // loop

  static constexpr std::uint8_t LSR_DR = 0x01;    // data ready
  static constexpr std::uint8_t LSR_OE = 0x02;    // overrun error
  static constexpr std::uint8_t LSR_PE = 0x04;    // parity error
  static constexpr std::uint8_t LSR_FE = 0x08;    // framing error
  static constexpr std::uint8_t LSR_BI = 0x10;    // break interrupt
  static constexpr std::uint8_t LSR_THRE = 0x20;  // transmitter holding register empty
  static constexpr std::uint8_t LSR_TEMT = 0x40;  // transmitter empty
  static constexpr std::uint8_t LSR_RXFE = 0x80;  // error in receiver FIFO (16550A)

  static constexpr std::uint8_t MSR_DCTS = 0x01;  // delta clear to send
  static constexpr std::uint8_t MSR_DDSR = 0x02;  // delta data set ready
  static constexpr std::uint8_t MSR_TERI = 0x04;  // trailing edge ring indicator
  static constexpr std::uint8_t MSR_DDCD = 0x08;  // delta data carrier detect
  static constexpr std::uint8_t MSR_CTS = 0x10;
  static constexpr std::uint8_t MSR_DSR = 0x20;
  static constexpr std::uint8_t MSR_RI = 0x40;
  static constexpr std::uint8_t MSR_DCD = 0x80;

  static constexpr unsigned fifoSize = 16;
  // The PC's UART clock: 1.8432 MHz, divided by 16 per bit.
  static constexpr double baseBaud = 115200.0;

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

  UartType type() const { return type_; }
  LineFormat format() const;
  bool interruptLine() const { return irqOut_; }

  // LineSink: bytes and conditions from the line.
  void lineReceive(std::uint8_t byte, bool framingError = false) override;
  void lineBreak() override;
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
};

}  // namespace platform
