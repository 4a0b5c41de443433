/*
 * Checks the shader registry, the fallback order of material reads, copying, blending and property
 * blocks. Shaders come from a process-wide registry, so the first test resets it before and after
 * adding its own. The material tests then read defaults before setting values, since a stored
 * value hides the default afterwards.
 */
#include "platform/engine/media/material.h"

#include <gtest/gtest.h>

namespace corvend::engine {
namespace {

TEST(ShaderTest, FindRegisterAndPropertyIds) {
  Shader::ResetRegistry();
  auto lit = Shader::Find(Shader::kStandardLit);
  ASSERT_TRUE(lit);
  EXPECT_GE(lit->FindPropertyIndex("_BaseColor"), 0);
  EXPECT_EQ(lit->GetPropertyType(lit->FindPropertyIndex("_BaseMap")), ShaderPropertyType::Texture);
  EXPECT_FALSE(Shader::Find("Corvend/AtlasDiffuse"));
  // The first component of the vector default is what GetFloat reads, so _Brightness starts at 1.
  auto atlas = Shader::Register("Corvend/AtlasDiffuse", {{"_Brightness", ShaderPropertyType::Float, {1, 0, 0, 0}, "", {}},
                                                         {"_NormalMap", ShaderPropertyType::Texture, {}, "bump", {}}});
  EXPECT_EQ(Shader::Find("Corvend/AtlasDiffuse"), atlas);
  // Ids are per name and shared by every shader.
  const int id = Shader::PropertyToID("_Brightness");
  EXPECT_EQ(Shader::PropertyToID("_Brightness"), id);
  EXPECT_NE(Shader::PropertyToID("_Brightness2"), id);
  EXPECT_EQ(Shader::IdToPropertyName(id), "_Brightness");
  EXPECT_EQ(atlas->FindProperty(id)->name, "_Brightness");
  Shader::ResetRegistry();
  // A reset drops shaders registered at run time, while the atlas reference held above keeps its
  // object alive.
  EXPECT_FALSE(Shader::Find("Corvend/AtlasDiffuse"));
}

TEST(MaterialTest, ValuesDefaultsAndHasProperty) {
  auto mRef = MakeRef<Material>(Shader::Find(Shader::kStandardLit));
  Material& m = *mRef;
  EXPECT_TRUE(m.HasProperty("_BaseColor"));
  EXPECT_TRUE(m.HasColor("_BaseColor"));
  // The name is declared, but as a colour, so the typed check fails.
  EXPECT_FALSE(m.HasFloat("_BaseColor"));
  EXPECT_FALSE(m.HasProperty("_NoSuchThing"));
  EXPECT_EQ(m.GetColor("_BaseColor"), Color(1, 1, 1, 1));  // the shader's default
  EXPECT_FLOAT_EQ(m.GetFloat("_Smoothness"), 0.5f);
  // Nothing is set yet, so this comes from the shader's default texture name.
  EXPECT_EQ(m.GetTexture("_BaseMap"), Texture2D::whiteTexture());
  m.SetColor("_BaseColor", Color(0.5f, 0.25f, 0, 1));
  EXPECT_EQ(m.GetColor(Shader::PropertyToID("_BaseColor")), Color(0.5f, 0.25f, 0, 1));
  m.SetFloat("_Custom", 3.0f);  // kept even though the shader does not declare it
  EXPECT_EQ(m.GetFloat("_Custom"), 3.0f);
  // The stored float 3.0 is converted on reading; nothing is stored under the integer type.
  EXPECT_EQ(m.GetInt("_Custom"), 3);
  EXPECT_EQ(m.GetFloat("_Unset"), 0.0f);
  EXPECT_EQ(m.renderQueue(), Shader::kGeometryQueue);
  // Until this call the queue came from the shader; from here on the material's own number wins.
  m.SetRenderQueue(2450);
  EXPECT_EQ(m.renderQueue(), 2450);
  m.EnableKeyword("_EMISSION");
  EXPECT_TRUE(m.IsKeywordEnabled("_EMISSION"));

  // The main colour follows the shader's naming.
  auto standardRef = MakeRef<Material>(Shader::Find("Standard"));
  Material& standard = *standardRef;
  // The overload without a name writes to "_Color" for this shader and to "_BaseColor" for the
  // unlit one below.
  standard.SetColor(Color(0, 1, 0, 1));
  EXPECT_EQ(standard.GetColor("_Color"), Color(0, 1, 0, 1));
  auto unlitRef = MakeRef<Material>(Shader::Find("Universal Render Pipeline/Unlit"));
  Material& unlit = *unlitRef;
  unlit.SetColor(Color(0, 0, 1, 1));
  EXPECT_EQ(unlit.GetColor("_BaseColor"), Color(0, 0, 1, 1));

  // A copy is independent.
  auto copyRef = MakeRef<Material>(m);
  Material& copy = *copyRef;
  // Writes to the copy's own map, so m must still return the colour set before copying.
  copy.SetColor("_BaseColor", Color(1, 0, 0, 1));
  EXPECT_EQ(m.GetColor("_BaseColor"), Color(0.5f, 0.25f, 0, 1));
  EXPECT_TRUE(copy.IsKeywordEnabled("_EMISSION"));
  EXPECT_EQ(copy.renderQueue(), 2450);

  // A null shader must still give a usable material, one that carries the error shader.
  auto missingRef = MakeRef<Material>(nullptr);

  Material& missing = *missingRef;
  EXPECT_EQ(missing.shader()->name(), Shader::kErrorShader);
}

TEST(MaterialTest, LerpAndPropertyBlocks) {
  auto aRef = MakeRef<Material>(Shader::Find("Standard"));
  auto bRef = MakeRef<Material>(Shader::Find("Standard"));
  auto outRef = MakeRef<Material>(Shader::Find("Standard"));
  Material &a = *aRef, &b = *bRef, &out = *outRef;
  a.SetFloat("_Metallic", 0.0f);
  b.SetFloat("_Metallic", 1.0f);
  a.SetColor("_Color", Color(0, 0, 0, 1));
  b.SetColor("_Color", Color(1, 1, 1, 1));
  // A quarter of the way from a to b: 0 to 1 gives 0.25 for the float and each colour channel,
  // while alpha stays 1 because both ends are 1. The receiver has no stored values beforehand, so
  // the results come from a and b alone.
  out.Lerp(a, b, 0.25f);
  EXPECT_FLOAT_EQ(out.GetFloat("_Metallic"), 0.25f);
  EXPECT_EQ(out.GetColor("_Color"), Color(0.25f, 0.25f, 0.25f, 1));

  MaterialPropertyBlock block;
  EXPECT_TRUE(block.isEmpty());
  block.SetColor("_BaseColor", Color(1, 0, 0, 1));
  EXPECT_TRUE(block.HasColor("_BaseColor"));
  // The block has no shader to ask; the answer follows from the type of the stored value.
  EXPECT_FALSE(block.HasFloat("_BaseColor"));
  EXPECT_EQ(block.GetColor("_BaseColor"), Color(1, 0, 0, 1));
  block.Clear();
  EXPECT_TRUE(block.isEmpty());
}

}  // namespace
}  // namespace corvend::engine
