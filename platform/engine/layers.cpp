/*
 * Translates between layer names and numbers, builds bit masks from names and keeps the list of
 * defined tags. Core layer names come from a constant table, and game layer names from a static
 * array that SetGameLayerName fills and Layers::Reset blanks. Tags live in one static TagTable,
 * which fills itself with the built-in tags on first use.
 */
#include "platform/engine/layers.h"

#include <array>
#include <unordered_set>

namespace corvend::engine {
namespace {

// The position in this table is the layer number, so the order must match the constants in Layers.
constexpr std::array<std::string_view, 13> kCoreLayers = {
    "Default", "TransparentFX", "Ignore Raycast", "Character", "Viewmodel", "UI", "WorldUI",
    "IgnoreCollision", "VisuallyHidden", "AvatarEditor", "LocalStencilMask", "Water", "StencilMask"};

std::array<std::string, Layers::kCount>& GameLayerNames() {
  static std::array<std::string, Layers::kCount> names;
  return names;
}

// The set answers lookups, while the vector keeps the order of definition for Tags::All(). Both
// must be changed together, through Add and Reset.
struct TagTable {
  std::vector<std::string> ordered;
  std::unordered_set<std::string> set;
  TagTable() { Reset(); }
  void Reset() {
    ordered.clear();
    set.clear();
    for (std::string_view t : {"Untagged", "Respawn", "Finish", "EditorOnly", "MainCamera", "Player", "GameController"})
      Add(t);
    for (int i = 0; i < Tags::kRuntimeTagCount; ++i) Add(std::string(Tags::kRuntimeTagPrefix) + std::to_string(i));
  }
  void Add(std::string_view t) {
    // Only a tag that is new to the set is appended, so the list holds no duplicates.
    if (set.emplace(t).second) ordered.emplace_back(t);
  }
};

TagTable& Table() {
  static TagTable table;
  return table;
}

}  // namespace

int LayerMask::NameToLayer(std::string_view name) {
  // Without this check an empty name would match the first unnamed game layer.
  if (name.empty()) return -1;
  // Core names are searched first, so a game layer given a core name is not found by that name.
  for (size_t i = 0; i < kCoreLayers.size(); ++i)
    if (kCoreLayers[i] == name) return static_cast<int>(i);
  auto& game = GameLayerNames();
  for (int i = Layers::kFirstGameLayer; i < Layers::kCount; ++i)
    if (game[static_cast<size_t>(i)] == name) return i;
  return -1;
}

std::string LayerMask::LayerToName(int layer) {
  if (layer < 0 || layer >= Layers::kCount) return "";
  // Layers 13 to 16 pass this test and read array slots that SetGameLayerName refuses to fill, so
  // they come back as "".
  if (static_cast<size_t>(layer) < kCoreLayers.size()) return std::string(kCoreLayers[static_cast<size_t>(layer)]);
  return GameLayerNames()[static_cast<size_t>(layer)];
}

std::int32_t LayerMask::GetMask(std::initializer_list<std::string_view> names) {
  std::uint32_t mask = 0;
  for (auto n : names) {
    int l = NameToLayer(n);
    // The shift is unsigned so that layer 31 can set the top bit; the returned int32 is then
    // negative.
    if (l >= 0) mask |= 1u << l;
  }
  return static_cast<std::int32_t>(mask);
}

std::int32_t LayerMask::GetMask(const std::vector<std::string>& names) {
  std::uint32_t mask = 0;
  for (const auto& n : names) {
    int l = NameToLayer(n);
    if (l >= 0) mask |= 1u << l;
  }
  return static_cast<std::int32_t>(mask);
}

bool Layers::SetGameLayerName(int layer, std::string_view name) {
  if (layer < kFirstGameLayer || layer >= kCount) return false;
  GameLayerNames()[static_cast<size_t>(layer)] = std::string(name);
  return true;
}

void Layers::Reset() {
  for (auto& n : GameLayerNames()) n.clear();
}

bool Tags::IsDefined(std::string_view tag) { return Table().set.count(std::string(tag)) != 0; }
void Tags::Define(std::string_view tag) {
  if (!tag.empty()) Table().Add(tag);
}
std::vector<std::string> Tags::All() { return Table().ordered; }
void Tags::Reset() { Table().Reset(); }

}  // namespace corvend::engine
