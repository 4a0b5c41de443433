#pragma once
// Tweens: a value of a target moved from its current value to an end value over a
// duration, by an ease, driven by the frame loop (Update, after routines). Each driver
// is a nested type of Tween; a factory starts one and returns it (owned by the tween
// runner until it completes or is killed).
//
// A tween reads its start value on its first step after the delay. At the end it sets
// the exact end value, raises onComplete, and is removed. Kill stops it where it is
// (complete = true jumps to the end first and raises onComplete); onKill is raised for
// every tween that stops, completed or killed. A destroyed target kills its tweens
// silently (onKill only).

#include <functional>
#include <vector>

#include "platform/engine/color.h"
#include "platform/engine/event.h"
#include "platform/engine/quaternion.h"
#include "platform/engine/rect_transform.h"
#include "platform/engine/vector.h"

namespace corvend::engine {

class Graphic;

enum class Ease : std::int32_t {
  Linear = 0, InQuad, OutQuad, InOutQuad, InCubic, OutCubic, InOutCubic, InSine, OutSine, InOutSine,
  InExpo, OutExpo, InBack, OutBack, InBounce, OutBounce, InOutBounce, OutElastic,
};
// The eased fraction for t in 0..1 (t is clamped).
float Evaluate(Ease ease, float t);

class Tween : public object::Object {
  CORVEND_OBJECT(Tween)

 public:
  class LocalScale;
  class GraphicAlpha;
  class Position;
  class Rotation;
  class AnchoredPositionY;
  class AnchoredPositionX;
  class AnchoredPosition;
  class SizeDelta;
  class LocalPosition;
  class LocalRotation;
  class GraphicColor;

  // Factories (null for a missing target); each starts at once.
  static Tween* LocalScaleTo(Transform* t, Vector3 to, float duration);
  static Tween* GraphicAlphaTo(Graphic* g, float to, float duration);
  static Tween* PositionTo(Transform* t, Vector3 to, float duration);
  static Tween* RotationTo(Transform* t, Quaternion to, float duration);
  static Tween* AnchoredPositionYTo(RectTransform* t, float to, float duration);
  static Tween* AnchoredPositionXTo(RectTransform* t, float to, float duration);
  static Tween* AnchoredPositionTo(RectTransform* t, Vector2 to, float duration);
  static Tween* SizeDeltaTo(RectTransform* t, Vector2 to, float duration);
  static Tween* LocalPositionTo(Transform* t, Vector3 to, float duration);
  static Tween* LocalRotationTo(Transform* t, Quaternion to, float duration);
  static Tween* GraphicColorTo(Graphic* g, Color to, float duration);

  float duration = 0;
  float delay = 0;
  Ease ease = Ease::OutQuad;
  bool useUnscaledTime = false;
  Event<> onComplete;
  Event<> onKill;

  float elapsed() const { return elapsed_; }
  bool isActive() const { return active_; }
  // The eased progress 0..1 of the last step.
  float progress() const { return progress_; }
  void Kill(bool complete = false);

  // Chainable setters.
  Tween* SetEase(Ease e) { ease = e; return this; }
  Tween* SetDelay(float d) { delay = d; return this; }
  Tween* SetUpdate(bool unscaled) { useUnscaledTime = unscaled; return this; }
  Tween* OnComplete(std::function<void()> fn) { onComplete.Add(std::move(fn)); return this; }
  Tween* OnKill(std::function<void()> fn) { onKill.Add(std::move(fn)); return this; }

  static int activeCount();
  // Kills every tween of a target object (a transform, graphic or their scene object).
  static int KillAll(const EngineObject* target, bool complete = false);
  // Steps every active tween by the frame's delta (the player loop calls it).
  static void StepAll();
  static void Install();
  static void Reset();

 protected:
  explicit Tween(const EngineObject* target) : target_(target) {}
  virtual void Begin() = 0;          // read the start value
  virtual void Apply(float f) = 0;   // f: eased fraction (may leave 0..1 for back/elastic)
  const EngineObject* target_;
  Ref<EngineObject> targetRef_;

 private:
  bool Step(float dt);  // false when finished
  float elapsed_ = 0;
  float progress_ = 0;
  bool begun_ = false;
  bool active_ = true;
  static Tween* Start(Ref<Tween> t, float duration);
};

namespace detail {
// A tween of one value of one target, read and written through accessors.
template <class Target, class V>
class ValueTween : public Tween {
 public:
  using Get = V (*)(const Target&);
  using Set = void (*)(Target&, const V&);
  using Mix = V (*)(const V&, const V&, float);
  ValueTween(Target* target, V to, Get get, Set set, Mix mix)
      : Tween(target), target(target), to(to), get_(get), set_(set), mix_(mix) {}
  Target* target;
  V from{};
  V to;

 protected:
  void Begin() override { from = get_(*target); }
  void Apply(float f) override { set_(*target, f == 1.0f ? to : mix_(from, to, f)); }

 private:
  Get get_;
  Set set_;
  Mix mix_;
};
}  // namespace detail

#define CORVEND_TWEEN_DRIVER(Name, Target, V)                                              \
  class Tween::Name final : public detail::ValueTween<Target, V> {                        \
    CORVEND_OBJECT(Name)                                                                   \
                                                                                           \
   public:                                                                                 \
    using detail::ValueTween<Target, V>::ValueTween;                                       \
  };
CORVEND_TWEEN_DRIVER(LocalScale, Transform, Vector3)
CORVEND_TWEEN_DRIVER(GraphicAlpha, Graphic, float)
CORVEND_TWEEN_DRIVER(Position, Transform, Vector3)
CORVEND_TWEEN_DRIVER(Rotation, Transform, Quaternion)
CORVEND_TWEEN_DRIVER(AnchoredPositionY, RectTransform, float)
CORVEND_TWEEN_DRIVER(AnchoredPositionX, RectTransform, float)
CORVEND_TWEEN_DRIVER(AnchoredPosition, RectTransform, Vector2)
CORVEND_TWEEN_DRIVER(SizeDelta, RectTransform, Vector2)
CORVEND_TWEEN_DRIVER(LocalPosition, Transform, Vector3)
CORVEND_TWEEN_DRIVER(LocalRotation, Transform, Quaternion)
CORVEND_TWEEN_DRIVER(GraphicColor, Graphic, Color)
#undef CORVEND_TWEEN_DRIVER

}  // namespace corvend::engine
