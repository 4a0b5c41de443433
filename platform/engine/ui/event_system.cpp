/*
 * Turns mouse, touch and keyboard state into calls on handler components. The first enabled event
 * system runs a pass per frame: it raycasts through the registered raycasters, sorts the hits,
 * takes the front one as the object under the pointer, then updates hover, press, release, drag
 * and scroll in that order before keyboard navigation. Raycasters and systems enter static lists
 * when enabled and leave them when disabled. State that must outlive a frame, such as what was
 * pressed or hovered, stays in one event data object per pointer.
 */
#include "platform/engine/ui/event_system.h"

#include <algorithm>

#include "platform/engine/input/devices.h"
#include "platform/engine/media/camera.h"
#include "platform/engine/time.h"
#include "platform/engine/transform.h"
#include "platform/engine/ui/canvas.h"

namespace corvend::engine {
namespace {

// Holds plain pointers without owning them, in the order of enabling, so OnDisable has to take a
// raycaster out again.
std::vector<BaseRaycaster*>& Raycasters() {
  static std::vector<BaseRaycaster*> v;
  return v;
}
std::vector<EventSystem*>& Systems() {
  static std::vector<EventSystem*> v;
  return v;
}

bool Alive(const Ref<SceneObject>& o) { return EngineObject::IsAlive(o.get()); }

// Deepest object that is an ancestor of (or equal to) both.
SceneObject* CommonRoot(SceneObject* a, SceneObject* b) {
  // Walks the ancestors of b for each ancestor of a, so the first match is the deepest. If either
  // is null the result is null, which lets the hover loops run to the scene root.
  for (SceneObject* x = a; x; x = ExecuteEvents::Parent(x))
    for (SceneObject* y = b; y; y = ExecuteEvents::Parent(y))
      if (x == y) return x;
  return nullptr;
}

// Sort order of hits: raycasters by camera depth, then priorities; then sorting layer
// and order, then depth (front first), distance, and the order they were found.
bool HitBefore(const RaycastResult& a, const RaycastResult& b) {
  // Hits from one raycaster skip these module comparisons. Camera depth decides only if both
  // raycasters have a camera; otherwise, or on equal depth, the priorities are compared, larger
  // first.
  if (a.module != b.module) {
    Camera* ca = a.module->eventCamera();
    Camera* cb = b.module->eventCamera();
    if (ca && cb && ca->depth != cb->depth) return ca->depth > cb->depth;
    if (a.module->sortOrderPriority() != b.module->sortOrderPriority())
      return a.module->sortOrderPriority() > b.module->sortOrderPriority();
    if (a.module->renderOrderPriority() != b.module->renderOrderPriority())
      return a.module->renderOrderPriority() > b.module->renderOrderPriority();
  }
  if (a.sortingLayer != b.sortingLayer) return a.sortingLayer > b.sortingLayer;
  if (a.sortingOrder != b.sortingOrder) return a.sortingOrder > b.sortingOrder;
  // Depth values are comparable only under a common root, so hits under different roots go on to
  // distance. With equal layers and orders, a label at depth 2 precedes its button at depth 1.
  if (a.depth != b.depth && a.module && b.module && a.module->rootRaycaster() == b.module->rootRaycaster())
    return a.depth > b.depth;
  if (a.distance != b.distance) return a.distance < b.distance;
  return a.index < b.index;
}

}  // namespace

SceneObject* ExecuteEvents::Parent(SceneObject* o) {
  Transform* p = o->transform()->parent();
  return p ? p->sceneObject() : nullptr;
}

SceneObject* BaseEventData::selectedObject() const {
  return eventSystem_ ? eventSystem_->currentSelectedGameObject() : nullptr;
}
void BaseEventData::SetSelectedObject(SceneObject* o) {
  if (eventSystem_) eventSystem_->SetSelectedGameObject(o, *this);
}

Camera* PointerEventData::enterEventCamera() const {
  return pointerCurrentRaycast.module ? pointerCurrentRaycast.module->eventCamera() : nullptr;
}
Camera* PointerEventData::pressEventCamera() const {
  return pointerPressRaycast.module ? pointerPressRaycast.module->eventCamera() : nullptr;
}

// ---- raycasters

void BaseRaycaster::OnEnable() { Raycasters().push_back(this); }
void BaseRaycaster::OnDisable() { std::erase(Raycasters(), this); }
const std::vector<BaseRaycaster*>& BaseRaycaster::all() { return Raycasters(); }

// ---- EventTrigger

TriggerEvent& EventTrigger::Add(EventTriggerType kind) {
  auto e = object::MakeRef<Entry>();
  e->eventID = kind;
  triggers.push_back(e);
  return *e->callback;
}

void EventTrigger::Fire(EventTriggerType kind, BaseEventData& e) {
  // Iterates over a copy, so a listener may add or remove entries; an added one first fires on the
  // next event.
  for (const auto& entry : std::vector<Ref<Entry>>(triggers))
    if (entry && entry->eventID == kind && entry->callback) entry->callback->Invoke(&e);
}

// ---- EventSystem

EventSystem* EventSystem::current() {
  for (EventSystem* s : Systems())
    if (s->isActiveAndEnabled()) return s;
  return nullptr;
}

void EventSystem::OnEnable() { Systems().push_back(this); }
void EventSystem::OnDisable() {
  std::erase(Systems(), this);
  for (auto& p : mouse_) p = Pointer{};
  touch_ = Pointer{};
}
void EventSystem::Start() {
  if (firstSelectedGameObject) SetSelectedGameObject(firstSelectedGameObject);
}
void EventSystem::Update() {
  if (current() == this) Process();
}

void EventSystem::SetSelectedGameObject(SceneObject* selected) {
  // Event data is reference-counted: a listener (a script) may keep it past the call.
  auto data = object::MakeRef<BaseEventData>(this);
  SetSelectedGameObject(selected, *data);
}

void EventSystem::SetSelectedGameObject(SceneObject* selected, BaseEventData& data) {
  if (selecting_) return;  // a select or deselect handler tried to change the selection
  if (!EngineObject::IsAlive(selected)) selected = nullptr;
  // Selecting the living current selection again sends nothing. If the old selection has died, the
  // call goes on even for null, so the stale reference is replaced.
  if (selected == selected_.get() && Alive(selected_)) return;
  selecting_ = true;
  struct Done {
    bool& f;
    ~Done() { f = false; }
  } done{selecting_};
  // Deselect goes out before selected_ changes, so its handlers still see the old object as
  // selected, while select handlers see the new one.
  if (Alive(selected_)) ExecuteEvents::Execute<IDeselectHandler, BaseEventData>(selected_.get(), data, &IDeselectHandler::OnDeselect);
  selected_ = Ref<SceneObject>(selected);
  if (selected) ExecuteEvents::Execute<ISelectHandler, BaseEventData>(selected, data, &ISelectHandler::OnSelect);
}

void EventSystem::RaycastAll(const PointerEventData& data, std::vector<RaycastResult>& results) {
  results.clear();
  // Copied because raycasting may enable or disable raycasters, which would invalidate iteration
  // over the shared list; the check below skips those that were disabled meanwhile.
  for (BaseRaycaster* r : std::vector<BaseRaycaster*>(Raycasters())) {
    if (!EngineObject::IsAlive(r) || !r->isActiveAndEnabled()) continue;
    r->Raycast(data, results);
  }
  std::stable_sort(results.begin(), results.end(), HitBefore);
}

bool EventSystem::IsPointerOverGameObject(int pointerId) const {
  // Id -1 reads the left mouse button's slot, the one that tracks hover; other ids read the single
  // touch slot.
  const Pointer* p = pointerId == -1 ? &mouse_[0] : &touch_;
  return p->data && Alive(p->data->pointerEnter);
}

void EventSystem::Process() {
  Canvas::ForceUpdateCanvases();
  if (Mouse* m = Mouse::current()) {
    const Vector2 pos = m->position().ReadVector2();
    const Vector2 delta = m->delta().ReadVector2();
    const Vector2 scroll = m->scroll().ReadVector2();
    const MouseButton buttons[3] = {MouseButton::Left, MouseButton::Right, MouseButton::Middle};
    for (int i = 0; i < 3; ++i) {
      InputControl& b = m->button(buttons[i]);
      // The wheel is passed with the left button only, so one turn scrolls once and not three
      // times.
      ProcessPointer(mouse_[i], pos, delta, i == 0 ? scroll : Vector2::zero, b.wasPressedThisFrame(),
                     b.wasReleasedThisFrame(), static_cast<PointerButton>(i));
    }
  }
  if (Touchscreen* t = Touchscreen::current()) {
    const Touch& pt = t->primaryTouch();
    // An existing slot is processed even in a frame with phase None, so a touch keeps its state
    // until Ended or Canceled.
    if (pt.phase != TouchPhase::None || touch_.data) {
      const bool down = pt.phase == TouchPhase::Began;
      const bool up = pt.phase == TouchPhase::Ended || pt.phase == TouchPhase::Canceled;
      ProcessPointer(touch_, pt.position, pt.delta, Vector2::zero, down, up, PointerButton::Left);
      if (up && touch_.data) {
        // Exit events need the slot's data, so they go out before it is discarded.
        HandleEnterExit(*touch_.data, nullptr);  // a lifted finger hovers nothing
        touch_ = Pointer{};
      }
    }
  }
  ProcessNavigation();
}

void EventSystem::ProcessPointer(Pointer& p, Vector2 position, Vector2 delta, Vector2 scroll, bool down, bool released,
                                 PointerButton button) {
  if (!p.data) {
    p.data = object::MakeRef<PointerEventData>(this);
    // Gives -1, -2 and -3 for left, right and middle, and 0 for touch.
    p.data->pointerId = &p == &touch_ ? 0 : -1 - static_cast<int>(button);
    p.data->button = button;
    p.data->position = position;
  }
  PointerEventData& d = *p.data;
  d.Reset();
  d.delta = delta;
  d.position = position;
  d.scrollDelta = scroll;
  std::vector<RaycastResult> hits;
  RaycastAll(d, hits);
  d.pointerCurrentRaycast = hits.empty() ? RaycastResult{} : hits.front();
  SceneObject* over = d.pointerCurrentRaycast.gameObject;

  // Hover follows the left button's pointer only (the others share its position).
  if (button == PointerButton::Left) HandleEnterExit(d, over);
  // Press comes before release so a click within one frame works. Drag comes after both: the press
  // zeroes the delta and the release clears pointerDrag, so neither frame sends a drag.
  if (down) ProcessPress(d, over);
  if (released) ProcessRelease(d, over);
  ProcessDrag(d);
  if (d.IsScrolling() && over) {
    SceneObject* handler = ExecuteEvents::GetEventHandler<IScrollHandler>(over);
    ExecuteEvents::ExecuteHierarchy<IScrollHandler, PointerEventData>(handler, d, &IScrollHandler::OnScroll);
  }
}

void EventSystem::HandleEnterExit(PointerEventData& d, SceneObject* newEnter) {
  // Without a living old object there is no chain to compare, so the hover list is emptied and, if
  // there is a new object, its whole chain is entered below.
  if (!newEnter || !Alive(d.pointerEnter)) {
    // Everything hovered gets exit, deepest first.
    if (Alive(d.pointerEnter))
      for (SceneObject* o = d.pointerEnter.get(); o; o = ExecuteEvents::Parent(o))
        ExecuteEvents::Execute<IPointerExitHandler, PointerEventData>(o, d, &IPointerExitHandler::OnPointerExit);
    d.hovered.clear();
    d.pointerEnter = nullptr;
    if (!newEnter) return;
  }
  if (d.pointerEnter.get() == newEnter) return;
  // Ancestors shared by old and new get neither event. Moving from a parent to its direct child
  // makes the parent the root, so the exit loop does nothing and just the child is entered.
  SceneObject* root = CommonRoot(d.pointerEnter.get(), newEnter);
  if (Alive(d.pointerEnter)) {
    for (SceneObject* o = d.pointerEnter.get(); o && o != root; o = ExecuteEvents::Parent(o)) {
      ExecuteEvents::Execute<IPointerExitHandler, PointerEventData>(o, d, &IPointerExitHandler::OnPointerExit);
      std::erase_if(d.hovered, [o](const Ref<SceneObject>& h) { return h.get() == o; });
    }
  }
  d.pointerEnter = Ref<SceneObject>(newEnter);
  for (SceneObject* o = newEnter; o && o != root; o = ExecuteEvents::Parent(o)) {
    ExecuteEvents::Execute<IPointerEnterHandler, PointerEventData>(o, d, &IPointerEnterHandler::OnPointerEnter);
    d.hovered.emplace_back(o);
  }
}

void EventSystem::ProcessPress(PointerEventData& d, SceneObject* over) {
  d.eligibleForClick = true;
  d.delta = Vector2::zero;
  d.dragging = false;
  d.useDragThreshold = true;
  d.pressPosition = d.position;
  d.pointerPressRaycast = d.pointerCurrentRaycast;
  // Pressing anywhere but on the selection (or its handler) deselects it.
  if (ExecuteEvents::GetEventHandler<ISelectHandler>(over) != selected_.get()) SetSelectedGameObject(nullptr, d);

  // An object without a pointer-down handler is still recorded as pressed through its click
  // handler, so pointer up and click counting work for it.
  SceneObject* pressed = ExecuteEvents::ExecuteHierarchy<IPointerDownHandler, PointerEventData>(
      over, d, &IPointerDownHandler::OnPointerDown);
  SceneObject* clickHandler = ExecuteEvents::GetEventHandler<IPointerClickHandler>(over);
  if (!pressed) pressed = clickHandler;
  const float now = Time::unscaledTime();
  // lastPress is set on release, clickTime on press. Presses of the same object at 1.00 s and 1.25
  // s count 2, while a next one at 1.60 s, 0.35 s later, starts again at 1.
  if (pressed && pressed == d.lastPress.get() && now - d.clickTime < 0.3f) ++d.clickCount;
  else d.clickCount = 1;
  d.clickTime = now;
  d.pointerPress = Ref<SceneObject>(pressed);
  d.rawPointerPress = Ref<SceneObject>(over);
  d.pointerClick = Ref<SceneObject>(clickHandler);
  d.pointerDrag = Ref<SceneObject>(ExecuteEvents::GetEventHandler<IDragHandler>(over));
  if (Alive(d.pointerDrag))
    ExecuteEvents::Execute<IInitializePotentialDragHandler, PointerEventData>(
        d.pointerDrag.get(), d, &IInitializePotentialDragHandler::OnInitializePotentialDrag);
}

void EventSystem::ProcessRelease(PointerEventData& d, SceneObject* over) {
  if (Alive(d.pointerPress))
    ExecuteEvents::Execute<IPointerUpHandler, PointerEventData>(d.pointerPress.get(), d, &IPointerUpHandler::OnPointerUp);
  // Both ends of the click are resolved to their click handler, so pressing a button's label and
  // releasing on its background still clicks. Drop is considered only if no click was sent.
  SceneObject* clickHandler = ExecuteEvents::GetEventHandler<IPointerClickHandler>(over);
  if (Alive(d.pointerClick) && d.pointerClick.get() == clickHandler && d.eligibleForClick) {
    ExecuteEvents::Execute<IPointerClickHandler, PointerEventData>(d.pointerClick.get(), d,
                                                                   &IPointerClickHandler::OnPointerClick);
  } else if (Alive(d.pointerDrag) && d.dragging && over) {
    ExecuteEvents::ExecuteHierarchy<IDropHandler, PointerEventData>(over, d, &IDropHandler::OnDrop);
  }
  // End drag follows drop, and the fields are cleared last, so handlers of both can still read
  // pointerDrag and dragging.
  if (Alive(d.pointerDrag) && d.dragging)
    ExecuteEvents::Execute<IEndDragHandler, PointerEventData>(d.pointerDrag.get(), d, &IEndDragHandler::OnEndDrag);
  d.eligibleForClick = false;
  d.lastPress = d.pointerPress;
  d.pointerPress = nullptr;
  d.rawPointerPress = nullptr;
  d.pointerClick = nullptr;
  d.pointerDrag = nullptr;
  d.dragging = false;
  if (d.button == PointerButton::Left && d.pointerEnter.get() != over) {
    HandleEnterExit(d, nullptr);
    HandleEnterExit(d, over);
  }
}

void EventSystem::ProcessDrag(PointerEventData& d) {
  if (!d.IsPointerMoving() || !Alive(d.pointerDrag)) return;
  if (!d.dragging) {
    const float t = static_cast<float>(pixelDragThreshold);
    // Squares are compared to avoid a root. With the default threshold of 10, a move of 5 gives 25
    // < 100 and waits, while exactly 10 starts the drag.
    if (d.useDragThreshold && (d.pressPosition - d.position).sqrMagnitude() < t * t) return;
    ExecuteEvents::Execute<IBeginDragHandler, PointerEventData>(d.pointerDrag.get(), d, &IBeginDragHandler::OnBeginDrag);
    d.dragging = true;
  }
  // A press that became a drag is released from its object without a click.
  if (Alive(d.pointerPress) && d.pointerPress != d.pointerDrag) {
    ExecuteEvents::Execute<IPointerUpHandler, PointerEventData>(d.pointerPress.get(), d, &IPointerUpHandler::OnPointerUp);
    // With pointerPress cleared, the later release sends no second pointer up, and lastPress
    // becomes null, so the next press counts as a first click.
    d.eligibleForClick = false;
    d.pointerPress = nullptr;
    d.rawPointerPress = nullptr;
  }
  if (Alive(d.pointerDrag))
    ExecuteEvents::Execute<IDragHandler, PointerEventData>(d.pointerDrag.get(), d, &IDragHandler::OnDrag);
}

void EventSystem::ProcessNavigation() {
  if (!Alive(selected_)) selected_ = nullptr;
  auto data = object::MakeRef<BaseEventData>(this);
  if (selected_) ExecuteEvents::Execute<IUpdateSelectedHandler, BaseEventData>(selected_.get(), *data,
                                                                               &IUpdateSelectedHandler::OnUpdateSelected);
  // A handler that calls Use, such as one that consumes typing, keeps the arrow, submit and cancel
  // keys from acting.
  if (!sendNavigationEvents || data->used() || !selected_) return;
  Keyboard* k = Keyboard::current();
  if (!k) return;
  const auto pressed = [k](Key key) { return (*k)[key].wasPressedThisFrame(); };
  MoveDirection dir = MoveDirection::None;
  if (pressed(Key::LeftArrow)) dir = MoveDirection::Left;
  else if (pressed(Key::RightArrow)) dir = MoveDirection::Right;
  else if (pressed(Key::UpArrow)) dir = MoveDirection::Up;
  else if (pressed(Key::DownArrow)) dir = MoveDirection::Down;
  if (dir != MoveDirection::None) {
    auto axisRef = object::MakeRef<AxisEventData>(this);
    AxisEventData& axis = *axisRef;
    axis.moveDir = dir;
    axis.moveVector = dir == MoveDirection::Left ? Vector2(-1, 0) : dir == MoveDirection::Right ? Vector2(1, 0)
                      : dir == MoveDirection::Up ? Vector2(0, 1) : Vector2(0, -1);
    ExecuteEvents::Execute<IMoveHandler, AxisEventData>(selected_.get(), axis, &IMoveHandler::OnMove);
  }
  // A move handler may have changed or cleared the selection, so submit and cancel go to whatever
  // is selected now.
  if (!selected_) return;
  auto submit = object::MakeRef<BaseEventData>(this);
  if (pressed(Key::Enter) || pressed(Key::NumpadEnter))
    ExecuteEvents::Execute<ISubmitHandler, BaseEventData>(selected_.get(), *submit, &ISubmitHandler::OnSubmit);
  if (pressed(Key::Escape) && selected_)
    ExecuteEvents::Execute<ICancelHandler, BaseEventData>(selected_.get(), *submit, &ICancelHandler::OnCancel);
}

}  // namespace corvend::engine
