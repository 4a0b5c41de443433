#pragma once

// Character components around the accessories: animation events forwarded to scripts
// with a per-key repeat guard, a sprite face rig with a periodic blink, a preset of an
// override controller's base clip names for content editing, and a debug player that
// replays an effect on a timer. Main thread only.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/engine/component.h"
#include "platform/engine/engine_object.h"
#include "platform/engine/media/animation_clip.h"
#include "platform/engine/media/animator.h"
#include "platform/engine/media/renderer.h"
#include "platform/engine/media/texture2d.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/transform.h"
#include "platform/object/event.h"

namespace corvend::avatar {

class AnimationEventData final : public engine::EngineObject {
  CORVEND_OBJECT(AnimationEventData)

 public:
  std::string key;
  std::string stringValue;
  std::int32_t intValue = 0;
  float floatValue = 0.0f;
};

class AnimationEventListener final : public engine::Behaviour {
  CORVEND_OBJECT(AnimationEventListener)

 public:
  float minRepeatMessageTime = 0.075f;
  object::Event<object::Value> OnAnimEvent;     // the key
  object::Event<object::Value> OnAnimObjEvent;  // the AnimationEventData
  std::unordered_map<std::string, float> lastMessageTime;

  void TriggerEvent(const std::string& key);
  void TriggerEventObj(engine::EngineObject* obj);

 private:
  // Records the attempt; true when the key's last attempt is old enough (or there was none).
  bool Passes(const std::string& key);
};

struct FaceTextureSet {
  std::string friendlyName = "Face";
  std::int32_t eyeId = 0;
  std::int32_t pupilId = 0;
  std::int32_t noseId = 0;
  std::int32_t mouthId = 0;
  float eyeDistance = 2.5f;
};

class EntityFaceData final : public engine::EngineObject {
  CORVEND_OBJECT(EntityFaceData)

 public:
  object::Ref<engine::Sprite> blinkEye;
  std::vector<object::Ref<engine::Sprite>> eyes;
  std::vector<object::Ref<engine::Sprite>> pupils;
  std::vector<object::Ref<engine::Sprite>> noses;
  std::vector<object::Ref<engine::Sprite>> mouths;

  // eyes[index] when in range, else eyes[0] (none when there are no eyes).
  object::Ref<engine::Sprite> GetEye(std::int32_t index) const;
};

class EntityFaceRig final : public engine::Behaviour {
  CORVEND_OBJECT(EntityFaceRig)

 public:
  object::Ref<EntityFaceData> faceData;
  object::Ref<engine::Transform> eyeHolderL, eyeHolderR;
  object::Ref<engine::SpriteRenderer> eyeL, pupilL, eyeR, pupilR, nose, mouth;
  std::int32_t targetFaceSetIndex = -1;
  float blinkDelayInSeconds = 4.0f;
  std::vector<FaceTextureSet> faces;
  std::int32_t currentFaceSetIndex = -1;
  float lastBlinkTime = 0.0f;

  void SetFaceTextures(const FaceTextureSet& set);

 protected:
  void Update() override;

 private:
  engine::Routine Blink();
};

struct BaseClipSelection {
  std::string clipName;
};

class BaseClipPreset final : public engine::EngineObject {
  CORVEND_OBJECT(BaseClipPreset)

 public:
  object::Ref<engine::AnimatorOverrideController> animatorOverrideController;
  std::vector<BaseClipSelection> baseClipSelections;

  void LoadBaseClipNames();
  void ClearAllSelections() { baseClipSelections.clear(); }
};

class EntityDebugAnimator final : public engine::Behaviour {
  CORVEND_OBJECT(EntityDebugAnimator)

 public:
  // The character's animator (its layer 2 is faded out when an effect stops).
  object::Ref<engine::Animator> anim;
  object::Ref<engine::Transform> vfxHolder;
  object::Ref<engine::SceneObject> vfxTemplateToSpawn;
  object::Ref<engine::AnimationClip> testClip;
  float timeBetweenPlaysInSeconds = 1.0f;
  float playbackSpeed = 1.0f;
  float transitionDuration = 0.0f;
  float lastTimePlayed = 0.0f;
  object::Ref<engine::SceneObject> currentVFX;
  bool playing = false;

 protected:
  void Update() override;

 private:
  void StopEffect();
};

}  // namespace corvend::avatar
