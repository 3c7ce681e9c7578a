// ecu-sim: the virtual ECU behind a pseudo-terminal, so that a program can talk to it through
// the kernel's real tty layer.
//
//   ecu-sim --board=j5|m7 [--eeprom=FILE] [--flash=FILE] --pty=LINK [--faults=RATE] [--seed=N]
//           [--phase=always|shell] [--side=both|ecu] [--flip=BYTE:BIT[:BYTE:BIT...]]...
//           [--latency=MS] [--osc=MHZ]
//
// The fault options are those of sim:j5 / sim:m7 (sim/kline/fault_options.h).
// It makes a pseudo-terminal, points the symbolic link LINK at its slave device and prints the
// device's path. On the master side it plays the K-line adapter (every byte written to the
// slave comes back as its echo) and the ECU, in real time: bytes go over the wire back to back
// at the rate and format that the other side set on the slave, and come back to it when their
// frames end. A rate of 0 (B0, the modem lines dropped) leaves the adapter without power.
// --latency=MS plays a USB adapter's receive path (sim/line/receive_latency.h): the bytes for
// the other side are held and written together MS ms after the first of them, or once 62 are
// held.
// It ends on SIGINT, SIGTERM or SIGHUP: the EEPROM goes back to FILE (see
// sim/ecu/eeprom_file.h), the link is removed. The flash file is loaded, never written.
// --osc runs the ECU's crystal at MHZ (1 to 64, 16 by default). What the bootstrap loader does
// that could harm a real ECU is reported at once on standard error ("ecu-sim: hazard: ...").
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <queue>
#include <string>
#include <vector>

#include "ecu/ecu.h"
#include "ecu/eeprom_file.h"
#include "kline/fault_options.h"
#include "line/receive_latency.h"
#include "pty.h"

namespace {

using sim::Nanos;

constexpr const char* kUsage =
    "usage: ecu-sim --board=j5|m7 [--eeprom=FILE] [--flash=FILE] --pty=LINK [--faults=RATE] "
    "[--seed=N] [--phase=always|shell] [--side=both|ecu] [--flip=BYTE:BIT[:BYTE:BIT...]]... "
    "[--latency=MS] [--osc=MHZ]\n";

struct Arguments {
  sim::BoardKind board = sim::BoardKind::j5;
  bool boardGiven = false;
  std::string eeprom, flash, link;
  sim::KLine::Options line;
  sim::Nanos latency = 0;
  double oscMhz = sim::C509::kDefaultOscHz / 1e6;
};

bool parse(int argc, char** argv, Arguments& args, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const std::string::size_type eq = arg.find('=');
    const std::string key = arg.substr(0, eq);
    const std::string value = eq == std::string::npos ? std::string() : arg.substr(eq + 1);
    char* end = nullptr;
    if (key == "--board" && (value == "j5" || value == "m7")) {
      args.board = value == "j5" ? sim::BoardKind::j5 : sim::BoardKind::m7;
      args.boardGiven = true;
    } else if (key == "--eeprom" && !value.empty()) {
      args.eeprom = value;
    } else if (key == "--flash" && !value.empty()) {
      args.flash = value;
    } else if (key == "--pty" && !value.empty()) {
      args.link = value;
    } else if (key == "--faults" && !value.empty()) {
      args.line.faultRate = std::strtod(value.c_str(), &end);
      if (*end || args.line.faultRate < 0 || args.line.faultRate > 1) {
        error = arg + ": a rate from 0 to 1 expected";
        return false;
      }
    } else if (key == "--phase") {
      if (!sim::parseFaultPhase(value, args.line.phase)) {
        error = arg + ": always or shell expected";
        return false;
      }
    } else if (key == "--side") {
      if (!sim::parseFaultSide(value, args.line.side)) {
        error = arg + ": both or ecu expected";
        return false;
      }
    } else if (key == "--flip") {
      if (!sim::parseFlips(value, args.line.flips)) {
        error = arg + ": BYTE:BIT pairs expected (BIT 0 to 7)";
        return false;
      }
    } else if (key == "--osc" && !value.empty() && value[0] >= '0' && value[0] <= '9') {
      args.oscMhz = std::strtod(value.c_str(), &end);
      if (*end || args.oscMhz < 1 || args.oscMhz > 64) {
        error = arg + ": a crystal of 1 to 64 MHz expected";
        return false;
      }
    } else if (key == "--seed" && !value.empty() && value[0] >= '0' && value[0] <= '9') {
      errno = 0;
      args.line.seed = std::strtoull(value.c_str(), &end, 10);
      if (*end || errno) {
        error = arg + ": a number expected";
        return false;
      }
    } else if (key == "--latency" && !value.empty() && value[0] >= '0' && value[0] <= '9') {
      errno = 0;
      const unsigned long long ms = std::strtoull(value.c_str(), &end, 10);
      if (*end || errno || ms > 1000) {
        error = arg + ": a number of milliseconds from 0 to 1000 expected";
        return false;
      }
      args.latency = ms * 1000000;
    } else {
      error = "unknown or malformed option: " + arg;
      return false;
    }
  }
  if (!args.boardGiven || args.link.empty()) {
    error = "--board and --pty are needed";
    return false;
  }
  return true;
}

