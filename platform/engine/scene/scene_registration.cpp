/*
 * Publishes the asset bundle, scene, resource and instantiate functions to the object system under
 * the names scripts use. Small free functions adapt the C++ signatures: they take owned strings,
 * turn a null type into the base type, and give each overload an address of its own.
 * RegisterSceneTypes then binds them, together with the members that need no adapting, into the
 * engine's core module. It works once per process and has the engine's own types registered first.
 */
#include "platform/engine/scene/scene_registration.h"

#include "platform/engine/engine_modules.h"
#include "platform/engine/scene/asset_bundle.h"
#include "platform/engine/scene/instantiate.h"
#include "platform/engine/scene/resources.h"
#include "platform/engine/scene/scene_manager.h"
#include "platform/engine/scene/text_asset.h"
#include "platform/engine/transform.h"
#include "platform/engine/scene_object.h"
#include "platform/object/registration.h"

namespace corvend::engine {
namespace {

using object::Arg;
using object::Register;
using object::Type;

// A null type stands for "no restriction" and becomes object::Object. Together with the null
// defaults given at registration, this lets a script leave the type out.
const Type& OrAnyType(const Type* type) { return type ? *type : object::TypeOf<object::Object>(); }

// Returned by value, as the bytes below are, so the result does not depend on how long the asset
// lives.
std::string Text(const TextAsset& t) { return t.text(); }
std::vector<uint8_t> Bytes(const TextAsset& t) { return t.bytes(); }
int32_t DataSize(const TextAsset& t) { return static_cast<int32_t>(t.dataSize()); }

Ref<AssetBundle> LoadFromFile(std::string path) { return AssetBundle::LoadFromFile(path); }
Ref<AssetBundleCreateRequest> LoadFromFileAsync(std::string path) { return AssetBundle::LoadFromFileAsync(path); }
std::vector<Ref<AssetBundle>> LoadedBundles() { return AssetBundle::GetAllLoadedAssetBundles(); }
void UnloadAllBundles(bool unloadAllObjects) { AssetBundle::UnloadAllAssetBundles(unloadAllObjects); }
bool Contains(const AssetBundle& b, std::string name) { return b.Contains(name); }
// The bundle comes first as the receiver; InstanceMethod takes it from the object the call is made
// on, so the argument list at registration names just the rest.
Ref<object::Object> LoadAsset(AssetBundle& b, std::string name, const Type* type) {
    return b.LoadAsset(name, OrAnyType(type));
}
Ref<AssetBundleRequest> LoadAssetAsync(AssetBundle& b, std::string name, const Type* type) {
    return b.LoadAssetAsync(name, OrAnyType(type));
}
std::vector<Ref<object::Object>> LoadAllAssets(AssetBundle& b, const Type* type) {
    return b.LoadAllAssets(OrAnyType(type));
}
void Unload(AssetBundle& b, bool unloadAllLoadedObjects) { b.Unload(unloadAllLoadedObjects); }

// The owned string lives until the call returns, which keeps the view passed on valid throughout
// the search.
Scene SceneByName(std::string name) { return SceneManager::GetSceneByName(name); }
Scene SceneByPath(std::string path) { return SceneManager::GetSceneByPath(path); }
// LoadScene is overloaded, so its bare address would be ambiguous as a template argument. Each
// overload gets a function of its own here, and both are registered under the one name again.
Scene LoadByName(std::string name, LoadSceneMode mode) { return SceneManager::LoadScene(name, mode); }
Scene LoadByIndex(int32_t index, LoadSceneMode mode) { return SceneManager::LoadScene(index, mode); }
// The name is gone once this returns, while the load goes on. That works because Resolve copies
// the name and path into the job and keeps no view of the argument.
Ref<SceneLoadOperation> LoadAsyncByName(std::string name, LoadSceneMode mode) {
    return SceneManager::LoadSceneAsync(name, mode);
}
Ref<SceneLoadOperation> LoadAsyncByIndex(int32_t index, LoadSceneMode mode) {
    return SceneManager::LoadSceneAsync(index, mode);
}
Ref<AsyncOperation> UnloadScene(Scene scene) { return SceneManager::UnloadSceneAsync(scene); }
Ref<AsyncOperation> UnloadSceneByName(std::string name) { return SceneManager::UnloadSceneAsync(name); }
// Leaves the physics mode at its default, LocalPhysicsMode::None. The exception for a name that is
// already taken passes through here to the caller.
Scene CreateScene(std::string name) { return SceneManager::CreateScene(std::move(name)); }

// The path is handed on unchanged; only the type is adapted.
Ref<object::Object> ResourcesLoad(std::string path, const Type* type) { return Resources::Load(path, OrAnyType(type)); }
std::vector<Ref<object::Object>> ResourcesLoadAll(std::string folder, const Type* type) {
    return Resources::LoadAll(folder, OrAnyType(type));
}

// Copies for scripts, named on the base object type as the engine's languages have them.
Ref<SceneObject> InstantiateCopy(SceneObject* original) { return Ref<SceneObject>(Instantiate(original)); }
// Default arguments are not part of a function's address, so each argument list has a function of
// its own. All five are bound to the one name "Instantiate".
Ref<SceneObject> InstantiateUnder(SceneObject* original, Transform* parent) {
    return Ref<SceneObject>(Instantiate(original, parent));
}
// Passes the flag on explicitly, where the version without it leaves that choice to Instantiate.
Ref<SceneObject> InstantiateUnderKeeping(SceneObject* original, Transform* parent, bool instantiateInWorldSpace) {
    return Ref<SceneObject>(Instantiate(original, parent, instantiateInWorldSpace));
}
Ref<SceneObject> InstantiateAt(SceneObject* original, Vector3 position, Quaternion rotation) {
    return Ref<SceneObject>(Instantiate(original, position, rotation));
}
Ref<SceneObject> InstantiateAtUnder(SceneObject* original, Vector3 position, Quaternion rotation, Transform* parent) {
    return Ref<SceneObject>(Instantiate(original, position, rotation, parent));
}

// Static-only classes are registered as types without instances.
struct SceneManagerApi {};
// An empty tag type that carries the script name "Resources"; the functions bound to it take no
// instance.
struct ResourcesApi {};

}  // namespace

// Later calls return at once. The flag is set before the work, so a call made from within the
// registration returns too instead of registering twice. It is a plain bool without a lock, so
// first calls must not come from several threads.
void RegisterSceneTypes() {
    static bool done = false;
    if (done) return;
    done = true;
    // Must come before the rest, since Extend and Base below refer to EngineObject, which is not
    // registered in this function.
    RegisterEngineTypes();
    object::Module& m = object::DefineModule(kEngineCoreModule);

    // Adds to a type that is already registered instead of defining a new one. Two of the
    // overloads take three arguments, (original, parent, flag) and (original, position, rotation),
    // so the count alone does not tell them apart; the argument types must.
    object::Extend<EngineObject>()
        .Method<&InstantiateCopy>("Instantiate", {Arg("original")})
        .Method<&InstantiateUnder>("Instantiate", {Arg("original"), Arg("parent")})
        .Method<&InstantiateUnderKeeping>("Instantiate",
                                          {Arg("original"), Arg("parent"), Arg("instantiateInWorldSpace")})
        .Method<&InstantiateAt>("Instantiate", {Arg("original"), Arg("position"), Arg("rotation")})
        .Method<&InstantiateAtUnder>("Instantiate",
                                     {Arg("original"), Arg("position"), Arg("rotation"), Arg("parent")});

    // The only type here registered with a constructor, so scripts can make one directly; bundles
    // and requests are obtained from the load functions.
    Register<TextAsset>(m, kEngineNamespace, "TextAsset")
        .Base<EngineObject>()
        .Constructor<>()
        .Property<&Text>("text")
        .Property<&Bytes>("bytes")
        .Property<&DataSize>("dataSize");

    // Method binds the loaders that need no bundle as well as real member functions, while
    // InstanceMethod binds free functions whose first parameter is the bundle. The casts on the
    // null defaults give them the type const Type*, which a bare nullptr would not have.
    Register<AssetBundle>(m, kEngineNamespace, "AssetBundle")
        .Base<EngineObject>()
        .Method<&LoadFromFile>("LoadFromFile", {Arg("path")})
        .Method<&LoadFromFileAsync>("LoadFromFileAsync", {Arg("path")})
        .Method<&LoadedBundles>("GetAllLoadedAssetBundles")
        .Method<&UnloadAllBundles>("UnloadAllAssetBundles", {Arg("unloadAllObjects")})
        .Property<&AssetBundle::isStreamedSceneAssetBundle>("isStreamedSceneAssetBundle")
        .Method<&AssetBundle::GetAllAssetNames>("GetAllAssetNames")
        .Method<&AssetBundle::GetAllScenePaths>("GetAllScenePaths")
        .InstanceMethod<&Contains>("Contains", {Arg("name")})
        .InstanceMethod<&LoadAsset>("LoadAsset", {Arg("name"), Arg("type", static_cast<const Type*>(nullptr))})
        .InstanceMethod<&LoadAssetAsync>("LoadAssetAsync",
                                         {Arg("name"), Arg("type", static_cast<const Type*>(nullptr))})
        .InstanceMethod<&LoadAllAssets>("LoadAllAssets", {Arg("type", static_cast<const Type*>(nullptr))})
        .InstanceMethod<&Unload>("Unload", {Arg("unloadAllLoadedObjects")});
    // Adds just the result; the rest of the operation's interface comes from the AsyncOperation
    // base. The two types after it follow the same pattern.
    Register<AssetBundleCreateRequest>(m, kEngineNamespace, "AssetBundleCreateRequest")
        .Base<AsyncOperation>()
        .Property<&AssetBundleCreateRequest::assetBundle>("assetBundle");
    Register<AssetBundleRequest>(m, kEngineNamespace, "AssetBundleRequest")
        .Base<AsyncOperation>()
        .Property<&AssetBundleRequest::asset>("asset");
    Register<SceneLoadOperation>(m, kEngineNamespace, "SceneLoadOperation")
        .Base<AsyncOperation>()
        .Property<&SceneLoadOperation::scene>("scene");

    // Shared by the four load entries below. The C++ default is lost when a function is bound by
    // address, so it is given again here: a script that omits the mode gets Single, which unloads
    // the other scenes.
    const Arg mode("mode", LoadSceneMode::Single);
    // Functions that are not overloaded and need no string conversion are bound straight from
    // SceneManager. For LoadScene, LoadSceneAsync and UnloadSceneAsync, the type of the first
    // argument selects the entry.
    Register<SceneManagerApi>(m, kEngineNamespace, "SceneManager")
        .Property<&SceneManager::sceneCount>("sceneCount")
        .Property<&SceneManager::sceneCountInBuildSettings>("sceneCountInBuildSettings")
        .Method<&SceneManager::GetActiveScene>("GetActiveScene")
        .Method<&SceneManager::SetActiveScene>("SetActiveScene", {Arg("scene")})
        .Method<&SceneManager::GetSceneAt>("GetSceneAt", {Arg("index")})
        .Method<&SceneByName>("GetSceneByName", {Arg("name")})
        .Method<&SceneByPath>("GetSceneByPath", {Arg("scenePath")})
        .Method<&SceneManager::GetSceneByBuildIndex>("GetSceneByBuildIndex", {Arg("buildIndex")})
        .Method<&LoadByName>("LoadScene", {Arg("sceneName"), mode})
        .Method<&LoadByIndex>("LoadScene", {Arg("sceneBuildIndex"), mode})
        .Method<&LoadAsyncByName>("LoadSceneAsync", {Arg("sceneName"), mode})
        .Method<&LoadAsyncByIndex>("LoadSceneAsync", {Arg("sceneBuildIndex"), mode})
        .Method<&UnloadScene>("UnloadSceneAsync", {Arg("scene")})
        .Method<&UnloadSceneByName>("UnloadSceneAsync", {Arg("sceneName")})
        .Method<&CreateScene>("CreateScene", {Arg("sceneName")})
        .Method<&SceneManager::MoveSceneObjectToScene>("MoveSceneObjectToScene", {Arg("sceneObject"), Arg("scene")});

    // Leaving out the type passes null, which OrAnyType turns into object::Object, so Load and
    // LoadAll then ask for the base type.
    Register<ResourcesApi>(m, kEngineNamespace, "Resources")
        .Method<&ResourcesLoad>("Load", {Arg("path"), Arg("systemTypeInstance", static_cast<const Type*>(nullptr))})
        .Method<&ResourcesLoadAll>("LoadAll", {Arg("path"), Arg("systemTypeInstance", static_cast<const Type*>(nullptr))});
}

}  // namespace corvend::engine
