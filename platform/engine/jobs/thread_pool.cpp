/*
 * Runs queued work on a fixed set of threads and builds a parallel loop on top of them.
 * QueueUserWorkItem wraps an item so that its exception and completion land in a state shared with
 * the caller's handle, and Post puts the wrapper on the single queue that WorkerLoop empties from
 * the front. ParallelFor queues helpers that all claim batches from one ParallelForState, and the
 * caller joins them through Complete(). The shared pool sits in one slot behind gSharedMutex and
 * can be dropped and rebuilt.
 */
#include "platform/engine/jobs/thread_pool.h"

#include <algorithm>

#include "platform/engine/startup_hooks.h"

namespace corvend::engine::jobs {

namespace detail {
// Owned jointly by the handle and the queued helpers, so a helper that starts after Complete() has
// returned still finds valid counters and leaves.
struct ParallelForState {
  std::function<void(int)> fn;
  int count = 0;
  int batchSize = 1;
  int batches = 0;
  std::atomic<int> next{0};      // next batch to hand out
  std::atomic<int> finished{0};  // batches done (run or skipped)
  std::atomic<bool> failed{false};
  std::mutex mutex;
  std::condition_variable cv;
  std::exception_ptr error;

  // Takes and runs batches until none is left.
  void RunBatches() {
    for (;;) {
      // The atomic add gives each batch number to one thread only. The counter runs past batches,
      // once for each thread that finds nothing left.
      const int b = next.fetch_add(1, std::memory_order_relaxed);
      if (b >= batches) return;
      // After a failure the remaining batches are still claimed and counted, only not run;
      // otherwise finished would never reach batches and Complete() would wait forever.
      if (!failed.load(std::memory_order_relaxed)) {
        const int begin = b * batchSize;
        const int end = std::min(count, begin + batchSize);
        try {
          for (int i = begin; i < end; ++i) fn(i);
        } catch (...) {
          std::lock_guard lock(mutex);
          if (!error) error = std::current_exception();
          failed.store(true, std::memory_order_relaxed);
        }
      }
      if (finished.fetch_add(1, std::memory_order_acq_rel) + 1 == batches) {
        // Taking the mutex keeps the notification from falling between a waiter's check of
        // finished and its going to sleep.
        std::lock_guard lock(mutex);
        cv.notify_all();
      }
    }
  }
};
}  // namespace detail

namespace {

thread_local const ThreadPool* tCurrentPool = nullptr;

std::mutex gSharedMutex;
// Owned by a static so that process exit joins the workers.
std::unique_ptr<ThreadPool>& SharedSlot() {
  static std::unique_ptr<ThreadPool> slot;
  return slot;
}

const StartupHook kPoolReset{StartupPhase::SubsystemRegistration, "ThreadPool.Reset", &ThreadPool::ResetShared};

}  // namespace

// The acquire load pairs with the release store in QueueUserWorkItem. An empty handle reports
// false here, although Wait() returns at once for it.
bool WorkHandle::IsCompleted() const { return state_ && state_->done.load(std::memory_order_acquire); }

void WorkHandle::Wait() const {
  if (!state_) return;
  std::unique_lock lock(state_->mutex);
  state_->cv.wait(lock, [&] { return state_->done.load(std::memory_order_acquire); });
}

std::exception_ptr WorkHandle::error() const {
  if (!IsCompleted()) return nullptr;
  std::lock_guard lock(state_->mutex);
  return state_->error;
}

int ThreadPool::DefaultWorkerCount() {
  const unsigned hw = std::thread::hardware_concurrency();
  // hardware_concurrency() may return 0 when the count is unknown, which also ends up as one
  // worker; 8 hardware threads give 7.
  return hw > 1 ? static_cast<int>(hw) - 1 : 1;
}

ThreadPool& ThreadPool::Shared() {
  std::lock_guard lock(gSharedMutex);
  auto& slot = SharedSlot();
  if (!slot) slot = std::make_unique<ThreadPool>(DefaultWorkerCount());
  return *slot;
}

void ThreadPool::ResetShared() {
  std::unique_ptr<ThreadPool> old;
  {
    std::lock_guard lock(gSharedMutex);
    // Emptying the slot under the lock means that a Shared() call made during the drain builds a
    // new pool.
    old = std::move(SharedSlot());
  }
  old.reset();  // drains and joins outside the lock: queued items may use Shared()
}

ThreadPool::ThreadPool(int workers) {
  // With no worker at all the queue would never be emptied, so zero and negative counts become
  // one.
  workers = std::max(1, workers);
  threads_.reserve(static_cast<size_t>(workers));
  for (int i = 0; i < workers; ++i) threads_.emplace_back([this] { WorkerLoop(); });
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex so that a worker about to sleep cannot miss it.
    stopping_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
}

bool ThreadPool::IsWorkerThread() const { return tCurrentPool == this; }

void ThreadPool::Post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
  }
  cv_.notify_one();
}

