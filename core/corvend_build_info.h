#pragma once

// The game's build info: which script file holds each script class and which classes
// derive from which, as the authoring tools recorded it ("Corvend.asbuildinfo").

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/engine/engine_object.h"

namespace corvend::core {

class CorvendScript;

struct CorvendBehaviourMeta {
  std::string className;
  bool component = false;
  std::string filePath;
  std::vector<std::string> extends;
};

struct CorvendExtendsMeta {
  std::string id;
  std::string scriptPath;
  std::vector<std::string> extends;
  std::vector<std::string> extendsScriptPaths;
};

struct CorvendBuildData {
  std::vector<CorvendBehaviourMeta> corvendBehaviourMetas;
  std::vector<CorvendExtendsMeta> corvendExtendsMetas;

  // Throws std::invalid_argument for text that is not a build-info object, and
  // std::out_of_range for a class listed under "extends" that "behaviours" lacks.
  static CorvendBuildData FromJsonData(std::string_view json);
};

class CorvendBuildInfo final : public engine::EngineObject {
  CORVEND_OBJECT(CorvendBuildInfo)

 public:
  static constexpr const char* BundlePath = "Corvend.asbuildinfo";
  static constexpr const char* kMainMenuSceneName = "MainMenu";

  CorvendBuildInfo() = default;
  explicit CorvendBuildInfo(CorvendBuildData d) : data(std::move(d)) {}

  CorvendBuildData data;

  // The loaded build info (loading it on first use outside "MainMenu"), or null.
  static CorvendBuildInfo* Instance();
  // Start-up hook, and on leaving a game server: the next game's build info is loaded.
  static void ResetOnLoad() { _instance = nullptr; }

  std::optional<std::string> GetScriptPathByTypeName(std::string_view typeName);
  bool HasCorvendBehaviourClass(std::string_view className) const;
  // Throws std::out_of_range for a class that is not indexed.
  const std::string& GetScriptPath(std::string_view className) const;
  bool Inherits(std::string_view childPath, std::string_view parentPath);
  bool Inherits(const CorvendScript& child, const CorvendScript& parent);
  bool Inherits(const CorvendScript& child, std::string_view parentPath);
  static std::string StripAssetPrefix(std::string_view path);

  // Fills the class index from the data (the first entry of a name wins).
  void Index();
  // Times the meta list was scanned for a type name (cached answers do not scan).
  size_t typeNameScans() const { return typeNameScans_; }

 private:
  std::unordered_map<std::string, CorvendBehaviourMeta> _classes;
  std::unordered_map<std::string, std::optional<std::string>> scriptPathByTypeNameCache;
  std::map<std::pair<std::string, std::string>, bool> inheritanceCheckCache;
  size_t typeNameScans_ = 0;

  static inline object::Ref<CorvendBuildInfo> _instance;
};

}  // namespace corvend::core
