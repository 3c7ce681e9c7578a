#include "uart.h"

#include "serial_rate.h"

namespace platform {

namespace {

constexpr std::uint8_t lineErrors = Uart::LSR_OE | Uart::LSR_PE | Uart::LSR_FE | Uart::LSR_BI;

std::uint8_t modemLines(const ModemStatus& s) {
  return static_cast<std::uint8_t>((s.cts ? Uart::MSR_CTS : 0) | (s.dsr ? Uart::MSR_DSR : 0) |
                                   (s.ri ? Uart::MSR_RI : 0) | (s.dcd ? Uart::MSR_DCD : 0));
}

bool sameFormat(const LineFormat& a, const LineFormat& b) {
  return a.baud == b.baud && a.dataBits == b.dataBits && a.parity == b.parity &&
         a.stopBits == b.stopBits;
}

}  // namespace

Uart::Uart(UartType type, Scheduler& scheduler, UartHost& host)
    : type_(type), scheduler_(scheduler), host_(host) {
  update();
}

Uart::~Uart() {
  scheduler_.cancel(txEvent_);
  scheduler_.cancel(timeoutEvent_);
}

void Uart::connect(LineBackend* backend) {
  backend_ = backend;
  toldFormat_ = toldLines_ = toldBreak_ = false;
  toldNext_ = false;
  if (!backend_) return;
  tellFormat();
  tellModemControl();
  if (!loopback())
    msr_ = static_cast<std::uint8_t>(modemLines(backend_->modemStatus()) | (msr_ & MSR_DELTAS));
  update();
}

LineFormat Uart::format() const {
  LineFormat f;
  // The divisor counts down from its latch; 0 divides by 65536.
  const unsigned divisor = static_cast<unsigned>(dll_ | (dlm_ << 8));
  f.baud = static_cast<double>(uartClock) / (divisor ? divisor : 65536u);
  f.dataBits = static_cast<std::uint8_t>(5 + (lcr_ & LCR_WLS));
  f.stopBits = (lcr_ & LCR_STB) ? 2 : 1;
  if (!(lcr_ & LCR_PEN)) {
    f.parity = Parity::none;
  } else if (lcr_ & LCR_SP) {
    f.parity = (lcr_ & LCR_EPS) ? Parity::space : Parity::mark;  // stick parity: 0 or 1
  } else {
    f.parity = (lcr_ & LCR_EPS) ? Parity::even : Parity::odd;
  }
  return f;
}

unsigned Uart::rxTrigger() const {
  static constexpr unsigned levels[4] = {1, 4, 8, 14};
  return levels[fcr_ >> 6];
}

std::uint8_t Uart::lineStatus() const {
  std::uint8_t v = lsrErrors_;
  if (rxCount_) v |= LSR_DR;
  if (txCount_ == 0) v |= LSR_THRE;
  if (txCount_ == 0 && !tsrBusy_) v |= LSR_TEMT;
  if (fifosOn()) {
    for (unsigned i = 0; i < rxCount_; ++i) {
      if (rx_[(rxHead_ + i) % fifoSize].errors) v |= LSR_RXFE;
    }
  }
  return v;
}

std::uint8_t Uart::read(unsigned offset) {
  switch (offset & 7) {
    case RBR: {
      if (lcr_ & LCR_DLAB) return dll_;
      if (rxCount_ == 0) return rbr_;  // nothing new: the buffer still holds the last character
      rbr_ = rx_[rxHead_].byte;
      rxHead_ = (rxHead_ + 1) % fifoSize;
      --rxCount_;
      // In FIFO mode a character's errors show when it reaches the top of the FIFO.
      if (fifosOn() && rxCount_) lsrErrors_ |= rx_[rxHead_].errors;
      timeoutPending_ = false;
      restartCharTimeout();
      update();
      return rbr_;
    }
    case IER:
      return (lcr_ & LCR_DLAB) ? dlm_ : ier_;
    case IIR: {
      const std::uint8_t v = iir_;
      // Reading the IIR clears a THRE interrupt when that is what it reports.
      if ((v & IIR_ID) == IIR_THRE) {
        threPending_ = false;
        update();
      }
      return v;
    }
    case LCR:
      return lcr_;
    case MCR:
      return mcr_;
    case LSR: {
      const std::uint8_t v = lineStatus();
      lsrErrors_ = 0;
      update();
      return v;
    }
    case MSR: {
      const std::uint8_t v = msr_;
      msr_ &= MSR_LINES;
      update();
      return v;
    }
    default:  // SCR; the 8250 has none and the bus floats
      return type_ == UartType::u8250 ? 0xFF : scr_;
  }
}

void Uart::write(unsigned offset, std::uint8_t value) {
  switch (offset & 7) {
    case THR: {
      if (lcr_ & LCR_DLAB) {
        dll_ = value;  // the line takes the new rate when the latch closes (LCR write)
        return;
      }
      const unsigned capacity = fifosOn() ? fifoSize : 1;
      if (txCount_ < capacity) {
        tx_[(txHead_ + txCount_) % fifoSize] = value;
        ++txCount_;
      } else if (!fifosOn()) {
        withdrawNext();
        tx_[txHead_] = value;  // a full holding register is overwritten; a full FIFO drops it
      }
      threPending_ = false;
      startTransmitter();
      tellNext();
      update();
      return;
    }
    case IER: {
      if (lcr_ & LCR_DLAB) {
        dlm_ = value;
        return;
      }
      const std::uint8_t old = ier_;
      ier_ = value & IER_ALL;
      // Enabling the THRE interrupt while the holding register is empty raises it at once.
      if (!(old & IER_ETBEI) && (ier_ & IER_ETBEI) && txCount_ == 0) threPending_ = true;
      update();
      return;
    }
    case FCR: {
      if (type_ == UartType::u8250 || type_ == UartType::u16450) return;
      const bool on = value & FCR_ENABLE;
      // Switching between FIFO and 16450 mode empties both FIFOs. The 16550 keeps the setting
      // (it reads back in IIR bit 7) but its FIFOs are unusable: it works as a 16450.
      if (type_ == UartType::u16550a && on != bool(fcr_ & FCR_ENABLE)) {
        clearRx();
        clearTx();
      }
      if (!on) {
        fcr_ &=
            static_cast<std::uint8_t>(~FCR_ENABLE);  // the other bits are taken only with FCR0 set
      } else {
        fcr_ = value & (FCR_ENABLE | FCR_TRIGGER);
        if (type_ == UartType::u16550a) {
          if (value & FCR_RX_RESET) clearRx();
          if (value & FCR_TX_RESET) clearTx();
        }
      }
      update();
      return;
    }
    case LCR: {
      lcr_ = value;
      if (!(lcr_ & LCR_DLAB)) tellFormat();
      const bool brk = lcr_ & LCR_BRK;
      if (backend_ && brk != toldBreak_ && !loopback()) {
        toldBreak_ = brk;
        backend_->setBreak(brk);
      }
      return;
    }
    case MCR: {
      const bool wasLoop = loopback();
      mcr_ = value & MCR_ALL;
      tellModemControl();
      if (loopback()) {
        withdrawNext();
        if (backend_ && toldBreak_) {
          toldBreak_ = false;  // the serial output is held marking
          backend_->setBreak(false);
        }
        // Loop-back: the outputs drive the inputs inside the chip.
        setModemStatus(static_cast<std::uint8_t>(
            ((mcr_ & MCR_RTS) ? MSR_CTS : 0) | ((mcr_ & MCR_DTR) ? MSR_DSR : 0) |
            ((mcr_ & MCR_OUT1) ? MSR_RI : 0) | ((mcr_ & MCR_OUT2) ? MSR_DCD : 0)));
      } else if (wasLoop) {
        setModemStatus(backend_ ? modemLines(backend_->modemStatus()) : 0);
        if (backend_) {
          toldBreak_ = lcr_ & LCR_BRK;
          backend_->setBreak(toldBreak_);
        }
      }
      update();
      return;
    }
    case LSR:
    case MSR:
      return;  // writable only for the factory's tests
    default:
      if (type_ != UartType::u8250) scr_ = value;
      return;
  }
}

void Uart::startTransmitter() {
  if (tsrBusy_ || txCount_ == 0) return;
  toldNext_ = false;  // the byte told of is the one starting now
  tsr_ = tx_[txHead_];
  txHead_ = (txHead_ + 1) % fifoSize;
  --txCount_;
  tsrBusy_ = true;
  if (txCount_ == 0) threPending_ = true;
  // In loop-back the serial output stays marking: nothing goes onto the line.
  if (!loopback()) {
    host_.uartLine(true, tsr_);
    if (backend_) backend_->transmit(tsr_);
  }
  txEvent_ = scheduler_.at(scheduler_.now() + frameNanos(), [this] {
    txEvent_ = 0;
    frameSent();
  });
}

void Uart::frameSent() {
  tsrBusy_ = false;
  if (loopback()) receive(tsr_, 0);
  startTransmitter();
  tellNext();
  update();
}

// The byte first in line behind the one being sent is told to the backend once, as soon as it
// is there: it follows back to back unless the program changes its mind before its start bit.
void Uart::tellNext() {
  if (toldNext_ || !tsrBusy_ || txCount_ == 0 || loopback() || !backend_) return;
  toldNext_ = true;
  backend_->transmitNext(tx_[txHead_]);
}

void Uart::withdrawNext() {
  if (!toldNext_) return;
  toldNext_ = false;
  if (backend_) backend_->transmitNextWithdrawn();
}

void Uart::lineReceive(std::uint8_t byte, bool framingError) {
  if (loopback()) return;  // the receiver listens to the transmitter, not the line
  host_.uartLine(false, byte);
  receive(byte, framingError ? LSR_FE : 0);
}

void Uart::lineBreak() {
  if (loopback()) return;
  receive(0, LSR_BI);  // a break loads a zero character
}

void Uart::lineOverrun() {
  if (loopback()) return;
  lsrErrors_ |= LSR_OE;
  update();
}

void Uart::modemStatusChanged() {
  if (loopback() || !backend_) return;
  setModemStatus(modemLines(backend_->modemStatus()));
  update();
}

void Uart::receive(std::uint8_t byte, std::uint8_t errors) {
  if (rxCount_ == rxCapacity()) {
    lsrErrors_ |= LSR_OE;
    // Without FIFOs the new character overwrites the unread one; a full FIFO keeps its
    // contents and the character in the shift register is lost.
    if (!fifosOn()) {
      rx_[rxHead_] = RxChar{byte, errors};
      lsrErrors_ |= errors;
    }
  } else {
    rx_[(rxHead_ + rxCount_) % fifoSize] = RxChar{byte, errors};
    ++rxCount_;
    if (!fifosOn() || rxCount_ == 1) lsrErrors_ |= errors;
  }
  timeoutPending_ = false;
  restartCharTimeout();
  update();
}

// The 16550A's character time-out: a character waits in the receiver FIFO and for four
// character times nothing was received or read.
void Uart::restartCharTimeout() {
  if (timeoutEvent_) {
    scheduler_.cancel(timeoutEvent_);
    timeoutEvent_ = 0;
  }
  if (!fifosOn() || rxCount_ == 0) return;
  timeoutEvent_ = scheduler_.at(scheduler_.now() + 4 * frameNanos(), [this] {
    timeoutEvent_ = 0;
    timeoutPending_ = true;
    update();
  });
}

void Uart::clearRx() {
  rxHead_ = rxCount_ = 0;
  timeoutPending_ = false;
  restartCharTimeout();
}

void Uart::clearTx() {
  withdrawNext();
  if (txCount_) threPending_ = true;
  txHead_ = txCount_ = 0;
}

void Uart::tellFormat() {
  if (!backend_) return;
  const LineFormat f = format();
  if (toldFormat_ && sameFormat(f, told_)) return;
  told_ = f;
  toldFormat_ = true;
  backend_->setFormat(f);
}

void Uart::tellModemControl() {
  if (!backend_) return;
  // In loop-back the modem control outputs are forced inactive.
  const bool dtr = !loopback() && (mcr_ & MCR_DTR);
  const bool rts = !loopback() && (mcr_ & MCR_RTS);
  if (toldLines_ && dtr == toldDtr_ && rts == toldRts_) return;
  toldLines_ = true;
  toldDtr_ = dtr;
  toldRts_ = rts;
  backend_->setModemControl(dtr, rts);
}

void Uart::setModemStatus(std::uint8_t lines) {
  const std::uint8_t old = msr_ & MSR_LINES;
  const std::uint8_t changed = old ^ lines;
  std::uint8_t deltas = msr_ & MSR_DELTAS;
  if (changed & MSR_CTS) deltas |= MSR_DCTS;
  if (changed & MSR_DSR) deltas |= MSR_DDSR;
  if (changed & MSR_DCD) deltas |= MSR_DDCD;
  if ((old & MSR_RI) && !(lines & MSR_RI)) deltas |= MSR_TERI;
  msr_ = static_cast<std::uint8_t>(lines | deltas);
}

void Uart::update() {
  std::uint8_t id = IIR_NONE;
  if ((ier_ & IER_ELSI) && (lsrErrors_ & lineErrors)) {
    id = IIR_LINE;
  } else if ((ier_ & IER_ERBFI) && rxCount_ >= (fifosOn() ? rxTrigger() : 1u)) {
    id = IIR_RDA;
  } else if ((ier_ & IER_ERBFI) && timeoutPending_) {
    id = IIR_TIMEOUT;
  } else if ((ier_ & IER_ETBEI) && threPending_) {
    id = IIR_THRE;
  } else if ((ier_ & IER_EDSSI) && (msr_ & MSR_DELTAS)) {
    id = IIR_MODEM;
  }
  std::uint8_t fifoBits = 0;
  if (fcr_ & FCR_ENABLE) {
    if (type_ == UartType::u16550a) fifoBits = IIR_FIFOS;
    if (type_ == UartType::u16550) fifoBits = IIR_FIFO_ENABLED;
  }
  iir_ = id | fifoBits;
  // On the PC the INTRPT output reaches the IRQ line through a gate that OUT2 opens; in
  // loop-back OUT2 is forced inactive, so nothing reaches the 8259.
  const bool level = !(id & IIR_NONE) && (mcr_ & MCR_OUT2) && !loopback();
  if (level != irqOut_) {
    irqOut_ = level;
    host_.uartInterrupt(level);
  }
}

}  // namespace platform
