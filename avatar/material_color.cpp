/*
 * Keeps one colour setting per material slot and pushes them to the renderer found on the same
 * object. SetColor, SetColorOnAll and CopyFrom end in DoUpdate, which fits the settings to the
 * slots and rewrites the slots' blocks. The settings are the lasting state, and the blocks are
 * rebuilt from them. Reading colours from the materials changes the settings alone, so they show
 * after the next DoUpdate.
 */
#include "avatar/material_color.h"

#include "platform/engine/scene_object.h"

namespace corvend::avatar {

using engine::Color;
using engine::MaterialPropertyBlock;

bool MaterialColor::FindRenderer() {
  // The held reference can outlive the renderer it points at, so it is tested for life, not just
  // for null, and looked up again.
  if (!engine::EngineObject::IsAlive(ren_.get())) ren_ = Ref<engine::Renderer>(GetComponent<engine::Renderer>());
  return ren_ != nullptr;
}

void MaterialColor::RefreshVariables() {
  if (!FindRenderer()) return;
  const size_t slots = ren_->sharedMaterials().size();
  colorSettings.resize(slots);  // new entries are white with no label
}

void MaterialColor::DoUpdate() {
  if (!FindRenderer()) return;
  RefreshVariables();
  const auto& materials = ren_->sharedMaterials();
  const size_t slots = materials.size();
  while (cachedBlocks_.size() < slots) cachedBlocks_.push_back(MakeRef<MaterialPropertyBlock>());
  // Only shrinks: the loop above has already made blocks for new slots, where a plain resize would
  // add null ones.
  cachedBlocks_.resize(slots);
  // All slots are cleared first, so one that has lost its material keeps no colour from an earlier
  // pass.
  for (size_t i = 0; i < slots; ++i) ren_->SetPropertyBlock(nullptr, static_cast<int>(i));
  for (size_t i = 0; i < slots; ++i) {
    if (!materials[i]) continue;
    MaterialPropertyBlock& block = *cachedBlocks_[i];
    ren_->GetPropertyBlock(block, static_cast<int>(i));
    block.SetColor(kBaseColor, colorSettings[i].baseColor);
    ren_->SetPropertyBlock(&block, static_cast<int>(i));
  }
}

void MaterialColor::OnDisable() {
  // Uses the renderer already held and looks for no other. The settings stay, so enabling again
  // brings the colours back.
  if (!engine::EngineObject::IsAlive(ren_.get())) return;
  const int slots = static_cast<int>(ren_->sharedMaterials().size());
  for (int i = 0; i < slots; ++i) ren_->SetPropertyBlock(nullptr, i);
}

void MaterialColor::SetColor(int index, const Color& color) {
  // An index out of range changes no setting, but the redraw still happens.
  if (index >= 0 && index < static_cast<int>(colorSettings.size())) colorSettings[static_cast<size_t>(index)].baseColor = color;
  DoUpdate();
}

void MaterialColor::SetColorOnAll(const Color& color) {
  for (auto& s : colorSettings) s.baseColor = color;
  DoUpdate();
}

void MaterialColor::CopyFrom(MaterialColor* other) {
  RefreshVariables();
  if (other) {
    // Slots beyond the shorter list keep their colours, and labels are not copied.
    const size_t n = std::min(colorSettings.size(), other->colorSettings.size());
    for (size_t i = 0; i < n; ++i) colorSettings[i].baseColor = other->colorSettings[i].baseColor;
  }
  DoUpdate();
}

ColorSetting* MaterialColor::GetColorSettingByMaterial(const engine::Material* material) {
  if (!FindRenderer() || material == nullptr) return nullptr;
  const auto& materials = ren_->sharedMaterials();
  for (size_t i = 0; i < materials.size(); ++i)
    if (materials[i].get() == material) return i < colorSettings.size() ? &colorSettings[i] : nullptr;
  return nullptr;
}

void MaterialColor::CopyColorsFromMaterials() {
  if (!engine::EngineObject::IsAlive(ren_.get())) return;
  const auto& materials = ren_->sharedMaterials();
  for (size_t i = 0; i < materials.size() && i < colorSettings.size(); ++i) {
    const auto& m = materials[i];
    if (m && m->HasProperty(kBaseColor)) colorSettings[i].baseColor = m->GetColor(kBaseColor);
  }
}

void MaterialColor::InitializeColorsFromCurrentMaterials() {
  // Needed first, because the copy below does not search for a renderer.
  FindRenderer();
  CopyColorsFromMaterials();
}

void MaterialColor::EditorFirstTimeSetup() { CopyColorsFromMaterials(); }

void MaterialColor::Clear() {
  colorSettings.clear();
  cachedBlocks_.clear();
}

}  // namespace corvend::avatar
