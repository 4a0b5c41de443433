/*
 * Drives the event system with injected mouse and touch input over small canvases built in each
 * test, and checks which objects react and in what order. The helpers move the pointer, press or
 * release and let a frame pass, since the system reads devices during its update. The screen is
 * 800 wide and its centre is (400, 300), so a rect placed at {0, 0} is centred there and the
 * coordinates in the tests follow from that.
 */
#include "platform/engine/ui/event_system.h"

#include <string>
#include <vector>

#include "platform/engine/media/camera.h"
#include "platform/engine/ui/ui_test_support.h"

namespace corvend::engine {
namespace {

using testing::UITest;
using EventSystemTest = UITest;

// Records every trigger kind it receives, tagged with the object's name.
void Record(SceneObject* o, std::vector<std::string>& log) {
  auto* t = o->AddComponent<EventTrigger>();
  // Kinds missing from this table, such as initialize-potential-drag, leave no trace in the log.
  // The trigger still implements their interfaces, so an object given one also stops events that
  // climb the hierarchy, whatever entries it has.
  const std::pair<EventTriggerType, const char*> kinds[] = {
      {EventTriggerType::PointerEnter, "enter"}, {EventTriggerType::PointerExit, "exit"},
      {EventTriggerType::PointerDown, "down"},   {EventTriggerType::PointerUp, "up"},
      {EventTriggerType::PointerClick, "click"}, {EventTriggerType::BeginDrag, "begin"},
      {EventTriggerType::Drag, "drag"},          {EventTriggerType::EndDrag, "end"},
      {EventTriggerType::Drop, "drop"},          {EventTriggerType::Select, "select"},
      {EventTriggerType::Deselect, "deselect"}};
  for (auto [kind, name] : kinds) {
    std::string tag = o->name() + " " + name;
    // The log is captured by reference and must outlive the events sent to the object; the tag is
    // copied because it dies with the loop pass.
    t->Add(kind).AddListener([&log, tag](BaseEventData*) { log.push_back(tag); });
  }
}

TEST_F(EventSystemTest, ClickReachesTheButtonThroughRaycastersInSortOrder) {
  Canvas* front = MakeCanvas("Front", 5);  // enabled first: order of enabling must not matter
  Canvas* back = MakeCanvas("Back", 0);
  SceneObject* button = MakeRect("Button", back->sceneObject(), {0, 0}, {100, 100});
  button->AddComponent<Image>();
  auto* b = button->AddComponent<Button>();
  SceneObject* label = MakeRect("Label", button, {0, 0}, {80, 20});
  label->AddComponent<Text>()->text = "OK";
  int clicks = 0;
  b->onClick->AddListener([&] { ++clicks; });

  SceneObject* group = MakeFill("Group", front->sceneObject());
  auto* cg = group->AddComponent<CanvasGroup>();
  SceneObject* panel = MakeRect("Panel", group, {0, 0}, {300, 300});
  panel->AddComponent<Image>();

  Canvas::ForceUpdateCanvases();
  auto probe = object::MakeRef<PointerEventData>(events);
  probe->position = {400, 300};
  std::vector<RaycastResult> hits = events->RaycastAll(*probe);
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(hits[0].gameObject, panel) << "the higher sorting order comes first";
  EXPECT_EQ(hits[1].gameObject, label) << "then the back canvas, front graphic first";
  EXPECT_EQ(hits[2].gameObject, button);

  Click({400, 300});
  EXPECT_EQ(clicks, 0) << "the panel in front takes the click";

  cg->blocksRaycasts = false;
  Click({400, 300});
  EXPECT_EQ(clicks, 1) << "a group that lets raycasts through; the label routes up to the button";
  // The button spans x 350 to 450, so 460 misses it by 10; the panel above it lets the ray
  // through.
  Click({460, 300});
  EXPECT_EQ(clicks, 1) << "outside the button";

  cg->blocksRaycasts = true;
  // -1 is below the back canvas's 0, so the button wins although the panel blocks raycasts again.
  front->SetSortingOrder(-1);
  Click({400, 300});
  EXPECT_EQ(clicks, 2) << "the panel canvas now sorts behind";

  auto* backGroup = button->AddComponent<CanvasGroup>();
  backGroup->interactable = false;
  Click({400, 300});
  EXPECT_EQ(clicks, 2) << "not interactable";
  backGroup->interactable = true;

  // Releasing somewhere else is no click.
  Press({400, 300});
  // By the release the pointer is at (700, 500), clear of the button and the panel, so no click
  // handler matches the pressed one.
  InputInjection::MouseMove({700, 500});
  Release();
  EXPECT_EQ(clicks, 2);
}

TEST_F(EventSystemTest, NestedCanvasesNeedTheirOwnRaycasterAndSortWithinTheRoot) {
  Canvas* root = MakeCanvas("Root");
  SceneObject* panel = MakeRect("Panel", root->sceneObject(), {0, 0}, {300, 300});
  panel->AddComponent<Image>();
  SceneObject* nestedObj = MakeFill("Nested", panel);
  Canvas* nested = nestedObj->AddComponent<Canvas>();
  SceneObject* top = MakeRect("Top", nestedObj, {0, 0}, {50, 50});
  top->AddComponent<Image>();
  Canvas::ForceUpdateCanvases();
  auto probe = object::MakeRef<PointerEventData>(events);
  probe->position = {400, 300};
  auto names = [&] {
    std::string out;
    for (const RaycastResult& r : events->RaycastAll(*probe)) out += r.gameObject->name() + " ";
    return out;
  };
  EXPECT_EQ(names(), "Panel ") << "without a raycaster of its own the nested canvas is not hit";
  nestedObj->AddComponent<GraphicRaycaster>();
  EXPECT_EQ(names(), "Top Panel ") << "one root: front graphic first";
  // Sorting order is compared before depth, so once the nested canvas sorts on its own, -5 puts
  // Top behind Panel. The root canvas stays the same.
  nested->overrideSorting = true;
  nested->SetSortingOrder(-5);
  EXPECT_EQ(names(), "Panel Top ");
  EXPECT_FALSE(nested->isRootCanvas());
  EXPECT_EQ(nested->rootCanvas(), root);
}

TEST_F(EventSystemTest, CamerasCarryClicksToWorldAndCameraCanvases) {
  auto camObj = SceneObject::Create("Camera");
  Camera* cam = camObj->AddComponent<Camera>();
  camObj->transform()->SetPosition({0, 0, -10});
  // A world-space canvas 4 x 2 units at the origin, facing the camera.
  Canvas* world = MakeCanvas("World");
  world->SetRenderMode(RenderMode::WorldSpace);
  world->worldCamera = cam;
  RectTransform* wrt = RT(world->sceneObject());
  wrt->SetSizeDelta({400, 200});
  wrt->SetLocalScale({0.01f, 0.01f, 0.01f});
  wrt->SetPosition({0, 0, 0});
  // Covers local x 0 to 200, which the 0.01 scale turns into world x 0 to 2; 1.5 lies on it and
  // -1.5 does not.
  SceneObject* right = MakeRect("Right", world->sceneObject(), {100, 0}, {200, 200});
  right->AddComponent<Image>();
  int clicks = 0;
  right->AddComponent<Button>()->onClick->AddListener([&] { ++clicks; });
  Canvas::ForceUpdateCanvases();
  const Vector3 onRight = cam->WorldToScreenPoint({1.5f, 0.5f, 0});
  const Vector3 onLeft = cam->WorldToScreenPoint({-1.5f, 0.5f, 0});
  Click({onRight.x, onRight.y});
  Click({onLeft.x, onLeft.y});
  EXPECT_EQ(clicks, 1);
  Vector2 local;
  ASSERT_TRUE(RectTransformUtility::ScreenPointToLocalPointInRectangle(*RT(right), {onRight.x, onRight.y}, cam, local));
  // World (1.5, 0.5) is (150, 50) in canvas units; less the rect's centre at (100, 0) that is (50,
  // 50).
  EXPECT_NEAR(local.x, 50, 1e-2);
  EXPECT_NEAR(local.y, 50, 1e-2);
  // Turned away from the camera, the graphic is not hit.
  wrt->SetRotation(Quaternion::Euler(0, 180, 0));
  // The half turn moves the rect to world x -2 to 0, so the left point now lies on it, but from
  // behind.
  Click({onLeft.x, onLeft.y});
  EXPECT_EQ(clicks, 1);

  // A screen-space camera canvas spans the screen at its plane distance.
  world->sceneObject()->SetActive(false);
  Canvas* camCanvas = MakeCanvas("CameraCanvas");
  camCanvas->SetRenderMode(RenderMode::ScreenSpaceCamera);
  camCanvas->worldCamera = cam;
  camCanvas->planeDistance = 5;
  // Anchored to the lower left corner, it spans 0 to 100 both ways; (50, 50) is its middle and
  // (150, 150) lies outside.
  SceneObject* corner = MakeRect("Corner", camCanvas->sceneObject(), {50, 50}, {100, 100}, {0, 0});
  corner->AddComponent<Image>();
  corner->AddComponent<Button>()->onClick->AddListener([&] { clicks += 10; });
  Canvas::ForceUpdateCanvases();
  EXPECT_NEAR(RT(camCanvas->sceneObject())->rect().width, 800, 1e-3);
  Click({50, 50});
  EXPECT_EQ(clicks, 11);
  Click({150, 150});
  EXPECT_EQ(clicks, 11) << "just outside the corner box";
}

TEST_F(EventSystemTest, TouchTapsAndMasksClipHits) {
  Canvas* canvas = MakeCanvas("Canvas");
  SceneObject* clip = MakeRect("Clip", canvas->sceneObject(), {0, 0}, {100, 100});
  auto* mask = clip->AddComponent<RectMask2D>();
  SceneObject* wide = MakeRect("Wide", clip, {0, 0}, {300, 50});
  wide->AddComponent<Image>();
  int clicks = 0;
  wide->AddComponent<Button>()->onClick->AddListener([&] { ++clicks; });
  InputSystem::SetDevicePresent(InputDeviceKind::Touchscreen, true);
  // Began and Ended get a frame each, since a pass over the devices reads a single phase.
  auto tap = [&](Vector2 p) {
    InputInjection::Touch(3, TouchPhase::Began, p);
    Frame();
    InputInjection::Touch(3, TouchPhase::Ended, p);
    Frame();
  };
  tap({420, 300});
  EXPECT_EQ(clicks, 1) << "a tap is a click";
  // Wide reaches from x 250 to 550, but Clip ends at 450, so 500 is on the button and outside the
  // mask.
  tap({500, 300});
  EXPECT_EQ(clicks, 1) << "outside the mask the button is clipped";
  mask->padding = Vector4(0, 0, 40, 0);  // the right 40 clip too
  // The padding moves the right edge of the clip from 450 to 410, so 420, which worked before, now
  // misses.
  tap({420, 300});
  EXPECT_EQ(clicks, 1);
  mask->SetEnabled(false);
  tap({500, 300});
  EXPECT_EQ(clicks, 2);
  // Id 0 reads the touch slot, which was emptied when the finger lifted.
  EXPECT_FALSE(events->IsPointerOverGameObject(0)) << "a lifted finger hovers nothing";
}

TEST_F(EventSystemTest, PointerEventsInOrderWithHoverAndDragAndSelection) {
  Canvas* canvas = MakeCanvas("Canvas");
  std::vector<std::string> log;
  SceneObject* outer = MakeRect("Outer", canvas->sceneObject(), {0, 0}, {400, 400});
  outer->AddComponent<Image>();
  Record(outer, log);
  SceneObject* inner = MakeRect("Inner", outer, {-100, 0}, {100, 100});
  inner->AddComponent<Image>();
  Record(inner, log);
  SceneObject* other = MakeRect("Other", outer, {100, 0}, {100, 100});
  other->AddComponent<Image>();
  Record(other, log);

  // Inner is centred on (300, 300) and Other on (500, 300), both inside Outer. Enter runs from the
  // deepest object up.
  MoveTo({300, 300});
  EXPECT_EQ(log, (std::vector<std::string>{"Inner enter", "Outer enter"}));
  log.clear();
  MoveTo({500, 300});
  EXPECT_EQ(log, (std::vector<std::string>{"Inner exit", "Other enter"})) << "the common parent stays entered";
  log.clear();

  // Press on Other and drag onto Inner: no click, a drop on Inner.
  Press({500, 300});
  MoveTo({495, 300});  // inside the drag threshold
  MoveTo({300, 300});
  Release();
  // Hover is updated before dragging, hence exit and enter ahead of begin. Other is both pressed
  // and dragged, so its pointer up waits for the release; drop then comes before end drag. Outer
  // gets no down because Other already handled it.
  EXPECT_EQ(log, (std::vector<std::string>{"Other down", "Other exit", "Inner enter", "Other begin", "Other drag",
                                           "Other up", "Inner drop", "Other end"}));
  EXPECT_TRUE(events->IsPointerOverGameObject());

  // Selection: select and deselect handlers, and pressing elsewhere clears it.
  log.clear();
  events->SetSelectedGameObject(inner);
  events->SetSelectedGameObject(other);
  EXPECT_EQ(log, (std::vector<std::string>{"Inner select", "Inner deselect", "Other select"}));
  log.clear();
  Click({20, 20});
  // Nothing lies under (20, 20): both hovered objects are left, and the press finds no select
  // handler, which clears the selection. No down is logged as no object was hit.
  EXPECT_EQ(log, (std::vector<std::string>{"Inner exit", "Outer exit", "Other deselect"}));
  EXPECT_EQ(events->currentSelectedGameObject(), nullptr);
  EXPECT_FALSE(events->IsPointerOverGameObject());
}

TEST_F(EventSystemTest, DragAndScrollGoToTheInnerScrollRect) {
  Canvas* canvas = MakeCanvas("Canvas");
  // Outer: a horizontal view of 400 x 300 over content 1200 wide.
  SceneObject* outerView = MakeRect("OuterView", canvas->sceneObject(), {0, 0}, {400, 300});
  outerView->AddComponent<Image>();
  outerView->AddComponent<RectMask2D>();
  SceneObject* outerContent = MakeRect("OuterContent", outerView, {0, 0}, {1200, 300}, {0, 0.5f});
  RT(outerContent)->SetPivot({0, 0.5f});
  RT(outerContent)->SetAnchoredPosition({0, 0});
  auto* outer = outerView->AddComponent<ScrollRect>();
  outer->content = RT(outerContent);
  outer->vertical = false;
  outer->movementType = ScrollRect::MovementType::Clamped;
  // Without inertia or elastic movement, content positions equal the dragged distances exactly.
  outer->inertia = false;
  // Inner: a vertical view filling the left 300 x 300 of the outer content, over 900.
  SceneObject* innerView = MakeRect("InnerView", outerContent, {150, 0}, {300, 300}, {0, 0.5f});
  innerView->AddComponent<Image>();
  // 900 of content in a view of 300 leaves 600 to scroll, the divisor used below.
  SceneObject* innerContent = MakeRect("InnerContent", innerView, {0, 0}, {300, 900}, {0.5f, 1});
  RT(innerContent)->SetPivot({0.5f, 1});
  RT(innerContent)->SetAnchoredPosition({0, 0});
  SceneObject* row = MakeRect("Row", innerContent, {0, -50}, {300, 100}, {0.5f, 1});
  row->AddComponent<Image>();
  auto* inner = innerView->AddComponent<ScrollRect>();
  inner->content = RT(innerContent);
  inner->horizontal = false;
  inner->movementType = ScrollRect::MovementType::Clamped;
  inner->inertia = false;
  Frame();

  EXPECT_NEAR(inner->verticalNormalizedPosition(), 1, 1e-4) << "top of the list";
  // Drag upwards on a row: the inner list scrolls, the outer view does not move.
  Press({300, 400});
  MoveTo({300, 420});  // past the threshold: the drag begins here
  MoveTo({300, 480});
  Release();
  // Motion counts from where the drag began: 480 - 420 = 60.
  EXPECT_NEAR(RT(innerContent)->anchoredPosition().y, 60, 1e-3);
  EXPECT_NEAR(RT(outerContent)->anchoredPosition().x, 0, 1e-3);
  EXPECT_NEAR(inner->verticalNormalizedPosition(), 1 - 60.0f / 600.0f, 1e-4);

  // The wheel over the row scrolls the inner list (down is negative).
  InputInjection::MouseMove({300, 400});
  InputInjection::Scroll({0, -40});
  Frame();
  // 40 of wheel on top of 60 gives 100. The inner view handles the scroll, so it does not climb to
  // the outer one.
  EXPECT_NEAR(RT(innerContent)->anchoredPosition().y, 100, 1e-3);
  EXPECT_NEAR(RT(outerContent)->anchoredPosition().x, 0, 1e-3);
  // Clamped at the end of the list.
  InputInjection::Scroll({0, -5000});
  Frame();
  EXPECT_NEAR(RT(innerContent)->anchoredPosition().y, 600, 1e-3);
  EXPECT_NEAR(inner->verticalNormalizedPosition(), 0, 1e-4);

  // A drag on the outer content beside the inner view moves the outer one sideways.
  Press({560, 300});
  // The inner view ends at x 500, so 560 presses the outer view's own image; after the begin at
  // 540 the content moves 440 - 540 = -100.
  MoveTo({540, 300});
  MoveTo({440, 300});
  Release();
  EXPECT_NEAR(RT(outerContent)->anchoredPosition().x, -100, 1e-3);
  EXPECT_NEAR(RT(innerContent)->anchoredPosition().y, 600, 1e-3);

  // Setting the position moves the content; the clamp still holds.
  outer->SetHorizontalNormalizedPosition(1);
  // 1200 of content in a view of 400 leaves 800, and position 1 shows the right end.
  EXPECT_NEAR(RT(outerContent)->anchoredPosition().x, -800, 1e-3);
}

TEST_F(EventSystemTest, ElasticScrollSpringsBackAndInertiaCoasts) {
  Canvas* canvas = MakeCanvas("Canvas");
  SceneObject* view = MakeRect("View", canvas->sceneObject(), {0, 0}, {200, 200});
  view->AddComponent<Image>();
  SceneObject* content = MakeRect("Content", view, {0, 0}, {200, 1000}, {0.5f, 1});
  RT(content)->SetPivot({0.5f, 1});
  RT(content)->SetAnchoredPosition({0, 0});
  // Movement type and inertia keep their defaults, which have to be elastic and on for this test.
  auto* sr = view->AddComponent<ScrollRect>();
  sr->content = RT(content);
  sr->horizontal = false;
  Frame();
  // Pull down past the top: elastic resistance, then the spring brings it back.
  Press({400, 300});
  MoveTo({400, 280});
  // 100 pixels below where the drag began; full following would give -100.
  MoveTo({400, 180});
  const float pulled = RT(content)->anchoredPosition().y;
  EXPECT_LT(pulled, 0);
  EXPECT_GT(pulled, -100) << "rubber band resists";
  Release();
  for (int i = 0; i < 120; ++i) Frame();
  EXPECT_NEAR(RT(content)->anchoredPosition().y, 0, 0.5);

  // A fling keeps moving after release and slows down.
  Press({400, 300});
  MoveTo({400, 320});
  MoveTo({400, 360});
  Release();
  const float atRelease = RT(content)->anchoredPosition().y;
  EXPECT_GT(sr->velocity().y, 0);
  Frame();
  EXPECT_GT(RT(content)->anchoredPosition().y, atRelease);
  for (int i = 0; i < 600; ++i) Frame();
  // Exact equality: coasting has to end at zero rather than keep shrinking towards it.
  EXPECT_EQ(sr->velocity(), Vector2::zero);
}

}  // namespace
}  // namespace corvend::engine
