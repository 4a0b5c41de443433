/*
 * Checks that a camera takes its pixel size from Screen, that an explicit safe area replaces the
 * default, and that a second engine start clears the recorded state.
 */
#include "platform/engine/screen/screen.h"

#include <gtest/gtest.h>

#include "platform/engine/engine.h"
#include "platform/engine/media/camera.h"
#include "platform/engine/scene_object.h"

namespace corvend::engine {
namespace {

TEST(ScreenTest, ResolutionIsTheFrameCamerasRenderToAndStateResetsOnStart) {
  // Registered first, so the reset hook is in the list before the engine starts.
  RegisterScreenTypes();
  Engine::Initialize();
  Screen::SetResolution(800, 600, FullScreenMode::Windowed);
  EXPECT_EQ(Screen::width(), 800);
  EXPECT_FALSE(Screen::fullScreen());
  auto cam = SceneObject::Create("cam");
  Camera* c = cam->AddComponent<Camera>();
  EXPECT_EQ(c->pixelWidth(), 800);
  EXPECT_EQ(c->pixelHeight(), 600);
  EXPECT_EQ(Screen::safeArea().width, 800);
  Screen::SetSafeArea(Rect(0, 20, 800, 560));
  EXPECT_EQ(Screen::safeArea().y, 20);
  // Both sides are out of range and become 1; the bool overload selects FullScreenWindow.
  Screen::SetResolution(0, -5, true);
  EXPECT_EQ(Screen::width(), 1);
  EXPECT_TRUE(Screen::fullScreen());

  Clipboard::SetText("copied");
  UrlRequests::OpenURL("https://example.test/a");
  EXPECT_EQ(Clipboard::text(), "copied");
  EXPECT_EQ(UrlRequests::opened().size(), 1u);
  Engine::Initialize();
  EXPECT_EQ(Clipboard::text(), "");
  EXPECT_TRUE(UrlRequests::opened().empty());
  // Compared with the live width, because the default safe area is computed from the frame.
  EXPECT_EQ(Screen::safeArea().width, static_cast<float>(Screen::width()));
  EXPECT_EQ(Screen::dpi(), Screen::kDefaultDpi);
}

}  // namespace
}  // namespace corvend::engine
