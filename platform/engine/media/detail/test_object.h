#pragma once
// Tests: a component on a scene object of its own, destroyed with the holder.
#include "platform/engine/scene_object.h"

namespace corvend::engine::detail {
template <class T>
struct TestObject {
  Ref<SceneObject> object;
  T& component;
  explicit TestObject(const char* name = "test object")
      : object(SceneObject::Create(name)), component(*object->AddComponent<T>()) {}
  ~TestObject() { EngineObject::DestroyImmediate(object.get()); }
  TestObject(const TestObject&) = delete;
  TestObject& operator=(const TestObject&) = delete;
};
}  // namespace corvend::engine::detail