void ThreadPool::WorkerLoop() {
  tCurrentPool = this;
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, and drained
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs unlocked, so other workers can take items and the task itself may queue more.
    task();
  }
}

WorkHandle ThreadPool::QueueUserWorkItem(std::function<void()> work) {
  auto state = std::make_shared<detail::WorkState>();
  Post([state, work = std::move(work)]() mutable {
    std::exception_ptr error;
    try {
      work();
    } catch (...) {
      error = std::current_exception();
    }
    work = nullptr;  // the item's captures go before completion is seen
    {
      std::lock_guard lock(state->mutex);
      // The error is stored before done is set, so whoever sees done also sees the error.
      state->error = error;
      state->done.store(true, std::memory_order_release);
    }
    state->cv.notify_all();
  });
  return WorkHandle(std::move(state));
}

ParallelForHandle ParallelFor(ThreadPool& pool, int count, int batchSize, std::function<void(int)> fn) {
  ParallelForHandle handle;
  auto state = std::make_shared<detail::ParallelForState>();
  state->fn = std::move(fn);
  state->count = std::max(0, count);
  state->batchSize = std::max(1, batchSize);
  // Rounds up: 500 indices in batches of 16 give 515 / 16 = 32 batches, the last one holding 496
  // to 499. The sum is 64-bit because it can pass the int range. A count of 0 gives 0 batches and
  // a handle that is complete from the start.
  state->batches = static_cast<int>((static_cast<int64_t>(state->count) + state->batchSize - 1) / state->batchSize);
  handle.state_ = state;
  // One helper per worker at most; a helper that finds no batch left returns at once.
  const int helpers = std::min(pool.workerCount(), state->batches);
  for (int i = 0; i < helpers; ++i) pool.QueueUserWorkItem([state] { state->RunBatches(); });
  return handle;
}

ParallelForHandle& ParallelForHandle::operator=(ParallelForHandle&& other) noexcept {
  if (this != &other) {
    try {
      // The old loop must finish before its state is replaced. Its error is dropped because the
      // operator is noexcept.
      Complete();
    } catch (...) {
    }
    state_ = std::move(other.state_);
  }
  return *this;
}

ParallelForHandle::~ParallelForHandle() {
  try {
    Complete();
  } catch (...) {
  }
}

bool ParallelForHandle::IsCompleted() const {
  return !state_ || state_->finished.load(std::memory_order_acquire) >= state_->batches;
}

void ParallelForHandle::Complete() {
  if (!state_) return;
  // Moving the state out first makes a second Complete(), or the destructor after a rethrow, do
  // nothing.
  auto state = std::move(state_);
  state->RunBatches();
  std::exception_ptr error;
  {
    std::unique_lock lock(state->mutex);
    state->cv.wait(lock, [&] { return state->finished.load(std::memory_order_acquire) >= state->batches; });
    error = state->error;
  }
  state->fn = nullptr;  // captures go here, on the caller; no batch is left to read it
  if (error) std::rethrow_exception(error);
}

}  // namespace corvend::engine::jobs
