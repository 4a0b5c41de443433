/*
 * Turns pointer, navigation and keyboard events into control values, then into anchors, label text
 * and listener calls. Selectable supplies the press, hover and selection flags and picks the
 * neighbour a move goes to; the other controls fall back on it for moves they don't consume. Value
 * changes pass through a Set method that limits the value, returns early if nothing changed,
 * stores it, and only then notifies, so listeners read the new state. ScrollRect works from cached
 * bounds in view space, which UpdateBounds must refresh before offsets or positions are computed.
 * InputField keeps its text as UTF-8 and as code points, and both must change together.
 */
#include "platform/engine/ui/controls.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/engine/input/devices.h"
#include "platform/engine/input/utf8.h"
#include "platform/engine/screen/screen.h"
#include "platform/engine/time.h"
#include "platform/engine/transform.h"
#include "platform/engine/ui/layout.h"

namespace corvend::engine {
namespace {

// Registry of the enabled controls that navigation searches. It holds plain pointers, so OnDisable
// has to take out what OnEnable put in. As a function-local static it is built on first use,
// whatever the initialisation order.
std::vector<Selectable*>& Selectables() {
  static std::vector<Selectable*> v;
  return v;
}

// The rect a drag on a slider or scrollbar is measured in: the handle's parent, else the
// fill's parent, else the control's own rect.
RectTransform* TrackRect(const Component& c, RectTransform* handle, RectTransform* fill = nullptr) {
  // The handle is tried before the fill, so when both exist the handle's parent defines the range
  // of the drag. A rect that is destroyed or has no RectTransform parent is passed over.
  for (RectTransform* r : {handle, fill})
    if (r && EngineObject::IsAlive(r))
      if (auto* p = dynamic_cast<RectTransform*>(r->parent())) return p;
  // Null when the control has a plain Transform, so callers test the track before using it.
  return dynamic_cast<RectTransform*>(c.transform());
}

// Position 0..1 of a screen point along the track's axis.
bool TrackFraction(RectTransform* track, const PointerEventData& e, int axis, float& out) {
  // On failure the function returns false and leaves out untouched, so callers must not read it
  // then.
  Vector2 local;
  if (!track || !RectTransformUtility::ScreenPointToLocalPointInRectangle(*track, e.position, e.pressEventCamera(), local))
    return false;
  const Rect r = track->rect();
  const float size = r.size()[axis];
  // A collapsed track has no positions to tell apart, and dividing by its size would not give a
  // usable fraction.
  if (size <= 0) return false;
  // Local points are relative to the rect's own origin, so its start is subtracted first. On a
  // track 200 long starting at -100, local 50 gives 150 / 200 = 0.75. Points beyond the ends clamp
  // to 0 or 1.
  out = Mathf::Clamp01((local[axis] - r.position()[axis]) / size);
  return true;
}

// +1 / -1 for a move along the control's axis (flipped when reversed), 0 for a move
// across it, which navigates instead.
float StepSign(MoveDirection dir, int axis, bool reversed) {
  float sign = 0;
  if (axis == 0 && (dir == MoveDirection::Left || dir == MoveDirection::Right))
    sign = dir == MoveDirection::Right ? 1.0f : -1.0f;
  if (axis == 1 && (dir == MoveDirection::Up || dir == MoveDirection::Down))
    sign = dir == MoveDirection::Up ? 1.0f : -1.0f;
  // Negating 0 gives -0, which still compares equal to 0, so the callers' test for a cross-axis
  // move also works on reversed controls.
  return reversed ? -sign : sign;
}

// Sets anchors along the axis to span [a, b] of the parent.
void SetSpan(RectTransform* rt, int axis, float a, float b) {
  // Only the given axis is rewritten; the anchors across it keep their values. Passing a equal to
  // b pins the rect to a single point, as a slider handle needs.
  if (!rt) return;
  Vector2 amin = rt->anchorMin(), amax = rt->anchorMax();
  amin[axis] = a;
  amax[axis] = b;
  rt->SetAnchorMin(amin);
  rt->SetAnchorMax(amax);
}

}  // namespace

// ---- Selectable

const std::vector<Selectable*>& Selectable::allSelectables() { return Selectables(); }
void Selectable::OnEnable() { Selectables().push_back(this); }
// A disabled control may miss the matching pointer-up, exit or deselect, so the flags are cleared
// here. Otherwise it could come back looking pressed. Overrides must call this, or the registry
// keeps a pointer to a disabled control.
void Selectable::OnDisable() {
  std::erase(Selectables(), this);
  isPointerDown_ = isPointerInside_ = hasSelection_ = false;
}

// A control that becomes non-interactable gives up the selection, but only if its own object holds
// it; another object's selection is left alone.
void Selectable::SetInteractable(bool v) {
  if (interactable_ == v) return;
  interactable_ = v;
  EventSystem* es = EventSystem::current();
  if (!v && es && es->currentSelectedGameObject() == sceneObject()) es->SetSelectedGameObject(nullptr);
}

// The control's own switch and the canvas groups above it must both allow interaction, so the
// answer can change without any call on this control.
bool Selectable::IsInteractable() const { return interactable_ && CanvasGroupState::Of(sceneObject()).interactable; }

// The order of the tests is the priority: a control that is pressed, selected and hovered at once
// reports Pressed, and one that can't be interacted with reports Disabled whatever its flags say.
Selectable::SelectionState Selectable::currentSelectionState() const {
  if (!IsInteractable()) return SelectionState::Disabled;
  if (isPointerDown_) return SelectionState::Pressed;
  if (hasSelection_) return SelectionState::Selected;
  if (isPointerInside_) return SelectionState::Highlighted;
  return SelectionState::Normal;
}

void Selectable::Select() {
  EventSystem* es = EventSystem::current();
  // A request made while the event system is already changing the selection is dropped, which
  // keeps selection handlers from nesting another change.
  if (!es || es->alreadySelecting()) return;
  es->SetSelectedGameObject(sceneObject());
}

void Selectable::OnPointerDown(PointerEventData& e) {
  if (e.button != PointerButton::Left) return;
  // Selecting needs an interactable control with navigation enabled, while the pressed flag below
  // is set regardless. A disabled control still doesn't show Pressed, because
  // currentSelectionState tests interactability first.
  if (IsInteractable() && navigation != NavigationMode::None && e.eventSystem())
    e.eventSystem()->SetSelectedGameObject(sceneObject(), e);
  isPointerDown_ = true;
}
void Selectable::OnPointerUp(PointerEventData& e) {
  if (e.button == PointerButton::Left) isPointerDown_ = false;
}
void Selectable::OnPointerEnter(PointerEventData&) { isPointerInside_ = true; }
void Selectable::OnPointerExit(PointerEventData&) { isPointerInside_ = false; }
void Selectable::OnSelect(BaseEventData&) { hasSelection_ = true; }
void Selectable::OnDeselect(BaseEventData&) { hasSelection_ = false; }

// Searches every enabled control for the best one in a world-space direction. Distances run
// between transform positions, not rect edges, and on equal scores the control registered first
// wins. Returns null when nothing lies ahead.
Selectable* Selectable::FindSelectable(Vector3 dir) const {
  dir = dir.normalized();
  const Vector3 here = transform()->position();
  Selectable* best = nullptr;
  float bestScore = -std::numeric_limits<float>::infinity();
  for (Selectable* s : Selectables()) {
    if (s == this || !s->IsActiveAndInteractable() || s->navigation == NavigationMode::None) continue;
    const Vector3 v = s->transform()->position() - here;
    const float dot = Vector3::Dot(dir, v);
    // Drops targets behind or exactly sideways. It also drops one at the same position, where v is
    // zero, so the division below can't be by zero.
    if (dot <= 0) continue;
    // Prefer close targets straight ahead: dot / |v|^2.
    const float score = dot / v.sqrMagnitude();
    // With dir pointing right, a target at (10, 0) scores 10 / 100 = 0.1, while (20, 0) and (10,
    // 10) both score 0.05, so the near one straight ahead wins.
    if (score > bestScore) {
      bestScore = score;
      best = s;
    }
  }
  return best;
}

// Explicit navigation returns the assigned target even when it is null and doesn't fall back to a
// search. Otherwise the mode must cover this axis or be Automatic.
Selectable* Selectable::FindOnAxis(Selectable* explicitTarget, NavigationMode axisMode, Vector3 direction) const {
  if (navigation == NavigationMode::Explicit) return explicitTarget;
  // The direction is turned by the control's own rotation, so left means its left side, not the
  // screen's.
  if (navigation == axisMode || navigation == NavigationMode::Automatic)
    return FindSelectable(transform()->rotation() * direction);
  return nullptr;
}
Selectable* Selectable::FindSelectableOnLeft() const {
  return FindOnAxis(selectOnLeft, NavigationMode::Horizontal, Vector3::left);
}
Selectable* Selectable::FindSelectableOnRight() const {
  return FindOnAxis(selectOnRight, NavigationMode::Horizontal, Vector3::right);
}
Selectable* Selectable::FindSelectableOnUp() const { return FindOnAxis(selectOnUp, NavigationMode::Vertical, Vector3::up); }
Selectable* Selectable::FindSelectableOnDown() const {
  return FindOnAxis(selectOnDown, NavigationMode::Vertical, Vector3::down);
}

void Selectable::OnMove(AxisEventData& e) {
  Selectable* next = nullptr;
  switch (e.moveDir) {
    case MoveDirection::Left: next = FindSelectableOnLeft(); break;
    case MoveDirection::Right: next = FindSelectableOnRight(); break;
    case MoveDirection::Up: next = FindSelectableOnUp(); break;
    case MoveDirection::Down: next = FindSelectableOnDown(); break;
    case MoveDirection::None: break;
  }
  // Explicit targets skip the filter in FindSelectable, so the target is checked here too. The
  // event is used up only when the selection is really passed on.
  if (next && next->IsActiveAndInteractable()) {
    e.Use();
    next->Select();
  }
}

// ---- Button

void Button::OnPointerClick(PointerEventData& e) {
  // Submit below has no mouse button to test; both routes require the button to be active and
  // interactable at the moment of the event.
  if (e.button != PointerButton::Left || !IsActiveAndInteractable()) return;
  onClick->Invoke();
}
void Button::OnSubmit(BaseEventData&) {
  if (IsActiveAndInteractable()) onClick->Invoke();
}

// ---- Toggle and ToggleGroup

Toggle::~Toggle() {
  // Toggle and group point at each other. This removes the group's pointer, and the group's
  // destructor clears the toggles' pointers, so either may be destroyed first.
  if (group_) group_->UnregisterToggle(this);
}

void Toggle::SetGroup(ToggleGroup* g) {
  // The old group is left before the new one is joined, so a toggle isn't listed in two groups.
  // Passing null just leaves.
  if (group_) group_->UnregisterToggle(this);
  group_ = g;
  if (g) {
    g->RegisterToggle(this);
    // A toggle that is already on when it joins turns the group's other toggles off.
    if (isOn_) g->NotifyToggleOn(this);
  }
}

// Shared by the notifying and silent setters. It refuses to switch off the only toggle that is on
// when an enabled group requires one, so clicking that toggle does nothing.
void Toggle::Set(bool on, bool notify) {
  if (on == isOn_) return;
  // A group that forbids switching off keeps its last toggle on.
  if (!on && group_ && !group_->allowSwitchOff && group_->AnyTogglesOn() && group_->ActiveToggles().size() == 1 &&
      isOn_ && group_->isActiveAndEnabled())
    return;
  isOn_ = on;
  if (graphic) graphic->color.a = on ? 1.0f : 0.0f;
  // The others go off before this toggle's own callback runs, so its listeners see a group with
  // the new choice alone. Their off callbacks therefore come first.
  if (on && group_ && group_->isActiveAndEnabled()) group_->NotifyToggleOn(this, notify);
  if (notify) onValueChanged->Invoke(isOn_);
}

void Toggle::OnPointerClick(PointerEventData& e) {
  if (e.button == PointerButton::Left && IsActiveAndInteractable()) SetIsOn(!isOn_);
}
void Toggle::OnSubmit(BaseEventData&) {
  if (IsActiveAndInteractable()) SetIsOn(!isOn_);
}

ToggleGroup::~ToggleGroup() {
  // Toggles may outlive the group; without this their destructors would call into a destroyed
  // group.
  for (Toggle* t : toggles_) t->group_ = nullptr;
}
void ToggleGroup::RegisterToggle(Toggle* t) {
  // A toggle is listed once however often it registers, so ActiveToggles doesn't count it twice
  // and mislead the last-one-on test in Toggle::Set.
  if (std::find(toggles_.begin(), toggles_.end(), t) == toggles_.end()) toggles_.push_back(t);
}
void ToggleGroup::UnregisterToggle(Toggle* t) { std::erase(toggles_, t); }
void ToggleGroup::NotifyToggleOn(Toggle* on, bool sendCallback) {
  // Iterates over a copy because a callback may move toggles into or out of the group, which would
  // invalidate iterators of the live list.
  for (Toggle* t : std::vector<Toggle*>(toggles_)) {
    if (t == on || !t->isOn_) continue;
    // Written directly rather than through Toggle::Set, which could refuse the change and would
    // notify by its own rules. The graphic's alpha must then be updated by hand as well.
    t->isOn_ = false;
    if (t->graphic) t->graphic->color.a = 0.0f;
    if (sendCallback) t->onValueChanged->Invoke(false);
  }
}
bool ToggleGroup::AnyTogglesOn() const {
  return std::any_of(toggles_.begin(), toggles_.end(), [](Toggle* t) { return t->isOn(); });
}
// Keeps registration order, which decides the toggle that EnsureValidState leaves on.
std::vector<Toggle*> ToggleGroup::ActiveToggles() const {
  std::vector<Toggle*> out;
  for (Toggle* t : toggles_)
    if (t->isOn()) out.push_back(t);
  return out;
}
Toggle* ToggleGroup::GetFirstActiveToggle() const {
  for (Toggle* t : toggles_)
    if (t->isOn()) return t;
  return nullptr;
}
void ToggleGroup::SetAllTogglesOff(bool sendCallback) {
  const bool old = allowSwitchOff;
  // The rule is lifted for the loop; with it in force Toggle::Set would refuse to switch off the
  // last toggle. The former setting returns afterwards.
  allowSwitchOff = true;
  for (Toggle* t : std::vector<Toggle*>(toggles_)) sendCallback ? t->SetIsOn(false) : t->SetIsOnWithoutNotify(false);
  allowSwitchOff = old;
}
// First makes sure one toggle is on if the group demands it, then keeps only the earliest that is
// on. With off, on, on, the second stays and the third goes off. Toggle::Set allows this because
// another toggle is still on at each step.
void ToggleGroup::EnsureValidState() {
  if (!allowSwitchOff && !AnyTogglesOn() && !toggles_.empty()) toggles_.front()->SetIsOn(true);
  auto on = ActiveToggles();
  for (size_t i = 1; i < on.size(); ++i) on[i]->SetIsOn(false);
}

// ---- Slider

float Slider::Clamp(float v) const {
  v = Mathf::Clamp(v, min_, max_);
  return whole_ ? std::round(v) : v;
}
// Passing the stored value through Set again fits it to the new limits and notifies if it moved: a
// value of 8 becomes 5 when the maximum drops to 5.
void Slider::SetMinValue(float v) { min_ = v; Set(value_, true); }
void Slider::SetMaxValue(float v) { max_ = v; Set(value_, true); }
void Slider::SetWholeNumbers(bool v) { whole_ = v; Set(value_, true); }
// An empty range reads as 0, which keeps the interpolation from dividing by a zero span.
float Slider::normalizedValue() const { return min_ == max_ ? 0.0f : Mathf::InverseLerp(min_, max_, value_); }
void Slider::SetNormalizedValue(float v) { SetValue(Mathf::Lerp(min_, max_, v)); }

void Slider::Set(float v, bool notify) {
  const float nv = Clamp(v);
  // The comparison uses the limited value, so pushing further against an end is silent.
  if (nv == value_) return;
  value_ = nv;
  UpdateVisuals();
  if (notify) onValueChanged->Invoke(value_);
}

// At a normalized value of 0.25 the fill spans 0 to 0.25 and the handle sits at 0.25. Reversed,
// the fill spans 0.75 to 1 and the handle sits at 0.75.
void Slider::UpdateVisuals() {
  const int a = axis();
  float n = normalizedValue();
  if (fillRect) reversed() ? SetSpan(fillRect, a, 1 - n, 1) : SetSpan(fillRect, a, 0, n);
  if (handleRect) {
    if (reversed()) n = 1 - n;
    SetSpan(handleRect, a, n, n);
  }
}

// The value follows the pointer itself, with no grab offset as in Scrollbar. If the point can't be
// mapped to the track the value stays as it was.
void Slider::UpdateDrag(const PointerEventData& e) {
  float f;
  if (!TrackFraction(TrackRect(*this, handleRect, fillRect), e, axis(), f)) return;
  SetNormalizedValue(reversed() ? 1 - f : f);
}

void Slider::OnPointerDown(PointerEventData& e) {
  if (e.button != PointerButton::Left || !IsActiveAndInteractable()) return;
  // The base records the press and takes the selection; then the value jumps to the pressed point
  // without waiting for a drag.
  Selectable::OnPointerDown(e);
  UpdateDrag(e);
}
void Slider::OnDrag(PointerEventData& e) {
  if (e.button == PointerButton::Left && IsActiveAndInteractable()) UpdateDrag(e);
}
void Slider::OnMove(AxisEventData& e) {
  if (!IsActiveAndInteractable()) return Selectable::OnMove(e);
  // Whole-number sliders move by 1, others by a tenth of the range, so 0 to 50 moves by 5.
  const float step = whole_ ? 1.0f : (max_ - min_) * 0.1f;
  const float sign = StepSign(e.moveDir, axis(), reversed());
  if (sign == 0) return Selectable::OnMove(e);
  SetValue(value_ + sign * step);
  // Used up even when the value is already at its end, so moving along the axis doesn't jump to
  // another control; only moves across it navigate.
  e.Use();
}

// ---- Scrollbar

float Scrollbar::value() const {
  // The steps include both ends. With 5 steps the values are 0, 0.25, 0.5, 0.75 and 1, so a stored
  // 0.6 becomes round(2.4) / 4 = 0.5. The stored value itself stays unrounded.
  if (numberOfSteps > 1) return std::round(value_ * (numberOfSteps - 1)) / (numberOfSteps - 1);
  return value_;
}
void Scrollbar::SetSize(float s) {
  size_ = Mathf::Clamp01(s);
  UpdateVisuals();
}
void Scrollbar::Set(float v, bool notify) {
  // Old and new are compared after snapping. With 5 steps, going from 0.5 to 0.6 is stored but
  // neither redraws nor notifies, as both read as 0.5.
  const float old = value();
  value_ = Mathf::Clamp01(v);
  if (value() == old) return;
  UpdateVisuals();
  if (notify) onValueChanged->Invoke(value());
}
void Scrollbar::UpdateVisuals() {
  if (!handleRect) return;
  // The handle travels only over the space it doesn't fill. Size 0.2 and value 0.25 put it at 0.2
  // to 0.4, or at 0.6 to 0.8 when reversed.
  float start = value() * (1 - size_);
  if (reversed()) start = 1 - size_ - start;
  SetSpan(handleRect, axis(), start, start + size_);
}
void Scrollbar::OnBeginDrag(PointerEventData& e) {
  // Reset before any early return, so a failed lookup leaves no offset from an earlier drag. The
  // offset is measured from the handle's centre and keeps the handle from jumping to the pointer.
  dragOffset_ = Vector2::zero;
  if (e.button != PointerButton::Left || !IsActiveAndInteractable() || !handleRect) return;
  Vector2 local;
  if (RectTransformUtility::ScreenPointToLocalPointInRectangle(*handleRect, e.position, e.pressEventCamera(), local))
    dragOffset_ = local - handleRect->rect().center();
}
void Scrollbar::OnDrag(PointerEventData& e) {
  if (e.button != PointerButton::Left || !IsActiveAndInteractable()) return;
  RectTransform* track = TrackRect(*this, handleRect);
  Vector2 local;
  if (!track || !RectTransformUtility::ScreenPointToLocalPointInRectangle(*track, e.position, e.pressEventCamera(), local))
    return;
  const int a = axis();
  const Rect r = track->rect();
  const float handleSize = r.size()[a] * size_;
  const float remaining = r.size()[a] - handleSize;
  // A handle as long as its track has nowhere to go; leaving here also avoids dividing by zero.
  if (remaining <= 0) return;
  // Start of the handle, measured from the start of the track. On a track 100 long starting at 0
  // with size 0.2, the handle is 20 and the free travel 80. A pointer at 60 with offset 5 gives 60
  // - 5 - 10 = 45, so the value is 45 / 80 = 0.5625.
  const float corner = local[a] - dragOffset_[a] - r.position()[a] - handleSize / 2;
  const float f = Mathf::Clamp01(corner / remaining);
  SetValue(reversed() ? 1 - f : f);
}
void Scrollbar::OnMove(AxisEventData& e) {
  if (!IsActiveAndInteractable()) return Selectable::OnMove(e);
  const float step = numberOfSteps > 1 ? 1.0f / (numberOfSteps - 1) : 0.1f;
  const float sign = StepSign(e.moveDir, axis(), reversed());
  if (sign == 0) return Selectable::OnMove(e);
  // Adding a full step to the unrounded value still moves the snapped value by one step: with 5
  // steps, 0.6 becomes 0.85, and the reading goes from 0.5 to 0.75.
  SetValue(value_ + sign * step);
  e.Use();
}

// ---- ScrollRect

RectTransform* ScrollRect::viewRect() const {
  if (viewport && EngineObject::IsAlive(viewport)) return viewport;
  return dynamic_cast<RectTransform*>(transform());
}

// Refreshes both cached boxes, in the view's local space. It is const because the getters call it,
// yet it writes those caches.
void ScrollRect::UpdateBounds() const {
  RectTransform* view = viewRect();
  const Rect vr = view->rect();
  viewBounds_ = {vr.min(), vr.max()};
  if (!content || !EngineObject::IsAlive(content)) {
    // Without content both boxes are equal, so nothing counts as hidden or out of place.
    contentBounds_ = viewBounds_;
    return;
  }
  Vector3 corners[4];
  // Corners go through world space into view space, so scale and rotation between the two are
  // covered; the box is the axis-aligned one around all four.
  content->GetWorldCorners(corners);
  Vector2 mn(std::numeric_limits<float>::max(), std::numeric_limits<float>::max()), mx(-mn.x, -mn.y);
  for (auto& c : corners) {
    Vector3 l = view->InverseTransformPoint(c);
    mn = Vector2::Min(mn, {l.x, l.y});
    mx = Vector2::Max(mx, {l.x, l.y});
  }
  // Content smaller than the view is treated as view-sized, placed by its pivot.
  Vector2 size = mx - mn, center = (mn + mx) * 0.5f;
  const Vector2 excess = viewBounds_.size() - size;
  const Vector2 pivot = content->pivot();
  for (int a = 0; a < 2; ++a)
    if (excess[a] > 0) {
      // In a view of 0 to 100, content at 40 to 100 with pivot 1 has centre 70 and excess 40. The
      // centre moves to 70 - 40 * 0.5 = 50 and the box becomes 0 to 100, so top-aligned short
      // content needs no correction.
      center[a] -= excess[a] * (pivot[a] - 0.5f);
      size[a] = viewBounds_.size()[a];
    }
  contentBounds_ = {center - size * 0.5f, center + size * 0.5f};
}

// Returns the shift that would close the gap at a view edge if the content moved by delta, or zero
// if there is none. It reads the cached bounds, so call UpdateBounds first.
Vector2 ScrollRect::CalculateOffset(Vector2 delta) const {
  Vector2 offset;
  if (movementType == MovementType::Unrestricted) return offset;
  Vector2 mn = contentBounds_.min, mx = contentBounds_.max;
  if (horizontal) {
    mn.x += delta.x;
    mx.x += delta.x;
    const float maxOffset = viewBounds_.max.x - mx.x, minOffset = viewBounds_.min.x - mn.x;
    // With a view of 0 to 100 and content of 0 to 300, a delta of 20 opens a gap on the left and
    // gives -20; a delta of -220 leaves the right edge at 80 and gives 20. UpdateBounds makes
    // content at least view-sized, so both edges can't have a gap at once.
    if (minOffset < -0.001f) offset.x = minOffset;
    else if (maxOffset > 0.001f) offset.x = maxOffset;
  }
  if (vertical) {
    mn.y += delta.y;
    mx.y += delta.y;
    const float maxOffset = viewBounds_.max.y - mx.y, minOffset = viewBounds_.min.y - mn.y;
    if (maxOffset > 0.001f) offset.y = maxOffset;
    else if (minOffset < -0.001f) offset.y = minOffset;
  }
  return offset;
}

float ScrollRect::RubberDelta(float over, float viewSize) {
  if (viewSize <= 0) return 0;
  // Damps an overshoot so that it approaches the view size without reaching it. With a view of
  // 100, an overshoot of 100 shows as about 35.5 and one of 1000 as about 84.6. The sign is kept.
  return (1 - 1 / (std::fabs(over) * 0.55f / viewSize + 1)) * viewSize * (over < 0 ? -1.0f : 1.0f);
}

void ScrollRect::SetContentAnchoredPosition(Vector2 p) {
  if (!content) return;
  // A disabled axis keeps its present position, whatever the caller asked for.
  if (!horizontal) p.x = content->anchoredPosition().x;
  if (!vertical) p.y = content->anchoredPosition().y;
  if (p == content->anchoredPosition()) return;
  content->SetAnchoredPosition(p);
  // The bounds must follow the move before the scrollbars and the event value are derived from
  // them.
  UpdateBounds();
  UpdateScrollbars();
  onValueChanged->Invoke(normalizedPosition());
}

float ScrollRect::horizontalNormalizedPosition() const {
  UpdateBounds();
  const float hidden = contentBounds_.size().x - viewBounds_.size().x;
  if (hidden <= 0.001f) return viewBounds_.min.x > contentBounds_.min.x ? 1.0f : 0.0f;
  // Share of the hidden length lying before the view. Content from -50 to 250 in a view of 0 to
  // 100 hides 200, so the result is 50 / 200 = 0.25. While content is pulled past an edge it can
  // fall outside 0 to 1.
  return (viewBounds_.min.x - contentBounds_.min.x) / hidden;
}
float ScrollRect::verticalNormalizedPosition() const {
  UpdateBounds();
  const float hidden = contentBounds_.size().y - viewBounds_.size().y;
  // With nothing to scroll there is no length to divide by, so the answer is just one end or the
  // other. On this axis 0 means the bottom of the content is in view and 1 the top.
  if (hidden <= 0.001f) return viewBounds_.min.y > contentBounds_.min.y ? 1.0f : 0.0f;
  return (viewBounds_.min.y - contentBounds_.min.y) / hidden;
}
void ScrollRect::SetNormalizedPosition(Vector2 p) {
  SetNormalizedPositionOnAxis(p.x, 0);
  SetNormalizedPositionOnAxis(p.y, 1);
}
void ScrollRect::SetNormalizedPositionOnAxis(float v, int axis) {
  if (!content) return;
  UpdateBounds();
  const float hidden = contentBounds_.size()[axis] - viewBounds_.size()[axis];
  // The inverse of the getters: with 200 hidden, a value of 0.25 wants the content to start 50
  // before the view.
  const float wantedMin = viewBounds_.min[axis] - v * hidden;
  const float delta = wantedMin - contentBounds_.min[axis];
  if (std::fabs(delta) <= 0.01f) return;
  // Content space and view space differ by the content's parent scale; convert.
  Vector3 a = viewRect()->TransformPoint(Vector3::zero), b = viewRect()->TransformPoint(axis == 0 ? Vector3::right : Vector3::up);
  Transform* parent = content->parent();
  float scale = 1.0f;
  if (parent) {
    Vector3 la = parent->InverseTransformPoint(a), lb = parent->InverseTransformPoint(b);
    // One view unit measured in the parent's space. If the parent is drawn at twice the view's
    // scale this is 0.5, and a view-space delta becomes half as many anchored units.
    scale = (lb - la).magnitude();
  }
  Vector2 ap = content->anchoredPosition();
  ap[axis] += delta * scale;
  // SetContentAnchoredPosition freezes disabled axes, so both flags are raised for the call and
  // put back afterwards.
  const bool h = horizontal, vt = vertical;
  horizontal = vertical = true;  // an explicit position moves either axis
  SetContentAnchoredPosition(ap);
  horizontal = h;
  vertical = vt;
  // Stops inertia on this axis, which would otherwise carry the content away from the position
  // just set.
  velocity_[axis] = 0;
}

void ScrollRect::UpdateScrollbars() {
  // The listeners added in OnEnable test this flag too, so a bar being updated from the content
  // can't move the content in turn.
  if (updatingScrollbars_) return;
  updatingScrollbars_ = true;
  if (horizontalScrollbar) {
    const float cs = contentBounds_.size().x;
    // The handle shows the visible share: a view of 100 over content of 400 gives 0.25. Pulled 20
    // past an edge, it shrinks to 80 / 400 = 0.2. Content without length gives a full-size handle.
    horizontalScrollbar->SetSize(cs > 0 ? Mathf::Clamp01((viewBounds_.size().x - std::fabs(CalculateOffset({}).x)) / cs) : 1);
    horizontalScrollbar->SetValueWithoutNotify(horizontalNormalizedPosition());
  }
  if (verticalScrollbar) {
    const float cs = contentBounds_.size().y;
    verticalScrollbar->SetSize(cs > 0 ? Mathf::Clamp01((viewBounds_.size().y - std::fabs(CalculateOffset({}).y)) / cs) : 1);
    verticalScrollbar->SetValueWithoutNotify(verticalNormalizedPosition());
  }
  updatingScrollbars_ = false;
}

void ScrollRect::OnEnable() {
  // The listeners are keyed by this object, which lets OnDisable remove them with a key and no
  // callback.
  if (horizontalScrollbar)
    horizontalScrollbar->onValueChanged->AddListener(UIAction<float>::Keyed(this, [this](float v) {
      if (!updatingScrollbars_) SetHorizontalNormalizedPosition(v);
    }));
  if (verticalScrollbar)
    verticalScrollbar->onValueChanged->AddListener(UIAction<float>::Keyed(this, [this](float v) {
      if (!updatingScrollbars_) SetVerticalNormalizedPosition(v);
    }));
  // Gives LateUpdate a valid starting point, so movement made while disabled isn't taken for drag
  // speed.
  if (content) prevPosition_ = content->anchoredPosition();
}

void ScrollRect::OnDisable() {
  // Enabling again adds the scrollbar listeners again; drop these first.
  for (Scrollbar* bar : {horizontalScrollbar.get(), verticalScrollbar.get()})
    if (bar) bar->onValueChanged->RemoveListener(UIAction<float>::Keyed(this, nullptr));
  dragging_ = false;
  velocity_ = Vector2::zero;
}

void ScrollRect::OnInitializePotentialDrag(PointerEventData& e) {
  // A press stops content that is still gliding, even if no drag follows.
  if (e.button == PointerButton::Left) velocity_ = Vector2::zero;
}

void ScrollRect::OnBeginDrag(PointerEventData& e) {
  if (e.button != PointerButton::Left || !isActiveAndEnabled() || !content) return;
  UpdateBounds();
  // Cleared first, as the conversion below may fail and its result isn't checked. OnDrag measures
  // from this point and from the content position stored next to it.
  pointerStartLocal_ = Vector2::zero;
  RectTransformUtility::ScreenPointToLocalPointInRectangle(*viewRect(), e.position, e.pressEventCamera(), pointerStartLocal_);
  contentStartPosition_ = content->anchoredPosition();
  dragging_ = true;
}

void ScrollRect::OnDrag(PointerEventData& e) {
  if (!dragging_ || e.button != PointerButton::Left || !isActiveAndEnabled() || !content) return;
  Vector2 local;
  if (!RectTransformUtility::ScreenPointToLocalPointInRectangle(*viewRect(), e.position, e.pressEventCamera(), local))
    return;
  UpdateBounds();
  // Computed from the start of the drag rather than from the last event, so corrections made at
  // the edges don't add up over a drag.
  Vector2 position = contentStartPosition_ + (local - pointerStartLocal_);
  const Vector2 offset = CalculateOffset(position - content->anchoredPosition());
  // First puts the content exactly at the edge, then elastic movement gives back a damped part.
  // Dragged 100 too far in a view of 100, the offset is -100, and subtracting the rubber value of
  // -35.5 leaves it about 35.5 past the edge.
  position += offset;
  if (movementType == MovementType::Elastic) {
    if (offset.x != 0) position.x -= RubberDelta(offset.x, viewBounds_.size().x);
    if (offset.y != 0) position.y -= RubberDelta(offset.y, viewBounds_.size().y);
  }
  SetContentAnchoredPosition(position);
}

void ScrollRect::OnEndDrag(PointerEventData& e) {
  if (e.button == PointerButton::Left) dragging_ = false;
}

void ScrollRect::OnScroll(PointerEventData& e) {
  if (!isActiveAndEnabled() || !content) return;
  UpdateBounds();
  // Wheel down is positive in the event, but content moves up for it.
  Vector2 delta = e.scrollDelta;
  delta.y *= -1;
  // With only one axis enabled, the stronger wheel component drives it, so a sideways wheel can
  // scroll a vertical list.
  if (vertical && !horizontal) {
    if (std::fabs(delta.x) > std::fabs(delta.y)) delta.y = delta.x;
    delta.x = 0;
  }
  if (horizontal && !vertical) {
    if (std::fabs(delta.y) > std::fabs(delta.x)) delta.x = delta.y;
    delta.y = 0;
  }
  Vector2 position = content->anchoredPosition() + delta * scrollSensitivity;
  // Only clamped movement is corrected at once; an elastic overshoot is left for LateUpdate to
  // pull back.
  if (movementType == MovementType::Clamped) position += CalculateOffset(position - content->anchoredPosition());
  SetContentAnchoredPosition(position);
  e.Use();
}

void ScrollRect::LateUpdate() {
  if (!content) return;
  UpdateBounds();
  // Unscaled time keeps gliding and springing back alive while game time is slowed or paused.
  const float dt = Time::unscaledDeltaTime();
  const Vector2 offset = CalculateOffset(Vector2::zero);
  if (dt > 0 && !dragging_ && (offset != Vector2::zero || velocity_ != Vector2::zero)) {
    Vector2 position = content->anchoredPosition();
    for (int a = 0; a < 2; ++a) {
      // Springing back takes precedence over inertia on an axis that is out of bounds. The
      // velocity doubles as the state of SmoothDamp, so a glide runs into the spring without a
      // jump in speed.
      if (movementType == MovementType::Elastic && offset[a] != 0) {
        float speed = velocity_[a];
        const float smooth = std::max(elasticity, 0.0001f);
        position[a] = Mathf::SmoothDamp(position[a], position[a] + offset[a], speed, smooth, Mathf::Infinity, dt);
        if (std::fabs(speed) < 1) speed = 0;
        velocity_[a] = speed;
      } else if (inertia) {
        // The rate is the share of speed left after one second, so the glide doesn't depend on the
        // frame rate: a rate of 0.25 leaves half after 0.5 seconds. Speeds below 1 become 0, which
        // ends the motion.
        velocity_[a] *= std::pow(decelerationRate, dt);
        if (std::fabs(velocity_[a]) < 1) velocity_[a] = 0;
        position[a] += velocity_[a] * dt;
      } else {
        velocity_[a] = 0;
      }
    }
    if (movementType == MovementType::Clamped) position += CalculateOffset(position - content->anchoredPosition());
    SetContentAnchoredPosition(position);
  }
  if (dragging_ && inertia && dt > 0) {
    const Vector2 newVelocity = (content->anchoredPosition() - prevPosition_) / dt;
    // Blends towards the speed of the last frame, by a fifth at a step of 0.02 seconds, so one
    // uneven frame just before release doesn't decide the glide.
    velocity_ = Vector2::Lerp(velocity_, newVelocity, dt * 10);
  }
  // Stored in every frame with content, dragging or not, so the first sample of a drag covers one
  // frame only.
  prevPosition_ = content->anchoredPosition();
}

// ---- Dropdown

void Dropdown::AddOptions(const std::vector<std::string>& texts) {
  for (const auto& t : texts) options.push_back(object::MakeRef<OptionData>(t));
  RefreshShownValue();
}
void Dropdown::ClearOptions() {
  options.clear();
  // Set directly, so clearing the options doesn't notify listeners.
  value_ = 0;
  RefreshShownValue();
}
void Dropdown::RefreshShownValue() {
  if (!captionText) return;
  // An index outside the list, such as 0 with no options, shows an empty caption.
  captionText->text = value_ >= 0 && value_ < static_cast<int>(options.size()) ? options[static_cast<size_t>(value_)]->text : "";
}
void Dropdown::Set(int v, bool notify) {
  // The inner max keeps the upper limit at 0 for an empty list; std::clamp requires that the
  // limits not be reversed.
  v = std::clamp(v, 0, std::max(0, static_cast<int>(options.size()) - 1));
  if (v == value_) return;
  value_ = v;
  RefreshShownValue();
  if (notify) onValueChanged->Invoke(value_);
}

// Builds the list afresh on each opening: a panel below the control with one toggle per option. It
// does nothing when the list is already open or there are no options.
void Dropdown::Show() {
  if (!IsActiveAndInteractable() || IsExpanded() || options.empty()) return;
  list_ = SceneObject::CreateWithRectTransform("Dropdown List");
  auto* lrt = static_cast<RectTransform*>(list_->transform());
  lrt->SetParent(transform(), false);
  // Anchored to the control's bottom edge with the pivot at its own top, so the panel hangs below
  // at the control's width. Three options 30 high make it 90 high.
  lrt->SetAnchorMin({0, 0});
  lrt->SetAnchorMax({1, 0});
  lrt->SetPivot({0.5f, 1});
  lrt->SetAnchoredPosition(Vector2::zero);
  const float itemHeight = std::max(20.0f, static_cast<RectTransform*>(transform())->rect().height);
  lrt->SetSizeDelta({0, itemHeight * options.size()});
  list_->AddComponent<Image>();
  auto* group = list_->AddComponent<ToggleGroup>();
  group->allowSwitchOff = false;
  for (size_t i = 0; i < options.size(); ++i) {
    auto item = SceneObject::CreateWithRectTransform("Item " + std::to_string(i) + ": " + options[i]->text);
    auto* irt = static_cast<RectTransform*>(item->transform());
    irt->SetParent(lrt, false);
    irt->SetAnchorMin({0, 1});
    irt->SetAnchorMax({1, 1});
    irt->SetPivot({0.5f, 1});
    irt->SetSizeDelta({0, itemHeight});
    // Items are stacked downwards from the top of the panel: with a height of 30, item 2 sits at
    // -60.
    irt->SetAnchoredPosition({0, -itemHeight * static_cast<float>(i)});
    item->AddComponent<Image>();
    auto* label = item->AddComponent<Text>();
    label->text = options[i]->text;
    auto* toggle = item->AddComponent<Toggle>();
    // The initial state is set before the toggle joins the group and before the listener is added,
    // so building the list neither changes the value nor closes it.
    toggle->SetIsOnWithoutNotify(static_cast<int>(i) == value_);
    toggle->SetGroup(group);
    const int index = static_cast<int>(i);
    toggle->onValueChanged->AddListener(UIAction<bool>::Keyed(this, [this, index](bool on) {
      // The option being replaced reports false first; only the newly chosen one sets the value
      // and closes the list.
      if (!on) return;
      SetValue(index);
      Hide();
    }));
  }
  // Lays out the new objects now, so their rects are current as soon as the list is shown.
  Canvas::ForceUpdateCanvases();
}

void Dropdown::Hide() {
  if (IsExpanded()) EngineObject::Destroy(list_.get());
  list_ = nullptr;
  // Returns the selection to the dropdown, as it may have been on an item of the list. OnDisable
  // closes the list without this step, since the control is going away.
  Select();
}

void Dropdown::OnPointerClick(PointerEventData& e) {
  if (e.button == PointerButton::Left) Show();
}
void Dropdown::OnSubmit(BaseEventData&) { Show(); }
void Dropdown::OnCancel(BaseEventData&) { Hide(); }
void Dropdown::OnDisable() {
  if (IsExpanded()) EngineObject::Destroy(list_.get());
  list_ = nullptr;
  Selectable::OnDisable();
}

// ---- InputField

void InputField::Set(std::string t, bool notify) {
  // Length, limit and caret count code points, not bytes, so cutting to the limit can't split a
  // multi-byte character.
  std::u32string chars = DecodeUtf8(t);
  if (characterLimit > 0 && static_cast<int>(chars.size()) > characterLimit) chars.resize(static_cast<size_t>(characterLimit));
  std::string encoded = EncodeUtf8(chars);
  if (encoded == text_) return;
  text_ = std::move(encoded);
  chars_ = std::move(chars);
  // Both ends of the selection are pulled back into the new text before listeners run; they don't
  // jump to its end.
  caret_ = std::min(caret_, length());
  anchor_ = std::min(anchor_, length());
  UpdateLabel();
  if (notify) onValueChanged->Invoke(text_);
}

void InputField::UpdateLabel() {
  if (textComponent) {
    // One star per code point, so the label's length matches the caret positions.
    textComponent->text = contentType == ContentType::Password || contentType == ContentType::Pin
                              ? std::string(chars_.size(), '*')
                              : text_;
  }
  if (placeholder) placeholder->SetEnabled(text_.empty());
}

void InputField::SetCaretPosition(int p) { SetSelection(p, p); }

void InputField::SetSelection(int a, int f) {
  const int oldA = anchor_, oldC = caret_;
  // The anchor is the fixed end and the caret the moving one. The caret may lie before the anchor,
  // so code needing a range takes the smaller and the larger of the two.
  anchor_ = std::clamp(a, 0, length());
  caret_ = std::clamp(f, 0, length());
  SendSelectionChange(oldA, oldC);
}

std::string InputField::selectedText() const {
  const int lo = std::min(anchor_, caret_), hi = std::max(anchor_, caret_);
  return EncodeUtf8(chars_.substr(static_cast<size_t>(lo), static_cast<size_t>(hi - lo)));
}

// Compares with the ends before a change. A new or altered selection is reported with its present
// range, a vanished one with its old range, and a plain caret move with nothing.
void InputField::SendSelectionChange(int oldAnchor, int oldCaret) {
  const bool had = oldAnchor != oldCaret, has = anchor_ != caret_;
  if (has && (oldAnchor != anchor_ || oldCaret != caret_))
    onTextSelection->Invoke(text_, std::min(anchor_, caret_), std::max(anchor_, caret_));
  else if (had && !has)
    onEndTextSelection->Invoke(text_, std::min(oldAnchor, oldCaret), std::max(oldAnchor, oldCaret));
}

// Returns the character to insert, possibly altered, or 0 to reject it. Here t is the text without
// the selection being replaced, and pos is the insertion point in it.
char32_t InputField::Validate(const std::u32string& t, int pos, char32_t ch) const {
  const auto isDigit = [](char32_t c) { return c >= '0' && c <= '9'; };
  const auto isLetter = [](char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  switch (contentType) {
    case ContentType::IntegerNumber:
      if (isDigit(ch)) return ch;
      if (ch == '-' && pos == 0 && t.find(U'-') == std::u32string::npos) return ch;
      return 0;
    case ContentType::DecimalNumber:
      if (isDigit(ch)) return ch;
      if (ch == '-' && pos == 0 && t.find(U'-') == std::u32string::npos) return ch;
      // Point and comma both count as the decimal separator, and the text may hold just one of
      // either.
      if ((ch == '.' || ch == ',') && t.find(U'.') == std::u32string::npos && t.find(U',') == std::u32string::npos)
        return ch;
      return 0;
    case ContentType::Pin:
      return isDigit(ch) ? ch : 0;
    case ContentType::Alphanumeric:
      return isDigit(ch) || isLetter(ch) ? ch : 0;
    case ContentType::Name:
      if (isLetter(ch)) {
        // Capitalise the first letter of each word.
        const bool wordStart = pos == 0 || t[static_cast<size_t>(pos - 1)] == ' ';
        // Upper and lower case ASCII letters are 32 apart: b is 98 and B is 66. Letters inside a
        // word are lowered the same way, so typing mcD gives Mcd.
        if (wordStart && ch >= 'a' && ch <= 'z') return ch - 32;
        if (!wordStart && ch >= 'A' && ch <= 'Z') return ch + 32;
        return ch;
      }
      // Spaces can't lead the name or follow another space, and the whole name takes one
      // apostrophe, not in first place.
      if (ch == ' ' && pos > 0 && t[static_cast<size_t>(pos - 1)] != ' ') return ch;
      if (ch == '\'' && pos > 0 && t.find(U'\'') == std::u32string::npos) return ch;
      return 0;
    case ContentType::EmailAddress: {
      if (isDigit(ch) || isLetter(ch)) return ch;
      if (ch == '@') return t.find(U'@') == std::u32string::npos ? ch : 0;
      static const std::u32string kAllowed = U"!#$%&'*+-/=?^_`{|}~.";
      if (kAllowed.find(ch) == std::u32string::npos) return 0;
      // A dot can't come first or directly follow another dot.
      if (ch == '.' && (pos == 0 || t[static_cast<size_t>(pos - 1)] == '.')) return 0;
      return ch;
    }
    default:
      return ch;
  }
}

void InputField::DeleteSelection() {
  if (anchor_ == caret_) return;
  const int lo = std::min(anchor_, caret_), hi = std::max(anchor_, caret_);
  std::u32string next = chars_;
  next.erase(static_cast<size_t>(lo), static_cast<size_t>(hi - lo));
  // The caret moves before SetText, so listeners called from there already see it at the start of
  // the removed range.
  caret_ = anchor_ = lo;
  SetText(EncodeUtf8(next));
}

void InputField::Insert(char32_t c) {
  if (readOnly) return;
  // Carriage returns become newlines, which only the multi-line newline type accepts. Of the other
  // control characters only tab gets through.
  if (c == '\r') c = '\n';
  if (c == '\n' && lineType != LineType::MultiLineNewline) return;
  if (c < 0x20 && c != '\n' && c != '\t') return;
  const int lo = std::min(anchor_, caret_);
  std::u32string without = chars_;
  without.erase(static_cast<size_t>(lo), static_cast<size_t>(std::max(anchor_, caret_) - lo));
  // The limit is tested with the selection already taken out, so a full field still accepts a
  // character typed over selected text.
  if (characterLimit > 0 && static_cast<int>(without.size()) >= characterLimit) return;
  // A custom validator replaces the built-in rules altogether. Nothing has been stored yet, so a
  // rejected character leaves the text and the selection as they were.
  if (onValidateInput) c = onValidateInput(EncodeUtf8(without), lo, c);
  else c = Validate(without, lo, c);
  if (c == 0) return;
  without.insert(static_cast<size_t>(lo), 1, c);
  caret_ = anchor_ = lo + 1;
  std::string encoded = EncodeUtf8(without);
  // Typing a over a selected a collapses the selection without changing the text, and then
  // listeners aren't called.
  const bool changed = encoded != text_;
  text_ = std::move(encoded);
  chars_ = std::move(without);
  UpdateLabel();
  if (changed) onValueChanged->Invoke(text_);
}

// Returns whether the key was handled. Editing keys count as handled in a read-only field too,
// though they change nothing there.
bool InputField::ProcessKey(Key key, bool shift, bool ctrl) {
  const int oldA = anchor_, oldC = caret_;
  auto move = [&](int to) {
    caret_ = std::clamp(to, 0, length());
    if (!shift) anchor_ = caret_;
    SendSelectionChange(oldA, oldC);
  };
  switch (key) {
    case Key::Backspace:
      if (readOnly) return true;
      // Without a selection, backspace selects the character before the caret and then shares the
      // deletion path; at the start of the text nothing is selected and nothing happens. Delete
      // does the same with the character after it.
      if (anchor_ == caret_ && caret_ > 0) anchor_ = caret_ - 1;
      DeleteSelection();
      return true;
    case Key::Delete:
      if (readOnly) return true;
      if (anchor_ == caret_ && caret_ < length()) anchor_ = caret_ + 1;
      DeleteSelection();
      return true;
    case Key::LeftArrow:
      // With a selection and no shift, an arrow moves to that side of the selection instead of one
      // character on. For anchor 2 and caret 5, left goes to 2 and right to 5.
      move(!shift && anchor_ != caret_ ? std::min(anchor_, caret_) : caret_ - 1);
      return true;
    case Key::RightArrow:
      move(!shift && anchor_ != caret_ ? std::max(anchor_, caret_) : caret_ + 1);
      return true;
    case Key::Home: move(0); return true;
    case Key::End: move(length()); return true;
    case Key::A:
      // Without ctrl the letter isn't handled here; it arrives as typed text instead.
      if (!ctrl) return false;
      anchor_ = 0;
      caret_ = length();
      SendSelectionChange(oldA, oldC);
      return true;
    case Key::C:
      if (!ctrl) return false;
      if (contentType != ContentType::Password && anchor_ != caret_) Clipboard::SetText(selectedText());
      return true;
    case Key::X:
      if (!ctrl) return false;
      if (contentType != ContentType::Password && anchor_ != caret_) Clipboard::SetText(selectedText());
      if (!readOnly) DeleteSelection();
      return true;
    case Key::V:
      if (!ctrl) return false;
      // Pasted text goes in one character at a time, so validation, the limit and the newline rule
      // apply as in typing, and listeners may be called for each character.
      if (!readOnly)
        for (char32_t c : DecodeUtf8(Clipboard::text())) Insert(c);
      return true;
    default:
      return false;
  }
}

void InputField::ActivateInputField() {
  // Harmless to repeat: a click may select the field, which activates it, and then activate it
  // again.
  if (focused_ || !IsActiveAndInteractable()) return;
  focused_ = true;
  wasCanceled_ = false;
  // Kept so that leaving with escape can bring the earlier text back.
  original_ = text_;
  status_ = KeyboardStatus::Visible;
  anchor_ = 0;
  caret_ = length();  // focusing selects everything, as typing replaces it
  if (length() > 0) onTextSelection->Invoke(text_, 0, length());
}

void InputField::DeactivateInputField() {
  if (!focused_) return;
  // Cleared before any listener runs, so a listener that ends the edit again returns at once and
  // the end is reported a single time.
  focused_ = false;
  // Restored before onEndEdit, so its listeners get the text that stays in the field.
  if (wasCanceled_ && restoreOriginalTextOnEscape) SetText(original_);
  status_ = wasCanceled_ ? KeyboardStatus::Canceled : KeyboardStatus::Done;
  const int oldA = anchor_, oldC = caret_;
  anchor_ = caret_;
  SendSelectionChange(oldA, oldC);
  onEndEdit->Invoke(text_);
}

void InputField::OnSelect(BaseEventData& e) {
  Selectable::OnSelect(e);
  onSelect->Invoke(text_);
  ActivateInputField();
}

void InputField::OnDeselect(BaseEventData& e) {
  if (focused_ && status_ == KeyboardStatus::Visible) status_ = KeyboardStatus::LostFocus;
  DeactivateInputField();
  // DeactivateInputField records an edit that wasn't cancelled as Done, so the loss of focus has
  // to be noted after it. Canceled is kept.
  if (status_ == KeyboardStatus::Done) status_ = KeyboardStatus::LostFocus;
  Selectable::OnDeselect(e);
  onDeselect->Invoke(text_);
}

void InputField::OnPointerClick(PointerEventData& e) {
  if (e.button != PointerButton::Left) return;
  // Activation selects all the text, so it must come first; the caret placed below then replaces
  // that selection.
  ActivateInputField();
  const int i = CharIndexAt(e.position, e.pressEventCamera());
  if (i >= 0) SetSelection(i, i);
}

void InputField::OnSubmit(BaseEventData&) {
  if (IsActiveAndInteractable() && !focused_) ActivateInputField();
}

void InputField::OnBeginDrag(PointerEventData& e) {
  if (!focused_ || e.button != PointerButton::Left) return;
  // Starts at the press position, not the present one, so the distance moved before the drag was
  // recognised is part of the selection.
  const int i = CharIndexAt(e.pressPosition, e.pressEventCamera());
  if (i >= 0) SetSelection(i, i);
}

void InputField::OnDrag(PointerEventData& e) {
  if (!focused_ || e.button != PointerButton::Left) return;
  const int i = CharIndexAt(e.position, e.pressEventCamera());
  // Keeps the anchor and moves only the caret, so dragging back past the start reverses the
  // selection.
  if (i >= 0) SetSelection(anchor_, i);
}

int InputField::CharIndexAt(Vector2 screenPoint, Camera* cam) const {
  // One line of evenly wide characters, as the label estimates its size.
  RectTransform* rt = textComponent ? textComponent->rectTransform() : dynamic_cast<RectTransform*>(transform());
  Vector2 local;
  if (!rt || !RectTransformUtility::ScreenPointToLocalPointInRectangle(*rt, screenPoint, cam, local)) return -1;
  const float fontSize = textComponent ? static_cast<float>(textComponent->fontSize) : 14.0f;
  const float charWidth = fontSize * Text::kCharWidth;
  const float x = local.x - rt->rect().xMin();
  // Rounds to the nearest gap between characters. At font size 20 a character is 10 wide, so 34
  // from the left gives index 3 and 36 gives 4. Points outside the text clamp to its ends.
  return std::clamp(static_cast<int>(std::lround(x / charWidth)), 0, length());
}

void InputField::OnUpdateSelected(BaseEventData& e) {
  if (!focused_) return;
  Keyboard* k = Keyboard::current();
  if (!k) return;
  const auto down = [k](Key key) { return (*k)[key].wasPressedThisFrame(); };
  const bool shift = (*k)[Key::LeftShift].isPressed() || (*k)[Key::RightShift].isPressed();
  const bool ctrl = (*k)[Key::LeftCtrl].isPressed() || (*k)[Key::RightCtrl].isPressed() ||
                    (*k)[Key::LeftMeta].isPressed() || (*k)[Key::RightMeta].isPressed();
  if (down(Key::Escape)) {
    // Must be set before deactivating, which reads it to decide on restoring the text and on the
    // final status.
    wasCanceled_ = true;
    DeactivateInputField();
    e.Use();
    return;
  }
  const bool enter = down(Key::Enter) || down(Key::NumpadEnter);
  // Enter submits, except in the multi-line newline type, where it inserts a newline unless ctrl
  // is held.
  if (enter && (lineType != LineType::MultiLineNewline || ctrl)) {
    onSubmit->Invoke(text_);
    DeactivateInputField();
    e.Use();
    return;
  }
  for (const auto& key : k->allKeys())
    if (key->wasPressedThisFrame()) ProcessKey(key->keyCode(), shift, ctrl);
  // With ctrl held, typed characters are ignored, so a shortcut such as paste doesn't insert its
  // letter as well.
  if (!ctrl)
    for (char32_t c : k->typedThisFrame()) {
      // A listener called by Insert may end the edit, and the remaining characters must then not
      // be entered.
      if (!focused_) break;
      if (c == '\b' || c == 0x7F || c == '\x1b') continue;  // handled as keys
      if ((c == '\n' || c == '\r') && lineType != LineType::MultiLineNewline) continue;
      Insert(c);
    }
  e.Use();
}

void InputField::OnDisable() {
  // Ends a running edit first, so its end events go out before the base class unregisters the
  // control and clears its flags.
  DeactivateInputField();
  Selectable::OnDisable();
}

}  // namespace corvend::engine
