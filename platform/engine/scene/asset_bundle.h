#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/engine/scene/polled_operation.h"
#include "platform/engine/scene/bundle_archive.h"
#include "platform/engine/engine_object.h"
#include "platform/object/object.h"

namespace corvend::engine {

class AssetBundleCreateRequest;
class AssetBundleRequest;

// A loaded bundle file. Assets are made from their payloads on first load and kept, so
// loading an asset twice gives the same object; Unload(true) destroys them all.
// Main thread, except that the async forms read and parse on a worker thread.
class AssetBundle final : public EngineObject {
    CORVEND_OBJECT(AssetBundle)

public:
    // Null (after logging the reason) when the file is missing, corrupt, not a bundle,
    // or holds the name of a bundle already loaded.
    static object::Ref<AssetBundle> LoadFromFile(const std::string& path);
    static object::Ref<AssetBundle> LoadFromMemory(std::vector<uint8_t> bytes);
    static object::Ref<AssetBundleCreateRequest> LoadFromFileAsync(const std::string& path);
    // The same, with the reason instead of a log line (tools and tests); throws BundleError.
    static object::Ref<AssetBundle> Open(std::unique_ptr<BundleArchive> archive);

    static std::vector<object::Ref<AssetBundle>> GetAllLoadedAssetBundles();
    // The loaded bundle holding this scene path, or null.
    static object::Ref<AssetBundle> FindBundleWithScene(std::string_view scenePath);
    // The first loaded bundle (in load order) holding an asset at this path, or null.
    static object::Ref<AssetBundle> FindBundleWithAsset(std::string_view assetPath);
    // The asset path of an object loaded from a loaded bundle, or "".
    static std::string PathOfLoadedAsset(const object::Object& asset);
    // The asset at this path in the first loaded bundle holding it, if it is of `type`.
    static object::Ref<object::Object> LoadAssetFromAnyBundle(std::string_view path, const object::Type& type);
    // Unloads every loaded bundle.
    static void UnloadAllAssetBundles(bool unloadAllObjects);

    ~AssetBundle() override;

    bool isStreamedSceneAssetBundle() const;
    // Asset paths in manifest order; scene paths in manifest order.
    std::vector<std::string> GetAllAssetNames() const;
    std::vector<std::string> GetAllScenePaths() const;
    // Names are asset paths, compared in lower case; a bare file name also matches
    // when it names exactly one asset.
    bool Contains(std::string_view name) const;
    // The asset, or null when there is none of that name, it is not of `type` (or a
    // type derived from it), or its payload does not load (logged with the reason).
    // A texture asked for as a Sprite gives a sprite of the whole texture (pivot at its
    // centre), the same one each time.
    object::Ref<object::Object> LoadAsset(std::string_view name, const object::Type& type);
    object::Ref<object::Object> LoadAsset(std::string_view name);
    template <class T>
    object::Ref<T> LoadAsset(std::string_view name) {
        object::Ref<object::Object> asset = LoadAsset(name, object::TypeOf<T>());
        return object::Ref<T>(static_cast<T*>(asset.get()));
    }
    object::Ref<AssetBundleRequest> LoadAssetAsync(std::string_view name, const object::Type& type);
    // Every asset of the bundle that is of `type` (all assets for the root type).
    std::vector<object::Ref<object::Object>> LoadAllAssets(const object::Type& type);
    std::vector<object::Ref<object::Object>> LoadAllAssets();
    // Closes the bundle; with unloadAllLoadedObjects its loaded assets become destroyed.
    void Unload(bool unloadAllLoadedObjects);
    // The same on the next frame; the operation completes once it is done.
    Ref<AsyncOperation> UnloadAsync(bool unloadAllLoadedObjects);
    // Drops the loaded assets nothing else holds (they load again on demand); engine
    // objects among them become destroyed. Returns how many were dropped.
    size_t UnloadUnusedAssets();
    bool isLoaded() const { return archive_ != nullptr; }

    // The manifest type name of an asset path ("" when the bundle has none).
    std::string AssetTypeName(std::string_view name) const;
    const BundleArchive* archive() const { return archive_.get(); }
    // The open archive, for readers on other threads (null once unloaded).
    std::shared_ptr<const BundleArchive> archiveHandle() const { return archive_; }
    // Scene file text of a scene path of this bundle; throws BundleError.
    std::string ReadScene(std::string_view scenePath) const;

protected:
    // Destroying a bundle unloads it; its loaded assets stay.
    void DestroyNow() override;

private:
    friend class AssetBundleCreateRequest;
    friend class AssetBundleRequest;
    AssetBundle() = default;
    const BundleAssetEntry* FindAsset(std::string_view name) const;
    object::Ref<object::Object> Materialize(const BundleAssetEntry& entry, std::vector<uint8_t> bytes);
    static object::Ref<AssetBundle> Register(std::unique_ptr<BundleArchive> archive);

    std::shared_ptr<const BundleArchive> archive_;
    std::unordered_map<std::string, object::Ref<object::Object>> loaded_;  // by asset path
    std::unordered_map<std::string, object::Ref<object::Object>> sprites_;  // by texture path
};

// Loads a bundle file on a worker thread; `assetBundle` once done (null on failure).
class AssetBundleCreateRequest final : public PolledOperation {

public:
    object::Ref<AssetBundle> assetBundle() const { return bundle_; }

private:
    friend class AssetBundle;
    AssetBundleCreateRequest() = default;
    void Poll() override;
    std::string path_;
    std::shared_ptr<struct BundleOpenJob> job_;
    object::Ref<AssetBundle> bundle_;
};

// Loads one asset: the payload is read on a worker thread and made on the main thread.
class AssetBundleRequest final : public PolledOperation {

public:
    object::Ref<object::Object> asset() const { return asset_; }

private:
    friend class AssetBundle;
    AssetBundleRequest() = default;
    void Poll() override;
    object::Ref<AssetBundle> bundle_;
    std::string path_;
    const object::Type* type_ = nullptr;
    std::shared_ptr<struct AssetReadJob> job_;
    object::Ref<object::Object> asset_;
};

}  // namespace corvend::engine
