#pragma once

// A loop over [0, count) split into contiguous chunks run on threads.

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "tavori/interrupt.hpp"

namespace tavori {

// Threads parallel_for runs for `count` indices when asked for `threads`: at
// least one, and no more than there are indices.  How many to ask for is the
// caller's rule (its argument, a core cap, a minimum of work per thread).
inline std::int64_t thread_count(std::int64_t count, std::int64_t threads) {
  return std::clamp<std::int64_t>(threads, 1, std::max<std::int64_t>(count, 1));
}

// Threads the machine runs at once (at least 1), read once: a caller that takes
// a job count from its user caps it here, since threads past the cores only
// cost memory and, by the thousand, fail to start.
inline std::int64_t hardware_threads() {
  static const std::int64_t cores =
      std::max<std::int64_t>(1, static_cast<std::int64_t>(std::thread::hardware_concurrency()));
  return cores;
}

// Calls body(chunk, first, last) for contiguous chunks that cover [0, count)
// once.  With n = thread_count(count, threads) and size = ceil(count / n),
// chunk k is [k * size, min(count, (k + 1) * size)); empty chunks are skipped,
// so there may be fewer than n of them.  The partition depends on count and n
// alone: partial results kept per chunk and combined in chunk order are the
// same on every run.  Chunk 0 runs on the calling thread and every other chunk
// on a thread of its own; a single chunk runs inline without starting a
// thread.  Returns after every thread has joined and then rethrows the first
// exception any chunk raised (the other chunks run to their end).  The
// threads share the caller's interrupt scope; while the caller waits for them
// it keeps polling, so that their checks see a stop it is asked for.
template <class Body>
void parallel_for(std::int64_t count, std::int64_t threads, Body&& body) {
  if (count <= 0) return;
  const std::int64_t n = thread_count(count, threads);
  if (n == 1) {
    body(std::int64_t{0}, std::int64_t{0}, count);
    return;
  }
  const std::int64_t size = (count + n - 1) / n;
  std::exception_ptr failure;
  std::mutex failure_lock;
  auto keep_first = [&](std::exception_ptr e) {
    std::lock_guard<std::mutex> hold(failure_lock);
    if (!failure) failure = std::move(e);
  };
  auto run = [&](std::int64_t chunk) {
    try {
      body(chunk, chunk * size, std::min(count, (chunk + 1) * size));
    } catch (...) {
      keep_first(std::current_exception());
    }
  };
  InterruptScope* const scope = InterruptScope::current();
  std::mutex done_lock;
  std::condition_variable done;
  std::int64_t running = 0;
  auto run_joined = [&](std::int64_t chunk) {
    {
      const InterruptScope::Join join(scope);
      run(chunk);
    }
    std::lock_guard<std::mutex> hold(done_lock);
    --running;
    done.notify_one();
  };
  std::vector<std::thread> workers;
  workers.reserve(static_cast<std::size_t>(n - 1));
  bool started = true;
  try {
    for (std::int64_t chunk = 1; chunk * size < count; ++chunk) {
      {
        std::lock_guard<std::mutex> hold(done_lock);
        ++running;
      }
      try {
        workers.emplace_back(run_joined, chunk);
      } catch (...) {
        std::lock_guard<std::mutex> hold(done_lock);
        --running;
        throw;
      }
    }
  } catch (...) {  // a thread did not start: the started ones still finish
    keep_first(std::current_exception());
    started = false;
  }
  if (started) run(0);
  if (scope != nullptr) {
    std::unique_lock<std::mutex> hold(done_lock);
    while (running > 0) {
      if (!done.wait_for(hold, kPollInterval, [&] { return running == 0; })) {
        hold.unlock();
        scope->poll();
        hold.lock();
      }
    }
  }
  for (auto& worker : workers) worker.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace tavori
