/*
 * Scrolls a content rectangle inside a view by changing its anchored position. Dragging, the
 * wheel, scrollbars and normalized setters each work out a wanted position, and
 * SetContentAnchoredPosition applies it, refreshes the bounds and scrollbars and raises
 * onValueChanged. LateUpdate does the same for inertia and the elastic return, and while a drag
 * runs it measures the velocity that inertia will use later. Both bounds are cached in the view's
 * local space, so UpdateBounds has to run before CalculateOffset reads them.
 */
#include "platform/engine/ui/scroll_rect.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/engine/time.h"
#include "platform/engine/transform.h"

namespace corvend::engine {

RectTransform* ScrollRect::viewRect() const {
  if (viewport && EngineObject::IsAlive(viewport)) return viewport;
  return dynamic_cast<RectTransform*>(transform());
}

// Const because the normalized getters refresh through it; the two bounds are mutable for that
// reason. Taking the content's world corners into view space gives an axis-aligned box even when
// the content is scaled or rotated.
void ScrollRect::UpdateBounds() const {
  RectTransform* view = viewRect();
  const Rect vr = view->rect();
  viewBounds_ = {vr.min(), vr.max()};
  // Without content both boxes are equal, so no axis has anything hidden and a zero delta needs no
  // correction.
  if (!content || !EngineObject::IsAlive(content)) {
    contentBounds_ = viewBounds_;
    return;
  }
  Vector3 corners[4];
  content->GetWorldCorners(corners);
  Vector2 mn(std::numeric_limits<float>::max(), std::numeric_limits<float>::max()), mx(-mn.x, -mn.y);
  for (auto& c : corners) {
    Vector3 l = view->InverseTransformPoint(c);
    mn = Vector2::Min(mn, {l.x, l.y});
    mx = Vector2::Max(mx, {l.x, l.y});
  }
  // Content smaller than the view is treated as view-sized, placed by its pivot.
  Vector2 size = mx - mn, center = (mn + mx) * 0.5f;
  // Example: a view 100 wide and content spanning 0 to 60 with pivot 0 give an excess of 40. The
  // center moves from 30 to 50 and the size becomes 100, so the box is 0 to 100 and the edge at
  // the pivot stays put.
  const Vector2 excess = viewBounds_.size() - size;
  const Vector2 pivot = content->pivot();
  for (int a = 0; a < 2; ++a)
    if (excess[a] > 0) {
      center[a] -= excess[a] * (pivot[a] - 0.5f);
      size[a] = viewBounds_.size()[a];
    }
  contentBounds_ = {center - size * 0.5f, center + size * 0.5f};
}

// Returns the correction that, added to a move by delta, closes the gap between content and view
// edges. With the view at 0 to 100 and content at 0 to 300, a delta of 20 puts the left edge at
// 20, so offset.x is -20. UpdateBounds has made the content at least view-sized, so an axis has a
// gap on one side at most.
Vector2 ScrollRect::CalculateOffset(Vector2 delta) const {
  Vector2 offset;
  if (movementType == MovementType::Unrestricted) return offset;
  Vector2 mn = contentBounds_.min, mx = contentBounds_.max;
  if (horizontal) {
    mn.x += delta.x;
    mx.x += delta.x;
    const float maxOffset = viewBounds_.max.x - mx.x, minOffset = viewBounds_.min.x - mn.x;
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

// Turns the distance pulled past an edge into the smaller distance shown. It approaches viewSize
// as the pull grows and keeps the sign of over: with a view of 100, a pull of 100 shows about
// 35.5.
float ScrollRect::RubberDelta(float over, float viewSize) {
  if (viewSize <= 0) return 0;
  return (1 - 1 / (std::fabs(over) * 0.55f / viewSize + 1)) * viewSize * (over < 0 ? -1.0f : 1.0f);
}

void ScrollRect::SetContentAnchoredPosition(Vector2 p) {
  if (!content) return;
  // A locked axis keeps its present coordinate, whatever the caller asked for.
  if (!horizontal) p.x = content->anchoredPosition().x;
  if (!vertical) p.y = content->anchoredPosition().y;
  // An unchanged position ends here, so listeners are not called for it.
  if (p == content->anchoredPosition()) return;
  content->SetAnchoredPosition(p);
  // The move made the cached bounds stale, and UpdateScrollbars sizes the handles from them.
  UpdateBounds();
  UpdateScrollbars();
  onValueChanged->Invoke(normalizedPosition());
}

float ScrollRect::horizontalNormalizedPosition() const {
  UpdateBounds();
  const float hidden = contentBounds_.size().x - viewBounds_.size().x;
  // With nothing hidden there is no range to divide by, so the result snaps to one end.
  if (hidden <= 0.001f) return viewBounds_.min.x > contentBounds_.min.x ? 1.0f : 0.0f;
  // Example: view 0 to 100 and content -50 to 250 hide 200, and 50 of that lies before the view,
  // giving 0.25.
  return (viewBounds_.min.x - contentBounds_.min.x) / hidden;
}
float ScrollRect::verticalNormalizedPosition() const {
  UpdateBounds();
  const float hidden = contentBounds_.size().y - viewBounds_.size().y;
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
  // Zero lines up the minimum edges and one the maximum edges. With 200 hidden and the view
  // starting at 0, v = 0.25 wants the content to start at -50.
  const float wantedMin = viewBounds_.min[axis] - v * hidden;
  const float delta = wantedMin - contentBounds_.min[axis];
  if (std::fabs(delta) <= 0.01f) return;
  // Content space and view space differ by the content's parent scale; convert.
  Vector3 a = viewRect()->TransformPoint(Vector3::zero), b = viewRect()->TransformPoint(axis == 0 ? Vector3::right : Vector3::up);
  Transform* parent = content->parent();
  float scale = 1.0f;
  if (parent) {
    Vector3 la = parent->InverseTransformPoint(a), lb = parent->InverseTransformPoint(b);
    // This is the length of one view unit measured in the parent's space. If one view unit spans
    // two parent units, a delta of 10 moves the anchored position by 20.
    scale = (lb - la).magnitude();
  }
  Vector2 ap = content->anchoredPosition();
  ap[axis] += delta * scale;
  const bool h = horizontal, vt = vertical;
  // SetContentAnchoredPosition would otherwise restore the old coordinate on a locked axis and the
  // request would be lost.
  horizontal = vertical = true;  // an explicit position moves either axis
  SetContentAnchoredPosition(ap);
  horizontal = h;
  vertical = vt;
  // Leftover inertia would carry the content away from the position just set.
  velocity_[axis] = 0;
}

void ScrollRect::UpdateScrollbars() {
  // Stops re-entry, and the listeners added in OnEnable check the same flag so that a refresh is
  // not taken for user input.
  if (updatingScrollbars_) return;
  updatingScrollbars_ = true;
  if (horizontalScrollbar) {
    const float cs = contentBounds_.size().x;
    // The handle shows the visible share of the content and shrinks while it is overstretched: a
    // view of 100 over content of 400 gives 0.25, and 20 past the edge gives 80 / 400 = 0.2.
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
  // The listeners are keyed by this object, which lets OnDisable remove them without keeping the
  // lambdas.
  if (horizontalScrollbar)
    horizontalScrollbar->onValueChanged->AddListener(UIAction<float>::Keyed(this, [this](float v) {
      if (!updatingScrollbars_) SetHorizontalNormalizedPosition(v);
    }));
  if (verticalScrollbar)
    verticalScrollbar->onValueChanged->AddListener(UIAction<float>::Keyed(this, [this](float v) {
      if (!updatingScrollbars_) SetVerticalNormalizedPosition(v);
    }));
  // The content may have moved while this was disabled; that move must not count as drag velocity.
  if (content) prevPosition_ = content->anchoredPosition();
}

void ScrollRect::OnDisable() {
  // Enabling again adds the scrollbar listeners again; drop these first.
  for (Scrollbar* bar : {horizontalScrollbar.get(), verticalScrollbar.get()})
    if (bar) bar->onValueChanged->RemoveListener(UIAction<float>::Keyed(this, nullptr));
  // A drag left open would keep LateUpdate from running inertia and the elastic return after
  // enabling again.
  dragging_ = false;
  velocity_ = Vector2::zero;
}

void ScrollRect::OnInitializePotentialDrag(PointerEventData& e) {
  if (e.button == PointerButton::Left) velocity_ = Vector2::zero;
}

void ScrollRect::OnBeginDrag(PointerEventData& e) {
  if (e.button != PointerButton::Left || !isActiveAndEnabled() || !content) return;
  UpdateBounds();
  pointerStartLocal_ = Vector2::zero;
  RectTransformUtility::ScreenPointToLocalPointInRectangle(*viewRect(), e.position, e.pressEventCamera(), pointerStartLocal_);
  // OnDrag measures from this fixed pair of pointer and content positions, so rubber-band damping
  // does not build up from one event to the next.
  contentStartPosition_ = content->anchoredPosition();
  dragging_ = true;
}

void ScrollRect::OnDrag(PointerEventData& e) {
  if (!dragging_ || e.button != PointerButton::Left || !isActiveAndEnabled() || !content) return;
  Vector2 local;
  if (!RectTransformUtility::ScreenPointToLocalPointInRectangle(*viewRect(), e.position, e.pressEventCamera(), local))
    return;
  UpdateBounds();
  Vector2 position = contentStartPosition_ + (local - pointerStartLocal_);
  // The bounds describe the content where it is now, so the wanted position is passed as a
  // difference from the current one.
  const Vector2 offset = CalculateOffset(position - content->anchoredPosition());
  position += offset;
  // Adding offset has put the content exactly on the edge. Elastic then lets it out again by the
  // damped amount: 100 past the edge in a view of 100 gives an offset of -100 and a RubberDelta of
  // about -35.5, so it rests 35.5 past.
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
  if (vertical && !horizontal) {
    // With one axis enabled, the stronger wheel component drives it, so a sideways wheel can still
    // scroll a vertical list.
    if (std::fabs(delta.x) > std::fabs(delta.y)) delta.y = delta.x;
    delta.x = 0;
  }
  if (horizontal && !vertical) {
    if (std::fabs(delta.y) > std::fabs(delta.x)) delta.x = delta.y;
    delta.y = 0;
  }
  Vector2 position = content->anchoredPosition() + delta * scrollSensitivity;
  // Elastic content may overshoot here, since LateUpdate pulls it back.
  if (movementType == MovementType::Clamped) position += CalculateOffset(position - content->anchoredPosition());
  SetContentAnchoredPosition(position);
  e.Use();
}

void ScrollRect::LateUpdate() {
  if (!content) return;
  UpdateBounds();
  const float dt = Time::unscaledDeltaTime();
  const Vector2 offset = CalculateOffset(Vector2::zero);
  if (dt > 0 && !dragging_ && (offset != Vector2::zero || velocity_ != Vector2::zero)) {
    Vector2 position = content->anchoredPosition();
    for (int a = 0; a < 2; ++a) {
      // The spring takes precedence over inertia on an axis that is out of bounds. The axis
      // velocity goes in as the starting speed, so a fling runs smoothly into the return.
      if (movementType == MovementType::Elastic && offset[a] != 0) {
        float speed = velocity_[a];
        const float smooth = std::max(elasticity, 0.0001f);
        position[a] = Mathf::SmoothDamp(position[a], position[a] + offset[a], speed, smooth, Mathf::Infinity, dt);
        // Speeds below 1 are cut to zero so the motion ends instead of creeping on.
        if (std::fabs(speed) < 1) speed = 0;
        velocity_[a] = speed;
      } else if (inertia) {
        // The rate is the share of velocity left after one second, whatever the frame rate: at
        // 0.135, a speed of 1000 falls to 135.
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
    // Blending evens out jerky pointer input. From rest, 10 units in 0.02 seconds is a new
    // velocity of 500, and the factor 0.2 brings velocity_ to 100.
    velocity_ = Vector2::Lerp(velocity_, newVelocity, dt * 10);
  }
  // Has to come after the velocity is measured, and runs without a drag too, so the first dragged
  // frame sees only its own movement.
  prevPosition_ = content->anchoredPosition();
}

}  // namespace corvend::engine
