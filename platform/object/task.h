// Tasks: results of asynchronous members. Completed from any thread; the status is
// published last, so a reader that sees a final status also sees the result.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/object/object.h"
#include "platform/object/value.h"

namespace corvend::object {

enum class TaskStatus : std::uint8_t { Running, Completed, Faulted, Cancelled };

class Task : public Object {
 public:
  // A task without a result; TaskOf<T> has one.
  Task() : Task(TypeOf<Task>(), nullptr) {}
  const Type& GetType() const override { return *type_; }

  TaskStatus Status() const noexcept { return status_.load(std::memory_order_acquire); }
  bool IsCompleted() const noexcept { return Status() != TaskStatus::Running; }
  bool IsFaulted() const noexcept { return Status() == TaskStatus::Faulted; }
  bool IsCancelled() const noexcept { return Status() == TaskStatus::Cancelled; }
  // Null for a task without a result.
  const Type* ResultType() const noexcept { return resultType_; }

  // Each returns false when the task had already finished (the first outcome stays).
  bool SetCompleted() { return Finish(TaskStatus::Completed, Value(), {}); }
  bool SetFaulted(std::string message) { return Finish(TaskStatus::Faulted, Value(), std::move(message)); }
  bool SetCancelled() { return Finish(TaskStatus::Cancelled, Value(), {}); }
  // Boxed result; the value must fit the result type. Throws BindingError otherwise.
  bool SetResultValue(const Value& result);

  // Only meaningful once finished.
  std::string ErrorMessage() const;
  // The boxed result of a completed task; throws std::logic_error when the task has
  // no result, is not completed, faulted (with its message) or was cancelled.
  Value ResultValue() const;

  // Blocks until finished (for worker-side code and tests; the main thread polls).
  void Wait() const;

 protected:
  Task(const Type& type, const Type* resultType) : type_(&type), resultType_(resultType) {}
  bool Finish(TaskStatus status, Value result, std::string error);

 private:
  const Type* type_;
  const Type* resultType_;
  std::atomic<TaskStatus> status_{TaskStatus::Running};
  mutable std::mutex mutex_;
  mutable std::condition_variable done_;
  Value result_;
  std::string error_;
};

template <class T>
class TaskOf final : public Task {
 public:
  TaskOf() : Task(TypeOf<TaskOf<T>>(), &TypeOf<T>()) {}
  bool SetResult(T value) { return Finish(TaskStatus::Completed, Value(std::move(value)), {}); }
  T Result() const {
    Value v = ResultValue();
    if constexpr (detail::kIsObjectPointer<T>)
      return v.GetRef<typename T::element_type>();
    else
      return v.Get<T>();
  }
};

}  // namespace corvend::object
