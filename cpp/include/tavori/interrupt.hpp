#pragma once

// Stopping a long loop early when its caller asks (Ctrl-C in Python).
//
// A caller that wants its call to be interruptible opens an InterruptScope on
// its thread, with a poll: a function that tells whether to stop.  Loops make
// an InterruptCheck and call it once per iteration with the work that
// iteration did; every kCheckWork units it reads the scope's stop flag, and on
// the thread that opened the scope it runs the poll too, at most once per
// kPollInterval.  A raised flag makes the check throw Interrupted.  Threads of
// a parallel_for share the scope of the thread that started them but never
// poll: they only read the flag, which that thread raises.  Without a scope a
// check costs a counter and nothing else.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>

namespace tavori {

// What a loop throws when its caller asked it to stop.
class Interrupted : public std::exception {
 public:
  const char* what() const noexcept override { return "interrupted"; }
};

inline constexpr std::int64_t kCheckWork = std::int64_t{1} << 16;  // work units between looks at the flag
inline constexpr std::chrono::milliseconds kPollInterval{50};

class InterruptScope;

namespace detail {
// The scope a thread's loops look at, and whether that thread opened it.
struct InterruptSlot {
  InterruptScope* scope = nullptr;
  bool owner = false;
};
}  // namespace detail

class InterruptScope {
  using Slot = detail::InterruptSlot;

 public:
  // True: stop.  Runs on the thread that opened the scope only.
  using Poll = bool (*)() noexcept;

  // Opens a scope on the calling thread until destruction (the scope open
  // before it, if any, is the current one again after).  A null poll: the
  // flag is raised by request_stop alone.
  explicit InterruptScope(Poll poll = nullptr) noexcept
      : poll_(poll), last_poll_(std::chrono::steady_clock::now()), outer_(current_) {
    current_ = {this, true};
  }
  ~InterruptScope() { current_ = outer_; }
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;

  void request_stop() noexcept { stop_.store(true, std::memory_order_relaxed); }
  bool stop_requested() const noexcept { return stop_.load(std::memory_order_relaxed); }

  // Runs the poll when the calling thread opened this scope and the last
  // poll is kPollInterval old; raises the flag when it says stop.  Returns
  // whether the flag is raised.
  bool poll() {
    if (current_.scope == this && current_.owner && poll_ != nullptr && !stop_requested()) {
      const auto t = std::chrono::steady_clock::now();
      if (t - last_poll_ >= kPollInterval) {
        last_poll_ = t;
        if (poll_()) request_stop();
      }
    }
    return stop_requested();
  }

  // The scope of the calling thread, or null.
  static InterruptScope* current() noexcept { return current_.scope; }

  // Makes a scope current on another thread (a worker of a parallel loop)
  // for its lifetime; that thread reads the flag but never polls.
  class Join {
   public:
    explicit Join(InterruptScope* scope) noexcept : outer_(current_) { current_ = {scope, false}; }
    ~Join() { current_ = outer_; }
    Join(const Join&) = delete;
    Join& operator=(const Join&) = delete;

   private:
    Slot outer_;
  };

 private:
  static inline thread_local Slot current_{};

  std::atomic<bool> stop_{false};
  Poll poll_;
  std::chrono::steady_clock::time_point last_poll_;
  Slot outer_;
};

// The check of one loop: `check(work)` each iteration, with the work done
// (about one unit per elementary step, so that kCheckWork units take well
// under kPollInterval); throws Interrupted once the scope's flag is raised.
class InterruptCheck {
 public:
  InterruptCheck() noexcept : scope_(InterruptScope::current()) {}
  void operator()(std::int64_t work = 1) {
    left_ -= work;
    if (left_ <= 0) [[unlikely]] left_ = look(scope_);
  }

 private:
  // Out of line, and given no pointer to the check, so that the loop keeps
  // its counter in a register.
  [[gnu::noinline, gnu::cold]] static std::int64_t look(InterruptScope* scope) {
    if (scope != nullptr && scope->poll()) throw Interrupted();
    return kCheckWork;
  }

  InterruptScope* scope_;
  std::int64_t left_ = kCheckWork;
};

// Calls body(i) for i in [first, last) in order, looking at the interrupt
// scope between blocks of about kCheckWork / work indices (work: the units
// of one index).  For a tight recurrence, where a check in the loop itself
// would cost its registers: the blocks run without one.
template <class Body>
void for_each_checked(std::size_t first, std::size_t last, std::int64_t work, Body&& body) {
  InterruptCheck check;
  const auto block = static_cast<std::size_t>(std::max<std::int64_t>(1, kCheckWork / std::max<std::int64_t>(work, 1)));
  while (first < last) {
    const std::size_t end = last - first > block ? first + block : last;
    for (std::size_t i = first; i < end; ++i) body(i);
    first = end;
    check(kCheckWork);
  }
}

// Throws Interrupted when the calling thread's scope is stopped (polling when
// due): for loops whose iterations are long enough to look every time.
inline void check_interrupt() {
  InterruptScope* scope = InterruptScope::current();
  if (scope != nullptr && scope->poll()) throw Interrupted();
}

}  // namespace tavori
