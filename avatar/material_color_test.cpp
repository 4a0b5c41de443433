/*
 * Checks MaterialColor on real renderers and materials: that its settings follow the slot count,
 * that colours land in the property blocks and not in the shared materials, and how lookup,
 * copying and clearing treat slots that do not match. Results are read back from the renderer
 * through SlotColor, not from the component's own blocks.
 */
#include "avatar/material_color.h"

#include <gtest/gtest.h>

#include "avatar/avatar_registration.h"
#include "platform/engine/detail/engine_test_support.h"
#include "platform/engine/media/media_registration.h"
#include "platform/engine/media/shader.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/transform.h"

namespace corvend::avatar {
namespace {

using engine::Color;
using engine::Material;
using engine::MaterialPropertyBlock;

class MaterialColorTest : public engine::testing::EngineTest {
 protected:
  static void SetUpTestSuite() {
    engine::RegisterMediaTypes();
    RegisterAvatarTypes();
  }
  Ref<Material> Lit(Color c) {
    auto m = MakeRef<Material>(engine::Shader::Find(engine::Shader::kStandardLit));
    m->SetColor("_BaseColor", c);
    return m;
  }
  // Minus one in every channel stands for a slot whose block has no base colour; no test sets such
  // a colour, so it cannot be mistaken for one.
  Color SlotColor(engine::Renderer& r, int slot) {
    MaterialPropertyBlock b;
    r.GetPropertyBlock(b, slot);
    return b.HasColor(MaterialColor::kBaseColor) ? b.GetColor(MaterialColor::kBaseColor) : Color(-1, -1, -1, -1);
  }
};

TEST_F(MaterialColorTest, SettingsFollowTheSlotsAndColourEachPresentSlot) {
  Ref<engine::SceneObject> o = engine::SceneObject::Create("Body");
  auto* r = o->AddComponent<engine::MeshRenderer>();
  Ref<Material> a = Lit({1, 0, 0, 1});
  // The gap in the middle shows that settings are matched by slot index and not by counting the
  // materials present.
  r->SetSharedMaterials({a, nullptr, Lit({0, 1, 0, 1})});
  auto* c = o->AddComponent<MaterialColor>();  // enabling applies
  ASSERT_EQ(c->colorSettings.size(), 3u);
  // The materials are red and green, yet the settings start white: enabling does not read colours
  // from materials.
  for (const auto& s : c->colorSettings) EXPECT_EQ(s.baseColor, Color(1, 1, 1, 1));
  EXPECT_EQ(c->cachedBlockCount(), 3u);

  c->SetColor(2, {0.5f, 0.25f, 0, 1});
  EXPECT_EQ(SlotColor(*r, 2), Color(0.5f, 0.25f, 0, 1));
  EXPECT_EQ(SlotColor(*r, 1), Color(-1, -1, -1, -1));  // the empty slot is skipped
  EXPECT_EQ(SlotColor(*r, 0), Color(1, 1, 1, 1));
  EXPECT_EQ(a->GetColor("_BaseColor"), Color(1, 0, 0, 1));  // shared materials stay as they are

  // From three slots to two: the third setting and its block go.
  r->SetSharedMaterials({a, nullptr});
  c->DoUpdate();
  EXPECT_EQ(c->colorSettings.size(), 2u);
  EXPECT_EQ(c->cachedBlockCount(), 2u);

  // Disabling clears the blocks, so not even white is left.
  c->SetEnabled(false);
  EXPECT_EQ(SlotColor(*r, 0), Color(-1, -1, -1, -1));
}

TEST_F(MaterialColorTest, LookupsCopiesAndInitialColours) {
  Ref<engine::SceneObject> o = engine::SceneObject::Create("Body");
  auto* r = o->AddComponent<engine::MeshRenderer>();
  Ref<Material> shared = Lit({0, 0, 1, 1});
  auto noBase = MakeRef<Material>(engine::Shader::Find("Unlit/Color"));
  // The same material sits in slots 1 and 2, so the lookup has to settle on the first.
  r->SetSharedMaterials({noBase, shared, shared});
  auto* c = o->AddComponent<MaterialColor>();
  EXPECT_EQ(c->GetColorSettingByMaterial(shared.get()), &c->colorSettings[1]);
  EXPECT_EQ(c->GetColorSettingByMaterial(Lit({1, 1, 1, 1}).get()), nullptr);

  c->InitializeColorsFromCurrentMaterials();
  EXPECT_EQ(c->colorSettings[0].baseColor, Color(1, 1, 1, 1));  // no "_BaseColor": skipped
  EXPECT_EQ(c->colorSettings[1].baseColor, Color(0, 0, 1, 1));

  Ref<engine::SceneObject> p = engine::SceneObject::Create("Other");
  p->AddComponent<engine::MeshRenderer>()->SetSharedMaterials({shared});
  auto* other = p->AddComponent<MaterialColor>();
  other->SetColorOnAll({0.2f, 0.2f, 0.2f, 1});
  // The source has a single slot, so just setting 0 is taken over and setting 1 keeps its blue.
  c->CopyFrom(other);
  EXPECT_EQ(c->colorSettings[0].baseColor, Color(0.2f, 0.2f, 0.2f, 1));
  EXPECT_EQ(c->colorSettings[1].baseColor, Color(0, 0, 1, 1));
  c->Clear();
  EXPECT_TRUE(c->colorSettings.empty());
  EXPECT_EQ(c->cachedBlockCount(), 0u);
}

}  // namespace
}  // namespace corvend::avatar
