// The far end of a serial line, played by a test: a K-line adapter that echoes every byte the
// PC sends, and whatever the test has the target answer.
//
// Timing follows the wire. A PC byte's echo reaches the PC when that byte's frame ends; the
// peer then sees the byte (fromPc(), onReceive) and may answer. Bytes the peer sends follow
// each other back to back, one frame apart at the line's present format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "line_types.h"

class ScriptedPeer : public platform::LineBackend {
 public:
  enum class Echo { right, none, wrong };  // wrong: the echo has bit 0 flipped
  // An echo setting as a test case's name: RightEcho, NoEcho, WrongEcho.
  static const char* nameOf(Echo echo) {
    return echo == Echo::right ? "RightEcho" : echo == Echo::none ? "NoEcho" : "WrongEcho";
  }

  void setEcho(Echo echo) { echo_ = echo; }
  // Each echo comes this long after its byte's frame ended, as through an adapter that holds
  // what it receives for a while.
  void setEchoDelay(platform::Nanos delay) { echoDelay_ = delay; }

  // Each PC byte, when its frame ends (after its echo).
  std::function<void(std::uint8_t)> onReceive;

  // The far end sends these bytes, back to back at frame time, from now (from the moment the
  // program opens the port, if it has not yet).
  void send(const std::vector<std::uint8_t>& bytes);
  // The far end sends these bytes once N more PC bytes have ended (at once for 0).
  void answerAfter(std::size_t pcBytes, std::vector<std::uint8_t> bytes);
  // One byte whose stop bit is missing: the UART reports a framing error.
  void sendWithFramingError(std::uint8_t byte);
  // A break condition on the line, one frame long.
  void sendBreak();
  // One byte that reaches the PC after bytes were lost on their way to it (a host device's
  // receiver overran): the UART shows an overrun.
  void sendAfterLoss(std::uint8_t byte);

  // Every byte the PC sent, in order.
  const std::vector<std::uint8_t>& fromPc() const { return fromPc_; }
  // What the UART told of the byte waiting behind the one on the line, in order, with the
  // bytes whose start bits came: "next 41", "withdrawn", "start 41".
  const std::vector<std::string>& told() const { return told_; }
  void clearFromPc() { fromPc_.clear(); }

  platform::LineFormat format() const { return format_; }
  bool dtr() const { return dtr_; }
  bool rts() const { return rts_; }
  // How often the UART changed the format (the host would have been told each time).
  std::size_t formatChanges() const { return formatChanges_; }

  // The modem status lines the PC's UART sees (CTS, DSR, RI, DCD).
  void setModemStatus(platform::ModemStatus status);

  // LineBackend
  void attach(platform::LineSink& sink, platform::Scheduler& scheduler) override;
  void setFormat(const platform::LineFormat& format) override;
  void transmit(std::uint8_t byte) override;
  void transmitNext(std::uint8_t byte) override;
  void transmitNextWithdrawn() override { told_.push_back("withdrawn"); }
  void setModemControl(bool dtr, bool rts) override;
  platform::ModemStatus modemStatus() const override { return status_; }
  bool simulated() const override { return true; }

 private:
  enum class Kind { byte, framingError, lineBreak, afterLoss };
  struct Pending {
    Kind kind;
    std::uint8_t byte;
  };
  struct Answer {
    std::size_t remaining;
    std::vector<std::uint8_t> bytes;
  };

  void queue(Pending item);  // before the line is connected: kept until it is
  void frameEnded(std::uint8_t byte);

  platform::LineSink* sink_ = nullptr;
  platform::Scheduler* scheduler_ = nullptr;
  platform::LineFormat format_;
  Echo echo_ = Echo::right;
  platform::Nanos echoDelay_ = 0;
  bool dtr_ = false, rts_ = false;
  platform::ModemStatus status_;
  std::size_t formatChanges_ = 0;
  std::vector<std::uint8_t> fromPc_;
  std::vector<std::string> told_;
  std::vector<Answer> answers_;
  std::vector<Pending> beforeAttach_;
  platform::Nanos lineFreeAt_ = 0;  // when the peer's own transmitter is free again
};
