/*
 * Checks that UI objects hooked through CanvasUIEvents report to the interceptor, and that
 * SetSprite changes an image or leaves it alone. The event tests share one path: Listen turns
 * interceptor events into lines of text, injected input or a direct hook call sets them off, and
 * Take hands the lines over for comparison. Take also empties the log, so an expectation covers
 * what happened since the previous Take. Objects have to be registered before the input that is
 * meant to reach them.
 */
#include "api/ui_events.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "api/testing/ui_api_test_support.h"
#include "core/call_context.h"
#include "core/i_asset_bridge.h"
#include "core/luau_script.h"
#include "platform/engine/media/texture2d.h"

namespace corvend::api {
namespace {

using engine::EngineObject;
using engine::InputInjection;
using engine::Key;
using engine::SceneObject;
using engine::Vector2;

class UIEventsTest : public testing::UIApiTest {
 protected:
  void SetUp() override {
    UIApiTest::SetUp();
    canvas = MakeCanvas("Canvas")->sceneObject();
    // No interceptor exists at this point. Listen adds one later, and uiEvents holds it only after
    // a lookup has found it.
    uiEvents = SceneObject::Create("UIEvents")->AddComponent<CanvasUIEvents>();
  }
  // Each event raised, as "Event object args", objects by name.
  void Listen() {
    interceptor = SceneObject::Create("Interceptor")->AddComponent<CanvasUIEventInterceptor>();
    auto* i = interceptor;
    i->PointerEvent.Add([this](int id, int dir, int button) {
      Record("Pointer " + Name(id) + " " + (dir == 0 ? "down" : "up") + " " + std::to_string(button));
    });
    i->HoverEvent.Add([this](int id, int state, engine::PointerEventData* data) {
      // Null pointer data is marked in the line, so a test can tell a hover raised without data
      // from an ordinary one.
      Record("Hover " + Name(id) + (state == 0 ? " enter" : " exit") + (data ? "" : " no-data"));
    });
    i->SubmitEvent.Add([this](int id) { Record("Submit " + Name(id)); });
    i->InputFieldSubmitEvent.Add([this](int id, std::string text) { Record("FieldSubmit " + Name(id) + " " + text); });
    i->SelectEvent.Add([this](int id) { Record("Select " + Name(id)); });
    i->DeselectEvent.Add([this](int id) { Record("Deselect " + Name(id)); });
    i->ClickEvent.Add([this](int id) { Record("Click " + Name(id)); });
    i->ValueChangeEvent.Add([this](int id, float v) { Record("Value " + Name(id) + " " + Num(v)); });
    i->ToggleValueChangeEvent.Add(
        [this](int id, bool v) { Record("Toggle " + Name(id) + (v ? " on" : " off")); });
    i->BeginDragEvent.Add([this](int id, engine::PointerEventData*) { Record("BeginDrag " + Name(id)); });
    i->DragEvent.Add([this](int id, engine::PointerEventData*) { Record("Drag " + Name(id)); });
    i->EndDragEvent.Add([this](int id, engine::PointerEventData*) { Record("EndDrag " + Name(id)); });
    i->DropEvent.Add([this](int id, engine::PointerEventData*) { Record("Drop " + Name(id)); });
    i->ScreenSizeChangeEvent.Add(
        [this](int w, int h) { Record("Screen " + std::to_string(w) + "x" + std::to_string(h)); });
  }
  void Record(std::string line) {
    // How many drag events a held pointer causes depends on the frames run, so equal neighbours
    // collapse into one. The prefix must match at position 0, which keeps "BeginDrag Button" out
    // of this rule, and a different line in between lets "Drag Button" be logged again.
    if (line.rfind("Drag ", 0) == 0 && !seen.empty() && seen.back() == line) return;  // one per run of drags
    // A physics step may report the screen size in the middle of any test, which would break the
    // exact comparisons.
    if (line.rfind("Screen", 0) == 0 && !keepScreen) return;
    seen.push_back(std::move(line));
  }
  static std::string Num(float v) {
    // A stream prints 0.75 as "0.75", where std::to_string would give "0.750000".
    std::ostringstream out;
    out << v;
    return out.str();
  }
  static std::string Name(int id) {
    // An id that no longer resolves is printed as a number, so a late event still leaves a
    // readable line instead of dereferencing null.
    EngineObject* o = EngineObject::FindByInstanceId(id);
    return o ? o->name() : "#" + std::to_string(id);
  }
  std::vector<std::string> Take() { return std::exchange(seen, {}); }

