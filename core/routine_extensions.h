#pragma once

#include <vector>

#include "platform/engine/component.h"
#include "platform/engine/routine.h"

namespace corvend::core {

struct RoutineExtensions {
  // Starts every routine on `behaviour` at once, in order, and returns a routine that
  // ends when all of them have ended (at once for none).
  static engine::Routine WaitAll(engine::Behaviour* behaviour, std::vector<engine::Routine> routines);
};

}  // namespace corvend::core
