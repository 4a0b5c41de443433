/*
 * Starts a group of routines together, then waits on their handles one after another.
 */
#include "core/routine_extensions.h"

namespace corvend::core {

namespace {

// The handles are taken by value so that they live in the coroutine's frame across suspensions.
engine::Routine WaitForEach(std::vector<engine::RoutineHandle> handles) {
  for (const engine::RoutineHandle& handle : handles) {
    if (handle) co_await handle;
  }
}

}  // namespace

// Not a coroutine itself, so the routines start during this call, before the returned routine
// runs.
engine::Routine RoutineExtensions::WaitAll(engine::Behaviour* behaviour,
                                           std::vector<engine::Routine> routines) {
  std::vector<engine::RoutineHandle> handles;
  handles.reserve(routines.size());
  for (engine::Routine& routine : routines) handles.push_back(behaviour->StartRoutine(std::move(routine)));
  return WaitForEach(std::move(handles));
}

}  // namespace corvend::core
