#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/engine_object.h"
#include "platform/engine/scene.h"
#include "platform/engine/scene/polled_operation.h"

namespace corvend::engine {

class SceneObject;
struct SceneLoadJob;

// A scene load spread over frames: the file is read and parsed on a worker thread
// (progress 0.9 when done), then, once allowSceneActivation, its objects are made on
// the main thread, the scene is added and sceneLoaded is raised (progress 1, isDone).
class SceneLoadOperation final : public PolledOperation {
public:
    // The loaded scene once done; invalid when the load failed (the reason is logged).
    Scene scene() const { return scene_; }

private:
    friend class SceneManager;
    SceneLoadOperation() = default;
    void Poll() override;
    std::shared_ptr<SceneLoadJob> job_;
    Scene scene_;
};

// Loads and unloads scenes from the program's own scenes and from loaded bundles, over
// the engine's scene registry. A scene is named by its name (its file's "name", else its
// file name without extension, compared ignoring letter case) or by its path
// ("assets/....scene"). The program's scenes are registered by name, in build order.
// Main thread only.
class SceneManager {
public:
    // Registers a scene the program ships; its build index is the registration order.
    // `path` names its file in the resources bundle or another loaded bundle; `build`
    // fills it in code (after the file, when both are given). Registering a name again
    // replaces its sources and keeps its index.
    static int RegisterBuiltInScene(std::string name, std::string path = {},
                                    std::function<void(Scene)> build = nullptr);
    static int sceneCountInBuildSettings();
    static std::string GetBuiltInSceneName(int buildIndex);

    // Loaded scenes (the DontDestroyOnLoad and template scenes are left out).
    static int sceneCount();
    static Scene GetSceneAt(int index);
    static Scene GetActiveScene();
    static bool SetActiveScene(Scene scene);
    static Scene GetSceneByName(std::string_view name);
    static Scene GetSceneByPath(std::string_view path);
    static Scene GetSceneByBuildIndex(int buildIndex);

    // Loads at once. Single unloads every other scene first and makes the new one
    // active; Additive keeps them and the active scene. Invalid (logged) on failure.
    static Scene LoadScene(std::string_view nameOrPath, LoadSceneMode mode = LoadSceneMode::Single);
    static Scene LoadScene(int buildIndex, LoadSceneMode mode = LoadSceneMode::Single);
    // Null (logged) when no such scene is known.
    static Ref<SceneLoadOperation> LoadSceneAsync(std::string_view nameOrPath,
                                                  LoadSceneMode mode = LoadSceneMode::Single);
    static Ref<SceneLoadOperation> LoadSceneAsync(int buildIndex, LoadSceneMode mode = LoadSceneMode::Single);
    // Destroys the scene's objects on the next frame. Null (logged) for a scene that is
    // not loaded, already being unloaded, or the last loaded scene.
    static Ref<AsyncOperation> UnloadSceneAsync(Scene scene);
    static Ref<AsyncOperation> UnloadSceneAsync(std::string_view nameOrPath);

    static Scene CreateScene(std::string name, LocalPhysicsMode physics = LocalPhysicsMode::None);
    static bool MoveSceneObjectToScene(SceneObject* object, Scene scene);

    static Event<Scene, LoadSceneMode>& sceneLoaded() { return Scene::sceneLoaded(); }
    static Event<Scene>& sceneUnloaded() { return Scene::sceneUnloaded(); }
    static Event<Scene, Scene>& activeSceneChanged() { return Scene::activeSceneChanged(); }

    // Consulted before a loaded scene makes any object (and, for Single, before other
    // scenes are unloaded): a non-empty answer refuses the load with that reason.
    using LoadFilter = std::function<std::string(std::string_view name, std::string_view path, int buildIndex)>;
    static void SetLoadFilter(LoadFilter filter);

    // The errors of the last scene file made into objects (each was logged).
    static const std::vector<std::string>& lastLoadErrors();

    // Forgets the registered scenes (process reset and tests).
    static void Reset();

private:
    friend class SceneLoadOperation;
    static Scene Activate(SceneLoadJob& job);
};

}  // namespace corvend::engine
