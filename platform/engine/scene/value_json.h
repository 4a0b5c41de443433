#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/object/containers.h"
#include "platform/object/member.h"
#include "platform/object/value.h"

namespace corvend::engine {

// A member value that does not fit its declared type; the caller adds which member.
class ValueJsonError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Keys of the two reference forms: {"$ref": id} and {"$asset": "assets/..."}.
inline constexpr const char* kRefKey = "$ref";
inline constexpr const char* kAssetKey = "$asset";

// How references in member values are resolved while reading and named while writing.
struct ValueJsonReferences {
    // {"$ref": id}: an object or component of the same file, or null Value when unknown.
    std::function<object::Value(int64_t id)> resolveRef;
    // {"$asset": path}: an asset of a loaded bundle of the given type, or a null Value.
    std::function<object::Value(std::string_view path, const object::Type& expected)> resolveAsset;
    // The JSON form of a reference to `target`; nullopt when it cannot be written.
    std::function<std::optional<nlohmann::ordered_json>(const object::Object& target)> refFor;
};

// Converts the JSON form of a member value to a value of `type`. A value type given in
// part keeps the rest of `current` (when it is of that type), else of the type's default.
// Throws ValueJsonError.
object::Value ValueFromJson(const nlohmann::ordered_json& json, const object::Type& type,
                            const ValueJsonReferences& refs, const object::Value* current = nullptr);

// The JSON form of `value`, a value of declared type `type`. Throws ValueJsonError.
nlohmann::ordered_json ValueToJson(const object::Value& value, const object::Type& type,
                                   const ValueJsonReferences& refs);

// Whether values of this type can be written and read back (the member is saved).
bool IsSerializableType(const object::Type& type);

}  // namespace corvend::engine
