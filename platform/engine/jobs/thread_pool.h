#pragma once
// Background work for the engine's subsystems: a pool of worker threads (one fewer than
// the machine's hardware threads, at least one) started on first use and joined at
// process exit, and a parallel-for over index batches on top of it.
//
// A work item's exception never escapes a worker: it is caught and kept in the item's
// handle, where the caller reads it. A parallel-for's Complete() runs the batches nobody
// has taken yet on the calling thread too, so a work item that waits on a parallel-for of
// its own cannot deadlock the pool.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace corvend::engine::jobs {

namespace detail {
struct WorkState {
  std::mutex mutex;
  std::condition_variable cv;
  std::atomic<bool> done{false};
  std::exception_ptr error;
};
struct ParallelForState;
}  // namespace detail

// The caller's view of one queued work item.
class WorkHandle {
 public:
  WorkHandle() = default;
  bool valid() const { return state_ != nullptr; }
  // True once the item has run (or failed); its writes are visible after this returns true.
  bool IsCompleted() const;
  void Wait() const;
  // The item's exception once completed; null when it succeeded (or has not finished).
  std::exception_ptr error() const;

 private:
  friend class ThreadPool;
  explicit WorkHandle(std::shared_ptr<detail::WorkState> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::WorkState> state_;
};

class ThreadPool {
 public:
  // Hardware threads - 1, at least 1.
  static int DefaultWorkerCount();
  // The process's pool; created with DefaultWorkerCount() workers on first use (again
  // after a Reset), joined when the process exits.
  static ThreadPool& Shared();
  // Drains and stops the shared pool (start-up hook; tests). Items already queued still
  // run; the next Shared() starts a fresh pool.
  static void ResetShared();

  explicit ThreadPool(int workers);
  ~ThreadPool();  // runs what is queued, then joins
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  int workerCount() const { return static_cast<int>(threads_.size()); }
  // Whether the calling thread is one of this pool's workers.
  bool IsWorkerThread() const;

  // Runs `work` on a worker. An exception it throws is caught and kept in the handle.
  WorkHandle QueueUserWorkItem(std::function<void()> work);

 private:
  void Post(std::function<void()> task);
  void WorkerLoop();

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// Handle of one ParallelFor. Destroying it without Complete() completes it (and drops
// any error), so a body's captures never outlive it.
class ParallelForHandle {
 public:
  ParallelForHandle() = default;
  ParallelForHandle(ParallelForHandle&&) noexcept = default;
  ParallelForHandle& operator=(ParallelForHandle&& other) noexcept;
  ~ParallelForHandle();

  bool IsCompleted() const;
  // Runs untaken batches here, waits for the taken ones, then rethrows the first
  // exception a batch threw (later batches are skipped once one failed).
  void Complete();

 private:
  friend ParallelForHandle ParallelFor(ThreadPool&, int, int, std::function<void(int)>);
  std::shared_ptr<detail::ParallelForState> state_;
};

// Calls fn(i) for i in [0, count), in batches of batchSize consecutive indices spread over
// the pool's workers. fn must be safe to call from several threads at once.
ParallelForHandle ParallelFor(ThreadPool& pool, int count, int batchSize, std::function<void(int)> fn);
inline ParallelForHandle ParallelFor(int count, int batchSize, std::function<void(int)> fn) {
  return ParallelFor(ThreadPool::Shared(), count, batchSize, std::move(fn));
}

}  // namespace corvend::engine::jobs
