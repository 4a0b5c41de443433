#pragma once
// Layers (0-31) and tags. Layers 0-12 are the platform's core table, 17-31 belong to the
// game; names are looked up both ways. Tags are plain text from a table of defined tags.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace corvend::engine {

// A bit set of layers.
struct LayerMask {
  std::int32_t value = 0;

  constexpr LayerMask() = default;
  constexpr LayerMask(std::int32_t v) : value(v) {}  // NOLINT: converts like the engine's
  constexpr operator std::int32_t() const { return value; }  // NOLINT

  // -1 when no layer has that name.
  static int NameToLayer(std::string_view name);
  // "" for an unnamed or out-of-range layer.
  static std::string LayerToName(int layer);
  // Mask of the named layers; unknown names are skipped.
  static std::int32_t GetMask(std::initializer_list<std::string_view> names);
  static std::int32_t GetMask(const std::vector<std::string>& names);
  bool Equals(const LayerMask& o) const { return value == o.value; }
};

struct Layers {
  static constexpr int kCount = 32;
  static constexpr int kFirstGameLayer = 17;
  static constexpr int Default = 0, TransparentFX = 1, IgnoreRaycast = 2, Character = 3, Viewmodel = 4, UI = 5,
                       WorldUI = 6, IgnoreCollision = 7, VisuallyHidden = 8, AvatarEditor = 9,
                       LocalStencilMask = 10, Water = 11, StencilMask = 12;

  // Names a game layer (17-31); false for a core or out-of-range layer.
  static bool SetGameLayerName(int layer, std::string_view name);
  // Start-up hook: forgets the game's layer names.
  static void Reset();
};

struct Tags {
  static constexpr std::string_view kUntagged = "Untagged";
  // The runtime tags a game's own tag names map onto ("CorvendTag0" ... "CorvendTag63").
  static constexpr std::string_view kRuntimeTagPrefix = "CorvendTag";
  static constexpr int kRuntimeTagCount = 64;

  static bool IsDefined(std::string_view tag);
  // Adds a tag to the table (no effect when present).
  static void Define(std::string_view tag);
  static std::vector<std::string> All();
  // Start-up hook: back to the built-in table.
  static void Reset();
};

}  // namespace corvend::engine
