#include "content/game_config.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <mutex>
#include <stdexcept>

#include "platform/engine/scene/asset_type_registry.h"
#include "platform/object/registration.h"

namespace corvend::content {
namespace {

using Json = nlohmann::ordered_json;

std::vector<std::string> Strings(const Json& object, const char* key) {
  std::vector<std::string> out;
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return out;
  if (!it->is_array()) throw std::invalid_argument(std::string("GameConfig: \"") + key + "\" is not an array");
  for (const Json& v : *it) out.push_back(v.is_string() ? v.get<std::string>() : std::string());
  return out;
}

std::string Text(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::optional<std::string> GameConfig::TryGetRuntimeTag(std::string_view creatorTag) const {
  for (size_t i = 0; i < gameTags.size() && i < kMaxRuntimeTags; ++i) {
    if (gameTags[i] == creatorTag) return kRuntimeTagPrefix + std::to_string(i);
  }
  return std::nullopt;
}

std::optional<std::string> GameConfig::TryGetUserTag(std::string_view runtimeTag) const {
  const std::string_view prefix(kRuntimeTagPrefix);
  if (!runtimeTag.starts_with(prefix)) return std::nullopt;
  const std::string_view digits = runtimeTag.substr(prefix.size());
  size_t index = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
  if (index >= gameTags.size() || gameTags[index].empty()) return std::nullopt;
  return gameTags[index];
}

object::Ref<GameConfig> GameConfig::FromJson(std::string_view json) {
  Json root = Json::parse(json, nullptr, false);
  if (root.is_discarded() || !root.is_object()) throw std::invalid_argument("GameConfig is not a JSON object");
  auto config = object::MakeRef<GameConfig>();
  config->gameId = Text(root, "gameId");
  config->startingSceneName = Text(root, "startingSceneName");
  config->tags = Strings(root, "tags");
  config->gameLayers = Strings(root, "gameLayers");
  config->gameTags = Strings(root, "gameTags");
  if (auto it = root.find("fixedDeltaTime"); it != root.end() && it->is_number()) {
    config->fixedDeltaTime = it->get<float>();
  }
  if (auto it = root.find("gravity"); it != root.end() && !it->is_null()) {
    if (!it->is_array() || it->size() != 3 || !(*it)[0].is_number() || !(*it)[1].is_number() ||
        !(*it)[2].is_number()) {
      throw std::invalid_argument("GameConfig: \"gravity\" is not three numbers");
    }
    config->gravity = {(*it)[0].get<float>(), (*it)[1].get<float>(), (*it)[2].get<float>()};
  }
  return config;
}

void GameConfig::Register() {
  static std::once_flag once;
  std::call_once(once, [] {
    object::Module& module = object::DefineModule("Corvend.Content");
    object::Register<GameConfig>(module, "Corvend", "GameConfig")
        .Base<engine::EngineObject>()
        .Constructor<>()
        .Field<&GameConfig::gameId>("gameId")
        .Field<&GameConfig::gameLayers>("gameLayers")
        .Field<&GameConfig::gameTags>("gameTags");
  });
  engine::AssetTypeInfo info;
  info.name = kAssetTypeName;
  info.type = &object::TypeOf<GameConfig>();
  info.load = [](const engine::AssetLoadContext& context) -> object::Ref<object::Object> {
    return FromJson(std::string_view(reinterpret_cast<const char*>(context.bytes.data()),
                                     context.bytes.size()));
  };
  engine::AssetTypeRegistry::Register(std::move(info));
}

}  // namespace corvend::content
