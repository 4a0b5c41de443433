#pragma once
// Animation driving of the character: CharacterAnimationHelper turns the movement's
// records into animator parameters (eased late in each frame), switches the
// first-person layer and plays one-shot clips on numbered override layers;
// NetworkAnimator carries triggers to the other peers; AnimatorClipReplacer swaps
// clips of an animator's override controller by base-clip name and restores them.
//
// The animator controller is authored content and provides, by name: floats
// "AnimationOffset", "MovementPlaybackSpeed", "VelX", "VelY", "VelZ", "Speed"; bools
// "Grounded", "Airborne", "Skidding", "Crouching", "Sprinting", "Override<n>Looping";
// the trigger "Jump"; layers "Override<n>" at index n + 4 with the state "Override<n>Anim"
// (clip slot "Override<n>") and "EarlyExit".

#include <cstdint>
#include <string>
#include <vector>

#include "avatar/face_rig.h"
#include "platform/engine/component.h"
#include "platform/engine/media/animation_clip.h"
#include "platform/engine/media/animator.h"
#include "platform/engine/vector.h"
#include "platform/netfw/network_identity.h"
#include "simulation/character/character_animation_sync.h"

namespace corvend::simulation {

enum class CharacterAnimationLayer : std::int32_t {
  OVERRIDE_1 = 1,
  OVERRIDE_2 = 2,
  OVERRIDE_3 = 3,
  OVERRIDE_4 = 4,
  UPPER_BODY_1 = 5,
  UPPER_BODY_2 = 6,
};

// Triggers set where the object is simulated with authority (the server, or an owner
// with clientAuthority) reach the other peers reliably; elsewhere they act locally.
class NetworkAnimator final : public netfw::NetworkBehaviour {
  CORVEND_OBJECT(NetworkAnimator)

 public:
  engine::Ref<engine::Animator> animator;
  bool clientAuthority = false;

  void SetTrigger(const std::string& name);

  // Remote-call bodies.
  void CmdSetTrigger(std::string name);
  void RpcSetTrigger(std::string name);
  static void RegisterRemoteCalls();

 protected:
  void Awake() override;

 private:
  bool OwnerHasAuthority() const { return clientAuthority && isClient() && isOwned() && !isServer(); }
  void Local(const std::string& name);
};

class CharacterAnimationHelper final : public engine::Behaviour, public CharacterAnimationTarget {
  CORVEND_OBJECT(CharacterAnimationHelper)

 public:
  CharacterAnimationHelper();

  engine::Ref<engine::Animator> animator;
  engine::Ref<NetworkAnimator> networkAnimator;
  engine::Ref<avatar::AnimationEventListener> animationEvents;  // the rig's event relay; held only
  float minAirborneTime = 0.25f;
  float particleMaxDistance = 25;
  float speedBlendTransitionSpeed = 4;
  float skiddingSpeed = 7.5f;
  float idleRectionLength = 15;
  bool isSkidding = false;
  float animWalkSpeed = 4.6666665f;
  float animRunSpeed = 6.6666665f;
  float animCrouchSpeed = 2.1233335f;
  float nextIdleReactionLength = 0;
  engine::Ref<engine::AnimatorOverrideController> animatorOverride;
  CharacterState currentState = CharacterState::Idle;
  engine::Vector2 currentVelNormalized{0, 0};
  engine::Vector2 targetVelNormalized{0, 0};
  float verticalVel = 0;
  float currentPlaybackSpeed = 0;
  float currentSpeed = 0;
  bool firstPerson = false;
  float lastStateTime = 0;
  float targetPlaybackSpeed = 0;
  float lastGroundedTime = 0;
  bool grounded = false;

  // From the movement tick.
  void SetState(const CharacterAnimationSyncData& syncedState) override;
  void SetVelocity(const engine::Vector3& localVel) override;
  void SetSkiddingSpeed(float speed) override { skiddingSpeed = speed; }

  void SetFirstPerson(bool firstPerson);
  void PlayAnimation(engine::AnimationClip* clip, std::int32_t layer, float fixedTransitionDuration);
  void StopAnimation(std::int32_t layer, float fixedTransitionDuration);
  void SetLayerWeight(std::int32_t layer, float weight);
  float GetPlaybackSpeed() const { return targetPlaybackSpeed; }
  bool IsInParticleDistance() const { return true; }
  float GetRandomReactionLength() const;
  void SetTrigger(const std::string& trigger);

  // The per-frame easing (LateUpdate); dt is the frame time.
  void UpdateAnimationState(float dt);

 protected:
  void Awake() override;
  void Start() override;
  void OnEnable() override;
  void LateUpdate() override;

 private:
  bool Active() const;
};

struct AnimationClipReplacementEntry {
  std::string baseClipName;
  engine::Ref<engine::AnimationClip> replacementClip;
};

class AnimatorClipReplacer final : public engine::Behaviour {
  CORVEND_OBJECT(AnimatorClipReplacer)

 public:
  using ClipPair = engine::AnimatorOverrideController::ClipPair;

  engine::Ref<engine::EngineObject> _animatorController;  // animator, scene object or override controller
  std::vector<AnimationClipReplacementEntry> clipReplacements;
  std::vector<engine::Ref<avatar::BaseClipPreset>> baseClipSelectionPresets;  // editing aid, not read
  std::optional<std::vector<ClipPair>> originalOverrides;

  engine::EngineObject* AnimatorController() const { return _animatorController.get(); }
  void SetAnimatorController(engine::EngineObject* o) { _animatorController = engine::Ref<engine::EngineObject>(o); }
  engine::RuntimeAnimatorController* RuntimeAnimator() const;

  // An animator, a scene object carrying one, or an override controller.
  void ReplaceClips(engine::EngineObject* controller);
  void ReplaceClips(engine::AnimatorOverrideController* controller);
  void RemoveClips(engine::EngineObject* controller);
  // Forgets the run-time override controllers made for animators.
  static void ResetOnLoad();
  static std::size_t SharedControllerCount();

 protected:
  void Awake() override;

 private:
  engine::AnimatorOverrideController* FindRuntimeOverride(engine::EngineObject* controller);
  engine::AnimatorOverrideController* WrapAnimator(engine::Animator* animator);
};

}  // namespace corvend::simulation
