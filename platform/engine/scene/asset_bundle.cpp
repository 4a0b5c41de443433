/*
 * Opens bundle archives, lists the open ones and turns their entries into objects on demand,
 * cached per bundle by asset path. Opening by any route ends in Register, which refuses a source
 * that is already open. A load resolves the name in the manifest, checks the type, reads the bytes
 * and has Materialize decode and cache them; sprites made from textures have a cache of their own.
 * The asynchronous forms leave only the file work to a worker thread, which fills a shared job,
 * and Poll does the registering or decoding once the job is done. Unload empties the caches, lets
 * go of the archive and takes the bundle off the list, after which lookups on it find nothing.
 */
#include "platform/engine/scene/asset_bundle.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "platform/engine/debug.h"
#include "platform/engine/media/texture2d.h"
#include "platform/engine/scene/asset_type_registry.h"

namespace corvend::engine {

using object::Ref;

namespace {

// The list holds a reference to each bundle, so an open one lives on without its caller until
// Unload. It has no lock, so workers must not touch it.
std::vector<Ref<AssetBundle>>& Loaded() {
    static std::vector<Ref<AssetBundle>> bundles;
    return bundles;
}

// The asset's object name: its file name without the extension.
std::string AssetObjectName(std::string_view path) {
    // Without a slash, rfind gives npos and adding 1 wraps to 0, so the whole path is the leaf.
    // "art/hero.v2.png" becomes "hero.v2", while ".config" keeps its name because its only dot
    // comes first.
    std::string_view leaf = path.substr(path.rfind('/') + 1);
    const size_t dot = leaf.rfind('.');
    return std::string(dot == std::string_view::npos || dot == 0 ? leaf : leaf.substr(0, dot));
}

// Register compares sources as text, so different spellings of one path must become the same
// string first. If the path can't be resolved it is used as given, and opening it reports the
// problem.
std::string CanonicalSource(const std::string& path) {
    std::error_code ec;
    std::filesystem::path canonical = std::filesystem::weakly_canonical(path, ec);
    return ec ? path : canonical.string();
}

// Runs `work` on a worker thread; the job's state is shared with it, never the operation.
template <class Job, class Work>
void RunOnWorker(const std::shared_ptr<Job>& job, Work work) {
    std::thread([job, work = std::move(work)]() mutable {
        // The work runs without the lock, and only the done flag is set under it. A reader that
        // sees the flag set under the same mutex also sees everything the work wrote, and may then
        // use the other fields unlocked.
        work(*job);
        std::lock_guard lock(job->mutex);
        job->done = true;
    }).detach();
}

}  // namespace

// The worker leaves either an archive or an error text. Poll moves the archive out once done is
// set.
struct BundleOpenJob {
    std::mutex mutex;
    bool done = false;
    std::unique_ptr<BundleArchive> archive;
    std::string error;
};

// Success is told by an empty error, not by the bytes, since an entry may have no content.
struct AssetReadJob {
    std::mutex mutex;
    bool done = false;
    std::vector<uint8_t> bytes;
    std::string error;
};

AssetBundle::~AssetBundle() = default;

// Unloads first, so the bundle leaves the list and gives up its archive. Passing false leaves
// objects that others still hold undestroyed.
void AssetBundle::DestroyNow() {
    Unload(false);
    EngineObject::DestroyNow();
}

// Throws BundleError when the same source is already open. Archives opened from memory all share
// the source "<memory>" and are exempt, so several can be open together.
Ref<AssetBundle> AssetBundle::Register(std::unique_ptr<BundleArchive> archive) {
    for (const Ref<AssetBundle>& b : Loaded())
        if (b->archive_ && b->archive_->Source() == archive->Source() && archive->Source() != "<memory>")
            throw BundleError(fmt::format("bundle '{}' is already loaded", archive->Source()));
    Ref<AssetBundle> bundle(new AssetBundle());
    // The name has to be read from the manifest before the archive is moved into the bundle.
    bundle->SetName(archive->Manifest().name);
    bundle->archive_ = std::move(archive);
    Loaded().push_back(bundle);
    return bundle;
}

// Lets BundleError reach the caller, unlike LoadFromFile and LoadFromMemory, which log it and
// return null.
Ref<AssetBundle> AssetBundle::Open(std::unique_ptr<BundleArchive> archive) { return Register(std::move(archive)); }

Ref<AssetBundle> AssetBundle::LoadFromFile(const std::string& path) {
    try {
        return Register(BundleArchive::OpenFile(CanonicalSource(path)));
    } catch (const BundleError& e) {
        Debug::LogError(fmt::format("AssetBundle failed to load: {}", e.what()));
        return nullptr;
    }
}

Ref<AssetBundle> AssetBundle::LoadFromMemory(std::vector<uint8_t> bytes) {
    try {
        return Register(BundleArchive::OpenMemory(std::move(bytes)));
    } catch (const BundleError& e) {
        Debug::LogError(fmt::format("AssetBundle failed to load: {}", e.what()));
        return nullptr;
    }
}

Ref<AssetBundleCreateRequest> AssetBundle::LoadFromFileAsync(const std::string& path) {
    Ref<AssetBundleCreateRequest> request(new AssetBundleCreateRequest());
    request->path_ = CanonicalSource(path);
    request->job_ = std::make_shared<BundleOpenJob>();
    // The worker gets a copy of the path and the job, not the request, so the request may be
    // released while the file is being opened. Registering waits for Poll because the bundle list
    // is unlocked.
    RunOnWorker(request->job_, [path = request->path_](BundleOpenJob& job) {
        try {
            job.archive = BundleArchive::OpenFile(path);
        } catch (const BundleError& e) {
            job.error = e.what();
        }
    });
    request->StartPolling();
    return request;
}

void AssetBundleCreateRequest::Poll() {
    {
        // The lock sits in its own block so that the mutex is released before the job, which
        // contains it, is dropped below.
        std::lock_guard lock(job_->mutex);
        if (!job_->done) return;
    }
    if (job_->archive) {
        try {
            // A duplicate can surface only here: two requests for one file may both open it, and
            // the one polled second fails.
            bundle_ = AssetBundle::Register(std::move(job_->archive));
        } catch (const BundleError& e) {
            job_->error = e.what();
        }
    }
    if (!bundle_) Debug::LogError(fmt::format("AssetBundle failed to load: {}", job_->error));
    job_.reset();
    // Completes on failure too, so waiting routines go on; they have to check for a null bundle.
    Complete();
}

std::vector<Ref<AssetBundle>> AssetBundle::GetAllLoadedAssetBundles() { return Loaded(); }

Ref<AssetBundle> AssetBundle::FindBundleWithScene(std::string_view scenePath) {
    const std::string path = ToLowerAscii(scenePath);
    for (const Ref<AssetBundle>& b : Loaded())
        for (const std::string& s : b->archive_->Manifest().scenes)
            if (s == path) return b;
    return nullptr;
}

Ref<AssetBundle> AssetBundle::FindBundleWithAsset(std::string_view assetPath) {
    const std::string path = ToLowerAscii(assetPath);
    // The archive must contain an entry for the path and the manifest must resolve it to an asset.
    // The bundle opened first wins.
    for (const Ref<AssetBundle>& b : Loaded())
        if (b->archive_->FindEntry(path) && b->FindAsset(path)) return b;
    return nullptr;
}

// Compares object identity and searches only the main cache, so a sprite made from a texture gives
// an empty path.
std::string AssetBundle::PathOfLoadedAsset(const object::Object& asset) {
    for (const Ref<AssetBundle>& b : Loaded())
        for (const auto& [path, loaded] : b->loaded_)
            if (loaded.get() == &asset) return path;
    return {};
}

Ref<object::Object> AssetBundle::LoadAssetFromAnyBundle(std::string_view path, const object::Type& type) {
    Ref<AssetBundle> bundle = FindBundleWithAsset(path);
    return bundle ? bundle->LoadAsset(ToLowerAscii(path), type) : nullptr;
}

void AssetBundle::UnloadAllAssetBundles(bool unloadAllObjects) {
    // Unload removes the bundle from the list, so the loop runs over a copy, which also keeps each
    // bundle alive during its own Unload.
    const std::vector<Ref<AssetBundle>> bundles = Loaded();
    for (const Ref<AssetBundle>& b : bundles) b->Unload(unloadAllObjects);
}

// A bundle that holds both scenes and assets doesn't count, nor does an unloaded one.
bool AssetBundle::isStreamedSceneAssetBundle() const {
    return archive_ && !archive_->Manifest().scenes.empty() && archive_->Manifest().assets.empty();
}

std::vector<std::string> AssetBundle::GetAllAssetNames() const {
    std::vector<std::string> names;
    if (!archive_) return names;
    for (const BundleAssetEntry& a : archive_->Manifest().assets) names.push_back(a.path);
    return names;
}

std::vector<std::string> AssetBundle::GetAllScenePaths() const {
    return archive_ ? archive_->Manifest().scenes : std::vector<std::string>{};
}

// A full path wins at once. Otherwise the file name counts, with or without extension, but only if
// one asset matches: "hero" finds "art/hero.png", yet gives null once "ui/hero.mat" is there as
// well. The scan goes on after a file-name match because a full path may follow. The result points
// into the manifest, so it must not be used after Unload.
const BundleAssetEntry* AssetBundle::FindAsset(std::string_view name) const {
    if (!archive_) return nullptr;
    const std::string lower = ToLowerAscii(name);
    const BundleAssetEntry* byLeaf = nullptr;
    int leafMatches = 0;
    for (const BundleAssetEntry& a : archive_->Manifest().assets) {
        if (a.path == lower) return &a;
        const std::string_view leaf = std::string_view(a.path).substr(a.path.rfind('/') + 1);
        if (leaf == lower || AssetObjectName(a.path) == lower) {
            byLeaf = &a;
            ++leafMatches;
        }
    }
    return leafMatches == 1 ? byLeaf : nullptr;
}

bool AssetBundle::Contains(std::string_view name) const { return FindAsset(name) != nullptr; }

std::string AssetBundle::AssetTypeName(std::string_view name) const {
    const BundleAssetEntry* entry = FindAsset(name);
    return entry ? entry->type : std::string();
}

std::string AssetBundle::ReadScene(std::string_view scenePath) const {
    if (!archive_) throw BundleError(fmt::format("bundle '{}' is unloaded", name()));
    return archive_->ReadText(ToLowerAscii(scenePath));
}

Ref<object::Object> AssetBundle::Materialize(const BundleAssetEntry& entry, std::vector<uint8_t> bytes) {
    // A live cached object wins over the bytes passed in, so two overlapping requests for one path
    // end up with the same object. Only an EngineObject can be found destroyed, and then it is
    // decoded again.
    if (auto it = loaded_.find(entry.path); it != loaded_.end()) {
        auto* engineObject = dynamic_cast<EngineObject*>(it->second.get());
        if (!engineObject || !engineObject->IsDestroyed()) return it->second;
        loaded_.erase(it);
    }
    const AssetTypeInfo* info = AssetTypeRegistry::Find(entry.type);
    if (!info || !info->load) {
        Debug::LogError(fmt::format("Asset '{}' of bundle '{}' has type '{}', which no loader is registered for",
                                    entry.path, name(), entry.type));
        return nullptr;
    }
    Ref<object::Object> asset;
    try {
        AssetLoadContext context{entry.path, bytes, name(), archive_.get()};
        // A loader's exception costs just this asset. Nothing is cached on failure, so a later
        // request tries again.
        asset = info->load(context);
    } catch (const std::exception& e) {
        Debug::LogError(fmt::format("Asset '{}' of bundle '{}' is not a valid {}: {}", entry.path, name(), entry.type,
                                    e.what()));
        return nullptr;
    }
    if (!asset) return nullptr;
    if (auto* engineObject = dynamic_cast<EngineObject*>(asset.get())) {
        // A name set by the loader is kept; the file name only fills an empty one.
        if (engineObject->name().empty()) engineObject->SetName(AssetObjectName(entry.path));
    }
    loaded_.emplace(entry.path, asset);
    return asset;
}

Ref<object::Object> AssetBundle::LoadAsset(std::string_view name, const object::Type& type) {
    const BundleAssetEntry* entry = FindAsset(name);
    if (!entry) return nullptr;
    const AssetTypeInfo* info = AssetTypeRegistry::Find(entry->type);
    // Asking for exactly Sprite on a texture asset wraps the texture in a sprite covering all of
    // it, pivot in the centre: 256 by 128 pixels give Rect(0, 0, 256, 128). It is cached apart
    // because the main cache holds the texture under the same path.
    if (&type == &object::TypeOf<Sprite>() && info && info->type &&
        object::TypeOf<Texture2D>().IsAssignableFrom(*info->type)) {
        if (auto it = sprites_.find(entry->path); it != sprites_.end()) {
            if (!static_cast<Sprite&>(*it->second).IsDestroyed()) return it->second;
            sprites_.erase(it);
        }
        // The nested call asks for Texture2D, so it passes this branch by and uses the ordinary
        // cache.
        Ref<Texture2D> texture = LoadAsset<Texture2D>(entry->path);
        if (!texture) return nullptr;
        Ref<Sprite> sprite = Sprite::Create(texture, Rect(0, 0, static_cast<float>(texture->width()),
                                                          static_cast<float>(texture->height())),
                                            Vector2(0.5f, 0.5f));
        if (!sprite) return nullptr;
        sprite->SetName(texture->name());
        sprites_[entry->path] = sprite;
        return sprite;
    }
    // A mismatch with the registered type is refused before anything is read. If the registry
    // gives no type, the check on the finished object below decides.
    if (info && info->type && !type.IsAssignableFrom(*info->type)) return nullptr;
    Ref<object::Object> asset;
    if (auto it = loaded_.find(entry->path); it != loaded_.end()) {
        // An asset destroyed meanwhile (a template's scene torn down) is made again.
        auto* engineObject = dynamic_cast<EngineObject*>(it->second.get());
        if (engineObject && engineObject->IsDestroyed()) loaded_.erase(it);
        else asset = it->second;
    }
    if (!asset) {
        try {
            asset = Materialize(*entry, archive_->Read(entry->path));
        } catch (const BundleError& e) {
            Debug::LogError(e.what());
            return nullptr;
        }
    }
    // An object of the wrong type is withheld from the caller but stays cached for requests that
    // fit.
    if (!asset || !type.IsAssignableFrom(asset->GetType())) return nullptr;
    return asset;
}

Ref<object::Object> AssetBundle::LoadAsset(std::string_view name) { return LoadAsset(name, object::TypeOf<object::Object>()); }

std::vector<Ref<object::Object>> AssetBundle::LoadAllAssets(const object::Type& type) {
    std::vector<Ref<object::Object>> out;
    if (!archive_) return out;
    // Entries that fail to load or don't fit the type are left out, so the result can be shorter
    // than the manifest.
    for (const BundleAssetEntry& a : archive_->Manifest().assets)
        if (Ref<object::Object> asset = LoadAsset(a.path, type)) out.push_back(std::move(asset));
    return out;
}

std::vector<Ref<object::Object>> AssetBundle::LoadAllAssets() { return LoadAllAssets(object::TypeOf<object::Object>()); }

Ref<AssetBundleRequest> AssetBundle::LoadAssetAsync(std::string_view name, const object::Type& type) {
    Ref<AssetBundleRequest> request(new AssetBundleRequest());
    request->bundle_ = Ref<AssetBundle>(this);
    // Only the address of the type is kept, so the type object must outlive the request.
    request->type_ = &type;
    const BundleAssetEntry* entry = FindAsset(name);
    if (entry) request->path_ = entry->path;
    // A worker is started only for a known asset that isn't cached. An unknown name leaves the
    // path empty, and the request then completes with a null asset.
    if (entry && !loaded_.contains(entry->path)) {
        request->job_ = std::make_shared<AssetReadJob>();
        // The worker holds the archive, so an Unload meanwhile cannot close it under it.
        std::shared_ptr<const BundleArchive> archive = archive_;
        RunOnWorker(request->job_, [archive, path = entry->path](AssetReadJob& job) {
            try {
                job.bytes = archive->Read(path);
            } catch (const BundleError& e) {
                job.error = e.what();
            }
        });
    }
    request->StartPolling();
    return request;
}

void AssetBundleRequest::Poll() {
    if (job_) {
        std::lock_guard lock(job_->mutex);
        if (!job_->done) return;
    }
    // The bundle may have been unloaded since the request was made; the request then completes
    // without an asset.
    if (bundle_->isLoaded() && !path_.empty()) {
        if (job_ && !job_->error.empty()) {
            Debug::LogError(job_->error);
        } else if (const BundleAssetEntry* entry = bundle_->FindAsset(path_)) {
            const AssetTypeInfo* info = AssetTypeRegistry::Find(entry->type);
            if (!info || !info->type || type_->IsAssignableFrom(*info->type)) {
                // Without a job the asset was cached at request time. LoadAsset is used for it
                // because it can read the entry again if the object was destroyed since.
                Ref<object::Object> asset =
                    job_ ? bundle_->Materialize(*entry, std::move(job_->bytes)) : bundle_->LoadAsset(path_, *type_);
                if (asset && type_->IsAssignableFrom(asset->GetType())) asset_ = asset;
            }
        }
    }
    job_.reset();
    Complete();
}

namespace {

// The whole unload happens in a single Poll after the call has returned. The held reference keeps
// the bundle alive once its list entry is gone.
class BundleUnloadOperation final : public PolledOperation {
public:
    BundleUnloadOperation(Ref<AssetBundle> bundle, bool unloadAllLoadedObjects)
        : bundle_(std::move(bundle)), all_(unloadAllLoadedObjects) {
        StartPolling();
    }

private:
    void Poll() override {
        bundle_->Unload(all_);
        Complete();
    }
    Ref<AssetBundle> bundle_;
    bool all_;
};

}  // namespace

Ref<AsyncOperation> AssetBundle::UnloadAsync(bool unloadAllLoadedObjects) {
    return Ref<AsyncOperation>(new BundleUnloadOperation(Ref<AssetBundle>(this), unloadAllLoadedObjects));
}

// A reference count of 1 means only the cache holds the object. A texture used just by an unused
// sprite starts at 2, falls to 1 when the sprite goes, and is dropped in the same call, which then
// returns 2.
size_t AssetBundle::UnloadUnusedAssets() {
    size_t dropped = 0;
    // Sprites first: each holds its texture.
    for (auto it = sprites_.begin(); it != sprites_.end();) {
        if (it->second->RefCount() > 1) {
            ++it;
            continue;
        }
        EngineObject::DestroyImmediate(static_cast<Sprite*>(it->second.get()));
        it = sprites_.erase(it);
        ++dropped;
    }
    for (auto it = loaded_.begin(); it != loaded_.end();) {
        if (it->second->RefCount() > 1) {  // held outside this cache
            ++it;
            continue;
        }
        if (auto* engineObject = dynamic_cast<EngineObject*>(it->second.get())) EngineObject::DestroyImmediate(engineObject);
        it = loaded_.erase(it);
        ++dropped;
    }
    return dropped;
}

// A second call finds no archive and does nothing, so DestroyNow may follow an explicit Unload.
// With false, objects held elsewhere live on and the bundle merely forgets them.
void AssetBundle::Unload(bool unloadAllLoadedObjects) {
    if (!archive_) return;
    if (unloadAllLoadedObjects) {
        for (auto& [path, sprite] : sprites_) EngineObject::DestroyImmediate(static_cast<Sprite*>(sprite.get()));
        for (auto& [path, asset] : loaded_)
            if (auto* engineObject = dynamic_cast<EngineObject*>(asset.get())) EngineObject::DestroyImmediate(engineObject);
    }
    loaded_.clear();
    sprites_.clear();
    // Gives up only this bundle's share; a worker still reading keeps the archive open until it
    // ends.
    archive_.reset();
    // Leaving the list comes last because it drops a reference to this bundle, and no member is
    // used afterwards.
    auto& bundles = Loaded();
    bundles.erase(std::remove_if(bundles.begin(), bundles.end(), [this](const auto& b) { return b.get() == this; }),
                  bundles.end());
}

}  // namespace corvend::engine
