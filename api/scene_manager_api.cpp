#include "api/scene_manager_api.h"

#include <fmt/format.h>

#include "api/api_call_args.h"
#include "bridge/luau_protection.h"
#include "platform/engine/scene/scene_manager.h"
#include "platform/engine/scene_object.h"

namespace corvend::api {

namespace {

using bridge::LuauProtection;
using engine::Scene;

// A scene given by name or by path ("assets/..."): the path's file name without its
// extension is the name a scene file gets when it names none itself.
bool IsProtectedNameOrPath(std::string_view nameOrPath) {
  if (LuauProtection::IsProtectedSceneName(nameOrPath)) return true;
  const size_t slash = nameOrPath.find_last_of("/\\");
  if (slash == std::string_view::npos) return false;
  std::string_view stem = nameOrPath.substr(slash + 1);
  if (const size_t dot = stem.rfind('.'); dot != std::string_view::npos) stem = stem.substr(0, dot);
  return LuauProtection::IsProtectedSceneName(stem);
}

// The name of the scene parameter i names (text, build index or scene), or empty.
std::string ProtectedSceneOf(const detail::CallArgs& args, int32_t i) {
  if (args.IsKind(i, POD_STRING)) {
    std::string name = args.String(i);
    return IsProtectedNameOrPath(name) ? name : std::string();
  }
  if (args.IsKind(i, POD_DOUBLE) || args.IsKind(i, POD_INT32)) {
    std::string name = engine::SceneManager::GetBuiltInSceneName(args.Int(i));
    return LuauProtection::IsProtectedSceneName(name) ? name : std::string();
  }
  if (args.IsKind(i, POD_OBJECT)) {
    const object::Value v = args.Object(i);
    if (const auto* scene = v.TryGet<Scene>()) {
      std::string name = scene->name();
      if (LuauProtection::IsProtectedScene(*scene) || LuauProtection::IsProtectedSceneName(name)) return name;
    }
  }
  return {};
}

// A protected scene that a single-mode load would unload with the others, or empty.
std::string LoadedProtectedScene() {
  for (const Scene& scene : Scene::Loaded())
    if (LuauProtection::IsProtectedScene(scene)) return scene.name();
  return {};
}

int32_t Denied(void* thread, std::string_view operation, const std::string& scene) {
  return detail::Refuse(thread, fmt::format("[Corvend] Access denied when trying to {} protected scene \"{}\" "
                                            "from context Game",
                                            operation, scene));
}

}  // namespace

const object::Type& SceneManagerAPI::GetAPIType() const { return detail::TypeNamed("Corvend.Engine.SceneManager"); }

int32_t SceneManagerAPI::OverrideStaticMethod(core::LuauContext context, void* thread, std::string_view methodName,
                                              int32_t numParameters, std::span<const int32_t> kinds,
                                              std::span<const void* const> data, std::span<const int32_t> sizes) {
  if (context == core::LuauContext::Protected) return -1;
  const detail::CallArgs args{thread, numParameters, kinds, data, sizes};
  std::string scene;
  if (methodName == "LoadScene" || methodName == "LoadSceneAsync") {
    if (!(scene = ProtectedSceneOf(args, 0)).empty()) return Denied(thread, "load", scene);
    // A single-mode load unloads every other scene, the platform's with them.
    const bool single = numParameters < 2 || args.Int(1) == static_cast<int32_t>(engine::LoadSceneMode::Single);
    if (single && !(scene = LoadedProtectedScene()).empty())
      return detail::Refuse(thread, fmt::format("[Corvend] Access denied when trying to load a scene in single mode "
                                                "from context Game: it would unload protected scene \"{}\"",
                                                scene));
  } else if (methodName == "CreateScene") {
    // A scene the program makes counts as the platform's own, so a Game script must not
    // make one under a platform name.
    if (!(scene = ProtectedSceneOf(args, 0)).empty()) return Denied(thread, "create", scene);
  } else if (methodName == "UnloadSceneAsync" || methodName == "UnloadScene") {
    if (!(scene = ProtectedSceneOf(args, 0)).empty()) return Denied(thread, "unload", scene);
  } else if (methodName == "SetActiveScene") {
    if (!(scene = ProtectedSceneOf(args, 0)).empty()) return Denied(thread, "activate", scene);
  } else if (methodName == "MoveSceneObjectToScene") {
    if (!(scene = ProtectedSceneOf(args, 1)).empty()) return Denied(thread, "move an object into", scene);
    auto* moved = args.As<engine::SceneObject>(0);
    if (moved != nullptr && LuauProtection::IsAccessBlocked(context, moved))
      return detail::Refuse(thread, fmt::format("[Corvend] Access denied when trying to move the protected "
                                                "SceneObject \"{}\" to another scene",
                                                moved->name()));
  }
  return -1;
}

}  // namespace corvend::api
