// The machine's clock and its event queue.
//
// Virtual clock: time is a counter that moves only when the machine spends it (a port access,
// a delay) or jumps to the next event; runs are reproducible to the nanosecond. Real clock: the
// host's monotonic clock; waiting blocks in ppoll() on the watched descriptors, so a waiting
// program costs almost no CPU and still wakes at once for a byte.
#pragma once

#include <poll.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include "line_types.h"

namespace platform {

enum class ClockKind;

class Clock final : public Scheduler {
 public:
  static constexpr Nanos never = std::numeric_limits<Nanos>::max();

  explicit Clock(ClockKind kind);

  // While an event runs, its own time: a chain of events that schedules "now + frame" keeps
  // exact spacing however late the program's interrupt point came.
  Nanos now() const override;
  EventId at(Nanos when, std::function<void()> fn) override;
  void cancel(EventId id) override;
  void watchReadable(int fd, std::function<void()> fn) override;
  void unwatch(int fd) override;
  void beforeWait(int fd, std::function<void()> fn) override;
  void watchFrom(int fd, Nanos when) override;
  bool isVirtual() const override { return virtual_; }

  // --- the machine's side ---
  // Virtual clock: time passes by `cost` (the real clock passes by itself).
  void spend(Nanos cost) {
    if (virtual_) now_ += cost;
  }
  // Runs the earliest event if it is due; false when none is.
  bool runDue();
  Nanos nextEvent() const { return events_.empty() ? never : events_.front().when; }
  // Lets time pass up to `until`: the virtual clock jumps there; the real clock blocks until
  // then or until a watched descriptor is ready (its callback runs before this returns), once
  // the backends have passed on what they gathered (beforeWait).
  void wait(Nanos until);
  // Real clock: checks the watched descriptors without blocking, at most once a millisecond,
  // and lets the backends pass on what they gathered.
  void poll();
  // Real clock: every backend passes on what it gathered while the program ran (beforeWait):
  // the machine is about to block, or the program is (for a key).
  void passOn();
  // Real clock: the host's time is read once and held for a whole interrupt point (the check
  // of the descriptors, the due events and the interrupts they raise), rather than read again
  // for every look at it; released before the machine waits or the program goes on.
  void holdTime() {
    if (virtual_) return;
    heldTime_ = hostNow() - start_;
    holding_ = true;
  }
  void releaseTime() { holding_ = false; }

 private:
  Nanos hostNow() const;
  void runWatches(Nanos timeout);
  void tryWatches(Nanos planned);

  bool virtual_;
  Nanos now_ = 0;    // virtual clock: the time
  Nanos start_ = 0;  // real clock: the host's time at the machine's time 0
  bool inEvent_ = false;
  Nanos eventTime_ = 0;
  bool holding_ = false;
  Nanos heldTime_ = 0;
  EventId lastId_ = 0;
  struct Event {
    Nanos when;
    EventId id;
    std::function<void()> fn;
  };
  std::vector<Event> events_;  // by time, and in the order scheduled within a time
  struct Watch {
    int fd;
    std::function<void()> readable, beforeWait;
    Nanos from = 0;  // watchFrom()
  };
  std::vector<Watch> watches_;
  std::vector<pollfd> pollFds_;  // runWatches' list, kept to be used again
  Nanos lastPoll_ = 0;
};

}  // namespace platform