Nanos monotonic() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<Nanos>(ts.tv_sec) * 1000000000u + static_cast<Nanos>(ts.tv_nsec);
}

volatile sig_atomic_t stopSignal = 0;
void onStop(int signal) { stopSignal = signal; }

// The PC side of the K-line: what reaches it goes to the master when its frame ends.
class PtyEnd : public sim::KLine::Listener {
 public:
  struct Due {
    Nanos at;
    std::uint64_t order;
    sim::KLine::DeliveryId id;
    bool operator>(const Due& o) const { return at != o.at ? at > o.at : order > o.order; }
  };
  void frameComing(sim::KLine::DeliveryId id, Nanos arrival) override {
    due.push(Due{arrival, order++, id});
  }
  std::priority_queue<Due, std::vector<Due>, std::greater<>> due;
  std::uint64_t order = 0;
};

int run(const Arguments& args) {
  // Frames end on time only if the sleeps between them do: the default timer slack of 50 us
  // would make every echo late by up to that much, a sixth of a frame at 38400 Bd.
  ::prctl(PR_SET_TIMERSLACK, 1000UL);
  sim::Ecu ecu(args.board, args.line, args.oscMhz * 1e6);
  ecu.setName("ecu-sim");
  sim::EepromFile eepromFile;
  std::string error;
  if (!args.eeprom.empty() && !eepromFile.load(args.eeprom, ecu, error)) {
    std::fprintf(stderr, "ecu-sim: %s\n", error.c_str());
    return 2;
  }
  if (!args.flash.empty()) {
    std::ifstream in(args.flash, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                          std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
      std::fprintf(stderr, "ecu-sim: %s: cannot read\n", args.flash.c_str());
      return 2;
    }
    if (!ecu.flash().load(bytes)) {
      std::fprintf(stderr, "ecu-sim: %s: %zu bytes, expected %u\n", args.flash.c_str(),
                   bytes.size(), ecu.flash().size());
      return 2;
    }
  }

  ecusim::Pty pty;
  if (!pty.open(error) || !pty.makeLink(args.link, error)) {
    std::fprintf(stderr, "ecu-sim: %s\n", error.c_str());
    return 1;
  }

  sigset_t stops, waiting;
  sigemptyset(&stops);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, s);
  sigprocmask(SIG_BLOCK, &stops, &waiting);
  struct sigaction action {};
  action.sa_handler = onStop;
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &action, nullptr);

  std::printf("%s\n", pty.slavePath().c_str());
  std::fflush(stdout);

  PtyEnd end;
  ecu.line().setListener(sim::KLine::Side::pc, &end);
  const Nanos epoch = monotonic();
  Nanos pcBusyUntil = 0;
  sim::SerialFormat format = sim::format8N2(38400);
  sim::ReceiveLatency latency(args.latency);
  // What the adapter hands over goes to the other side in one write.
  auto handOver = [&] {
    std::vector<std::uint8_t> bytes;
    for (const sim::ReceiveLatency::Held& h : latency.take()) bytes.push_back(h.byte);
    [[maybe_unused]] const ssize_t w = ::write(pty.master(), bytes.data(), bytes.size());
  };

  while (!stopSignal) {
    const Nanos now = monotonic() - epoch;

    // What the other side wrote goes onto the wire byte after byte at its rate.
    std::uint8_t buffer[256];
    ssize_t n;
    while ((n = ::read(pty.master(), buffer, sizeof buffer)) > 0) {
      bool hungUp = false;
      if (ecusim::readSlaveFormat(pty.master(), format, hungUp)) {
        ecu.line().setAdapterPower(!hungUp);
      }
      for (ssize_t i = 0; i < n; ++i) {
        const Nanos start = std::max({now, pcBusyUntil, ecu.now()});
        ecu.line().send(sim::KLine::Side::pc, start, buffer[i], format);
        pcBusyUntil = start + format.frameNanos();
      }
    }

    ecu.advanceTo(now);
    while (!end.due.empty() && end.due.top().at <= now) {
      const PtyEnd::Due due = end.due.top();
      end.due.pop();
      ecu.advanceTo(due.at);
      if (auto d = ecu.line().receive(due.id, format)) {
        if (args.latency == 0) {
          // A reader that does not keep up loses bytes, as at a UART.
          [[maybe_unused]] const ssize_t w = ::write(pty.master(), &d->received.byte, 1);
        } else if (latency.hold(d->received.byte, d->received.framingError, due.at)) {
          handOver();
        }
      }
    }
    if (!latency.empty() && latency.due() <= now) handOver();

    // Sleep until a byte comes, a frame ends, or the program in the ECU has run half a frame.
    Nanos wait = 3600'000'000'000ull;
    if (!end.due.empty()) wait = end.due.top().at > now ? end.due.top().at - now : 0;
    if (!latency.empty()) wait = std::min(wait, latency.due() > now ? latency.due() - now : 0);
    if (ecu.chip().programRunning()) {
      const sim::SerialFormat own = ecu.chip().serialFormat();
      const Nanos half = own.baud > 0 ? own.frameNanos() / 2 : 1'000'000;
      wait = std::min(wait, std::clamp<Nanos>(half, 50'000, 1'000'000));
    }
    pollfd fd{pty.master(), POLLIN, 0};
    const timespec timeout{static_cast<time_t>(wait / 1000000000u),
                           static_cast<long>(wait % 1000000000u)};
    ::ppoll(&fd, 1, &timeout, &waiting);
  }

  int status = 0;
  if (!eepromFile.path().empty() && !eepromFile.keep(ecu, error)) {
    std::fprintf(stderr, "ecu-sim: EEPROM not kept: %s\n", error.c_str());
    status = 1;
  }
  if (args.line.faultRate > 0 || !args.line.flips.empty()) {
    std::fprintf(stderr, "ecu-sim: K-line faults injected: %s\n",
                 sim::faultSummary(ecu.line()).c_str());
  }
  const sim::I2cTiming::Stats i2c = ecu.board().i2cStats();
  if (i2c.transactions > 0) {
    std::fprintf(stderr, "ecu-sim: i2c: %s\n", sim::timingSummary(i2c).c_str());
  }
  ecu.line().setListener(sim::KLine::Side::pc, nullptr);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  Arguments args;
  std::string error;
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (!parse(argc, argv, args, error)) {
    std::fprintf(stderr, "ecu-sim: %s\n%s", error.c_str(), kUsage);
    return 2;
  }
  return run(args);
}
