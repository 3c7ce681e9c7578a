// What a run cannot be faster than, from its --trace=io,line listing on the virtual clock: the
// time its bytes take on the wire, each at its sender's frame format, and the waits that the
// program makes on purpose.
//
// The bytes: every byte the PC sends (its echo is the same frame on the one wire); every byte
// that comes back and is not the echo of one of them is the ECU's: an answer of the C509's
// bootstrap loader up to the loader's answer to the start header, a reply of the bootstrap
// program after it. The formats: the PC's from its port set-up (38400 Bd, 8 data bits, two
// stop bits); the ECU's at the rate its baud-rate generator makes of 16 MHz for 38400 Bd,
// 16e6 / (32 * 13): the loader answers with two stop bits, the bootstrap programs reply with
// one.
//
// The named waits: 1 s after the start of the bootstrap program, 200 ms each time the program
// switches the adapter's power on (the first write of DTR set to the modem control register
// after one with it clear, its shadow starting clear), 10 ms for each port set-up, 5 ms after
// each block of the download and 1 ms after the loader's first answer.
#pragma once

#include <cstdint>
#include <deque>
#include <sstream>
#include <string>

namespace bench {

struct WireLimit {
  unsigned pcBytes = 0, loaderAnswers = 0, replyBytes = 0;
  unsigned setUps = 0, powerUps = 0, blocks = 0;
  bool started = false;  // the start header was answered

  static constexpr double pcFrame = 11 / 38400.0;
  static constexpr double ecuBaud = 16e6 / (32 * 13);
  static constexpr double loaderFrame = 11 / ecuBaud, replyFrame = 10 / ecuBaud;

  double wireSeconds() const {
    return pcBytes * pcFrame + loaderAnswers * loaderFrame + replyBytes * replyFrame;
  }
  double namedWaitSeconds() const {
    return (started ? 1.0 : 0.0) + 0.2 * powerUps + 0.010 * setUps + 0.005 * blocks +
           (loaderAnswers > 0 ? 0.001 : 0.0);
  }
};

inline WireLimit wireLimit(const std::string& trace) {
  static const unsigned startHeader[] = {0x00, 0x01, 0xF4, 0x20, 0xFF, 0xFF, 0xFF, 0x2A};
  WireLimit w;
  std::deque<unsigned> echoesDue;
  unsigned lastTx[8] = {};
  bool startHeaderSent = false;
  unsigned mcr = 0;  // the program's shadow of the register: the power line off
  std::istringstream lines(trace);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::uint64_t time = 0;
    std::string kind, what;
    unsigned a = 0, b = 0;
    if (!(fields >> time >> kind >> what)) continue;
    fields >> std::hex >> a >> b;
    if (kind == "io" && what == "out" && a == 0x3fb && b == 0x80) ++w.setUps;
    if (kind == "io" && what == "out" && a == 0x3fc) {
      if ((b & 1) && !(mcr & 1)) ++w.powerUps;
      mcr = b;
    }
    if (kind != "line") continue;
    if (what == "tx") {
      ++w.pcBytes;
      echoesDue.push_back(a);
      for (int i = 0; i < 7; ++i) lastTx[i] = lastTx[i + 1];
      lastTx[7] = a;
      startHeaderSent = std::equal(lastTx, lastTx + 8, startHeader);
      continue;
    }
    if (!echoesDue.empty() && echoesDue.front() == a) {
      echoesDue.pop_front();
      continue;
    }
    if (w.started) {
      ++w.replyBytes;
    } else {
      ++w.loaderAnswers;
      w.started = startHeaderSent;
    }
  }
  // The test byte's, the load header's and the start header's answers are no block's.
  w.blocks = w.loaderAnswers >= 3 ? w.loaderAnswers - 3 : 0;
  return w;
}

}  // namespace bench
