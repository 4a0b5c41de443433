#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/object/object.h"
#include "platform/object/type.h"

namespace corvend::engine {

class BundleArchive;

// What a loader is given: one payload of a bundle.
struct AssetLoadContext {
    std::string_view path;  // the asset path, "assets/..."
    std::span<const uint8_t> bytes;
    std::string_view bundleName;
    const BundleArchive* archive = nullptr;  // for loaders that read sibling entries
};

// An asset type that bundles can carry. Later layers add theirs (script assets, the
// game configuration, build info, template collections...) beside their own code.
struct AssetTypeInfo {
    std::string name;                    // the type name bundle manifests use
    const object::Type* type = nullptr;  // run-time type of what `load` returns
    std::vector<std::string> extensions; // lower-case, with the dot; the packer's default for them
    // Makes the asset from its payload; throws std::exception with the reason when the
    // payload is not of this type. The result's name is set by the caller.
    std::function<object::Ref<object::Object>(const AssetLoadContext&)> load;
    // The JSON form, for types stored as JSON ("*.asset"); empty for others.
    std::function<nlohmann::ordered_json(const object::Object&)> toJson;
};

class AssetTypeRegistry {
public:
    // A second registration of a name replaces the first (a reload re-registers).
    static void Register(AssetTypeInfo info);
    static const AssetTypeInfo* Find(std::string_view name);
    // The type a packed file of this extension gets by default; null for none.
    static const AssetTypeInfo* FindByExtension(std::string_view extension);
    static std::string TypeNameForExtension(std::string_view extension);
    // Drops every registration but the engine's own (tests; process reset).
    static void Reset();
};

// Registers a type stored as a JSON object, e.g. {"$type": "GameConfig", ...fields}.
// `fromJson` throws on a malformed object; the loader reports the asset path with it.
template <class T>
void RegisterJsonAssetType(std::string name, std::vector<std::string> extensions,
                           std::function<object::Ref<T>(const nlohmann::ordered_json&)> fromJson,
                           std::function<nlohmann::ordered_json(const T&)> toJson = nullptr);

namespace detail {
// Parses a JSON payload; throws std::runtime_error naming the asset when it is not JSON.
nlohmann::ordered_json ParseAssetJson(const AssetLoadContext& context);
}  // namespace detail

template <class T>
void RegisterJsonAssetType(std::string name, std::vector<std::string> extensions,
                           std::function<object::Ref<T>(const nlohmann::ordered_json&)> fromJson,
                           std::function<nlohmann::ordered_json(const T&)> toJson) {
    AssetTypeInfo info;
    info.name = std::move(name);
    info.type = &object::TypeOf<T>();
    info.extensions = std::move(extensions);
    info.load = [fromJson = std::move(fromJson)](const AssetLoadContext& context) -> object::Ref<object::Object> {
        return fromJson(detail::ParseAssetJson(context));
    };
    if (toJson)
        info.toJson = [toJson = std::move(toJson)](const object::Object& o) {
            return toJson(static_cast<const T&>(o));
        };
    AssetTypeRegistry::Register(std::move(info));
}

}  // namespace corvend::engine
