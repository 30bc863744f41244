#include "tavori/interrupt.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <set>
#include <thread>

#include "tavori/parallel.hpp"

namespace {

using tavori::check_interrupt;
using tavori::InterruptCheck;
using tavori::Interrupted;
using tavori::InterruptScope;
using tavori::parallel_for;

// What the polls below see: a flag another thread raises, and the threads the
// poll ran on.
std::atomic<bool> raised{false};
std::atomic<int> polls{0};
std::mutex poll_threads_lock;
std::set<std::thread::id> poll_threads;

bool poll_raised() noexcept {
  ++polls;
  std::lock_guard<std::mutex> hold(poll_threads_lock);
  poll_threads.insert(std::this_thread::get_id());
  return raised.load();
}

void reset_polls() {
  raised = false;
  polls = 0;
  std::lock_guard<std::mutex> hold(poll_threads_lock);
  poll_threads.clear();
}

// Runs the loop a kernel would, until it is stopped; returns its iterations.
std::int64_t spin(std::int64_t limit) {
  InterruptCheck check;
  volatile double sink = 0.0;
  for (std::int64_t i = 0; i < limit; ++i) {
    check();
    sink = sink + 1.0;
  }
  return limit;
}

TEST(Interrupt, ALoopStopsSoonAfterThePollSaysStop) {
  reset_polls();
  InterruptScope scope(&poll_raised);
  std::thread raiser([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    raised = true;
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(spin(std::int64_t{1} << 62), Interrupted);
  const auto took = std::chrono::steady_clock::now() - start;
  raiser.join();
  EXPECT_GE(took, std::chrono::milliseconds(200));
  EXPECT_LT(took, std::chrono::milliseconds(200) + 10 * tavori::kPollInterval);
  EXPECT_TRUE(scope.stop_requested());
  // A stopped scope stops every later check at once.
  EXPECT_THROW(check_interrupt(), Interrupted);
}

TEST(Interrupt, RequestStopStopsALoopWithoutAPoll) {
  InterruptScope scope;
  std::thread stopper([&scope] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    scope.request_stop();
  });
  EXPECT_THROW(spin(std::int64_t{1} << 62), Interrupted);
  stopper.join();
}

TEST(Interrupt, ChecksWithoutAScopeNeverStop) {
  EXPECT_EQ(InterruptScope::current(), nullptr);
  EXPECT_EQ(spin(10 * tavori::kCheckWork), 10 * tavori::kCheckWork);
  EXPECT_NO_THROW(check_interrupt());
}

TEST(Interrupt, APollThatSaysGoOnLetsTheLoopFinish) {
  reset_polls();
  InterruptScope scope(&poll_raised);
  // Long enough for several polls.
  const auto start = std::chrono::steady_clock::now();
  std::int64_t done = 0;
  while (std::chrono::steady_clock::now() - start < 3 * tavori::kPollInterval) done += spin(tavori::kCheckWork);
  EXPECT_GT(done, 0);
  EXPECT_GE(polls.load(), 1);
  EXPECT_FALSE(scope.stop_requested());
}

TEST(Interrupt, ScopesNestAndTheOuterOneComesBack) {
  InterruptScope outer;
  {
    InterruptScope inner;
    EXPECT_EQ(InterruptScope::current(), &inner);
    inner.request_stop();
    EXPECT_THROW(check_interrupt(), Interrupted);
  }
  EXPECT_EQ(InterruptScope::current(), &outer);
  EXPECT_NO_THROW(check_interrupt());
}

// The threads of a parallel loop share the caller's scope and stop when its
// poll says stop, but only the caller polls, also while it waits for them.
TEST(Interrupt, ParallelChunksStopAndOnlyTheCallerPolls) {
  reset_polls();
  InterruptScope scope(&poll_raised);
  std::thread raiser([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    raised = true;
  });
  const auto start = std::chrono::steady_clock::now();
  std::atomic<int> stopped{0};
  EXPECT_THROW(parallel_for(4, 4,
                            [&](std::int64_t chunk, std::int64_t, std::int64_t) {
                              try {
                                // The caller's chunk ends at once: it then polls while it waits.
                                spin(chunk == 0 ? 1 : std::int64_t{1} << 62);
                              } catch (const Interrupted&) {
                                ++stopped;
                                throw;
                              }
                            }),
               Interrupted);
  const auto took = std::chrono::steady_clock::now() - start;
  raiser.join();
  EXPECT_EQ(stopped.load(), 3);
  EXPECT_LT(took, std::chrono::milliseconds(300) + 10 * tavori::kPollInterval);
  std::lock_guard<std::mutex> hold(poll_threads_lock);
  EXPECT_EQ(poll_threads, std::set<std::thread::id>{std::this_thread::get_id()});
}

TEST(Interrupt, WorkersOfALoopOutsideAScopeSeeNone) {
  std::atomic<int> with_scope{0};
  parallel_for(4, 4, [&](std::int64_t, std::int64_t, std::int64_t) {
    if (InterruptScope::current() != nullptr) ++with_scope;
  });
  EXPECT_EQ(with_scope.load(), 0);
}

}  // namespace
