#pragma once

// Task-returning methods: a finished task answers at once; an unfinished one suspends
// the calling thread until a later frame, when TryResumeAsyncTasks resumes it with the
// task's result, or with an error when the task faulted or was cancelled.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/luau_context.h"
#include "platform/object/member.h"
#include "platform/object/task.h"
#include "platform/object/type.h"

namespace corvend::bridge {

class AsyncTasks {
 public:
  struct AwaitingTask {
    void* thread = nullptr;
    int32_t threadRef = 0;
    object::Ref<object::Task> task;
    const object::Method* method = nullptr;
    core::LuauContext context = core::LuauContext::Game;
    const object::Type* type = nullptr;
  };

  // Invokes `method`; answers -1 after a script error, else the number of values pushed
  // (0 when the thread yields, with `shouldYield` set).
  static int32_t InvokeMethodAsync(core::LuauContext context, void* thread,
                                   const object::Type& type, const object::Method& method,
                                   const object::Value& target, std::span<object::Value> args,
                                   bool& shouldYield);

  // Once per frame: resumes, in order of suspension, every thread whose task finished.
  static void TryResumeAsyncTasks();
  // Drops one context's waiting threads (the other context's stay).
  static void ResetContext(core::LuauContext context);
  static size_t AwaitingCount(core::LuauContext context);

 private:
  static int32_t PushResult(void* thread, const object::Task& task);
  static void Resume(AwaitingTask& entry);
  static inline std::vector<AwaitingTask> s_awaiting;
};

}  // namespace corvend::bridge
