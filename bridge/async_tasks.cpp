/*
 * Runs a task-returning method for a script thread and delivers its outcome in the same call or on
 * a later frame. A finished task is answered at once; for an unfinished one the thread is anchored
 * by a reference, recorded in s_awaiting and told to yield. TryResumeAsyncTasks later takes
 * finished entries out of that list, and Resume continues each thread with the task's result or an
 * error. Both routes share PushResult and FailureText, so a script sees the same values and
 * messages whichever one it took.
 */
#include "bridge/async_tasks.h"

#include <exception>

#include "core/luau_core.h"
#include "core/luau_values.h"
#include "core/luau_plugin.h"
#include "core/thread_data_manager.h"
#include "platform/engine/debug.h"

namespace corvend::bridge {

using core::LuauContext;
using core::LuauCore;
namespace luau_values = core::luau_values;
using object::Task;
using object::Value;

namespace {

std::string FailureText(const object::Type& type, const object::Method& method, std::string_view why) {
  return "Error: Exception thrown in " + std::string(type.Name()) + " " + std::string(method.Name()) +
         ": " + std::string(why);
}

// Cancellation is tested first and gets a fixed text. Callers ask only once the task is known to
// be faulted or cancelled.
std::string TaskFailure(const Task& task) {
  return task.IsCancelled() ? std::string("the task was cancelled") : task.ErrorMessage();
}

}  // namespace

// Returns how many values were pushed: 0 for a task without a result type, 1 for a result. A null
// result still counts as 1, because the script receives an explicit nil.
int32_t AsyncTasks::PushResult(void* thread, const Task& task) {
  if (task.ResultType() == nullptr) return 0;
  Value result = task.ResultValue();
  if (result.IsNull()) {
    luau_values::WritePropertyToThreadNull(thread);
    return 1;
  }
  // Writes by the run-time type of the result, not the task's declared one, which is why null had
  // to be dealt with above.
  if (!luau_values::WritePropertyToThread(thread, result, result.GetType())) return 0;
  return 1;
}

int32_t AsyncTasks::InvokeMethodAsync(LuauContext context, void* thread, const object::Type& type,
                                      const object::Method& method, const Value& target,
                                      std::span<Value> args, bool& shouldYield) {
  // Cleared before anything can fail, so every error return leaves the caller with a thread that
  // does not yield.
  shouldYield = false;
  try {
    Value v = method.IsStatic() ? method.InvokeStatic(args) : method.Invoke(target, args);
    object::Ref<Task> task = v.IsNull() ? nullptr : v.GetRef<Task>();
    if (!task) return LuauCore::LuauError(thread, FailureText(type, method, "the method returned no task"));
    // Completed includes faulted and cancelled, so those are sorted out before PushResult reads a
    // result.
    if (task->IsCompleted()) {
      if (task->IsFaulted() || task->IsCancelled())
        return LuauCore::LuauError(thread, FailureText(type, method, TaskFailure(*task)));
      return PushResult(thread, *task);
    }
    // The reference keeps the suspended thread from being garbage collected while only this list
    // knows it. The pop restores the stack to its height before the push.
    core::LuauPluginRaw::PushThread(thread);
    const int32_t ref = core::LuauPluginRaw::Ref(thread, -1);
    core::LuauPluginRaw::Pop(thread, 1);
    // The entry owns a reference to the task but holds bare pointers to the method and type, which
    // must outlive the wait.
    s_awaiting.push_back({thread, ref, std::move(task), &method, context, &type});
    shouldYield = true;
    return 0;
  } catch (const object::InvocationError& e) {
    std::string why = e.what();
    if (e.Inner()) {
      // Rethrowing is the way to read a stored exception. If it is not a std::exception, the outer
      // message stays in `why`.
      try {
        std::rethrow_exception(e.Inner());
      } catch (const std::exception& inner) {
        why = inner.what();
      } catch (...) {
      }
    }
    return LuauCore::LuauError(thread, FailureText(type, method, why));
  } catch (const std::exception& e) {
    return LuauCore::LuauError(thread, FailureText(type, method, e.what()));
  }
}

void AsyncTasks::Resume(AwaitingTask& entry) {
  if (entry.threadRef != 0) core::LuauPluginRaw::Unref(entry.thread, entry.threadRef);
  const Task& task = *entry.task;
  try {
    if (task.IsFaulted() || task.IsCancelled()) {
      // A cancelled task is a failure the script must see, not a silent empty result.
      core::LuauPluginRaw::PushString(entry.thread, FailureText(*entry.type, *entry.method, TaskFailure(task)));
      core::ThreadDataManager::Error(entry.thread);
      core::LuauPlugin::ResumeThreadError(entry.thread);
      return;
    }
    int32_t n = 0;
    // The outer handler takes only LuauException, so other errors from writing the result are
    // turned into a script error here.
    try {
      n = PushResult(entry.thread, task);
    } catch (const std::exception& e) {
      // A result that cannot be written fails the script instead of leaving it suspended.
      core::LuauPluginRaw::PushString(entry.thread, FailureText(*entry.type, *entry.method, e.what()));
      core::ThreadDataManager::Error(entry.thread);
      core::LuauPlugin::ResumeThreadError(entry.thread);
      return;
    }
    core::LuauPlugin::ResumeThread(entry.thread, n);
  } catch (const core::LuauException& e) {
    // Logged and swallowed so that one failing script does not stop the walk over the remaining
    // threads.
    engine::Debug::LogException(e);
  }
}

void AsyncTasks::TryResumeAsyncTasks() {
  // Threads suspended while resuming are appended and seen by the same walk.
  for (size_t i = 0; i < s_awaiting.size();) {
    if (!s_awaiting[i].task->IsCompleted()) {
      ++i;
      continue;
    }
    // Moved out before resuming, because the script may suspend again and grow the vector, which
    // would invalidate a reference into it. The index stays put after the erase: with B finished
    // in A, B, C, C slides into index 1 and is looked at next.
    AwaitingTask entry = std::move(s_awaiting[i]);
    s_awaiting.erase(s_awaiting.begin() + static_cast<std::ptrdiff_t>(i));
    Resume(entry);
  }
}

// The dropped threads are not resumed, and their tasks are not cancelled; the list just gives up
// its references to them.
void AsyncTasks::ResetContext(LuauContext context) {
  std::erase_if(s_awaiting, [context](const AwaitingTask& t) { return t.context == context; });
}

size_t AsyncTasks::AwaitingCount(LuauContext context) {
  size_t n = 0;
  for (const AwaitingTask& t : s_awaiting) n += t.context == context;
  return n;
}

}  // namespace corvend::bridge
