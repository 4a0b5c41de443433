#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace corvend::engine {

// A scene or template file that cannot be read at all; the message names the file.
class SceneFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The text form of scenes and templates, parsed but not yet made into objects (that
// step needs the type registry and runs on the main thread; parsing may run anywhere).
//
//   {"format": "corvend-scene" | "corvend-template", "version": 1, "name": "Main",
//    "objects": [
//      {"id": 1, "name": "Player", "parent": 0, "active": true, "tag": "Untagged", "layer": 0,
//       "components": [
//         {"id": 2, "type": "Transform", "properties": {"localPosition": {"x": 0, "y": 1, "z": 0}}},
//         {"id": 3, "type": "Light", "enabled": true, "fields": {...}, "properties": {...}}]}]}
//
// Objects are listed parents first; their order is the sibling order. "parent" 0 or
// absent makes a root. An object with "template": "assets/....prefab" is a copy of that
// template (from a loaded bundle) with its own name, parent, activation and pose; its
// other components are added to the copy. Ids are positive and unique within the file. Member values:
// JSON scalars, enumeration names, value types as objects of their fields (or arrays
// in field order), arrays as arrays, {"$ref": id} for an object or component of the
// same file, {"$asset": "assets/..."} for an asset of a loaded bundle, null for none.
struct SceneDocument {
    enum class Kind { Scene, Template };

    struct ComponentData {
        int64_t id = 0;
        std::string type;
        std::optional<bool> enabled;            // behaviours only
        nlohmann::ordered_json fields = nullptr;      // object or null
        nlohmann::ordered_json properties = nullptr;  // object or null
    };
    struct ObjectData {
        int64_t id = 0;
        std::string name;
        int64_t parentIndex = -1;  // index into `objects`, -1 for a root
        bool active = true;
        std::string tag;  // empty: the default tag
        int layer = 0;
        std::string templatePath;  // made as a copy of this template asset ("assets/...")
        std::vector<ComponentData> components;
    };

    Kind kind = Kind::Scene;
    std::string name;
    std::vector<ObjectData> objects;

    // `source` names the file in errors.
    static SceneDocument Parse(std::string_view text, std::string_view source);
    std::string ToJson() const;
};

inline constexpr std::string_view kSceneFormat = "corvend-scene";
inline constexpr std::string_view kTemplateFormat = "corvend-template";
inline constexpr int kSceneFormatVersion = 1;

}  // namespace corvend::engine
