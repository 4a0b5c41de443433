/*
 * Checks the pool and the parallel loop with real threads: where items run, how exceptions come
 * back, and what destruction, reset and dropped handles wait for. Bodies count into atomics, or
 * write to separate elements, that live outside the pool or handle under test. Results are read
 * only after a wait, a completion or the end of a scope, which is what makes the exact totals
 * reliable.
 */
#include "platform/engine/jobs/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace corvend::engine::jobs {
namespace {

TEST(ThreadPool, WorkerCountIsHardwareThreadsLessOne) {
  const unsigned hw = std::thread::hardware_concurrency();
  EXPECT_EQ(ThreadPool::DefaultWorkerCount(), hw > 1 ? static_cast<int>(hw) - 1 : 1);
  // A request for zero workers is raised to one.
  ThreadPool zero(0);
  EXPECT_EQ(zero.workerCount(), 1);
}

TEST(ThreadPool, RunsItemsOnWorkersAndHandsBackExceptions) {
  ThreadPool pool(2);
  std::atomic<int> sum{0};
  std::vector<WorkHandle> handles;
  for (int i = 1; i <= 100; ++i)
    handles.push_back(pool.QueueUserWorkItem([&, i] {
      EXPECT_TRUE(pool.IsWorkerThread());
      sum += i;
    }));
  WorkHandle bad = pool.QueueUserWorkItem([] { throw std::runtime_error("boom"); });
  // The items refer to sum and pool by reference, so all of them are waited for before the total
  // is read.
  for (auto& h : handles) h.Wait();
  bad.Wait();
  // 1 + 2 + ... + 100 = 100 * 101 / 2 = 5050.
  EXPECT_EQ(sum.load(), 5050);
  EXPECT_FALSE(pool.IsWorkerThread());
  for (auto& h : handles) EXPECT_EQ(h.error(), nullptr);
  ASSERT_NE(bad.error(), nullptr);
  try {
    std::rethrow_exception(bad.error());
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "boom");
  }
  // The failure did not take a worker away.
  WorkHandle after = pool.QueueUserWorkItem([] {});
  after.Wait();
  EXPECT_TRUE(after.IsCompleted());
}

TEST(ThreadPool, DestructionDrainsTheQueue) {
  std::atomic<int> ran{0};
  {
    // A single worker makes it likely that items are still queued when the scope ends, so the
    // destructor has to drain them.
    ThreadPool pool(1);
    for (int i = 0; i < 50; ++i) pool.QueueUserWorkItem([&] { ++ran; });
  }
  EXPECT_EQ(ran.load(), 50);
}

TEST(ThreadPool, SharedPoolRestartsAfterReset) {
  ThreadPool& first = ThreadPool::Shared();
  EXPECT_EQ(first.workerCount(), ThreadPool::DefaultWorkerCount());
  std::atomic<bool> ran{false};
  first.QueueUserWorkItem([&] {
    // The delay makes it likely that the reset meets an unfinished item. The reference first is
    // dead after the reset, so the test asks Shared() again.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ran = true;
  });
  ThreadPool::ResetShared();  // waits for the queued item
  EXPECT_TRUE(ran.load());
  WorkHandle h = ThreadPool::Shared().QueueUserWorkItem([] {});
  h.Wait();
  EXPECT_TRUE(h.IsCompleted());
}

TEST(ParallelFor, VisitsEveryIndexOnce) {
  ThreadPool pool(3);
  for (int count : {0, 1, 7, 64, 1000}) {
    // A batch of 5000 is larger than every count and gives one batch, or none when count is 0.
    for (int batch : {1, 3, 64, 5000}) {
      std::vector<std::atomic<int>> hits(static_cast<size_t>(count));
      ParallelForHandle h = ParallelFor(pool, count, batch, [&](int i) { ++hits[static_cast<size_t>(i)]; });
      h.Complete();
      EXPECT_TRUE(h.IsCompleted());
      for (int i = 0; i < count; ++i) ASSERT_EQ(hits[static_cast<size_t>(i)].load(), 1) << count << " " << batch;
    }
  }
}

TEST(ParallelFor, CompleteRethrowsTheFirstFailure) {
  ThreadPool pool(2);
  ParallelForHandle h = ParallelFor(pool, 100, 10, [](int i) {
    // Index 42 falls in the batch 40 to 49, so 43 to 49 are not visited and batches claimed after
    // the failure are skipped.
    if (i == 42) throw std::out_of_range("index 42");
  });
  EXPECT_THROW(h.Complete(), std::out_of_range);
  // A failure leaves the pool working.
  std::atomic<int> n{0};
  ParallelFor(pool, 10, 1, [&](int) { ++n; }).Complete();
  EXPECT_EQ(n.load(), 10);
}

// Every worker waits on a parallel-for of its own: Complete() runs the batches itself, so
// the pool cannot deadlock even with all workers busy waiting.
TEST(ParallelFor, NestedInsideWorkItemsDoesNotDeadlock) {
  // Six outer items compete for two workers, and each starts a loop of 200 / 8 = 25 batches.
  ThreadPool pool(2);
  std::atomic<int> total{0};
  std::vector<WorkHandle> outer;
  for (int k = 0; k < 6; ++k)
    outer.push_back(pool.QueueUserWorkItem([&] {
      ParallelFor(pool, 200, 8, [&](int) { ++total; }).Complete();
    }));
  for (auto& h : outer) {
    h.Wait();
    EXPECT_EQ(h.error(), nullptr);
  }
  EXPECT_EQ(total.load(), 6 * 200);
}

TEST(ParallelFor, DroppedHandleCompletesBeforeCapturesGo) {
  ThreadPool pool(2);
  std::vector<int> out(500, 0);
  {
    // No Complete() here: the handle's destructor at the end of the scope must finish all 500
    // writes before out is read.
    ParallelForHandle h = ParallelFor(pool, 500, 16, [&](int i) { out[static_cast<size_t>(i)] = i * 2; });
  }
  for (int i = 0; i < 500; ++i) ASSERT_EQ(out[static_cast<size_t>(i)], i * 2);
}

}  // namespace
}  // namespace corvend::engine::jobs
