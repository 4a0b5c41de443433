#pragma once

// The parameters of one physics override call, read by index with the host's readers: a
// missing parameter or one of another kind reads as the reader's default (zero vector,
// 0, no text, no object, identity rotation, an all-zero ray).

#include <cstdint>
#include <span>
#include <string_view>

#include "core/luau_core.h"
#include "platform/physics/physics_types.h"

namespace corvend::api::detail {

struct PhysicsArgs {
  void* thread;
  int32_t count;
  std::span<const int32_t> kinds;
  std::span<const void* const> data;
  std::span<const int32_t> sizes;

  int32_t Int(int32_t i) const {
    return core::LuauCore::GetParameterAsInt32(i, count, kinds.data(), data.data(), sizes.data());
  }
  float Float(int32_t i) const {
    return core::LuauCore::GetParameterAsFloat(i, count, kinds.data(), data.data(), sizes.data());
  }
  engine::Vector3 Vector3(int32_t i) const {
    return core::LuauCore::GetParameterAsVector3(i, count, kinds.data(), data.data(), sizes.data());
  }
  engine::Quaternion Rotation(int32_t i) const {
    return core::LuauCore::GetParameterAsQuaternion(i, count, kinds.data(), data.data(), sizes.data());
  }
  engine::Ray Ray(int32_t i) const {
    return core::LuauCore::GetParameterAsRay(i, count, kinds.data(), data.data(), sizes.data());
  }
  // Parameter i when present, else `fallback`.
  int32_t IntOr(int32_t i, int32_t fallback) const { return count > i ? Int(i) : fallback; }
  float FloatOr(int32_t i, float fallback) const { return count > i ? Float(i) : fallback; }
  physics::QueryTriggerInteraction TriggersOr(int32_t i) const {
    switch (IntOr(i, 0)) {
      case 1: return physics::QueryTriggerInteraction::Ignore;
      case 2: return physics::QueryTriggerInteraction::Collide;
      default: return physics::QueryTriggerInteraction::UseGlobal;
    }
  }
};

// InvertMask(mask) of the physics and layer-mask types: the complement as int32; -1
// unless there is exactly one parameter.
int32_t InvertMask(const PhysicsArgs& a);

// Pushes a copy of a value record (a hit) as an object reference; 1.
int32_t PushRecord(void* thread, object::Value record);

}  // namespace corvend::api::detail
