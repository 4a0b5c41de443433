/*
 * Answers script calls on layer masks from the current game configuration, where a name's index in
 * the layer list is its layer number. GetMask looks each name up by hash in a static cache and
 * searches the list only on a miss; the cache belongs to one configuration id. NameToLayer
 * searches the list on each call and leaves the cache alone. Install ties the emptying of the
 * cache to context resets and start-up.
 */
#include "api/layer_mask_api.h"

#include <algorithm>
#include <string>

#include "api/physics_call_args.h"
#include "api/api_hooks.h"
#include "core/luau_values.h"
#include "platform/engine/debug.h"
#include "platform/engine/layers.h"
#include "platform/engine/startup_hooks.h"

namespace corvend::api {

namespace {

namespace luau_values = core::luau_values;

// Index of the name's first exact occurrence in the game's layers, or -1.
const IGameConfig* LoadGameConfig() { return ApiHooks::content ? ApiHooks::content->GameConfig() : nullptr; }

// Without a configuration the answer is the same -1 as for an unknown name, so callers need no
// null check of their own.
int GameLayerIndex(const IGameConfig* config, const std::string& name) {
  if (config == nullptr) return -1;
  const auto& layers = config->GameLayers();
  const auto it = std::find(layers.begin(), layers.end(), name);
  return it == layers.end() ? -1 : static_cast<int>(it - layers.begin());
}

// The current configuration; a different one than the cache was filled from empties it.
const IGameConfig* CurrentConfig(std::unordered_map<uint64_t, int32_t>& cache, int& cachedId) {
  const IGameConfig* config = LoadGameConfig();
  const int id = config != nullptr ? config->ConfigId() : 0;
  // A missing configuration counts as id 0, so losing it empties the cache too. This must run
  // before any lookup: the keys are bare name hashes and do not tell which configuration a bit
  // came from.
  if (id != cachedId) {
    cache.clear();
    cachedId = id;
  }
  return config;
}

}  // namespace

const object::Type& LayerMaskAPI::GetAPIType() const { return object::TypeOf<engine::LayerMask>(); }

void LayerMaskAPI::ClearCache() {
  hashToMask.clear();
  cachedConfigId = 0;
}

void LayerMaskAPI::Install() {
  static bool done = false;
  // A repeated call stops here, so ClearCache is not subscribed twice.
  if (done) return;
  done = true;
  core::LuauCore::onResetInstance.Add([](core::LuauContext) { ClearCache(); });
  engine::StartupHooks::Register(engine::StartupPhase::SubsystemRegistration, "LayerMaskAPI.ClearCache",
                                 &ClearCache);
}

int32_t LayerMaskAPI::OverrideStaticMethod(core::LuauContext, void* thread, std::string_view methodName,
                                           int32_t numParameters, std::span<const int32_t> kinds,
                                           std::span<const void* const> data, std::span<const int32_t> sizes) {
  const detail::PhysicsArgs a{thread, numParameters, kinds, data, sizes};
  if (methodName == "GetMask") {
    const IGameConfig* config = CurrentConfig(hashToMask, cachedConfigId);
    int32_t mask = 0;
    for (int32_t i = 0; i < a.count(); ++i) {
      uint64_t hash = 0;
      const core::PooledString name =
          luau_values::GetParameterAsStringWithHash(i, a.count(), kinds.data(), data.data(), sizes.data(), hash);
      if (!name) continue;
      if (auto it = hashToMask.find(hash); it != hashToMask.end()) {
        // A cached 0 is a hit as well, so a name past the last layer is warned about once per
        // cache fill, not on each call.
        mask |= it->second;
        continue;
      }
      const int index = GameLayerIndex(config, *name);
      if (index < 0) continue;  // not a game layer: no bit, not remembered
      int32_t bit = 0;
      if (index < engine::Layers::kCount) {
        // Names at indexes 3 and 5 give 8 | 32 = 40. Index 31 sets the sign bit, so that mask is
        // negative as an int32.
        bit = static_cast<int32_t>(1u << index);
      } else {
        engine::Debug::LogWarning("LayerMask.GetMask: game layer \"" + *name + "\" is at index " +
                                  std::to_string(index) + ", past the last layer (31); it adds no bit");
      }
      hashToMask.emplace(hash, bit);
      mask |= bit;
    }
    luau_values::WritePropertyToThreadInt32(thread, mask);
    return 1;
  }
  if (methodName == "InvertMask") return detail::InvertMask(a);
  if (methodName == "NameToLayer") {
    if (a.count() != 1) return -1;
    const core::PooledString text = luau_values::GetParameterAsString(0, a.count(), kinds.data(), data.data(), sizes.data());
    std::string name = text ? *text : std::string();
    const int index = GameLayerIndex(LoadGameConfig(), name);
    // A game name is swapped for the engine's name of the same index; a name outside the list goes
    // to the engine lookup as given.
    if (index >= 0) name = engine::LayerMask::LayerToName(index);
    luau_values::WritePropertyToThreadInt32(thread, engine::LayerMask::NameToLayer(name));
    return 1;
  }
  return -1;
}

}  // namespace corvend::api
