#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/scene/asset_bundle.h"
#include "platform/object/object.h"
#include "platform/object/type.h"

namespace corvend::engine {

// Built-in resources: text resources (such as "GitHash"), templates and scenes that the
// program ships in "resources.bundle" next to its executable. A resource path is the
// file's path inside the bundle's folder without its extension, in any letter case:
// "GitHash" is the asset "assets/githash.txt".
//
// Resources that act as keys are not taken from the bundle when their setting is set:
// "ConnectPassKey" comes from the environment variable CORVEND_CONNECT_PASSKEY (or
// SetKeySetting), and the shipped text is only the default.
class Resources {
public:
    static constexpr std::string_view kBundleFileName = "resources.bundle";

    // The bundle file to use instead of the one next to the executable ("" restores
    // that). Takes effect at the next load; an open bundle is unloaded.
    static void SetBundlePath(std::string path);
    // Loads the resources bundle on first use; null when there is none.
    static Ref<AssetBundle> Bundle();
    static void EnsureLoaded() { (void)Bundle(); }

    // The resource of that path and type, or null.
    static Ref<object::Object> Load(std::string_view path, const object::Type& type);
    static Ref<object::Object> Load(std::string_view path) { return Load(path, object::TypeOf<object::Object>()); }
    template <class T>
    static Ref<T> Load(std::string_view path) {
        Ref<object::Object> o = Load(path, object::TypeOf<T>());
        return Ref<T>(static_cast<T*>(o.get()));
    }
    // Every resource of the type under a folder ("" for all), in bundle order.
    static std::vector<Ref<object::Object>> LoadAll(std::string_view folder, const object::Type& type);

    // Drops every loaded bundle asset that nothing else holds, on the next frame.
    static Ref<AsyncOperation> UnloadUnusedAssets();

    // The setting behind a key resource; nullopt falls back to the environment, then to
    // the shipped text. Unknown names are refused with std::invalid_argument.
    static void SetKeySetting(std::string_view resourceName, std::optional<std::string> value);
    static bool IsKeyResource(std::string_view resourceName);

    // Unloads the resources bundle and forgets the settings (process reset and tests).
    static void Reset();
};

}  // namespace corvend::engine
