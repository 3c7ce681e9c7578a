#include "clock.h"

#include <poll.h>
#include <sys/prctl.h>
#include <time.h>

#include <algorithm>

#include "console.h"
#include "machine.h"

namespace platform {

namespace {
constexpr Nanos shortWait =
    400000;  // 0.4 ms: a frame at 38400 Bd, not the four of a 16550A's character time-out
}  // namespace

Clock::Clock(ClockKind kind) : virtual_(kind == ClockKind::virtualTime) {
  if (virtual_) return;
  start_ = hostNow();
  // A frame at 38400 Bd lasts 286 us; the default timer slack of 50 us would let every wait
  // for a frame's end run late by up to that much.
  ::prctl(PR_SET_TIMERSLACK, 1000UL);
}

Nanos Clock::hostNow() const {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<Nanos>(ts.tv_sec) * 1000000000ull + static_cast<Nanos>(ts.tv_nsec);
}

Nanos Clock::now() const {
  if (inEvent_) return eventTime_;
  if (virtual_) return now_;
  return holding_ ? heldTime_ : hostNow() - start_;
}

// The queue holds a handful of events (a frame's end, a received byte's delivery, a character
// time-out, the next tick): a vector in time order, a new one after those of its time, costs
// no allocation for each event as a tree's nodes would.
Scheduler::EventId Clock::at(Nanos when, std::function<void()> fn) {
  const EventId id = ++lastId_;
  auto place = std::upper_bound(events_.begin(), events_.end(), when,
                                [](Nanos t, const Event& e) { return t < e.when; });
  events_.insert(place, Event{when, id, std::move(fn)});
  return id;
}

void Clock::cancel(EventId id) {
  auto it =
      std::find_if(events_.begin(), events_.end(), [id](const Event& e) { return e.id == id; });
  if (it != events_.end()) events_.erase(it);
}

bool Clock::runDue() {
  if (events_.empty() || inEvent_) return false;
  const Nanos when = events_.front().when;
  if (when > now()) return false;
  std::function<void()> fn = std::move(events_.front().fn);
  events_.erase(events_.begin());
  inEvent_ = true;
  eventTime_ = when;
  fn();
  inEvent_ = false;
  return true;
}

void Clock::wait(Nanos until) {
  if (virtual_) {
    if (until != never) now_ = std::max(now_, until);
    return;
  }
  passOn();
  if (until == never) return;
  const Nanos t = now();
  // Already due (time passed since the caller looked): it runs at once; the descriptors are
  // looked at by the next wait or by poll(), within a millisecond.
  if (until <= t) return;
  const Nanos left = until - t;
  con::flush();  // what the program printed stands while it waits
  if (!watches_.empty()) {
    // A wait for an event due within a frame or two (a byte's frame ending at the UART) is
    // slept through, and the descriptors are looked at once when it ends: what arrives
    // meanwhile waits in the kernel for as long, instead of costing a wake-up of its own. So
    // is a longer wait for the next event (the program waits on the line: the rest of a reply)
    // up to the time from which what the descriptors bring could be handed on: a byte received
    // within a frame of the one before waits for that frame's end anyway. Not so a delay of
    // the program's (one that ends before the next event), which mostly ends with nothing come.
    Nanos from = never;
    for (const Watch& w : watches_) from = std::min(from, w.from);
    const bool delay = until < nextEvent();
    const Nanos end = left <= shortWait ? until : (delay ? t : std::min(until, from));
    if (end > t) {
      const timespec ts{static_cast<time_t>((end - t) / 1000000000ull),
                        static_cast<long>((end - t) % 1000000000ull)};
      clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, nullptr);
      tryWatches(end);
      return;
    }
  }
  runWatches(std::min<Nanos>(left, 1000000000ull));
}

void Clock::poll() {
  if (virtual_ || watches_.empty()) return;
  const Nanos t = holding_ ? heldTime_ + start_ : hostNow();
  if (t - lastPoll_ < 1000000) return;
  lastPoll_ = t;
  passOn();
  runWatches(0);
}

// A callback may unwatch its own or another descriptor: each is looked up afresh.
void Clock::passOn() {
  if (virtual_) return;
  for (std::size_t i = 0; i < watches_.size(); ++i) {
    if (!watches_[i].beforeWait) continue;
    std::function<void()> fn = watches_[i].beforeWait;
    fn();
  }
}

// After a short sleep, every descriptor is simply read: a frame's wait ends with a byte to read
// nearly every time (the echo of the byte before), and the read alone costs one system call
// where the poll and the read cost two. Nothing there to read is one failed non-blocking read.
// What is read counts as come at the time the sleep was for, `planned` (not later than the
// sleep really ended): nobody looked in between, and an echo read after the frame's wait then
// falls at the frame's end, one frame after the echo before it, instead of a wake-up's jitter
// off that pace, which would cost a wake-up of its own to hand it on.
void Clock::tryWatches(Nanos planned) {
  lastPoll_ = hostNow();
  const Nanos asOf = std::min(planned, lastPoll_ - start_);
  for (std::size_t i = 0; i < watches_.size(); ++i) {
    std::function<void()> fn = watches_[i].readable;
    inEvent_ = true;
    eventTime_ = asOf;
    fn();
    inEvent_ = false;
  }
}

void Clock::runWatches(Nanos timeout) {
  std::vector<pollfd>& fds = pollFds_;
  fds.clear();
  for (const Watch& w : watches_) fds.push_back(pollfd{w.fd, POLLIN, 0});
  const timespec ts{static_cast<time_t>(timeout / 1000000000ull),
                    static_cast<long>(timeout % 1000000000ull)};
  const int ready = ppoll(fds.data(), fds.size(), &ts, nullptr);
  // Every look counts, the blocking ones too: the next check without blocking is due a
  // millisecond after the last look of any kind.
  lastPoll_ = hostNow();
  if (ready <= 0) return;  // time-out, or a signal: the caller looks again
  for (const pollfd& p : fds) {
    if (!(p.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) continue;
    // A callback may unwatch its own or another descriptor: look each one up afresh.
    auto w = std::find_if(watches_.begin(), watches_.end(),
                          [&](const Watch& entry) { return entry.fd == p.fd; });
    if (w == watches_.end()) continue;
    std::function<void()> fn = w->readable;
    inEvent_ = true;
    eventTime_ = hostNow() - start_;
    fn();
    inEvent_ = false;
  }
}

void Clock::watchReadable(int fd, std::function<void()> fn) {
  unwatch(fd);
  watches_.push_back(Watch{fd, std::move(fn), {}});
}

void Clock::watchFrom(int fd, Nanos when) {
  for (Watch& w : watches_) {
    if (w.fd == fd) w.from = when;
  }
}

void Clock::beforeWait(int fd, std::function<void()> fn) {
  auto w = std::find_if(watches_.begin(), watches_.end(),
                        [fd](const Watch& entry) { return entry.fd == fd; });
  if (w != watches_.end()) w->beforeWait = std::move(fn);
}

void Clock::unwatch(int fd) {
  watches_.erase(std::remove_if(watches_.begin(), watches_.end(),
                                [fd](const Watch& entry) { return entry.fd == fd; }),
                 watches_.end());
}

}  // namespace platform
