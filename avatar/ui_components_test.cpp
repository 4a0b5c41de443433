/*
 * Builds each component on bare scene objects, drives it with a stepped clock and injected keys or
 * clicks, then reads back its public fields and transforms. The fixture registers the component
 * types once for the suite and, around each test, hooks in a transfer service that counts
 * disconnects. Hold times and animations advance in simulated seconds, so the number of frames
 * times the step decides what has finished when a check runs. The scale table and the screenshot
 * paths are plain calculations and need no frame.
 */
#include "avatar/ui_components.h"

#include <gtest/gtest.h>

#include <cmath>

#include "api/api_hooks.h"
#include "api/device_bridge.h"
#include "avatar/avatar_registration.h"
#include "platform/engine/detail/engine_test_support.h"
#include "platform/engine/input/devices.h"
#include "platform/engine/input/input_registration.h"
#include "platform/engine/media/media_registration.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/screen/screen.h"
#include "platform/engine/ui/button.h"
#include "platform/engine/ui/ui_registration.h"

namespace corvend::avatar {
namespace {

using engine::SceneObject;
using object::Ref;

// Counts calls rather than leaving a server, so a repeated disconnect shows up as 2.
class CountingTransfer final : public api::ITransferServices {
 public:
  void Disconnect() override { ++disconnects; }
  int disconnects = 0;
};

class UIComponentsTest : public engine::testing::EngineTest {
 protected:
  static void SetUpTestSuite() {
    engine::RegisterMediaTypes();
    engine::RegisterInputTypes();
    engine::RegisterUITypes();
    RegisterAvatarTypes();
  }
  void SetUp() override {
    EngineTest::SetUp();
    // The hook is a raw pointer to a member of this fixture, so it has to be cleared before the
    // fixture is destroyed.
    api::ApiHooks::transfer = &transfer_;
  }
  void TearDown() override {
    api::ApiHooks::transfer = nullptr;
    EngineTest::TearDown();
  }
  // The cast is unchecked: pass only objects made with CreateWithRectTransform.
  static engine::RectTransform* Rect(const Ref<SceneObject>& o) {
    return static_cast<engine::RectTransform*>(o->transform());
  }
  CountingTransfer transfer_;
};

TEST_F(UIComponentsTest, PixelScalerDpiTable) {
  struct Case {
    api::CorvendDeviceType device;
    float dpi;
    float scale;
  };
  using D = api::CorvendDeviceType;
  // Phone 320 / 180 is 1.78 and is raised to the floor of 2.5555, while 480 / 180 = 2.67 clears
  // it. The tablet's 264 / 180 = 1.47 shows that it has no such floor. Desktop steps up exactly at
  // 255, and the cast 9 takes the fallback of 1 despite its 500 dpi.
  for (const Case& c : {Case{D::Phone, 320, 2.5555f}, Case{D::Phone, 480, 480.0f / 180}, Case{D::Tablet, 264, 264.0f / 180},
                        Case{D::Desktop, 254, 1}, Case{D::Desktop, 255, 1.75f}, Case{static_cast<D>(9), 500, 1}})
    EXPECT_FLOAT_EQ(CorvendConstantPixelScaler::ScaleFor(static_cast<int>(c.device), c.dpi), c.scale)
        << static_cast<int>(c.device) << " at " << c.dpi;
  EXPECT_EQ(CorvendScrollRectConfig::FeelFor("linux").scrollSensitivity, 36);
  EXPECT_EQ(CorvendScrollRectConfig::FeelFor("ios").endDragVelocityScale, 1.3f);
  EXPECT_LT(CorvendScrollRectConfig::FeelFor("android").scrollSensitivity, 0);  // left alone
}

TEST_F(UIComponentsTest, ForceCloseOverHeldAndReleasedEscape) {
  Ref<SceneObject> bar = SceneObject::CreateWithRectTransform("ForceClose");
  Ref<SceneObject> container = SceneObject::CreateWithRectTransform("Container");
  Ref<SceneObject> fill = SceneObject::CreateWithRectTransform("Fill");
  Ref<SceneObject> label = SceneObject::CreateWithRectTransform("Label");
  auto* close = bar->AddComponent<ForceClose>();
  close->container = Ref<engine::RectTransform>(Rect(container));
  close->fill = Ref<engine::RectTransform>(Rect(fill));
  close->text = Ref<engine::Text>(label->AddComponent<engine::Text>());
  Rect(container)->SetAnchoredPosition({0, ForceClose::kHiddenY});

  // Held 1 s, then released: shown after 0.5 s, then back to 0 and hidden.
  engine::InputInjection::KeyDown(engine::Key::Escape);
  clock.Step(10, 0.1);
  EXPECT_TRUE(close->isShown);
  // 1 s of 2.2 s fills about 0.455 of the bar; the tolerance of 0.05 allows for one 0.1 s frame,
  // which is worth 0.045.
  EXPECT_NEAR(Rect(fill)->anchorMax().x, 1.0f / 2.2f, 0.05f);
  engine::InputInjection::KeyUp(engine::Key::Escape);
  clock.Step(5, 0.1);
  EXPECT_FALSE(close->isShown);
  EXPECT_EQ(close->holdTime, 0);
  EXPECT_EQ(Rect(fill)->anchorMax().x, 0);
  EXPECT_FLOAT_EQ(Rect(container)->anchoredPosition().y, ForceClose::kHiddenY);

  // Held past 2.2 s: one disconnect, however long it is held after.
  engine::InputInjection::KeyDown(engine::Key::Escape);
  // 3 s of holding would be 1.36 of the bar, so the fill check below also proves that it stops at
  // 1.
  clock.Step(30, 0.1);
  EXPECT_FLOAT_EQ(Rect(container)->anchoredPosition().y, ForceClose::kShownY);
  EXPECT_EQ(Rect(fill)->anchorMax().x, 1.0f);
  EXPECT_EQ(close->text->text, "Disconnecting...");
  EXPECT_EQ(transfer_.disconnects, 1);
  engine::InputInjection::KeyUp(engine::Key::Escape);
  clock.Step(2, 0.1);
  // A second full hold after a release: the count must stay at 1, so the disconnected state has to
  // outlast letting go of the key.
  engine::InputInjection::KeyDown(engine::Key::Escape);
  clock.Step(30, 0.1);
  EXPECT_EQ(transfer_.disconnects, 1);
}

TEST_F(UIComponentsTest, ToggleClicksFlipShowAndAnnounce) {
  Ref<SceneObject> o = SceneObject::CreateWithRectTransform("Toggle");
  Ref<SceneObject> knob = SceneObject::CreateWithRectTransform("Handle");
  // Kept inactive while it is put together, so the toggle wakes with its button, image and handle
  // already in place.
  o->SetActive(false);
  auto* button = o->AddComponent<engine::Button>();
  auto* bg = o->AddComponent<engine::Image>();
  auto* toggle = o->AddComponent<InternalToggle>();
  toggle->bgImage = Ref<engine::Image>(bg);
  toggle->handle = Ref<engine::RectTransform>(Rect(knob));
  o->SetActive(true);
  std::vector<bool> changes;
  // Subscribed before the first frame; the exact list compared later therefore also proves that
  // showing the initial value announces nothing.
  toggle->onValueChanged.Add([&](bool v) { changes.push_back(v); });

  clock.StepFrame(0.02);  // Start shows the value at once
  EXPECT_FLOAT_EQ(Rect(knob)->anchoredPosition().x, -InternalToggle::kHandleX);
  EXPECT_EQ(bg->color, toggle->inactiveColor);

  // Goes through the button's own event. The test adds no listener to it, so this passes only if
  // the toggle has connected itself to the button on its object.
  button->onClick->Invoke();
  clock.Step(15, 0.02);  // past the 0.18 s animation
  EXPECT_FLOAT_EQ(Rect(knob)->anchoredPosition().x, InternalToggle::kHandleX);
  EXPECT_EQ(bg->color, toggle->activeColor);
  toggle->Button_OnClick();
  clock.Step(15, 0.02);
  EXPECT_FLOAT_EQ(Rect(knob)->anchoredPosition().x, -InternalToggle::kHandleX);
  EXPECT_EQ(changes, (std::vector<bool>{true, false}));

  toggle->SetValue(true);  // shown, not announced
  clock.Step(15, 0.02);
  EXPECT_TRUE(toggle->value);
  EXPECT_EQ(changes.size(), 2u);
}

TEST_F(UIComponentsTest, AWorldSpaceCanvasKeepsItsScreenShareAndIsLeftAloneBehindTheCamera) {
  Ref<SceneObject> camera = SceneObject::Create("Main Camera");
  camera->SetTag(engine::Camera::kMainCameraTag);
  camera->AddComponent<engine::Camera>();
  Ref<SceneObject> canvas = SceneObject::CreateWithRectTransform("Nameplate");
  Rect(canvas)->SetSizeDelta({100, 50});
  canvas->transform()->SetPosition({0, 0, 10});
  auto* scaler = canvas->AddComponent<WorldSpaceCanvasScaler>();
  // No smoothing, so the target scale is reached in the single frame that follows.
  scaler->smoothTime = 0;
  clock.StepFrame(0.02);
  const auto* cam = camera->GetComponent<engine::Camera>();
  // Pixels covered by one world unit at the canvas's distance, measured by projecting two points
  // one unit apart vertically.
  const float pixelsPerUnit = std::fabs(cam->WorldToScreenPoint({0, 1, 10}).y - cam->WorldToScreenPoint({0, 0, 10}).y);
  // The canvas is 50 units high and should fill 0.2 of the screen. With a height of 1000 pixels
  // and 100 pixels per unit, that would be 200 / 5000 = 0.04.
  const float expected = 0.2f * static_cast<float>(engine::Screen::height()) / (pixelsPerUnit * 50);
  EXPECT_NEAR(canvas->transform()->localScale().x, expected, 1e-4f);
  engine::testing::ExpectNear(canvas->transform()->forward(), {0, 0, 1});

  // Behind the camera, which sits at the origin looking along +z. Scale 3 and yaw 45 differ from
  // what the scaler set before, so a write by it would show.
  canvas->transform()->SetPosition({0, 0, -10});
  canvas->transform()->SetLocalScale({3, 3, 3});
  canvas->transform()->SetEulerAngles({0, 45, 0});
  clock.StepFrame(0.02);
  EXPECT_EQ(canvas->transform()->localScale().x, 3);
  EXPECT_NEAR(canvas->transform()->eulerAngles().y, 45, 1e-3f);
}

TEST_F(UIComponentsTest, EditorScreenshotPathsStayInTheirFolder) {
  Ref<SceneObject> o = SceneObject::Create("Tool");
  auto* tool = o->AddComponent<EditorScreenShotTool>();
  tool->folder = SaveFolder::ApplicationData;
  // Without the date and time the file name is fixed and can be compared whole.
  tool->addFilenameDateTime = false;
  const std::string base = engine::Application::persistentDataPath();
  EXPECT_EQ(tool->FilePath(), base + "/Screenshots/Screenshot.png");
  tool->localFolderPath = "../../etc";
  EXPECT_EQ(tool->FilePath(), "");
  tool->localFolderPath = "/tmp";
  EXPECT_EQ(tool->FilePath(), "");
  // The folder is valid again, so the empty path below can come only from the file name.
  tool->localFolderPath = "Shots";
  tool->fileName = "../escape";
  EXPECT_EQ(tool->FilePath(), "");
  tool->TakeScreenshotRender();
  EXPECT_TRUE(Logged(engine::LogType::Error, "leaves its folder"));
}

}  // namespace
}  // namespace corvend::avatar