  SceneObject* canvas = nullptr;
  CanvasUIEvents* uiEvents = nullptr;
  CanvasUIEventInterceptor* interceptor = nullptr;
  std::vector<std::string> seen;
  // Must be set before frames run, because Record drops the screen lines as they arrive.
  bool keepScreen = false;
};

using Lines = std::vector<std::string>;

// The canvas centre is screen point (400, 300), so the label covers x 350 to 450 and y 280 to 320
// within the button. Hover and click name the registered button, while the pointer lines name the
// object the raycast hit.
TEST_F(UIEventsTest, PointerHoverClickAndDragOfARegisteredButton) {
  Listen();
  SceneObject* button = MakeRect("Button", canvas, {0, 0}, {200, 100});
  button->AddComponent<engine::Button>();
  MakeRect("Label", button, {0, 0}, {100, 40});
  SceneObject* target = MakeRect("Target", canvas, {0, -200}, {200, 100});
  uiEvents->RegisterEvents(button);
  uiEvents->RegisterEvents(button);  // hooked once
  uiEvents->RegisterEvents(target);
  Frame();
  // Drops whatever the first frame raised, so the next Take starts with the pointer move.
  Take();

  MoveTo({400, 300});
  EXPECT_EQ(Take(), Lines{"Hover Button enter"});
  Click({400, 300});
  EXPECT_EQ(Take(), (Lines{"Select Button", "Pointer Label down 0", "Pointer Label up 0", "Click Button"}))
      << "the press is reported with the label it hit";

  // Pressed on the label, dragged onto the target and released there.
  Press({400, 300});
  MoveTo({400, 250});
  // Target is centred 200 below the canvas centre, at (400, 100), so this move ends on it.
  MoveTo({400, 100});
  Release();
  // There is no Select line because Button is still selected from the click above, and no Click
  // line because the release happens over another object.
  EXPECT_EQ(Take(), (Lines{"Pointer Label down 0", "BeginDrag Button", "Drag Button", "Hover Button exit",
                           "Hover Target enter", "Drag Button", "Pointer Label up 0", "Drop Target",
                           "EndDrag Button"}))
      << "released elsewhere, the release still names the label where the press began";
}

TEST_F(UIEventsTest, SliderInputFieldAndToggleReportTheirValues) {
  Listen();
  SceneObject* slider = MakeRect("Slider", canvas, {0, 200}, {200, 40});
  slider->AddComponent<engine::Slider>();
  SceneObject* field = MakeRect("Field", canvas, {0, 0}, {200, 40});
  field->AddComponent<engine::InputField>();
  SceneObject* toggle = MakeRect("Toggle", canvas, {0, -200}, {40, 40});
  toggle->AddComponent<engine::Toggle>();
  for (SceneObject* o : {slider, field, toggle}) uiEvents->RegisterEvents(o);
  Frame();

  // The slider spans x 300 to 500, so x 450 gives (450 - 300) / 200 = 0.75.
  Click({450, 500});
  Lines got = Take();
  // The click also logs pointer and selection lines, so the value line is searched for rather than
  // compared with the whole list.
  EXPECT_NE(std::find(got.begin(), got.end(), "Value Slider 0.75"), got.end()) << ::testing::PrintToString(got);

  Click({400, 300});
  Take();
  InputInjection::Text("hi");
  Frame();
  // Two typed characters make two changes. The event carries a float, so a text field reports 0
  // for both.
  EXPECT_EQ(Take(), (Lines{"Value Field 0", "Value Field 0"})) << "one per change, never the text";
  InputInjection::KeyPress(Key::Enter);
  Frame();
  got = Take();
  EXPECT_NE(std::find(got.begin(), got.end(), "FieldSubmit Field hi"), got.end()) << ::testing::PrintToString(got);

  Click({400, 100});
  got = Take();
  // The first click yields "off", so a newly added toggle starts switched on.
  EXPECT_NE(std::find(got.begin(), got.end(), "Toggle Toggle off"), got.end()) << ::testing::PrintToString(got);
}

TEST_F(UIEventsTest, DisablingOrDestroyingDeselectsOnceAnInterceptorWasFound) {
  Listen();
  SceneObject* panel = MakeRect("Panel", canvas, {0, 0}, {100, 100});
  uiEvents->RegisterEvents(panel);
  // No frame runs before this, since a physics step would check the screen size and find the
  // interceptor.
  panel->SetActive(false);
  panel->SetActive(true);
  EXPECT_TRUE(Take().empty()) << "no hook or screen check has looked the interceptor up yet";

  uiEvents->SetInterceptor();
  panel->SetActive(false);
  EXPECT_EQ(Take(), Lines{"Deselect Panel"});
  panel->SetActive(true);
  EngineObject::DestroyImmediate(panel);
  EXPECT_EQ(Take(), (Lines{"Deselect Panel", "Deselect Panel"})) << "once on being disabled, once on being destroyed";
}

TEST_F(UIEventsTest, HooksCalledWithoutFittingDataRaiseNothing) {
  Listen();
  SceneObject* panel = MakeRect("Panel", canvas);
  engine::BaseEventData plain(events);
  engine::PointerEventData unpressed(events);  // no press raycast
  // Covers null, data of the base type, and pointer data without a press. The hooks must tell
  // these apart before reading pointer fields.
  for (engine::BaseEventData* data : {static_cast<engine::BaseEventData*>(nullptr), &plain,
                                      static_cast<engine::BaseEventData*>(&unpressed)}) {
    uiEvents->PointerDownHook(data);
    uiEvents->PointerUpHook(data);
    uiEvents->SubmitHook(data);
    uiEvents->SelectHook(data);
    uiEvents->DeselectHook(data);
  }
  EXPECT_TRUE(Take().empty()) << "nothing is selected and nothing was pressed";
  // These hooks are given the object itself, so they raise their event even where the pointer data
  // is null.
  uiEvents->PointerEnterHook(panel, nullptr);
  uiEvents->ClickHook(panel);
  uiEvents->ValueChangedHook(panel, 2.5f);
  EXPECT_EQ(Take(), (Lines{"Hover Panel enter no-data", "Click Panel", "Value Panel 2.5"}));
}

TEST_F(UIEventsTest, ScreenSizeIsReportedOnTheFirstStepAndOnEachChange) {
  keepScreen = true;
  Listen();
  Frame();  // a 1/60 s frame holds at most one 0.02 s physics step
  // Two frames add up to about 0.033 s, enough for one 0.02 s step but not for two.
  Frame();
  EXPECT_EQ(Take(), Lines{"Screen 800x600"});
  // Ten frames hold several physics steps, and an unchanged size must stay silent in all of them.
  Frames(10);
  EXPECT_TRUE(Take().empty());
  engine::Screen::SetResolution(1024, 600, engine::FullScreenMode::Windowed);
  Frames(3);
  EXPECT_EQ(Take(), Lines{"Screen 1024x600"});
}

TEST_F(UIEventsTest, GameCannotHookObjectsOfProtectedScenes) {
  Listen();
  engine::Scene menu = LoadScene("MainMenu");
  SceneObject* menuButton = MakeIn(menu, "MenuButton");
  uiEvents->RegisterEvents(menuButton);
  EXPECT_TRUE(Logged(engine::LogType::Error, std::string(CanvasUIEvents::kProtectedObjectError)));
  EXPECT_EQ(menuButton->GetComponent<engine::EventTrigger>(), nullptr);
  // The refused call must not mark the id as registered, or the permitted call below would be
  // taken for a repeat and do nothing.
  EXPECT_FALSE(uiEvents->IsRegistered(menuButton->GetInstanceID()));

  // A named variable keeps the protected context in force until the test ends; a temporary would
  // end with its own statement.
  core::ScopedContext platform(core::LuauContext::Protected);
  uiEvents->RegisterEvents(menuButton);
  EXPECT_NE(menuButton->GetComponent<engine::EventTrigger>(), nullptr);
}

// Answers one texture path, as the package loader would.
class OneTextureBridge final : public core::IAssetBridge {
 public:
  explicit OneTextureBridge(object::Ref<engine::Texture2D> t) : texture(std::move(t)) {}
  object::Ref<object::Object> LoadAssetIfExistsInternal(std::string_view path, const object::Type& type) override {
    // Asking for a type that cannot hold a Texture2D gets null, just as an unknown path does.
    if (path != "ui/icon.png" || !type.IsAssignableFrom(texture->GetType())) return nullptr;
    return texture;
  }
  // The remaining lookups give nothing, so a sprite's texture can only have come through
  // LoadAssetIfExistsInternal.
  engine::AssetBundle* GetAssetBundle(std::string_view) override { return nullptr; }
  object::Ref<object::Object> LoadAsset(std::string_view) override { return nullptr; }
  object::Ref<object::Object> LoadAssetIfExists(std::string_view) override { return nullptr; }
  bool IsLoaded() override { return true; }
  object::Ref<object::Object> LoadAssetInternal(std::string_view, const object::Type&, bool) override {
    return nullptr;
  }
  std::vector<std::string> GetAllBundlePaths() override { return {}; }
  std::vector<std::string> GetAllGameRootPaths() override { return {}; }
  std::vector<std::string> GetAllAssets() override { return {}; }
  core::CorvendScript* GetBinaryFileFromLuaPath(std::string_view) override { return nullptr; }
  object::Ref<engine::Texture2D> texture;
};

TEST_F(UIEventsTest, SetSpriteShowsAWholeTextureOrLeavesTheImageAlone) {
  OneTextureBridge assets(object::MakeRef<engine::Texture2D>(64, 32));
  core::LuauScript::AssetBridge = &assets;
  SceneObject* icon = MakeRect("Icon", canvas);
  // MakeRect already puts an Image on the object, so none is added here.
  auto* image = icon->GetComponent<engine::Image>();

  EXPECT_FALSE(CanvasUIBridge::SetSprite(icon, "ui/missing.png"));
  EXPECT_EQ(image->sprite, nullptr);
  ASSERT_TRUE(CanvasUIBridge::SetSprite(icon, "ui/icon.png"));
  ASSERT_NE(image->sprite, nullptr);
  EXPECT_EQ(image->sprite->texture(), assets.texture);
  // The sprite must span the full 64 x 32 texture, not a part of it.
  EXPECT_EQ(image->sprite->rect().width, 64);
  EXPECT_EQ(image->sprite->rect().height, 32);
  EXPECT_FALSE(CanvasUIBridge::SetSprite(canvas, "ui/icon.png")) << "no image on the canvas object";
  // The static pointer refers to a local object, so it is cleared before `assets` goes out of
  // scope.
  core::LuauScript::AssetBridge = nullptr;
}

}  // namespace
}  // namespace corvend::api
