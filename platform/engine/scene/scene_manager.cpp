/*
 * Turns a scene name, path or build index into a load job, reads the job's file from a bundle, and
 * makes the scene from the result. Resolve picks the source, SceneLoadJob::Read reads and parses,
 * and Activate does the work on the scene registry; LoadScene runs all three inline, while
 * LoadSceneAsync reads on a worker and activates from Poll. Unloading also goes through a polled
 * operation, so the call returns before anything is destroyed. The registered scenes, last errors,
 * unloading handles and load filter are statics without a lock, while the job has a mutex because
 * a worker shares it.
 */
#include "platform/engine/scene/scene_manager.h"

#include <fmt/format.h>

#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>

#include "platform/engine/debug.h"
#include "platform/engine/scene/asset_bundle.h"
#include "platform/engine/scene/bundle_manifest.h"
#include "platform/engine/scene/instantiate.h"
#include "platform/engine/scene/resources.h"
#include "platform/engine/scene/scene_file.h"
#include "platform/engine/scene_object.h"

namespace corvend::engine {
namespace {

constexpr float kLoadedProgress = 0.9f;  // read and parsed, waiting for activation

// The position in the list is the build index. An empty path means no file and a null build means
// no code; an entry with neither still loads, as an empty scene.
struct BuiltInScene {
    std::string name;
    std::string path;
    std::function<void(Scene)> build;
};

std::vector<BuiltInScene>& BuiltIns() {
    static std::vector<BuiltInScene> scenes;
    return scenes;
}

// Activate clears this first, so a load that fails to parse or is refused leaves it empty. A load
// that Resolve turns down never gets that far and leaves the earlier entries.
std::vector<std::string>& LastErrors() {
    static std::vector<std::string> errors;
    return errors;
}

// Handles enter when a SceneUnloadOperation is made and leave at its first Poll. In between the
// scene is still valid and listed, so this set is what marks it as going away.
std::unordered_set<int>& Unloading() {
    static std::unordered_set<int> handles;
    return handles;
}

// Without a slash, rfind gives npos and npos + 1 wraps to 0, so the whole string is the leaf.
// "assets/scenes/arena.scene" gives "arena", and "a.b.scene" gives "a.b".
std::string Stem(std::string_view path) {
    std::string_view leaf = path.substr(path.rfind('/') + 1);
    const size_t dot = leaf.rfind('.');
    return std::string(dot == std::string_view::npos ? leaf : leaf.substr(0, dot));
}

bool ListedScene(Scene s) {
    const Scene templates = Templates::ExistingTemplateScene();
    return s.IsValid() && (!templates.IsValid() || s != templates) && s != Scene::DontDestroyOnLoadScene();
}

// Returns a snapshot, so a caller can unload scenes while walking it.
std::vector<Scene> Listed() {
    std::vector<Scene> out;
    for (Scene s : Scene::Loaded())
        if (ListedScene(s)) out.push_back(s);
    return out;
}

}  // namespace

// Where a scene comes from, and what reading and parsing it gave.
struct SceneLoadJob {
    std::string name;
    std::string path;
    int buildIndex = -1;
    Ref<AssetBundle> bundle;  // holds the scene file, if any
    std::shared_ptr<const BundleArchive> archive;  // read on a worker; outlives an Unload
    std::function<void(Scene)> build;
    LoadSceneMode mode = LoadSceneMode::Single;

    // Guards done. The worker writes document and error before it sets done under this lock, so
    // whoever has seen done under the lock may then read them without it.
    std::mutex mutex;
    bool done = false;
    std::optional<SceneDocument> document;
    std::string error;

