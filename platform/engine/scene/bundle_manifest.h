#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace corvend::engine {

// Every failure to read or write a bundle: the message names the bundle and what is wrong.
class BundleError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The archive entry holding the manifest, and what its first keys must say.
inline constexpr std::string_view kBundleManifestEntry = "manifest.json";
inline constexpr std::string_view kBundleMagic = "corvend-bundle";
inline constexpr int kBundleFormatVersion = 1;
// Asset paths are project paths in lower case under this prefix.
inline constexpr std::string_view kAssetPathPrefix = "assets/";

// Asset type names and file extensions the format itself knows; later types register
// with the asset type registry.
inline constexpr std::string_view kTextAssetType = "TextAsset";
inline constexpr std::string_view kTextureAssetType = "Texture2D";
inline constexpr std::string_view kAudioAssetType = "AudioClip";
inline constexpr std::string_view kMaterialAssetType = "Material";  // JSON ("*.mat")
inline constexpr std::string_view kTemplateAssetType = "SceneObject";  // a template ("*.prefab")
inline constexpr std::string_view kSceneExtension = ".scene";
inline constexpr std::string_view kTemplateExtension = ".prefab";
inline constexpr std::string_view kSerializedAssetExtension = ".asset";

// Bounds checked against what the archive declares, before anything is allocated.
struct BundleLimits {
    uint64_t maxEntries = 65536;
    uint64_t maxEntrySize = 256ull << 20;
    uint64_t maxTotalSize = 2ull << 30;
    uint64_t maxManifestSize = 4ull << 20;
    uint32_t maxNameLength = 1024;
};

struct BundleAssetEntry {
    std::string path;  // "assets/..." in lower case; also the archive entry name
    std::string type;  // asset type name, as registered with the asset type registry
};

// What a bundle holds, in order. Scenes are entries of their own beside the assets.
struct BundleManifest {
    std::string name;
    std::vector<BundleAssetEntry> assets;
    std::vector<std::string> scenes;
    std::vector<std::string> dependencies;  // names of bundles this one needs loaded first

    // Parses and checks the manifest text; `source` names the bundle in errors.
    static BundleManifest FromJson(std::string_view text, std::string_view source);
    std::string ToJson() const;
};

// "" when `name` is a safe entry name inside a bundle, else why not: no absolute
// paths, colons (drive letters), backslashes, control bytes, or empty, "." and ".." parts.
std::string CheckEntryName(std::string_view name, uint32_t maxLength = BundleLimits{}.maxNameLength);

// "" when `path` is a valid asset path (a safe entry name, lower case, under "assets/").
std::string CheckAssetPath(std::string_view path);

// "assets/" + the lower-cased relative path, with "\" turned into "/".
std::string AssetPathFromRelative(std::string_view relativePath);

// ASCII lower case, the only folding asset paths use.
std::string ToLowerAscii(std::string_view text);

}  // namespace corvend::engine
