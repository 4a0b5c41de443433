/*
 * Runs tweens: a factory checks the target, builds a driver and puts it in one shared list, and
 * StepAll advances that list once per frame from a player loop hook. Step waits out the delay,
 * reads the start value, applies eased fractions and finally the exact end. Finished and killed
 * tweens are only marked inactive and stay listed until StepAll sweeps them out, so code that
 * walks the list has to check active_.
 */
#include "platform/engine/ui/tween.h"

#include <algorithm>
#include <cmath>

#include "platform/engine/mathf.h"
#include "platform/engine/player_loop.h"
#include "platform/engine/time.h"
#include "platform/engine/transform.h"
#include "platform/engine/ui/canvas.h"

namespace corvend::engine {
namespace {

// These references keep running tweens alive when the caller drops the pointer a factory returned.
// The list is built on first use.
std::vector<Ref<Tween>>& Active() {
  static std::vector<Ref<Tween>> v;
  return v;
}

// Four parabolas, each shifted so that its low point lies on a bounce. For t = 0.5 the second
// applies: 0.5 - 1.5 / 2.75 = -0.04545, squared and times 7.5625 is 0.015625, plus 0.75 gives
// 0.765625.
float BounceOut(float t) {
  constexpr float n = 7.5625f, d = 2.75f;
  if (t < 1 / d) return n * t * t;
  if (t < 2 / d) { t -= 1.5f / d; return n * t * t + 0.75f; }
  if (t < 2.5f / d) { t -= 2.25f / d; return n * t * t + 0.9375f; }
  t -= 2.625f / d;
  return n * t * t + 0.984375f;
}

template <class V>
V Lerp(const V& a, const V& b, float f) { return a + (b - a) * f; }
Quaternion Slerp(const Quaternion& a, const Quaternion& b, float f) { return Quaternion::SlerpUnclamped(a, b, f); }
Color LerpColor(const Color& a, const Color& b, float f) { return Color::LerpUnclamped(a, b, f); }

Vector3 GetLocalScale(const Transform& t) { return t.localScale(); }
void SetLocalScale(Transform& t, const Vector3& v) { t.SetLocalScale(v); }
Vector3 GetPosition(const Transform& t) { return t.position(); }
void SetPosition(Transform& t, const Vector3& v) { t.SetPosition(v); }
Quaternion GetRotation(const Transform& t) { return t.rotation(); }
void SetRotation(Transform& t, const Quaternion& q) { t.SetRotation(q); }
Vector3 GetLocalPosition(const Transform& t) { return t.localPosition(); }
void SetLocalPosition(Transform& t, const Vector3& v) { t.SetLocalPosition(v); }
Quaternion GetLocalRotation(const Transform& t) { return t.localRotation(); }
void SetLocalRotation(Transform& t, const Quaternion& q) { t.SetLocalRotation(q); }
float GetAlpha(const Graphic& g) { return g.color.a; }
void SetAlpha(Graphic& g, const float& a) { g.color.a = a; }
Color GetColor(const Graphic& g) { return g.color; }
void SetColor(Graphic& g, const Color& c) { g.color = c; }
float GetAnchoredX(const RectTransform& r) { return r.anchoredPosition().x; }
// Writes back the current y, so an x tween and a y tween can run on the same rect together.
void SetAnchoredX(RectTransform& r, const float& x) { r.SetAnchoredPosition({x, r.anchoredPosition().y}); }
float GetAnchoredY(const RectTransform& r) { return r.anchoredPosition().y; }
void SetAnchoredY(RectTransform& r, const float& y) { r.SetAnchoredPosition({r.anchoredPosition().x, y}); }
Vector2 GetAnchored(const RectTransform& r) { return r.anchoredPosition(); }
void SetAnchored(RectTransform& r, const Vector2& v) { r.SetAnchoredPosition(v); }
Vector2 GetSizeDelta(const RectTransform& r) { return r.sizeDelta(); }
void SetSizeDelta(RectTransform& r, const Vector2& v) { r.SetSizeDelta(v); }

}  // namespace

float Evaluate(Ease ease, float t) {
  t = Mathf::Clamp01(t);
  constexpr float kPi = 3.14159265358979f;
  constexpr float kBack = 1.70158f;
  switch (ease) {
    case Ease::Linear: return t;
    case Ease::InQuad: return t * t;
    case Ease::OutQuad: return t * (2 - t);
    case Ease::InOutQuad: return t < 0.5f ? 2 * t * t : -1 + (4 - 2 * t) * t;
    case Ease::InCubic: return t * t * t;
    case Ease::OutCubic: { float u = t - 1; return u * u * u + 1; }
    case Ease::InOutCubic: return t < 0.5f ? 4 * t * t * t : (t - 1) * (2 * t - 2) * (2 * t - 2) + 1;
    case Ease::InSine: return 1 - std::cos(t * kPi / 2);
    case Ease::OutSine: return std::sin(t * kPi / 2);
    case Ease::InOutSine: return -(std::cos(kPi * t) - 1) / 2;
    // The power gives 2^-10, about 0.001, at t = 0, so the start is returned as an exact 0.
    // OutExpo treats its end the same way.
    case Ease::InExpo: return t == 0 ? 0 : std::pow(2.0f, 10 * (t - 1));
    case Ease::OutExpo: return t == 1 ? 1 : 1 - std::pow(2.0f, -10 * t);
    case Ease::InBack: return t * t * ((kBack + 1) * t - kBack);
    // Passes 1 before settling: at t = 0.7, u is -0.3 and the result is about 1.08.
    case Ease::OutBack: { float u = t - 1; return u * u * ((kBack + 1) * u + kBack) + 1; }
    case Ease::InBounce: return 1 - BounceOut(1 - t);
    case Ease::OutBounce: return BounceOut(t);
    // Each half is a bounce squeezed into half the range: t = 0.25 gives (1 - BounceOut(0.5)) / 2
    // = 0.1171875.
    case Ease::InOutBounce: return t < 0.5f ? (1 - BounceOut(1 - 2 * t)) / 2 : (1 + BounceOut(2 * t - 1)) / 2;
    case Ease::OutElastic:
      // At t = 1 the formula would give about 1.0005 instead of 1.
      if (t == 0 || t == 1) return t;
      return std::pow(2.0f, -10 * t) * std::sin((t * 10 - 0.75f) * (2 * kPi / 3)) + 1;
  }
  return t;
}

Tween* Tween::Start(Ref<Tween> t, float d) {
  // A negative duration becomes 0, which makes the first step after the delay the last one.
  t->duration = std::max(d, 0.0f);
  // Holds a reference to the target, so that target_ can still be handed to IsAlive after the
  // object was destroyed.
  t->targetRef_ = Ref<EngineObject>(const_cast<EngineObject*>(t->target_));
  Active().push_back(t);
  return t.get();
}

// Stamps out the factories, which differ only in driver, value type and accessors. A target that
// isn't alive yields null and nothing is listed.
#define CORVEND_TWEEN_FACTORY(Fn, Driver, Target, V, Get, Set, Mix)          \
  Tween* Tween::Fn(Target* target, V to, float d) {                          \
    if (!EngineObject::IsAlive(target)) return nullptr;                       \
    return Start(object::MakeRef<Driver>(target, to, &Get, &Set, &Mix), d);   \
  }
CORVEND_TWEEN_FACTORY(LocalScaleTo, LocalScale, Transform, Vector3, GetLocalScale, SetLocalScale, Lerp<Vector3>)
CORVEND_TWEEN_FACTORY(GraphicAlphaTo, GraphicAlpha, Graphic, float, GetAlpha, SetAlpha, Lerp<float>)
CORVEND_TWEEN_FACTORY(PositionTo, Position, Transform, Vector3, GetPosition, SetPosition, Lerp<Vector3>)
CORVEND_TWEEN_FACTORY(RotationTo, Rotation, Transform, Quaternion, GetRotation, SetRotation, Slerp)
CORVEND_TWEEN_FACTORY(AnchoredPositionYTo, AnchoredPositionY, RectTransform, float, GetAnchoredY, SetAnchoredY, Lerp<float>)
CORVEND_TWEEN_FACTORY(AnchoredPositionXTo, AnchoredPositionX, RectTransform, float, GetAnchoredX, SetAnchoredX, Lerp<float>)
CORVEND_TWEEN_FACTORY(AnchoredPositionTo, AnchoredPosition, RectTransform, Vector2, GetAnchored, SetAnchored, Lerp<Vector2>)
CORVEND_TWEEN_FACTORY(SizeDeltaTo, SizeDelta, RectTransform, Vector2, GetSizeDelta, SetSizeDelta, Lerp<Vector2>)
CORVEND_TWEEN_FACTORY(LocalPositionTo, LocalPosition, Transform, Vector3, GetLocalPosition, SetLocalPosition, Lerp<Vector3>)
CORVEND_TWEEN_FACTORY(LocalRotationTo, LocalRotation, Transform, Quaternion, GetLocalRotation, SetLocalRotation, Slerp)
CORVEND_TWEEN_FACTORY(GraphicColorTo, GraphicColor, Graphic, Color, GetColor, SetColor, LerpColor)
#undef CORVEND_TWEEN_FACTORY

bool Tween::Step(float dt) {
  if (!active_) return false;
  if (!EngineObject::IsAlive(target_)) {
    active_ = false;
    onKill.Raise();
    return false;
  }
  // Time spent in the delay counts too: with a delay of 0.5 and 0.75 elapsed, t is 0.25.
  elapsed_ += dt;
  const float t = elapsed_ - delay;
  if (t < 0) return true;
  // The start is read only now, so changes made to the target during the delay are taken into
  // account.
  if (!begun_) {
    begun_ = true;
    Begin();
  }
  const bool done = t >= duration;
  // The division is reached only when t is below duration, so duration is above 0 there.
  progress_ = done ? 1.0f : Evaluate(ease, t / duration);
  Apply(done ? 1.0f : progress_);
  if (!done) return true;
  // Cleared before the events, so a handler that calls Kill returns at once and onKill is raised
  // once.
  active_ = false;
  onComplete.Raise();
  onKill.Raise();
  return false;
}

void Tween::Kill(bool complete) {
  if (!active_) return;
  if (complete && EngineObject::IsAlive(target_)) {
    // A tween killed with complete during its delay never read its start value, so that happens
    // here first.
    if (!begun_) {
      begun_ = true;
      Begin();
    }
    progress_ = 1;
    Apply(1.0f);
    active_ = false;
    onComplete.Raise();
  }
  active_ = false;
  onKill.Raise();
}

int Tween::activeCount() {
  int n = 0;
  // Adds the flags instead of taking the list's size, since stopped tweens remain until the next
  // sweep.
  for (auto& t : Active()) n += t->active_;
  return n;
}

int Tween::KillAll(const EngineObject* target, bool complete) {
  int n = 0;
  const auto* comp = dynamic_cast<const Component*>(target);
  // Kill raises events whose handlers may start tweens and so grow the list; the copy keeps the
  // loop valid.
  for (auto& t : std::vector<Ref<Tween>>(Active())) {
    if (!t->active_) continue;
    const auto* tc = dynamic_cast<const Component*>(t->target_);
    // Matches the target itself, the scene object that holds it, or another component on the same
    // scene object. Liveness is tested before sceneObject() is called.
    const bool match = t->target_ == target ||
                       (tc && EngineObject::IsAlive(tc) && (tc->sceneObject() == target ||
                                                            (comp && EngineObject::IsAlive(comp) && tc->sceneObject() == comp->sceneObject())));
    if (!match) continue;
    t->Kill(complete);
    ++n;
  }
  return n;
}

void Tween::StepAll() {
  const float scaled = Time::deltaTime(), unscaled = Time::unscaledDeltaTime();
  // Tweens started by callbacks join at the next frame.
  for (auto& t : std::vector<Ref<Tween>>(Active())) t->Step(t->useUnscaledTime ? unscaled : scaled);
  // Sweeps after the loop, which also removes tweens that were killed from outside since the last
  // frame.
  std::erase_if(Active(), [](const Ref<Tween>& t) { return !t->active_; });
}

void Tween::Install() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  PlayerLoop::AddEngineHook(PlayerLoopPhase::Update, PlayerLoopOrder::kRoutines + 50, "Tween.Step", &Tween::StepAll);
}

// Drops the tweens without raising onKill.
void Tween::Reset() { Active().clear(); }

}  // namespace corvend::engine
