#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/api_hooks.h"
#include "platform/engine/engine_object.h"
#include "platform/engine/vector.h"

namespace corvend::content {

// A game's configuration asset ("Assets/GameConfig.asset" in its resources bundle).
class GameConfig final : public engine::EngineObject, public api::IGameConfig {
  CORVEND_OBJECT(GameConfig)

 public:
  static constexpr const char* kRuntimeTagPrefix = "CorvendTag";
  // Runtime tags are numbered below this.
  static constexpr size_t kMaxRuntimeTags = 64;
  static constexpr const char* kAssetTypeName = "GameConfig";

  GameConfig() = default;

  std::string gameId;
  std::string startingSceneName;
  std::vector<std::string> tags;
  // Index = engine layer.
  std::vector<std::string> gameLayers;
  // Index = the number of the tag's runtime tag.
  std::vector<std::string> gameTags;
  engine::Vector3 gravity{0.0f, -9.81f, 0.0f};
  float fixedDeltaTime = 0.025f;

  // "CorvendTag" + the index of the tag's first occurrence in gameTags (below 64).
  std::optional<std::string> TryGetRuntimeTag(std::string_view creatorTag) const override;
  // The gameTags entry a runtime tag stands for.
  std::optional<std::string> TryGetUserTag(std::string_view runtimeTag) const override;

  int32_t ConfigId() const override { return GetInstanceID(); }
  const std::vector<std::string>& GameLayers() const override { return gameLayers; }

  // From the asset's JSON form; throws std::invalid_argument on a malformed object.
  static object::Ref<GameConfig> FromJson(std::string_view json);
  // Registers the type with the object layer and the bundle asset types (once).
  static void Register();
};

}  // namespace corvend::content
