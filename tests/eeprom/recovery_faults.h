// The fork harness of the recovery fault tests and of their report (bench/recovery_faults):
// a download on the virtual ECU put in doubt by a first fault, and every fault of a list placed
// on the recovery that follows, each in a child forked from the run as the recovery goes out.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "bootstrap.h"
#include "bootstrap_images.h"
#include "ecu_pc.h"
#include "loader_blocks.h"

namespace recovery_faults {

using Bytes = std::vector<byte>;
using sim::KLine;

struct Fault {
  std::vector<KLine::Flip> flips;
  std::vector<KLine::Scripted> scripted;
  std::string name;
};

// Every single fault on the byte numbered `n` on the wire. A noise byte after it lies over the
// next byte when that one follows back to back (`next`, a byte of the same unit): both sides then
// hear the two as their AND, so noise values alike in `next`'s ones make the same run, and one
// of each is run.
inline std::vector<Fault> faultsAt(std::uint64_t n, std::optional<byte> next = std::nullopt) {
  using Kind = KLine::Scripted::Kind;
  std::vector<Fault> all;
  const std::string at = std::to_string(n);
  for (unsigned bit = 0; bit < 8; ++bit)
    all.push_back({{{n, bit}}, {}, "flip=" + at + ":" + std::to_string(bit)});
  all.push_back({{}, {{Kind::lost, n}}, "lose=" + at});
  for (unsigned v = 0; v < 256; ++v) {
    if (next && (v & ~*next & 0xFF) != 0) continue;
    all.push_back({{}, {{Kind::noise, n, {}, v}}, "noise=" + at + ":" + std::to_string(v)});
  }
  for (unsigned m = 1; m <= 18; ++m)
    all.push_back({{}, {{Kind::gather, n, {}, m}}, "gather=" + at + ":" + std::to_string(m)});
  for (unsigned ticks = 1; ticks <= 2; ++ticks) {
    const auto us = static_cast<unsigned>(platform::tickNanos(ticks) / 1000);
    all.push_back({{}, {{Kind::late, n, {}, us}}, "late=" + at + ":" + std::to_string(us)});
  }
  return all;
}

struct Board {
  const char* name;
  sim::BoardKind kind;
  Bytes image;
};

inline const Board boards[] = {
    {"Januar5", sim::BoardKind::j5,
     Bytes(BootStrapDataBOOTJ5, BootStrapDataBOOTJ5 + sizeof BootStrapDataBOOTJ5)},
    {"Mikas7", sim::BoardKind::m7,
     Bytes(BootStrapDataBOOTM7, BootStrapDataBOOTM7 + sizeof BootStrapDataBOOTM7)},
};

// The download and start of `image`; whether it ended sound: no hazard, and a program started
// only at 0xF420 with the whole image in place.
inline bool soundEnd(EcuPc& pc, const Bytes& image) {
  if (LoadBootStrap(image.data(), static_cast<word>(image.size())) == ok) StartBootStrap();
  const sim::Ecu& ecu = pc.target();
  if (ecu.hazardCount() != 0) return false;
  if (!ecu.chip().programRunning()) return true;
  return ecu.startAddress() == 0xF420 && pc.xram(image.size()) == image;
}

// The loader block that carries block `k` of `image`, as the download sends it.
inline Bytes blockOf(const Bytes& image, unsigned k) {
  const auto count = static_cast<byte>(std::min<std::size_t>(16, image.size() - 16 * k));
  return c509::block(image.data() + 16 * k, count, 16);
}

// What puts the loader in doubt: a fault on block `block` of the download (its answer lost, its
// middle byte lost, garbled or followed by a noise byte), or on the start header (its answer
// lost, or a byte garbled, which the loader refuses).
struct Case {
  const Board* board;
  const char* what;
  int block;          // -1: the start header
  const char* fault;  // the sim's option, with K for the block's landmark
};

inline void PrintTo(const Case& c, std::ostream* os) {
  *os << c.board->name << ", " << c.what << ", block " << c.block;
}

inline std::string firstFault(const Case& c) {
  std::string fault = c.fault;
  const std::size_t k = fault.find('K');
  if (k != std::string::npos) fault.replace(k, 1, std::to_string(c.block));
  return fault;
}

// The wire numbers of the recovery: from the first byte the host sends after the unit in doubt
// to the last before block k goes out again (for the start header: to the end of the run, the
// start header sent again included), and those of the host's own bytes among them.
struct Recovery {
  std::uint64_t first = 0, last = 0;  // 0, 0: the first fault brought no recovery
  bool soundAlone = true;             // the run with the first fault alone ended sound
  std::vector<std::uint64_t> hostBytes;
  std::map<std::uint64_t, byte> followedBackToBack;  // host byte: the host byte right after it
};

inline Recovery recoveryRange(const Case& c) {
  EcuPc pc(c.board->kind, firstFault(c));
  struct Sent {
    std::uint64_t wire;
    byte value;
    platform::Nanos at;
  };
  std::vector<Sent> sent;  // the PC's bytes with their wire numbers and start times
  pc.line().onTransmit = [&](std::uint8_t b) {
    sent.push_back({pc.target().line().bytesCrossed(), b, pc.machine().now()});
  };
  const bool sound = soundEnd(pc, c.board->image);
  const Bytes unit = c.block < 0 ? c509::startHeader(0xF420)
                                 : blockOf(c.board->image, static_cast<unsigned>(c.block));
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i + unit.size() <= sent.size(); ++i) {
    bool match = true;
    for (std::size_t j = 0; j < unit.size() && match; ++j) match = sent[i + j].value == unit[j];
    if (match) at.push_back(i);
  }
  Recovery r;
  r.soundAlone = sound;
  if (!sound || at.empty() || at[0] + unit.size() >= sent.size()) return r;
  // A block that did not go out again was not in doubt.
  if (c.block >= 0 && at.size() < 2) return r;
  r.first = sent[at[0] + unit.size()].wire;
  r.last = c.block >= 0 ? sent[at[1]].wire - 1 : pc.target().line().bytesCrossed() - 1;
  const platform::Nanos frame = pc.line().format().frameNanos();
  for (std::size_t i = 0; i < sent.size(); ++i) {
    if (sent[i].wire < r.first || sent[i].wire > r.last) continue;
    r.hostBytes.push_back(sent[i].wire);
    if (i + 1 < sent.size() && sent[i + 1].wire == sent[i].wire + 1 &&
        sent[i + 1].at == sent[i].at + frame)
      r.followedBackToBack[sent[i].wire] = sent[i + 1].value;
  }
  return r;
}

