/*
 * Checks how parallel_for cuts [0, count) into contiguous chunks, which thread runs each chunk and
 * how an exception gets back to the caller. The cover test runs each pair of count and threads
 * twice: once counting visits per index, once through record_calls, whose log is compared with
 * chunk bounds computed from thread_count. The other tests throw from chosen chunks and check what
 * is rethrown, and that the remaining chunks had finished by then.
 */
#include "tavori/parallel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using tavori::parallel_for;
using tavori::thread_count;

struct Call {
  std::int64_t chunk, first, last;
  std::thread::id thread;
};

// The callback runs on several threads at once, so the mutex guards the push_back. Entries stand
// in the order in which the chunks took the lock, not in chunk order; use the chunk field to place
// them.
std::vector<Call> record_calls(std::int64_t count, std::int64_t threads) {
  std::vector<Call> calls;
  std::mutex lock;
  parallel_for(count, threads, [&](std::int64_t chunk, std::int64_t first, std::int64_t last) {
    std::lock_guard<std::mutex> hold(lock);
    calls.push_back({chunk, first, last, std::this_thread::get_id()});
  });
  return calls;
}

class ParallelForCover : public ::testing::TestWithParam<std::tuple<std::int64_t, std::int64_t>> {};

// Every index is visited once, by chunk k = [k * size, (k + 1) * size) with
// size = ceil(count / threads used); chunk 0 on the caller's thread (so a
// single chunk runs inline), the rest on threads of their own.
TEST_P(ParallelForCover, VisitsEveryIndexOnceInFixedChunks) {
  const auto [count, threads] = GetParam();
  // A negative count is clamped first, since casting -1 to size_t would ask for an enormous
  // vector. Atomics cannot be moved, so the vector gets its full size here and never grows.
  std::vector<std::atomic<int>> visits(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)));
  parallel_for(count, threads, [&](std::int64_t, std::int64_t first, std::int64_t last) {
    for (std::int64_t i = first; i < last; ++i) ++visits[i];
  });
  for (std::int64_t i = 0; i < count; ++i) EXPECT_EQ(visits[i], 1) << "index " << i;

  const std::vector<Call> calls = record_calls(count, threads);
  if (count <= 0) {
    EXPECT_TRUE(calls.empty());
    return;
  }
  const std::int64_t used = thread_count(count, threads);
  EXPECT_GE(used, 1);
  EXPECT_LE(used, std::max<std::int64_t>(threads, 1));
  EXPECT_LE(used, count);
  const std::int64_t size = (count + used - 1) / used;
  // Rounding the size up can leave fewer chunks than threads: count 10 with 8 used gives size 2
  // and 5 chunks.
  ASSERT_EQ(static_cast<std::int64_t>(calls.size()), (count + size - 1) / size);
  std::vector<bool> seen(calls.size(), false);
  std::vector<std::thread::id> workers;
  for (const Call& c : calls) {
    ASSERT_GE(c.chunk, 0);
    ASSERT_LT(c.chunk, static_cast<std::int64_t>(calls.size()));
    EXPECT_FALSE(seen[c.chunk]) << "chunk " << c.chunk << " ran twice";
    seen[c.chunk] = true;
    EXPECT_EQ(c.first, c.chunk * size);
    // The last chunk is cut at count: 10 indexes in chunks of 4 end with [8, 10).
    EXPECT_EQ(c.last, std::min(count, (c.chunk + 1) * size));
    if (c.chunk == 0) {
      EXPECT_EQ(c.thread, std::this_thread::get_id());
    } else {
      EXPECT_NE(c.thread, std::this_thread::get_id());
      for (const auto& id : workers) EXPECT_NE(c.thread, id) << "two chunks on one thread";
      workers.push_back(c.thread);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Counts, ParallelForCover,
    ::testing::Combine(::testing::Values<std::int64_t>(-1, 0, 1, 2, 7, 9, 10, 100, 1001),
                       ::testing::Values<std::int64_t>(-2, 0, 1, 2, 3, 4, 8, 64, 2000)));

class ParallelForThrow : public ::testing::TestWithParam<std::int64_t> {};

// An exception of one chunk (the caller's own, 0, or a worker's) reaches the
// caller, and only after every other chunk ran to its end.
TEST_P(ParallelForThrow, RethrowsAfterEveryThreadJoined) {
  const std::int64_t failing = GetParam();
  std::atomic<int> finished{0};
  try {
    // Needs four chunks, as chunk 3 must exist to fail and three others must finish. The sleep
    // keeps them busy well after the throw, so a rethrow before joining would show a smaller
    // finished.
    parallel_for(8, 4, [&](std::int64_t chunk, std::int64_t, std::int64_t) {
      if (chunk == failing) throw std::runtime_error("chunk failed");
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      ++finished;
    });
    FAIL() << "no exception reached the caller";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "chunk failed");
    EXPECT_EQ(finished, 3);
  }
}

INSTANTIATE_TEST_SUITE_P(Chunks, ParallelForThrow, ::testing::Values<std::int64_t>(0, 1, 3));

// When several chunks fail, one of their exceptions reaches the caller.
TEST(ParallelFor, SeveralFailingChunksGiveOneException) {
  // Chunk 0 is even, so something throws even if only one chunk runs. An exception that left a
  // worker thread's own function would end the process through std::terminate.
  EXPECT_THROW(parallel_for(100, 8,
                            [](std::int64_t chunk, std::int64_t, std::int64_t) {
                              if (chunk % 2 == 0) throw std::out_of_range("even chunk");
                            }),
               std::out_of_range);
}

}  // namespace
