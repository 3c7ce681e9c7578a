// The machine's clock and event queue, as devices and line backends see it.
//
// Time is counted in nanoseconds since the machine was made. On the virtual clock it advances
// only by port accesses, delays and jumps to the next event; on the real clock it follows the
// host's monotonic clock. Events never run inside another event or inside an interrupt
// routine's port access: the machine runs them at interrupt points of the program, in time
// order, whatever the state of the interrupt flag (they are hardware, not CPU interrupts).
#pragma once

#include <cstdint>
#include <functional>

namespace line {

using Nanos = std::uint64_t;

class Scheduler {
 public:
  using EventId = std::uint64_t;

  virtual ~Scheduler() = default;

  virtual Nanos now() const = 0;

  // Runs fn once when the clock reaches `when` (at once, at the next interrupt point, if
  // `when` is not in the future). Events due at the same time run in the order scheduled.
  virtual EventId at(Nanos when, std::function<void()> fn) = 0;
  virtual void cancel(EventId id) = 0;

  // Real clock only: fn runs at an interrupt point after `fd` became readable (or hung up);
  // a blocking wait of the machine wakes for it. It may also run when nothing is there: a
  // short wait of the machine ends by simply reading, so fn must read without blocking. One
  // watch per descriptor; unwatch before closing it.
  virtual void watchReadable(int fd, std::function<void()> fn) = 0;
  virtual void unwatch(int fd) = 0;
  // Real clock only: fn runs each time the machine is about to block in a wait, and at least
  // once a millisecond while the program runs without one, for as long as `fd` is watched
  // (unwatch ends it too): a backend passes on then what it gathered while the program ran.
  virtual void beforeWait(int fd, std::function<void()> fn) = 0;
  // Real clock only: nothing `fd` brings could be handed on before `when` (a backend that
  // paces what it receives has just handed a byte on): a wait of the machine need not wake for
  // it sooner, and looks at it then, as at the end of a short wait.
  virtual void watchFrom(int fd, Nanos when) = 0;

  virtual bool isVirtual() const = 0;
};

}  // namespace line
