// A game's configuration asset arrives inside its downloaded bundle: any text must parse
// or be refused with std::invalid_argument, and whatever parses must apply to the engine's
// physics without crashing or leaving an unusable fixed step.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "content/game_config.h"
#include "platform/engine/debug.h"
#include "platform/engine/engine.h"
#include "platform/engine/time.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using corvend::content::GameConfig;
  static const bool ready = [] {
    corvend::engine::Engine::Initialize();
    corvend::engine::Debug::SetSink([](corvend::engine::LogType, const std::string&) {});
    return true;
  }();
  (void)ready;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  corvend::object::Ref<GameConfig> config;
  try {
    config = GameConfig::FromJson(text);
  } catch (const std::invalid_argument&) {
    return 0;
  }
  (void)config->ToJson();
  for (const std::string& tag : config->gameTags) {
    if (auto runtime = config->TryGetRuntimeTag(tag)) (void)config->TryGetUserTag(*runtime);
  }
  config->DeserializeSettings();
  const float step = corvend::engine::Time::fixedDeltaTime();
  if (!std::isfinite(step) || step <= 0.0f) std::abort();
  return 0;
}
