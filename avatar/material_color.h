#pragma once
// Per-material base colours drawn through the renderer's per-slot property blocks, so
// shared materials are never copied or changed; plus two content-only components.

#include <string>
#include <vector>

#include "platform/engine/color.h"
#include "platform/engine/component.h"
#include "platform/engine/media/material.h"
#include "platform/engine/media/renderer.h"

namespace corvend::avatar {

using object::MakeRef;
using object::Ref;

struct ColorSetting {
  engine::Color baseColor{1, 1, 1, 1};
  std::string reference;  // the creator's label
  bool operator==(const ColorSetting&) const = default;
};

class MaterialColor : public engine::Behaviour {
  CORVEND_OBJECT(MaterialColor)

 public:
  static constexpr const char* kBaseColor = "_BaseColor";

  // Index i belongs to material slot i.
  std::vector<ColorSetting> colorSettings;
  bool addedByEditorScript = false;

  void DoUpdate();
  void SetColor(int index, const engine::Color& color);
  void SetColorOnAll(const engine::Color& color);
  void CopyFrom(MaterialColor* other);
  // As many settings as material slots: white ones appended, surplus dropped from the end.
  void RefreshVariables();
  // The setting of the first slot holding that material, or null.
  ColorSetting* GetColorSettingByMaterial(const engine::Material* material);
  void InitializeColorsFromCurrentMaterials();
  void EditorFirstTimeSetup();
  void Clear();

  engine::Renderer* renderer() const { return ren_.get(); }
  size_t cachedBlockCount() const { return cachedBlocks_.size(); }

 protected:
  void OnEnable() override { DoUpdate(); }
  void OnDisable() override;

 private:
  bool FindRenderer();
  void CopyColorsFromMaterials();

  std::vector<Ref<engine::MaterialPropertyBlock>> cachedBlocks_;
  Ref<engine::Renderer> ren_;
};

// Materials kept with an object for content tools; no behaviour.
class MaterialInfo : public engine::Behaviour {
  CORVEND_OBJECT(MaterialInfo)

 public:
  std::vector<Ref<engine::Material>> Materials;
};

// Marks an accessory template being edited; no fields, no behaviour.
class AccessoryTemplateEditor : public engine::Behaviour {
  CORVEND_OBJECT(AccessoryTemplateEditor)
};

}  // namespace corvend::avatar
