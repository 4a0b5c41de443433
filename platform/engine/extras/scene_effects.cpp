/*
 * Keeps named animation states moving through time and records what a visual effect is told. Play
 * and CrossFade both go through StartState, which enables one state and stops or fades out its
 * rivals, while Blend touches just the state it names. These calls set flags, weights and fade
 * targets; Advance, run by Update with the frame's delta time, then moves them on. states_ finds a
 * state by name and order_ remembers the order of adding, so both must hold the same names.
 */
#include "platform/engine/extras/scene_effects.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "platform/engine/time.h"

namespace corvend::engine {

// --- Animation ---

void Animation::SetClip(AnimationClip* c) { clip_ = Ref<AnimationClip>(c); }

void Animation::AddClip(AnimationClip* clip, const std::string& newName) {
  if (!clip) throw std::invalid_argument("Animation.AddClip needs a clip");
  // A replaced name keeps its place in order_, but its state is a new object with time, weight and
  // fade back at their defaults.
  if (!states_.count(newName)) order_.push_back(newName);
  states_[newName] = MakeRef<AnimationState>(newName, Ref<AnimationClip>(clip));
}

void Animation::RemoveClip(const std::string& clipName) {
  states_.erase(clipName);
  // Both containers must drop the name together: States() looks up each name of order_ with at(),
  // which throws for a missing one.
  std::erase(order_, clipName);
}

AnimationState* Animation::GetState(const std::string& name) const {
  const auto it = states_.find(name);
  return it == states_.end() ? nullptr : it->second.get();
}

std::vector<AnimationState*> Animation::States() const {
  std::vector<AnimationState*> out;
  for (const auto& n : order_) out.push_back(states_.at(n).get());
  return out;
}

AnimationState* Animation::StartState(const std::string& name, PlayMode mode, bool fade, float fadeLength) {
  AnimationState* s = GetState(name);
  if (!s) return nullptr;
  for (const auto& [n, other] : states_) {
    if (other.get() == s || !other->enabled) continue;
    if (mode == PlayMode::StopAll || other->layer == s->layer) {
      if (fade && fadeLength > 0) {
        other->fadeTarget_ = 0;
        // The rate is for a whole unit of weight, so with a fadeLength of 0.5 it is 2 per second
        // and a state at weight 0.5 is gone after 0.25 s.
        other->fadeSpeed_ = 1.0f / fadeLength;
      } else {
        other->enabled = false;
        other->time = 0;
        other->weight = 0;
      }
    }
  }
  // A state that is already playing keeps its time, so calling Play every frame does not restart
  // it.
  if (!s->enabled) s->time = 0;
  s->enabled = true;
  if (fade && fadeLength > 0) {
    s->fadeTarget_ = 1;
    s->fadeSpeed_ = 1.0f / fadeLength;
  } else {
    s->weight = 1;
    s->fadeSpeed_ = 0;
  }
  return s;
}

bool Animation::Play(PlayMode mode) {
  if (!clip_) return false;
  const std::string& name = clip_->name();
  if (!GetState(name)) AddClip(clip_.get(), name);
  return Play(name, mode);
}

bool Animation::Play(const std::string& name, PlayMode mode) { return StartState(name, mode, false, 0) != nullptr; }

void Animation::CrossFade(const std::string& name, float fadeLength, PlayMode mode) { StartState(name, mode, true, fadeLength); }

void Animation::Blend(const std::string& name, float targetWeight, float fadeLength) {
  AnimationState* s = GetState(name);
  if (!s) return;
  if (!s->enabled) s->time = 0, s->weight = 0;
  s->enabled = true;
  if (fadeLength > 0) {
    s->fadeTarget_ = targetWeight;
    // The rate is scaled to the distance, so the blend takes the full fadeLength: 0.2 to 0.8 in
    // 0.3 s is 2 per second.
    s->fadeSpeed_ = std::fabs(targetWeight - s->weight) / fadeLength;
  } else {
    s->weight = targetWeight;
  }
}

void Animation::Stop() {
  for (auto& [n, s] : states_) s->enabled = false, s->time = 0, s->weight = 0, s->fadeSpeed_ = 0;
}

void Animation::Stop(const std::string& name) {
  if (AnimationState* s = GetState(name)) s->enabled = false, s->time = 0, s->weight = 0, s->fadeSpeed_ = 0;
}

void Animation::Rewind() {
  for (auto& [n, s] : states_) s->time = 0;
}

void Animation::Rewind(const std::string& name) {
  if (AnimationState* s = GetState(name)) s->time = 0;
}

bool Animation::IsPlaying(const std::string& name) const {
  const AnimationState* s = GetState(name);
  return s && s->enabled;
}

bool Animation::isPlaying() const {
  return std::any_of(states_.begin(), states_.end(), [](const auto& p) { return p.second->enabled; });
}

void Animation::Advance(float dt) {
  for (auto& [n, s] : states_) {
    if (!s->enabled) continue;
    if (s->fadeSpeed_ > 0) {
      const float step = s->fadeSpeed_ * dt;
      // min and max stop the weight exactly on the target, which is what lets the equality test
      // below end the fade.
      s->weight = s->weight < s->fadeTarget_ ? std::min(s->fadeTarget_, s->weight + step)
                                             : std::max(s->fadeTarget_, s->weight - step);
      if (s->weight == s->fadeTarget_) s->fadeSpeed_ = 0;
      if (s->weight <= 0 && s->fadeTarget_ <= 0) {
        s->enabled = false;
        s->time = 0;
        continue;
      }
    }
    s->time += dt * s->speed;
    const float len = s->length();
    // The state's own mode wins, then the component's, then the clip's looping flag; what is still
    // Default after that plays once.
    WrapMode mode = s->wrapMode == WrapMode::Default ? wrapMode : s->wrapMode;
    if (mode == WrapMode::Default && s->clip() && s->clip()->isLooping()) mode = WrapMode::Loop;
    // With no length there is no last frame; without this exit the Once case would end such a
    // state on its first Advance.
    if (len <= 0) continue;
    switch (mode) {
      case WrapMode::Loop:
      case WrapMode::PingPong:
      case WrapMode::ClampForever: break;  // time runs on; a looping state never ends
      default:  // Once: the state ends at its last frame and rewinds
        // Time falls below 0 when speed is negative, so a state played backwards ends here too.
        if (s->time >= len || s->time < 0) s->enabled = false, s->time = 0, s->weight = 0;
    }
  }
}

void Animation::Start() {
  if (playAutomatically && clip_) Play();
}

void Animation::Update() { Advance(Time::deltaTime()); }

// --- VisualEffect ---

void VisualEffect::Reinit() {
  events_.clear();
  SendEvent("OnPlay");
}

void VisualEffect::SendEvent(const std::string& eventName) {
  // The most recent events only: an effect told something every frame must not grow.
  constexpr size_t kKept = 64;
  // The oldest event goes first, so the newest is at the back.
  if (events_.size() == kKept) events_.erase(events_.begin());
  events_.push_back(eventName);
}

namespace {
template <class M>
auto Lookup(const M& map, const std::string& name) {
  // find leaves the map as it is, so reading an unknown name gives a value-initialised result and
  // does not make HasFloat and the like true.
  const auto it = map.find(name);
  return it == map.end() ? typename M::mapped_type{} : it->second;
}
}  // namespace

float VisualEffect::GetFloat(const std::string& name) const { return Lookup(floats_, name); }
int VisualEffect::GetInt(const std::string& name) const { return Lookup(ints_, name); }
bool VisualEffect::GetBool(const std::string& name) const { return Lookup(bools_, name); }
Vector3 VisualEffect::GetVector3(const std::string& name) const { return Lookup(vectors_, name); }
Vector4 VisualEffect::GetVector4(const std::string& name) const { return Lookup(colors_, name); }

// Each type has its own map and one name may be in several of them, so it is erased from all five.
void VisualEffect::ResetOverride(const std::string& name) {
  floats_.erase(name);
  ints_.erase(name);
  bools_.erase(name);
  vectors_.erase(name);
  colors_.erase(name);
}

}  // namespace corvend::engine
