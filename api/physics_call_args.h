#pragma once

// What the physics override classes share: their parameters (OverrideArgs) and the
// trigger setting, the mask inversion and record results.

#include <cstdint>
#include <span>
#include <string_view>

#include "api/override_args.h"
#include "core/luau_core.h"
#include "platform/physics/physics_types.h"

namespace corvend::api::detail {

using PhysicsArgs = OverrideArgs;

// Parameter i as the queries' trigger setting: 1 ignore, 2 collide, else (or absent) the
// global setting.
inline physics::QueryTriggerInteraction TriggersOr(const PhysicsArgs& a, int32_t i) {
  switch (a.IntOr(i, 0)) {
    case 1: return physics::QueryTriggerInteraction::Ignore;
    case 2: return physics::QueryTriggerInteraction::Collide;
    default: return physics::QueryTriggerInteraction::UseGlobal;
  }
}

// InvertMask(mask) of the physics and layer-mask types: the complement as int32; -1
// unless there is exactly one parameter.
int32_t InvertMask(const PhysicsArgs& a);

// Pushes a copy of a value record (a hit) as an object reference; 1.
int32_t PushRecord(void* thread, object::Value record);

}  // namespace corvend::api::detail
