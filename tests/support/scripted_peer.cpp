#include "scripted_peer.h"

#include <algorithm>
#include <cstdio>

void ScriptedPeer::attach(platform::LineSink& sink, platform::Scheduler& scheduler) {
  sink_ = &sink;
  scheduler_ = &scheduler;
}

void ScriptedPeer::setFormat(const platform::LineFormat& format) {
  format_ = format;
  ++formatChanges_;
  // The UART tells the format as soon as it is connected: what was sent before goes now.
  if (scheduler_ && !beforeAttach_.empty()) {
    std::vector<Pending> waiting;
    waiting.swap(beforeAttach_);
    for (const Pending& item : waiting) queue(item);
  }
}

void ScriptedPeer::setModemControl(bool dtr, bool rts) {
  dtr_ = dtr;
  rts_ = rts;
}

void ScriptedPeer::setModemStatus(platform::ModemStatus status) {
  status_ = status;
  if (sink_) sink_->modemStatusChanged();
}

void ScriptedPeer::send(const std::vector<std::uint8_t>& bytes) {
  for (std::uint8_t b : bytes) queue(Pending{Kind::byte, b});
}

void ScriptedPeer::sendWithFramingError(std::uint8_t byte) {
  queue(Pending{Kind::framingError, byte});
}

void ScriptedPeer::sendBreak() { queue(Pending{Kind::lineBreak, 0}); }

void ScriptedPeer::sendAfterLoss(std::uint8_t byte) { queue(Pending{Kind::afterLoss, byte}); }

void ScriptedPeer::answerAfter(std::size_t pcBytes, std::vector<std::uint8_t> bytes) {
  if (pcBytes == 0) {
    send(bytes);
    return;
  }
  answers_.push_back(Answer{pcBytes, std::move(bytes)});
}

void ScriptedPeer::queue(Pending item) {
  if (!scheduler_) {
    beforeAttach_.push_back(item);
    return;
  }
  const platform::Nanos end = std::max(scheduler_->now(), lineFreeAt_) + format_.frameNanos();
  lineFreeAt_ = end;
  scheduler_->at(end, [this, item] {
    switch (item.kind) {
      case Kind::byte:
        sink_->lineReceive(item.byte);
        break;
      case Kind::framingError:
        sink_->lineReceive(item.byte, true);
        break;
      case Kind::lineBreak:
        sink_->lineBreak();
        break;
      case Kind::afterLoss:
        sink_->lineOverrun();
        sink_->lineReceive(item.byte);
        break;
    }
  });
}

namespace {
std::string hexByte(const char* what, std::uint8_t byte) {
  char text[16];
  std::snprintf(text, sizeof text, "%s %02x", what, byte);
  return text;
}
}  // namespace

void ScriptedPeer::transmitNext(std::uint8_t byte) { told_.push_back(hexByte("next", byte)); }

void ScriptedPeer::transmit(std::uint8_t byte) {
  told_.push_back(hexByte("start", byte));
  scheduler_->at(scheduler_->now() + format_.frameNanos(), [this, byte] { frameEnded(byte); });
}

void ScriptedPeer::frameEnded(std::uint8_t byte) {
  if (echo_ != Echo::none) {
    const std::uint8_t echo = echo_ == Echo::right ? byte : static_cast<std::uint8_t>(byte ^ 0x01);
    if (echoDelay_ == 0) {
      sink_->lineReceive(echo);
    } else {
      scheduler_->at(scheduler_->now() + echoDelay_, [this, echo] { sink_->lineReceive(echo); });
    }
  }
  fromPc_.push_back(byte);
  if (onReceive) onReceive(byte);
  // Answers whose count has run out go in the order they were given.
  std::vector<std::vector<std::uint8_t>> due;
  for (auto it = answers_.begin(); it != answers_.end();) {
    if (--it->remaining == 0) {
      due.push_back(std::move(it->bytes));
      it = answers_.erase(it);
    } else {
      ++it;
    }
  }
  for (const auto& bytes : due) send(bytes);
}