// The faults of `faultsFor(recovery)` that ended unsound; `placed` is how many ran.
template <class FaultsFor>
std::vector<std::string> unsoundFaults(const Case& c, FaultsFor faultsFor, std::size_t& placed) {
  const Recovery r = recoveryRange(c);
  if (r.first == 0) {
    placed = 0;
    return {"no recovery, or none that ended sound"};
  }
  const std::uint64_t last = r.last;
  std::vector<Fault> faults;
  // The faults placed from each of the host's bytes up to its next one (the loader's answers
  // between them among them): forked as that byte goes out, so that each child starts there.
  std::vector<std::pair<std::uint64_t, std::size_t>> groups;  // host byte, first fault of it
  for (std::size_t i = 0; i < r.hostBytes.size(); ++i) {
    groups.emplace_back(r.hostBytes[i], faults.size());
    const std::uint64_t end = i + 1 < r.hostBytes.size() ? r.hostBytes[i + 1] : last + 1;
    for (std::uint64_t n = r.hostBytes[i]; n < end; ++n) {
      const auto next = r.followedBackToBack.find(n);
      std::vector<Fault> more = faultsFor(
          n, next == r.followedBackToBack.end() ? std::nullopt : std::optional<byte>(next->second));
      faults.insert(faults.end(), more.begin(), more.end());
    }
  }
  groups.emplace_back(last + 1, faults.size());

  EcuPc pc(c.board->kind, firstFault(c));
  bool child = false;
  std::vector<std::string> unsound;
  std::vector<std::pair<pid_t, std::size_t>> running;  // children and their faults
  auto reap = [&](std::size_t keep) {
    while (running.size() > keep) {
      int status = 0;
      const pid_t done = ::waitpid(-1, &status, 0);
      for (auto it = running.begin(); it != running.end(); ++it) {
        if (it->first != done) continue;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
          unsound.push_back(faults[it->second].name);
        running.erase(it);
        break;
      }
    }
  };
  const auto resume = static_cast<std::uint16_t>(0xF400 + 16 * std::max(c.block, 0));
  const Bytes before(c.board->image.begin(), c.board->image.begin() + (resume - 0xF400));
  pc.line().onTransmit = [&](std::uint8_t byte) {
    if (child) {
      // Once the program runs, nothing more can start one; whether it is the image at 0xF420
      // is known.
      if (pc.target().chip().programRunning()) {
        const bool image = pc.target().hazardCount() == 0 && pc.target().startAddress() == 0xF420 &&
                           pc.xram(c.board->image.size()) == c.board->image;
        std::fflush(nullptr);
        ::_exit(image ? 0 : 1);
      }
      // Once the block goes out again to a loader that waits for it where the host means it to,
      // with nothing out of place and no hazard, the rest is a download without faults.
      const sim::BootstrapLoader& loader = pc.target().chip().loader();
      if (c.block >= 0 && (byte == 0x01 || byte == 0x02) &&
          pc.target().line().bytesCrossed() > last &&
          loader.state() == sim::BootstrapLoader::State::loading && loader.bytesHeld() == 0 &&
          loader.loadAddress() == resume && loader.blockLength() == 18 &&
          pc.target().hazardCount() == 0 && pc.xram(before.size()) == before) {
        std::fflush(nullptr);
        ::_exit(0);
      }
      return;
    }
    const std::uint64_t wire = pc.target().line().bytesCrossed();
    std::size_t group = 0;
    while (group + 1 < groups.size() && groups[group].first != wire) ++group;
    if (group + 1 == groups.size()) return;
    // The parent: a child for each fault of this group, a few at a time, each going on from
    // here; then the run goes on without a fault to the next group.
    constexpr unsigned most = 6;
    for (std::size_t i = groups[group].second; i < groups[group + 1].second; ++i) {
      reap(most - 1);
      std::fflush(nullptr);
      const pid_t pid = ::fork();
      if (pid == 0) {
        child = true;
        ::alarm(30);
        pc.target().line().addFaults(faults[i].flips, faults[i].scripted);
        return;
      }
      running.emplace_back(pid, i);
    }
  };
  const bool sound = soundEnd(pc, c.board->image);
  if (child) {
    std::fflush(nullptr);
    ::_exit(sound ? 0 : 1);
  }
  reap(0);
  if (!sound) unsound.push_back("the run without a second fault");
  placed = faults.size();
  return unsound;
}

}  // namespace recovery_faults
