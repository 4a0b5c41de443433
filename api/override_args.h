#pragma once

// What the API override classes share: their call's parameters read by index with the
// wire format's fallbacks, the refusal form of an override, and table pushes.

#include <cstdint>
#include <exception>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/luau_values.h"
#include "core/luau_plugin.h"
#include "platform/engine/engine_object.h"

namespace corvend::api {

// One override call's parameters. Readers never fail: a missing parameter or one of
// another kind gives the reader's fallback (no text, 0, false, the zero vector, no
// object).
class OverrideArgs {
 public:
  OverrideArgs(void* thread, int32_t count, std::span<const int32_t> kinds, std::span<const void* const> data,
               std::span<const int32_t> sizes)
      : thread_(thread),
        count_(ClampCount(count, kinds.size(), data.size(), sizes.size())),
        kinds_(kinds.data()),
        data_(data.data()),
        sizes_(sizes.data()) {}

  void* thread() const { return thread_; }
  int32_t count() const { return count_; }
  int32_t Kind(int32_t i) const { return i >= 0 && i < count_ ? kinds_[i] : -1; }
  bool IsText(int32_t i) const { return Kind(i) == POD_STRING; }

  bool IsKind(int32_t i, int32_t kind) const { return Kind(i) == kind; }

  // Null when absent or not text.
  core::PooledString Text(int32_t i) const;
  // Empty when absent or not text.
  std::string String(int32_t i) const {
    const core::PooledString s = Text(i);
    return s ? std::string(*s) : std::string();
  }
  int32_t Int(int32_t i) const;
  float Float(int32_t i) const;
  bool Bool(int32_t i) const;
  engine::Vector3 Vector3(int32_t i) const;
  engine::Quaternion Rotation(int32_t i) const;
  engine::Ray Ray(int32_t i) const;
  engine::Color Color(int32_t i) const;
  object::Value Object(int32_t i) const;
  // The object of parameter i when it is a T (engine objects and program objects).
  template <class T>
  T* As(int32_t i) const {
    return dynamic_cast<T*>(Object(i).AsObject());
  }
  // Parameter i when present, else `fallback`.
  int32_t IntOr(int32_t i, int32_t fallback) const { return count_ > i ? Int(i) : fallback; }
  float FloatOr(int32_t i, float fallback) const { return count_ > i ? Float(i) : fallback; }
  // The function handle of parameter i; meaningful only when Kind(i) is POD_LUAFUNCTION.
  int32_t FunctionHandle(int32_t i) const;

 private:
  // The plugin's count, held to the arrays it came with.
  static int32_t ClampCount(int32_t count, size_t a, size_t b, size_t c);

  void* thread_;
  int32_t count_;
  const int32_t* kinds_;
  const void* const* data_;
  const int32_t* sizes_;
};

// A refusal inside an override: the calling thread is marked errored and the text is
// logged as an error; the override answers 0 (handled, nothing pushed).
int32_t Refuse(void* thread, std::string_view text);

// Pushes a table of the objects in order, each as an object reference; 1.
template <class T>
int32_t PushObjectTable(void* thread, const std::vector<T*>& objects) {
  core::LuauPluginRaw::NewTable(thread, static_cast<int32_t>(objects.size()), 0);
  int32_t n = 0;
  for (T* o : objects) {
    core::luau_values::WritePropertyToThreadObject(thread, object::Value(o));
    core::LuauPluginRaw::RawSetI(thread, -2, ++n);
  }
  return 1;
}

// Runs one override operation. An engine failure inside it (a destroyed object, a value
// the engine refuses) reaches the script as a refusal with its text instead of crossing
// back into the plugin.
template <class F>
int32_t Guarded(void* thread, F&& operation) {
  try {
    return operation();
  } catch (const std::exception& e) {
    return Refuse(thread, std::string("Error: ") + e.what());
  } catch (...) {
    return Refuse(thread, "Error: unknown failure in a host API call");
  }
}

}  // namespace corvend::api
