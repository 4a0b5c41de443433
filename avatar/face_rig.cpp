/*
 * Runs the per-frame and event-driven behaviour of character components: rate-limited animation
 * events, sprite faces that blink, a list of clip names and a looping debug effect. The face rig's
 * Update applies a face set when the target index changes and starts a blink when the delay has
 * passed; both paths end in SetFaceTextures, which hands each part to ShowPart. The debug
 * animator's Update alternates between spawning a copy of its template and removing it. The timers
 * compare the engine's time with a stored time of the last event.
 */
#include "avatar/face_rig.h"

#include "platform/engine/debug.h"
#include "platform/engine/scene/instantiate.h"
#include "platform/engine/time.h"

namespace corvend::avatar {

namespace {
bool Alive(const engine::EngineObject* o) { return engine::EngineObject::IsAlive(o); }

// Shows the sprite at `index` of `sprites` on each renderer, or hides them when the index
// names none.
void ShowPart(std::int32_t index, const std::vector<object::Ref<engine::Sprite>>& sprites,
              std::initializer_list<engine::SpriteRenderer*> renderers) {
  const bool shown = index >= 0 && static_cast<std::size_t>(index) < sprites.size();
  for (engine::SpriteRenderer* r : renderers) {
    if (!Alive(r)) continue;
    // An index outside the list hides the part: with two sprites, 1 shows the second, while -1 and
    // 5 both switch the renderer off. A hidden renderer keeps its last sprite.
    r->SetEnabled(shown);
    if (shown) r->sprite = sprites[static_cast<std::size_t>(index)];
  }
}
}  // namespace

// ---- AnimationEventListener

bool AnimationEventListener::Passes(const std::string& key) {
  const float now = engine::Time::time();
  // Inserts the current time only for a new key; for a known key the stored time is left as it
  // was, ready for the comparison below.
  auto [it, fresh] = lastMessageTime.try_emplace(key, now);
  if (fresh) return true;
  const bool pass = now - it->second > minRepeatMessageTime;
  // Stored for suppressed attempts too, so a steady stream stays silent after its first event.
  // With a guard of 0.075, attempts at 0, 0.05 and 0.10 raise only the first, since each later gap
  // is 0.05.
  it->second = now;
  return pass;
}

void AnimationEventListener::TriggerEvent(const std::string& key) {
  if (Passes(key)) OnAnimEvent.Raise(object::Value(key));
}

void AnimationEventListener::TriggerEventObj(engine::EngineObject* obj) {
  auto* data = dynamic_cast<AnimationEventData*>(obj);
  if (!Alive(data)) return;
  // Shares the time table with TriggerEvent, so a plain event and an event object with the same
  // key hold each other back.
  if (Passes(data->key)) OnAnimObjEvent.Raise(object::Value(data));
}

// ---- EntityFaceData

object::Ref<engine::Sprite> EntityFaceData::GetEye(std::int32_t index) const {
  if (index >= 0 && static_cast<std::size_t>(index) < eyes.size()) return eyes[static_cast<std::size_t>(index)];
  return eyes.empty() ? nullptr : eyes[0];
}

// ---- EntityFaceRig

void EntityFaceRig::SetFaceTextures(const FaceTextureSet& set) {
  if (Alive(eyeHolderL.get()) && Alive(eyeHolderR.get())) {
    // The left holder supplies y and z for both sides. The distance is measured from the centre,
    // so 2.5 puts the holders at -2.5 and 2.5, which is 5 apart.
    const engine::Vector3 p = eyeHolderL->localPosition();
    eyeHolderR->SetLocalPosition({set.eyeDistance, p.y, p.z});
    eyeHolderL->SetLocalPosition({-set.eyeDistance, p.y, p.z});
  }
  if (faceData == nullptr) return;
  const EntityFaceData& data = *faceData;
  ShowPart(set.eyeId, data.eyes, {eyeL.get(), eyeR.get()});
  ShowPart(set.pupilId, data.pupils, {pupilL.get(), pupilR.get()});
  ShowPart(set.noseId, data.noses, {nose.get()});
  ShowPart(set.mouthId, data.mouths, {mouth.get()});
}

void EntityFaceRig::Update() {
  const auto count = static_cast<std::int32_t>(faces.size());
  // An index that names no face set is ignored and the current face stays.
  if (targetFaceSetIndex >= 0 && targetFaceSetIndex < count && targetFaceSetIndex != currentFaceSetIndex) {
    currentFaceSetIndex = targetFaceSetIndex;
    SetFaceTextures(faces[static_cast<std::size_t>(currentFaceSetIndex)]);
  }
  // Blink stores the current time as its first step, which holds this condition false until
  // another full delay has passed.
  if (engine::Time::time() - lastBlinkTime > blinkDelayInSeconds) StartRoutine(Blink());
}

engine::Routine EntityFaceRig::Blink() {
  lastBlinkTime = engine::Time::time();
  for (engine::SpriteRenderer* eye : {eyeL.get(), eyeR.get()}) {
    if (!Alive(eye)) continue;
    eye->SetEnabled(true);
    eye->sprite = faceData ? faceData->blinkEye : nullptr;
  }
  for (engine::SpriteRenderer* pupil : {pupilL.get(), pupilR.get()})
    if (Alive(pupil)) pupil->SetEnabled(false);
  // The closed eye lasts two frames, not a fixed time, so its length follows the frame rate.
  co_await engine::NextFrame{};
  co_await engine::NextFrame{};
  // The index is read again after the wait, because Update may have switched face sets meanwhile;
  // the set current now is the one restored.
  if (currentFaceSetIndex >= 0 && static_cast<std::size_t>(currentFaceSetIndex) < faces.size())
    SetFaceTextures(faces[static_cast<std::size_t>(currentFaceSetIndex)]);
}

// ---- BaseClipPreset

void BaseClipPreset::LoadBaseClipNames() {
  // Cleared before the checks, so a missing controller leaves an empty list and not stale names.
  baseClipSelections.clear();
  if (animatorOverrideController == nullptr) {
    engine::Debug::LogWarning("The override controller is not assigned", this);
    return;
  }
  const auto& base = animatorOverrideController->runtimeAnimatorController();
  if (base == nullptr) return;
  for (const auto& clip : base->animationClips())
    if (clip != nullptr) baseClipSelections.push_back({clip->name()});
}

// ---- EntityDebugAnimator

void EntityDebugAnimator::StopEffect() {
  if (currentVFX != nullptr && Alive(currentVFX.get())) engine::EngineObject::DestroyImmediate(currentVFX.get());
  currentVFX = nullptr;
}

void EntityDebugAnimator::Update() {
  const float now = engine::Time::time();
  // With the default of 1 s, a play starts more than 2 s after the last one and is stopped after
  // more than 1 s. A single long frame can skip the stop, which is why the old effect is removed
  // here as well.
  if (now - lastTimePlayed > timeBetweenPlaysInSeconds + 1.0f) {
    StopEffect();
    lastTimePlayed = now;
    playing = true;
    if (Alive(vfxTemplateToSpawn.get())) {
      engine::SceneObject* copy = engine::Instantiate(vfxTemplateToSpawn.get(), vfxHolder.get());
      if (copy != nullptr) {
        // The template may be kept inactive in the scene, so the copy is switched on explicitly.
        copy->SetActive(true);
        currentVFX = object::Ref<engine::SceneObject>(copy);
      }
    }
  } else if (playing && now - lastTimePlayed > timeBetweenPlaysInSeconds) {
    // Keeps the stop from being repeated on each frame of the pause before the next play.
    playing = false;
    if (Alive(anim.get())) anim->SetLayerWeight(2, 0.0f);
    StopEffect();
  }
}

}  // namespace corvend::avatar
