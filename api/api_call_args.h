#pragma once

// What the API override classes share: the call's parameters read by index with the
// host's readers (a missing parameter or another kind reads as the reader's default),
// the refusal that marks the calling thread errored, and results pushed as tables.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/luau_core.h"
#include "core/thread_data_manager.h"
#include "platform/engine/debug.h"
#include "platform/object/value.h"

namespace corvend::api::detail {

struct CallArgs {
  void* thread;
  int32_t count;
  std::span<const int32_t> kinds;
  std::span<const void* const> data;
  std::span<const int32_t> sizes;

  int32_t Int(int32_t i) const {
    return core::LuauCore::GetParameterAsInt32(i, count, kinds.data(), data.data(), sizes.data());
  }
  std::string String(int32_t i) const {
    core::PooledString s = core::LuauCore::GetParameterAsString(i, count, kinds.data(), data.data(), sizes.data());
    return s ? std::string(*s) : std::string();
  }
  engine::Vector3 Vector3At(int32_t i) const {
    return core::LuauCore::GetParameterAsVector3(i, count, kinds.data(), data.data(), sizes.data());
  }
  engine::Color ColorAt(int32_t i) const {
    return core::LuauCore::GetParameterAsColor(i, count, kinds.data(), data.data(), sizes.data());
  }
  object::Value ObjectAt(int32_t i) const {
    return core::LuauCore::GetParameterAsObject(i, count, kinds.data(), data.data(), sizes.data(), thread);
  }
  bool IsKind(int32_t i, int32_t kind) const { return i >= 0 && i < count && kinds[static_cast<size_t>(i)] == kind; }
  // The object of parameter i when it is a T (engine objects and program objects).
  template <class T>
  T* As(int32_t i) const {
    return dynamic_cast<T*>(ObjectAt(i).AsObject());
  }
};

// A refusal inside an override: the thread is marked errored, the text logged as an
// error, and the call answers handled with no value.
inline int32_t Refuse(void* thread, std::string_view text) {
  core::ThreadDataManager::Error(thread);
  engine::Debug::LogError(std::string(text));
  return 0;
}

// Pushes the elements as one table; 1 value.
template <class T>
int32_t PushTable(void* thread, std::vector<T> elements) {
  const object::Value boxed(std::move(elements));
  return core::LuauCore::WritePropertyToThread(thread, boxed, object::TypeOf<std::vector<T>>()) ? 1 : 0;
}

// A served type registered by name only (static classes of the engine); throws
// std::logic_error when it is not registered, a start-up order mistake.
const object::Type& TypeNamed(std::string_view fullName);

}  // namespace corvend::api::detail
