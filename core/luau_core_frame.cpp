// The script host's frame loop, end-of-frame clean-up and the reset of one context.

#include <exception>
#include <string>
#include <vector>

#include "core/call_context.h"
#include "core/luau_core.h"
#include "core/luau_core_hooks.h"
#include "core/luau_plugin.h"
#include "core/luau_state.h"
#include "core/thread_data_manager.h"
#include "platform/engine/application.h"
#include "platform/engine/debug.h"

namespace corvend::core {

void LuauCore::Update() {
  if (!initialized) return;
  // Its failure result is not examined: a begin-frame problem shows up in the steps below.
  LuauPluginNative::RunBeginFrameLogic();
  try {
    TryResumeAsyncTasks();
    if (LuauCoreHooks::resumeAsyncTasks) LuauCoreHooks::resumeAsyncTasks();
  } catch (const std::exception& e) {
    engine::Debug::LogException(e, this);
  }
  try {
    ThreadDataManager::InvokeUpdate();
  } catch (const std::exception& e) {
    engine::Debug::LogException(e, this);
  }
  LuauState::UpdateAll();
}

void LuauCore::LateUpdate() {
  if (!initialized) return;
  ThreadDataManager::InvokeLateUpdate();
  LuauState::LateUpdateAll();
}

void LuauCore::FixedUpdate() {
  if (!initialized) return;
  ThreadDataManager::InvokeFixedUpdate();
  LuauState::FixedUpdateAll();
}

engine::Routine LuauCore::RunAtVeryEndOfFrame() {
  while (!initialized) co_await engine::WaitForEndOfFrame{};
  for (;;) {
    co_await engine::WaitForEndOfFrame{};
    // A failing step is logged and the clean-up goes on next frame: stopping it would
    // leak ids and thread data for the rest of the process.
    try {
      ThreadDataManager::RunEndOfFrame();
    } catch (const std::exception& e) {
      engine::Debug::LogException(e, this);
    }
  }
}

void LuauCore::TryResumeAsyncTasks() {
  if (_awaitingTasks.empty()) return;
  // Take the finished ones out first: resuming may add or finish other tasks.
  std::vector<AwaitingTask> done;
  for (size_t i = 0; i < _awaitingTasks.size();) {
    if (_awaitingTasks[i].isDone && _awaitingTasks[i].isDone()) {
      done.push_back(std::move(_awaitingTasks[i]));
      _awaitingTasks.erase(_awaitingTasks.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
  std::exception_ptr firstFailure;
  for (AwaitingTask& task : done) {
    try {
      const int32_t n = task.pushResults ? task.pushResults(task.thread) : 0;
      LuauPlugin::ResumeThread(task.thread, n);
    } catch (...) {
      if (!firstFailure) firstFailure = std::current_exception();
    }
  }
  if (firstFailure) std::rethrow_exception(firstFailure);
}

int32_t LuauCore::AddEventConnection(LuauContext context, std::function<void()> disconnect) {
  const int32_t id = ++eventIdCounter;
  eventConnections.emplace(id, EventConnection{context, std::move(disconnect)});
  return id;
}

bool LuauCore::RemoveEventConnection(int32_t id) {
  auto it = eventConnections.find(id);
  if (it == eventConnections.end()) return false;
  EventConnection connection = std::move(it->second);
  eventConnections.erase(it);
  if (connection.disconnect) connection.disconnect();
  return true;
}

size_t LuauCore::AwaitingTaskCount(LuauContext context) {
  size_t n = 0;
  for (const AwaitingTask& task : _awaitingTasks) n += task.context == context;
  return n;
}

size_t LuauCore::EventConnectionCount(LuauContext context) {
  size_t n = 0;
  for (const auto& [id, connection] : eventConnections) n += connection.context == context;
  return n;
}

void LuauCore::ResetStaticFields(LuauContext context) {
  // The shared tables keep the other context's entries: its scripts still wait on them.
  std::erase_if(_awaitingTasks, [context](const AwaitingTask& t) { return t.context == context; });
  std::vector<std::function<void()>> disconnects;
  for (auto it = eventConnections.begin(); it != eventConnections.end();) {
    if (it->second.context == context) {
      if (it->second.disconnect) disconnects.push_back(std::move(it->second.disconnect));
      it = eventConnections.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& disconnect : disconnects) {
    try {
      disconnect();
    } catch (const std::exception& e) {
      engine::Debug::LogException(e);
    }
  }
  CallContext::CurrentContext = LuauContext::Game;
  s_shutdown = false;
}

void LuauCore::ResetContext(LuauContext context) {
  if (_coreInstance == nullptr || !engine::EngineObject::IsAlive(_coreInstance)) return;
  if (engine::Application::isPlaying()) engine::Debug::Log(kResetContextLog);
  onResetInstance.Raise(context);
  ResetStaticFields(context);
  ThreadDataManager::ResetContext(context);
  LuauState::FromContext(context).Reset();
}

}  // namespace corvend::core
