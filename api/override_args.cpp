/*
 * Reads an override call's parameters by index, handing the raw arrays and a clamped count to the
 * shared value readers. The count is fixed at construction, and each reader relies on it to stay
 * inside the arrays.
 */
#include "api/override_args.h"

#include <algorithm>

#include "core/luau_values.h"
#include "core/thread_data_manager.h"
#include "platform/engine/debug.h"

namespace corvend::api {

namespace luau_values = core::luau_values;

// The shortest array wins: a count of 5 with arrays of 3, 3 and 2 gives 2. Negatives are caught
// before the cast, which would turn -1 into a huge size.
int32_t OverrideArgs::ClampCount(int32_t count, size_t a, size_t b, size_t c) {
  const size_t limit = std::min({a, b, c, static_cast<size_t>(luau_values::MaxParameters)});
  if (count < 0) return 0;
  return static_cast<int32_t>(std::min(static_cast<size_t>(count), limit));
}

core::PooledString OverrideArgs::Text(int32_t i) const {
  return luau_values::GetParameterAsString(i, count_, kinds_, data_, sizes_);
}

int32_t OverrideArgs::Int(int32_t i) const {
  return luau_values::GetParameterAsInt32(i, count_, kinds_, data_, sizes_);
}

float OverrideArgs::Float(int32_t i) const {
  return luau_values::GetParameterAsFloat(i, count_, kinds_, data_, sizes_);
}

bool OverrideArgs::Bool(int32_t i) const {
  bool exists = false;
  // The exists flag is dropped, so a missing parameter and a false one look alike; use count() to
  // tell them apart.
  return luau_values::GetParameterAsBool(i, count_, kinds_, data_, sizes_, exists);
}

engine::Vector3 OverrideArgs::Vector3(int32_t i) const {
  return luau_values::GetParameterAsVector3(i, count_, kinds_, data_, sizes_);
}

engine::Quaternion OverrideArgs::Rotation(int32_t i) const {
  return luau_values::GetParameterAsQuaternion(i, count_, kinds_, data_, sizes_);
}

engine::Ray OverrideArgs::Ray(int32_t i) const { return luau_values::GetParameterAsRay(i, count_, kinds_, data_, sizes_); }

engine::Color OverrideArgs::Color(int32_t i) const {
  return luau_values::GetParameterAsColor(i, count_, kinds_, data_, sizes_);
}

object::Value OverrideArgs::Object(int32_t i) const {
  return luau_values::GetParameterAsObject(i, count_, kinds_, data_, sizes_, thread_);
}

int32_t OverrideArgs::FunctionHandle(int32_t i) const {
  // Kind gives -1 outside the count, so data_ is indexed only within it. 0 stands for no function.
  if (Kind(i) != POD_LUAFUNCTION || data_[i] == nullptr) return 0;
  return luau_values::NewInt32FromPointer(data_[i]);
}

int32_t Refuse(void* thread, std::string_view text) {
  core::ThreadDataManager::Error(thread);
  engine::Debug::LogError(text);
  return 0;
}

}  // namespace corvend::api
