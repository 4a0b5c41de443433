#pragma once

// LayerMaskAPI: layer masks from the game configuration's own layer names. A game layer
// name stands for the engine layer with its index in `gameLayers`.
//
// The name-hash cache is emptied when the configuration it was filled from is no longer
// the current one and when a script context resets, so a name never keeps a bit from a
// configuration that has gone. Names at index 32 or more add no bit and are warned about.

#include <cstdint>
#include <unordered_map>

#include "bridge/custom_type_api.h"

namespace corvend::api {

class LayerMaskAPI final : public bridge::BaseLuaAPIObject {
  CORVEND_OBJECT(LayerMaskAPI)

 public:
  const object::Type& GetAPIType() const override;
  bool OverridesMemberGetter() const override { return core::DeclaresMemberGetter<LayerMaskAPI>(); }
  int32_t OverrideStaticMethod(core::LuauContext context, void* thread, std::string_view methodName,
                               int32_t numParameters, std::span<const int32_t> parameterDataPODTypes,
                               std::span<const void* const> parameterDataPtrs,
                               std::span<const int32_t> parameterDataSizes) override;

  // Subscribes the cache to context resets and process start-up (once).
  static void Install();
  static void ClearCache();
  static size_t CachedNameCount() { return hashToMask.size(); }

 private:
  // Name hash -> layer bit (0 for a name whose index has no layer).
  static inline std::unordered_map<uint64_t, int32_t> hashToMask;
  // Instance id of the configuration the cache was filled from; 0 for none.
  static inline int cachedConfigId = 0;
};

}  // namespace corvend::api
