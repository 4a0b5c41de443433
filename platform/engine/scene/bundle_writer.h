#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/engine/scene/bundle_manifest.h"

namespace corvend::engine {

// Builds a bundle: the manifest plus one deflated entry per asset and scene, in the
// order added. Paths are checked as the reader checks them, so what this writes reads back.
class BundleWriter {
public:
    explicit BundleWriter(std::string name);

    void AddAsset(std::string path, std::string type, std::vector<uint8_t> bytes);
    void AddAsset(std::string path, std::string type, std::string_view text);
    void AddScene(std::string path, std::string_view json);
    void AddDependency(std::string bundleName);

    const BundleManifest& Manifest() const { return manifest_; }

    std::vector<uint8_t> WriteMemory() const;
    // Writes to a temporary file beside `path` and renames it, so a reader never sees half a bundle.
    void WriteFile(const std::filesystem::path& path) const;

private:
    void Claim(const std::string& path);

    BundleManifest manifest_;
    std::vector<std::pair<std::string, std::vector<uint8_t>>> payloads_;
};

// How `PackDirectory` files each asset. The side file DIR/"bundle.json" may give
// {"name": ..., "dependencies": [...], "types": {"relative/path.ext" or "*.ext": "Type"}}.
inline constexpr std::string_view kBundleSideFile = "bundle.json";

struct PackOptions {
    std::string name;  // bundle name; empty: the side file's, else the folder's name
    // Types that registered their extensions (the asset type registry); "" for none.
    std::function<std::string(std::string_view extension)> typeForExtension;
};

// Builds a bundle from every file under `dir` (sorted, names beginning with "." skipped),
// each stored as "assets/" + its lower-cased relative path. Types come from the side
// file, then `typeForExtension`, then the built-in extension table, else "TextAsset";
// "*.scene" files become scenes. Throws BundleError naming the file at fault.
BundleWriter PackDirectory(const std::filesystem::path& dir, const PackOptions& options = {});

// The built-in type of a file extension, "" for none.
std::string BuiltInAssetTypeForExtension(std::string_view extension);

}  // namespace corvend::engine