    // Keeps a failure as text, because an exception leaving the worker's thread function would end
    // the process. Without a bundle it sets neither document nor error, and Activate goes on with
    // build alone.
    void Read() {
        if (!bundle) return;
        try {
            // The handle was taken in Resolve, so an unload after that point does not lead here.
            if (!archive) throw BundleError(fmt::format("bundle '{}' was unloaded", bundle->name()));
            std::string text = archive->ReadText(path);
            document = SceneDocument::Parse(text, path);
        } catch (const std::exception& e) {
            error = e.what();
        }
    }
};

namespace {

// Finds a scene by name or path among the program's scenes, then the loaded bundles.
std::shared_ptr<SceneLoadJob> Resolve(std::string_view nameOrPath) {
    Resources::EnsureLoaded();
    auto job = std::make_shared<SceneLoadJob>();
    const std::string lower = ToLowerAscii(nameOrPath);
    const auto& builtIns = BuiltIns();
    for (size_t i = 0; i < builtIns.size(); ++i) {
        const BuiltInScene& s = builtIns[i];
        // Names must match exactly here, while paths ignore letter case. The empty test keeps an
        // empty request from matching each scene registered without a file.
        if (s.name != nameOrPath && (s.path.empty() || ToLowerAscii(s.path) != lower)) continue;
        job->name = s.name;
        job->path = ToLowerAscii(s.path);
        job->buildIndex = static_cast<int>(i);
        job->build = s.build;
        if (!job->path.empty()) {
            job->bundle = AssetBundle::FindBundleWithScene(job->path);
            if (job->bundle) job->archive = job->bundle->archiveHandle();
            // With a builder the scene still loads when its file's bundle is absent. With neither,
            // the search ends here and does not go on to a bundle scene of the same name.
            if (!job->bundle && !job->build) {
                Debug::LogError(fmt::format("Scene '{}' ({}) is not in a loaded bundle", s.name, job->path));
                return nullptr;
            }
        }
        return job;
    }
    // A slash decides how the request is read: "assets/scenes/lobby.scene" is compared with whole
    // paths, "Lobby" with file stems as "lobby". Bundle paths are compared as they are, so they
    // must be lower case already.
    const bool byPath = lower.find('/') != std::string::npos;
    for (const Ref<AssetBundle>& bundle : AssetBundle::GetAllLoadedAssetBundles()) {
        for (const std::string& path : bundle->GetAllScenePaths()) {
            if (byPath ? path != lower : Stem(path) != lower) continue;
            // Stands until Activate, which prefers the document's own name when that is not empty.
            job->name = Stem(path);
            job->path = path;
            job->bundle = bundle;
            job->archive = bundle->archiveHandle();
            return job;
        }
    }
    Debug::LogError(fmt::format(
        "Scene '{}' cannot be loaded: it is not a registered scene nor a scene of a loaded bundle", nameOrPath));
    return nullptr;
}

std::shared_ptr<SceneLoadJob> Resolve(int buildIndex) {
    if (buildIndex < 0 || buildIndex >= static_cast<int>(BuiltIns().size())) {
        Debug::LogError(fmt::format("Scene with build index {} cannot be loaded: {} scenes are registered", buildIndex,
                                    BuiltIns().size()));
        return nullptr;
    }
    return Resolve(BuiltIns()[static_cast<size_t>(buildIndex)].name);
}

}  // namespace

static SceneManager::LoadFilter& Filter() {
    static SceneManager::LoadFilter filter;
    return filter;
}

void SceneManager::SetLoadFilter(LoadFilter filter) { Filter() = std::move(filter); }

// The error and filter checks come before Scene::Create, so a refused load leaves the registry as
// it was. NotifyLoaded comes last, so its listeners see the scene already filled by both file and
// builder.
Scene SceneManager::Activate(SceneLoadJob& job) {
    LastErrors().clear();
    if (!job.error.empty()) {
        Debug::LogError(fmt::format("Scene '{}' failed to load: {}", job.name, job.error));
        return Scene();
    }
    // A registered scene keeps its registered name; a bundle's scene takes its file's.
    std::string name = job.buildIndex < 0 && job.document && !job.document->name.empty() ? job.document->name : job.name;
    if (const LoadFilter& filter = Filter()) {
        const std::string refusal = filter(name, job.path, job.buildIndex);
        if (!refusal.empty()) {
            Debug::LogError(fmt::format("Scene '{}' was not loaded: {}", name, refusal));
            return Scene();
        }
    }
    Scene scene = Scene::Create(std::move(name), job.path, job.buildIndex);
    if (job.mode == LoadSceneMode::Single) {
        // The new scene becomes active first, so no object lands in a scene being unloaded.
        Scene::SetActive(scene);
        // The DontDestroyOnLoad and template scenes are not in Listed, which is how they survive a
        // Single load.
        for (Scene old : Listed())
            if (old != scene) Scene::Unload(old);
    }
    if (job.document) {
        SceneFileResult result = SceneFile::Instantiate(*job.document, scene, job.path);
        LastErrors() = std::move(result.errors);
    }
    if (job.build) {
        // After a Single load the new scene is already active and nothing is switched. An Additive
        // load borrows the active scene for the builder and gives it back.
        const Scene previous = Scene::GetActive();
        const bool switchActive = previous != scene;
        if (switchActive) Scene::SetActive(scene);  // objects the builder creates land here
        try {
            job.build(scene);
        } catch (...) {
            // A throwing builder does not undo the load: what it made so far stays, and the switch
            // back and the notification still happen.
            Debug::LogException(std::current_exception());
        }
        if (switchActive && previous.IsValid()) Scene::SetActive(previous);
    }
    Scene::NotifyLoaded(scene, job.mode);
    return scene;
}

// Registering "A", "B" and then "A" again returns 0, 1 and 0. Path and build are both overwritten,
// so leaving one out the second time drops the earlier one.
int SceneManager::RegisterBuiltInScene(std::string name, std::string path, std::function<void(Scene)> build) {
    auto& scenes = BuiltIns();
    for (size_t i = 0; i < scenes.size(); ++i)
        if (scenes[i].name == name) {
            scenes[i].path = std::move(path);
            scenes[i].build = std::move(build);
            return static_cast<int>(i);
        }
    scenes.push_back({std::move(name), std::move(path), std::move(build)});
    return static_cast<int>(scenes.size()) - 1;
}

int SceneManager::sceneCountInBuildSettings() { return static_cast<int>(BuiltIns().size()); }

std::string SceneManager::GetBuiltInSceneName(int buildIndex) {
    if (buildIndex < 0 || buildIndex >= sceneCountInBuildSettings()) return {};
    return BuiltIns()[static_cast<size_t>(buildIndex)].name;
}

int SceneManager::sceneCount() { return static_cast<int>(Listed().size()); }

Scene SceneManager::GetSceneAt(int index) {
    const std::vector<Scene> scenes = Listed();
    if (index < 0 || index >= static_cast<int>(scenes.size()))
        throw std::out_of_range(fmt::format("scene index {} is outside 0..{}", index, scenes.size()));
    return scenes[static_cast<size_t>(index)];
}

Scene SceneManager::GetActiveScene() { return Scene::GetActive(); }
bool SceneManager::SetActiveScene(Scene scene) { return ListedScene(scene) && Scene::SetActive(scene); }

// The exact pass runs first, so with "Arena" and "arena" both loaded, asking for "arena" finds the
// second.
Scene SceneManager::GetSceneByName(std::string_view name) {
    for (Scene s : Listed())
        if (s.name() == name) return s;
    const std::string lower = ToLowerAscii(name);
    for (Scene s : Listed())
        if (ToLowerAscii(s.name()) == lower) return s;
    return Scene();
}

Scene SceneManager::GetSceneByPath(std::string_view path) {
    const std::string lower = ToLowerAscii(path);
    for (Scene s : Listed())
        if (!s.path().empty() && s.path() == lower) return s;
    return Scene();
}

// The sign test matters because scenes from bundles and from CreateScene carry -1, which would
// otherwise match a request for -1.
Scene SceneManager::GetSceneByBuildIndex(int buildIndex) {
    for (Scene s : Listed())
        if (buildIndex >= 0 && s.buildIndex() == buildIndex) return s;
    return Scene();
}

Scene SceneManager::LoadScene(std::string_view nameOrPath, LoadSceneMode mode) {
    std::shared_ptr<SceneLoadJob> job = Resolve(nameOrPath);
    if (!job) return Scene();
    job->mode = mode;
    job->Read();
    return Activate(*job);
}

Scene SceneManager::LoadScene(int buildIndex, LoadSceneMode mode) {
    if (!Resolve(buildIndex)) return Scene();
    return LoadScene(BuiltIns()[static_cast<size_t>(buildIndex)].name, mode);
}

Ref<SceneLoadOperation> SceneManager::LoadSceneAsync(std::string_view nameOrPath, LoadSceneMode mode) {
    std::shared_ptr<SceneLoadJob> job = Resolve(nameOrPath);
    if (!job) return nullptr;
    job->mode = mode;
    Ref<SceneLoadOperation> op(new SceneLoadOperation());
    op->job_ = job;
    // The lambda holds the job by shared pointer, so the read can finish even if the operation is
    // dropped. Read runs outside the lock, so Poll waits for no file access.
    if (job->bundle) {
        std::thread([job] {
            job->Read();
            std::lock_guard lock(job->mutex);
            job->done = true;
        }).detach();
    } else {
        job->done = true;
    }
    op->StartPolling();
    return op;
}

Ref<SceneLoadOperation> SceneManager::LoadSceneAsync(int buildIndex, LoadSceneMode mode) {
    if (!Resolve(buildIndex)) return nullptr;
    return LoadSceneAsync(BuiltIns()[static_cast<size_t>(buildIndex)].name, mode);
}

// job_ is reset before Complete, so Poll must not run again after that.
void SceneLoadOperation::Poll() {
    {
        std::lock_guard lock(job_->mutex);
        if (!job_->done) return;
    }
    // A failed load completes without waiting for allowSceneActivation, and scene_ stays invalid.
    if (!job_->error.empty()) {
        SceneManager::Activate(*job_);  // logs the failure
        job_.reset();
        Complete();
        return;
    }
    SetProgress(kLoadedProgress);
    if (!allowSceneActivation) return;
    scene_ = SceneManager::Activate(*job_);
    job_.reset();
    Complete();
}

namespace {

class SceneUnloadOperation final : public PolledOperation {
public:
    explicit SceneUnloadOperation(Scene scene) : scene_(scene) {
        Unloading().insert(scene.handle());
        StartPolling();
    }

private:
    void Poll() override {
        // Erased even if a Single load has removed the scene meanwhile, so no handle is left
        // behind.
        Unloading().erase(scene_.handle());
        if (scene_.IsValid()) Scene::Unload(scene_);
        Complete();
    }
    Scene scene_;
};

}  // namespace

Ref<AsyncOperation> SceneManager::UnloadSceneAsync(Scene scene) {
    if (!scene.IsValid() || !scene.isLoaded() || !ListedScene(scene)) {
        Debug::LogError("Scene to unload is invalid");
        return nullptr;
    }
    if (Unloading().contains(scene.handle())) {
        Debug::LogError(fmt::format("Scene '{}' is already being unloaded", scene.name()));
        return nullptr;
    }
    // Counts the scenes that are not already leaving. With two loaded, unloading the first is
    // accepted (2 remain), and asking for the second before the next poll is refused (1 remains).
    int remaining = 0;
    for (Scene s : Listed()) remaining += !Unloading().contains(s.handle());
    if (remaining <= 1) {
        Debug::LogWarning(fmt::format("Unloading the last loaded scene ('{}') is not supported", scene.name()));
        return nullptr;
    }
    return Ref<AsyncOperation>(new SceneUnloadOperation(scene));
}

// A name that is not found gives an invalid Scene, which the other overload logs and answers with
// null.
Ref<AsyncOperation> SceneManager::UnloadSceneAsync(std::string_view nameOrPath) {
    Scene scene = nameOrPath.find('/') != std::string_view::npos ? GetSceneByPath(nameOrPath) : GetSceneByName(nameOrPath);
    return UnloadSceneAsync(scene);
}

// The check ignores letter case, as GetSceneByName does, so "arena" is refused while "Arena" is
// loaded. A taken name throws, whereas a failed load logs and returns an invalid scene.
Scene SceneManager::CreateScene(std::string name, LocalPhysicsMode physics) {
    if (GetSceneByName(name).IsValid())
        throw std::invalid_argument(fmt::format("a scene named '{}' is already loaded", name));
    Scene scene = Scene::Create(std::move(name), {}, -1, physics);
    return scene;
}

bool SceneManager::MoveSceneObjectToScene(SceneObject* object, Scene scene) {
    return ListedScene(scene) && Scene::MoveSceneObjectToScene(object, scene);
}

// Refers to the shared list, which the next Activate changes; copy it to keep it.
const std::vector<std::string>& SceneManager::lastLoadErrors() { return LastErrors(); }

void SceneManager::Reset() {
    BuiltIns().clear();
    LastErrors().clear();
    Unloading().clear();
}

}  // namespace corvend::engine
