/*
 * Tests the static queue without an engine or a dispatcher instance: each test posts work, calls
 * RunPending itself and checks what ran. The queue outlives a single test, so the fixture empties
 * it before and after each one.
 */
#include "core/main_thread_dispatcher.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

namespace corvend::core {
namespace {

class MainThreadDispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override { MainThreadDispatcher::Clear(); }
  void TearDown() override { MainThreadDispatcher::Clear(); }
};

TEST_F(MainThreadDispatcherTest, WorkerPostsRunOnTheDrainingThreadInPostingOrder) {
  constexpr int kWorkers = 4;
  constexpr int kPerWorker = 200;
  // These vectors need no lock: the workers only post, and the actions that write to them run on
  // this thread after the joins.
  std::vector<std::vector<int>> seen(kWorkers);
  std::vector<std::thread::id> ranOn;
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([w, &seen, &ranOn] {
      for (int i = 0; i < kPerWorker; ++i) {
        MainThreadDispatcher::Enqueue([w, i, &seen, &ranOn] {
          seen[w].push_back(i);
          ranOn.push_back(std::this_thread::get_id());
        });
      }
    });
  }
  for (auto& t : workers) t.join();
  // 4 workers with 200 posts each give 800 actions. Order is checked per worker, since the
  // interleaving between workers is not fixed.
  EXPECT_EQ(MainThreadDispatcher::RunPending(), static_cast<size_t>(kWorkers * kPerWorker));
  for (int w = 0; w < kWorkers; ++w) {
    ASSERT_EQ(seen[w].size(), static_cast<size_t>(kPerWorker));
    for (int i = 0; i < kPerWorker; ++i) EXPECT_EQ(seen[w][i], i);
  }
  for (auto id : ranOn) EXPECT_EQ(id, std::this_thread::get_id());
}

TEST_F(MainThreadDispatcherTest, WorkPostedByAnActionRunsInTheSameDrain) {
  std::vector<int> order;
  MainThreadDispatcher::Enqueue([&] {
    order.push_back(1);
    MainThreadDispatcher::Enqueue([&] { order.push_back(3); });
  });
  // Queued before the drain starts, so it stays ahead of the nested post, which is appended only
  // while the first action runs.
  MainThreadDispatcher::Enqueue([&] { order.push_back(2); });
  MainThreadDispatcher::RunPending();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(MainThreadDispatcher::PendingCount(), 0u);
}

TEST_F(MainThreadDispatcherTest, ActionsRunOutsideTheLock) {
  // An action waiting for a worker that posts would deadlock if the drain held the lock.
  bool workerPosted = false;
  MainThreadDispatcher::Enqueue([&] {
    std::thread worker([] { MainThreadDispatcher::Enqueue([] {}); });
    worker.join();
    workerPosted = true;
  });
  // Counts the outer action and the empty one from its worker; the join guarantees that the second
  // is queued before the drain looks again.
  EXPECT_EQ(MainThreadDispatcher::RunPending(), 2u);
  EXPECT_TRUE(workerPosted);
}

TEST_F(MainThreadDispatcherTest, FailuresStayWithTheirAction) {
  bool after = false;
  auto ok = MainThreadDispatcher::EnqueueAsync([] {});
  auto failed = MainThreadDispatcher::EnqueueAsync([] { throw std::runtime_error("boom"); });
  // This one has no future to carry its exception, so the drain itself must catch it for the next
  // action to run.
  MainThreadDispatcher::Enqueue([] { throw std::logic_error("plain action"); });
  MainThreadDispatcher::Enqueue([&] { after = true; });
  MainThreadDispatcher::RunPending();
  EXPECT_TRUE(ok.get());
  EXPECT_THROW(failed.get(), std::runtime_error);
  EXPECT_TRUE(after);
}

}  // namespace
}  // namespace corvend::core
