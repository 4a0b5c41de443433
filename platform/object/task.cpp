/*
 * Carries a task from Running to one final state and hands the outcome back. The setters all go
 * through Finish, which stores the outcome under the mutex and then wakes waiters. ResultValue
 * checks the status first and takes the mutex only to copy the value.
 */
#include "platform/object/task.h"

#include <stdexcept>

#include "platform/object/member.h"

namespace corvend::object {

bool Task::Finish(TaskStatus status, Value result, std::string error) {
  {
    std::lock_guard lock(mutex_);
    // Relaxed is enough: status_ is only written under this mutex.
    if (status_.load(std::memory_order_relaxed) != TaskStatus::Running) return false;
    result_ = std::move(result);
    error_ = std::move(error);
    status_.store(status, std::memory_order_release);
  }
  done_.notify_all();
  return true;
}

bool Task::SetResultValue(const Value& result) {
  if (!resultType_) throw BindingError("task " + std::string(type_->FullName()) + " has no result");
  Value converted;
  // Conversion comes before Finish, so a value that does not fit throws and leaves the task
  // Running.
  if (!ConvertValue(result, *resultType_, converted, false))
    throw BindingError("result of " + std::string(type_->FullName()) + " cannot be " +
                       (result.IsNull() ? std::string("null") : std::string(result.GetType().FullName())));
  return Finish(TaskStatus::Completed, std::move(converted), {});
}

std::string Task::ErrorMessage() const {
  std::lock_guard lock(mutex_);
  return error_;
}

Value Task::ResultValue() const {
  if (!resultType_) throw std::logic_error("task has no result");
  switch (Status()) {
    case TaskStatus::Running:
      throw std::logic_error("task has not finished");
    case TaskStatus::Faulted:
      throw std::runtime_error(ErrorMessage());
    case TaskStatus::Cancelled:
      throw std::runtime_error("task was cancelled");
    case TaskStatus::Completed:
      break;
  }
  std::lock_guard lock(mutex_);
  return result_;
}

void Task::Wait() const {
  std::unique_lock lock(mutex_);
  // The predicate covers a task that finished before the wait began.
  done_.wait(lock, [&] { return status_.load(std::memory_order_acquire) != TaskStatus::Running; });
}

}  // namespace corvend::object
