/*
 * Checks how many corners of a UI rectangle a camera can see, and that the bridge finds the three
 * visibility methods for that type. The fixture builds a camera and a small panel on a screen of
 * known size; its test moves the panel about and compares the corner count with the two yes-or-no
 * answers. The registration test needs no scene and works on the shared extension-method cache.
 */
#include "api/renderer_extensions.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "bridge/extension_methods.h"
#include "bridge/luau_helper.h"
#include "platform/engine/detail/engine_test_support.h"
#include "platform/engine/media/camera.h"
#include "platform/engine/rect_transform.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/screen/screen.h"

namespace corvend::api {
namespace {

using engine::SceneObject;
using engine::Vector3;

class RendererExtensionsTest : public engine::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // The edge case below unprojects pixel 800, so it depends on this width.
    engine::Screen::SetResolution(800, 600, false);
    cameraObject_ = SceneObject::Create("Camera");
    camera_ = cameraObject_->AddComponent<engine::Camera>();
    panel_ = SceneObject::Create("Panel");
    rect_ = panel_->AddComponent<engine::RectTransform>();
    // Two units a side puts the corners one unit either side of the centre.
    rect_->SetSizeDelta({2, 2});
  }
  // The panel's centre, with the camera at the origin looking along +z.
  int32_t CornersAt(const Vector3& centre) {
    rect_->SetPosition(centre);
    return RendererExtensions::CountCornersVisibleFrom(rect_, camera_);
  }
  object::Ref<SceneObject> cameraObject_, panel_;
  engine::Camera* camera_ = nullptr;
  engine::RectTransform* rect_ = nullptr;
};

TEST_F(RendererExtensionsTest, CornersCountWhenInFrontOfTheCameraAndOnItsScreen) {
  EXPECT_EQ(CornersAt({0, 0, 10}), 4);
  EXPECT_TRUE(RendererExtensions::IsFullyVisibleFrom(rect_, camera_));
  // Far to the side: none; half across the edge: some but not all.
  EXPECT_EQ(CornersAt({1000, 0, 10}), 0);
  EXPECT_FALSE(RendererExtensions::IsVisibleFrom(rect_, camera_));
  // Pixel (800, 300) is the middle of the screen's right edge, and depth 10 matches the panel's z,
  // so the edge runs through the panel.
  const int32_t edge = CornersAt({camera_->ScreenToWorldPoint({800, 300, 10}).x, 0, 10});
  EXPECT_GT(edge, 0);
  EXPECT_LT(edge, 4);
  EXPECT_TRUE(RendererExtensions::IsVisibleFrom(rect_, camera_));
  EXPECT_FALSE(RendererExtensions::IsFullyVisibleFrom(rect_, camera_));
  // Behind the camera it would project mirrored onto the screen.
  EXPECT_EQ(CornersAt({0, 0, -10}), 0);
  EXPECT_THROW(RendererExtensions::CountCornersVisibleFrom(rect_, nullptr), std::invalid_argument);
}

TEST(RendererExtensionsRegistration, UITransformsGetTheThreeMethodsWhereRegistrationLooks) {
  RegisterRendererExtensions();
  // Cleared before and after, so entries cached by other tests neither reach this one nor outlive
  // it.
  bridge::ExtensionMethods::Clear();
  const object::Type& rect = object::TypeOf<engine::RectTransform>();
  bridge::ExtensionMethods::AddExtensionMethodsFromNamespace(rect, bridge::LuauHelper::kExtensionsModule,
                                                             bridge::LuauHelper::kExtensionsNamespace);
  std::vector<std::string> names;
  for (const object::Method* m : bridge::ExtensionMethods::GetCachedExtensionMethods(rect))
    names.emplace_back(m->Name());
  // Vector equality also compares order, so the cache must list the names alphabetically.
  EXPECT_EQ(names, (std::vector<std::string>{"CountCornersVisibleFrom", "IsFullyVisibleFrom", "IsVisibleFrom"}));
  bridge::ExtensionMethods::Clear();
}

}  // namespace
}  // namespace corvend::api
