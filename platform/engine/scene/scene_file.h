#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/scene.h"
#include "platform/engine/scene/scene_document.h"
#include "platform/object/attributes.h"
#include "platform/object/member.h"

namespace corvend::engine {

class Component;
class SceneObject;

// Marks a registered field or property that scene files and Instantiate leave out.
struct NonSerialized : object::Attribute {};

// The members a scene file stores for a component type: instance fields and readable,
// writable properties of a storable type, declared below the engine's own bases
// (EngineObject, Component, Behaviour), without NonSerialized; a property X is left out
// when a property sharedX exists (`material` copies on read; `sharedMaterial` is the
// state). Behaviours' `enabled` and the transform's local pose are stored apart.
std::vector<const object::DataMember*> SerializedMembersOf(const object::Type& componentType);

// A registered component type by full name ("Ns.Name"), else by short name when only one
// registered component type has it; null when none. Main thread.
const object::Type* FindComponentType(std::string_view name);

struct SceneFileResult {
    std::vector<SceneObject*> roots;   // in file order
    std::vector<std::string> errors;   // each also logged; the rest of the file loaded
};

class SceneFile {
public:
    // Makes the document's objects in `scene`. Components and members that cannot be
    // made are errors naming the file, object, type and member; everything else loads.
    // Objects wake (Awake, OnEnable) once the whole file is in, roots in file order.
    // `source` names the file in errors. With wake false the roots stay inactive.
    static SceneFileResult Instantiate(const SceneDocument& document, Scene scene, std::string_view source,
                                       bool wake = true);

    // The document of a loaded scene, or of one object tree as a template. References
    // to objects outside what is saved, which are not bundle assets, are errors; they
    // are saved as null.
    static SceneDocument Save(Scene scene, std::vector<std::string>* errors = nullptr);
    static SceneDocument SaveTemplate(SceneObject* root, std::vector<std::string>* errors = nullptr);
};

}  // namespace corvend::engine
