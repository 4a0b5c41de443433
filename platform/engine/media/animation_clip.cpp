/*
 * Keeps clip events sorted, collects the clips an authored controller uses, and swaps clips
 * through override controllers. Override controllers can wrap one another: originals come from the
 * authored controller at the bottom, while Resolve asks the outermost override first and works
 * inwards. Overrides are stored as pairs keyed by original clip, and Set keeps one pair per
 * original.
 */
#include "platform/engine/media/animation_clip.h"

#include <algorithm>

#include "platform/engine/media/animator.h"

namespace corvend::engine {

void AnimationClip::AddEvent(AnimationEvent e) {
  // upper_bound finds the place after equal times: adding 0.5 to 0.2, 0.5, 0.9 inserts at index 2.
  // The insertion can invalidate iterators and references into events().
  auto at = std::upper_bound(events_.begin(), events_.end(), e.time,
                             [](float t, const AnimationEvent& x) { return t < x.time; });
  events_.insert(at, std::move(e));
}

void AnimationClip::SetEvents(std::vector<AnimationEvent> events) {
  // The stable sort keeps the given order of events with equal times.
  std::stable_sort(events.begin(), events.end(),
                   [](const AnimationEvent& a, const AnimationEvent& b) { return a.time < b.time; });
  events_ = std::move(events);
}

int AnimatorControllerParameter::nameHash() const { return Animator::StringToHash(name); }

void AnimatorController::AddParameter(const std::string& name, AnimatorControllerParameterType type) {
  AnimatorControllerParameter p;
  p.name = name;
  p.type = type;
  parameters.push_back(std::move(p));
}

// The returned reference lasts until layers grows again, so fill in one layer before adding the
// next.
AnimatorControllerLayer& AnimatorController::AddLayer(const std::string& name, float defaultWeight) {
  AnimatorControllerLayer& layer = layers.emplace_back();
  layer.name = name;
  layer.defaultWeight = defaultWeight;
  return layer;
}

std::vector<Ref<AnimationClip>> AnimatorController::authoredClips() const {
  std::vector<Ref<AnimationClip>> clips;
  for (const auto& layer : layers)
    for (const auto& state : layer.states)
      if (state.motion && std::find(clips.begin(), clips.end(), state.motion) == clips.end())
        clips.push_back(state.motion);
  return clips;
}

AnimatorOverrideController::AnimatorOverrideController(Ref<RuntimeAnimatorController> controller)
    : controller_(std::move(controller)) {}

void AnimatorOverrideController::SetRuntimeAnimatorController(Ref<RuntimeAnimatorController> controller) {
  // Setting the same controller again keeps the overrides. A different one has its own originals,
  // so the old keys are dropped.
  if (controller == controller_) return;
  controller_ = std::move(controller);
  overrides_.clear();
}

std::vector<Ref<AnimationClip>> AnimatorOverrideController::originals() const {
  const AnimatorController* base = authored();
  return base ? base->authoredClips() : std::vector<Ref<AnimationClip>>{};
}

// Null means either no pair or a pair holding null; Resolve treats both as not overridden.
Ref<AnimationClip> AnimatorOverrideController::Get(const Ref<AnimationClip>& original) const {
  for (const auto& [from, to] : overrides_)
    if (from == original) return to;
  return nullptr;
}

void AnimatorOverrideController::Set(const Ref<AnimationClip>& original, Ref<AnimationClip> clip) {
  const auto all = originals();
  // Ignores a null original or one outside the authored controller, so stored keys are originals
  // when added.
  if (!original || std::find(all.begin(), all.end(), original) == all.end()) return;
  for (auto& pair : overrides_)
    if (pair.first == original) {
      pair.second = std::move(clip);
      return;
    }
  overrides_.emplace_back(original, std::move(clip));
}

Ref<AnimationClip> AnimatorOverrideController::Get(const std::string& name) const {
  // If originals share a name, the first in authored order is used, here and in the Set by name.
  for (const auto& clip : originals())
    if (clip->name() == name) return Get(clip);
  return nullptr;
}

bool AnimatorOverrideController::Set(const std::string& name, Ref<AnimationClip> clip) {
  for (const auto& original : originals())
    if (original->name() == name) {
      Set(original, std::move(clip));
      return true;
    }
  return false;
}

std::vector<AnimatorOverrideController::ClipPair> AnimatorOverrideController::GetOverrides() const {
  std::vector<ClipPair> pairs;
  for (const auto& original : originals()) pairs.emplace_back(original, Get(original));
  return pairs;
}

// Merges into the existing overrides: unlisted originals keep theirs, a null clip cancels one, and
// the later of two pairs for the same original wins.
void AnimatorOverrideController::ApplyOverrides(const std::vector<ClipPair>& overrides) {
  for (const auto& [original, clip] : overrides) Set(original, clip);
}

Ref<AnimationClip> AnimatorOverrideController::Resolve(const Ref<AnimationClip>& clip) const {
  // Without an override here, the wrapped controller is asked about the same original. If only an
  // inner controller maps A to B, A resolves to B; an outer mapping of A to C gives C.
  if (auto own = Get(clip)) return own;
  return controller_ ? controller_->Resolve(clip) : clip;
}

std::vector<Ref<AnimationClip>> AnimatorOverrideController::animationClips() const {
  std::vector<Ref<AnimationClip>> clips;
  // Yields one entry per original, so a clip that replaces two originals appears twice.
  for (const auto& original : originals()) clips.push_back(Resolve(original));
  return clips;
}

}  // namespace corvend::engine
