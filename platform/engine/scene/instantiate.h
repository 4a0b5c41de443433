#pragma once

#include <string_view>

#include "platform/engine/quaternion.h"
#include "platform/engine/scene.h"
#include "platform/engine/scene/scene_document.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/vector.h"

namespace corvend::engine {

class Transform;

// Copies of a scene object and everything under it: every component with its stored
// members (SerializedMembersOf), behaviours' enabled flags and the local poses.
// References to objects and components inside the copied tree are remapped to their
// copies; references to anything else are kept. The copy is named "<name>(Clone)" and
// wakes (Awake, OnEnable) after it is complete. Returns null (logged) for a missing
// original.
SceneObject* Instantiate(SceneObject* original);
// Under `parent`: with instantiateInWorldSpace the copy keeps the original's world
// pose, otherwise the original's local pose is taken relative to the parent.
SceneObject* Instantiate(SceneObject* original, Transform* parent, bool instantiateInWorldSpace = false);
// At a world position and rotation, optionally under a parent.
SceneObject* Instantiate(SceneObject* original, const Vector3& position, const Quaternion& rotation,
                         Transform* parent = nullptr);
// A component's object is copied; the result is the copy's matching component.
template <class T>
    requires std::is_base_of_v<Component, T>
T* Instantiate(T* original, Transform* parent = nullptr) {
    if (!EngineObject::IsAlive(original)) {
        Instantiate(static_cast<SceneObject*>(nullptr));  // logs the refusal
        return nullptr;
    }
    SceneObject* object = original->sceneObject();
    const int index = object->GetComponentIndex(original);
    SceneObject* copy = parent ? Instantiate(object, parent) : Instantiate(object);
    return copy ? static_cast<T*>(copy->GetAllComponents()[static_cast<size_t>(index)]) : nullptr;
}

namespace detail {
// A complete copy of `original`, not yet woken: its root is inactive and named as the
// original. The caller places it and activates it.
SceneObject* CopyTreeAsleep(SceneObject* original);
// The active flag a copy of this object gets (templates are held inactive).
bool ActiveFlagForCopies(SceneObject* original);
}  // namespace detail

// Templates ("*.prefab" assets): object trees kept, inactive and never woken, in a scene
// of their own that scene listings leave out, until destroyed.
class Templates {
public:
    static constexpr std::string_view kSceneName = "Templates";

    // Makes a template from a document with exactly one root; throws SceneFileError.
    static SceneObject* Load(const SceneDocument& document, std::string_view source);
    static Scene TemplateScene();  // made on first use
    static Scene ExistingTemplateScene();  // invalid when none was made
    static bool IsTemplate(const SceneObject* object);
};

}  // namespace corvend::engine
