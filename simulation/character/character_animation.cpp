/*
 * Turns movement records into animator parameters, sends triggers over the network and swaps clips
 * in override controllers. SetState and SetVelocity store targets; UpdateAnimationState, run from
 * LateUpdate, eases the current values towards them and writes most of the floats and the ground
 * flags. Clips are played by filling a slot of the override controller that Awake puts around the
 * animator's own. The clip replacer works on the same kind of controller: it may install a further
 * wrapper, so code here reads the animator's current controller again instead of relying on an
 * earlier one.
 */
#include "simulation/character/character_animation.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <random>

#include "platform/engine/application.h"
#include "platform/engine/debug.h"
#include "platform/engine/mathf.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/time.h"
#include "platform/netfw/remote_calls.h"

namespace corvend::simulation {

namespace {

using engine::Mathf;
using engine::Vector2;
using engine::Vector3;

float Uniform(float lo, float hi) {
  // One generator for all callers, seeded on first use. Its draws take no lock, so callers have to
  // stay on one thread.
  static std::mt19937 rng{std::random_device{}()};
  return std::uniform_real_distribution<float>(lo, hi)(rng);
}

std::string Override(std::int32_t layer) { return "Override" + std::to_string(layer); }

// ---- networked animator calls

using NA = NetworkAnimator;
constexpr const char* kAnimatorType = "Code.Simulation.NetworkAnimator";
// Both client calls run RpcSetTrigger and differ in wire name and last flag. CmdSetTrigger relays
// through toOthers, because the owner that sent the command has already played the trigger.
struct AnimatorCalls {
  netfw::Command<NA, std::string> cmd{kAnimatorType, "CmdSetTrigger", &NA::CmdSetTrigger};
  netfw::ClientRpc<NA, std::string> toAll{kAnimatorType, "RpcSetTrigger", &NA::RpcSetTrigger, true};
  netfw::ClientRpc<NA, std::string> toOthers{kAnimatorType, "RpcSetTriggerOthers", &NA::RpcSetTrigger, false};
};
const AnimatorCalls& TheAnimatorCalls() {
  static const AnimatorCalls calls;
  return calls;
}

// The longest trigger name a peer accepts from the wire.
constexpr std::size_t kMaxTriggerName = 256;

}  // namespace

// ---- NetworkAnimator

void NetworkAnimator::RegisterRemoteCalls() {
  static std::once_flag once;
  // Each instance's Awake comes through here, but only the first builds the call objects.
  std::call_once(once, [] { TheAnimatorCalls(); });
}

void NetworkAnimator::Awake() {
  RegisterRemoteCalls();
  if (!animator) animator = engine::Ref<engine::Animator>(GetComponent<engine::Animator>());
}

void NetworkAnimator::Local(const std::string& name) {
  if (animator) animator->SetTrigger(name);
}

// Plays the trigger on this peer in every case; the branches decide who else hears of it. The
// server tells all clients, an owner with authority tells the server, and an object that is not
// spawned, or is merely observed, tells nobody.
void NetworkAnimator::SetTrigger(const std::string& name) {
  const bool spawned = netIdentity() != nullptr && (isServer() || isClient());
  // With clientAuthority and a client connection set, the server leaves the sending to that owner
  // and falls through to the local call at the end.
  if (spawned && isServer() && !(clientAuthority && connectionToClient() != nullptr)) {
    Local(name);
    TheAnimatorCalls().toAll.Send(*this, name);
    return;
  }
  if (spawned && OwnerHasAuthority()) {
    // Played at once instead of waiting for the round trip; RpcSetTrigger ignores the name on this
    // peer, so it does not play twice.
    Local(name);
    TheAnimatorCalls().cmd.Send(*this, name);
    return;
  }
  Local(name);
}

void NetworkAnimator::CmdSetTrigger(std::string name) {
  // The length is checked before the relay, so an overlong name goes no further than the server. A
  // name of exactly 256 bytes still passes.
  if (!isServer() || !clientAuthority || name.size() > kMaxTriggerName) return;
  if (!isClient()) Local(name);
  TheAnimatorCalls().toOthers.Send(*this, name);
}

void NetworkAnimator::RpcSetTrigger(std::string name) {
  // A host set it already; an authoritative owner set it when it sent it.
  if (isServer() || OwnerHasAuthority() || name.size() > kMaxTriggerName) return;
  Local(name);
}

// ---- CharacterAnimationHelper

CharacterAnimationHelper::CharacterAnimationHelper() { nextIdleReactionLength = GetRandomReactionLength(); }

// Gate for SetState, the frame update and starting or stopping clips: while it is false they
// return early and the animator keeps its last values. SetVelocity, SetFirstPerson and
// SetLayerWeight ask only for an animator.
bool CharacterAnimationHelper::Active() const {
  return isActiveAndEnabled() && sceneObject() != nullptr && sceneObject()->activeInHierarchy() && animator;
}

void CharacterAnimationHelper::Awake() {
  if (!animator) animator = engine::Ref<engine::Animator>(GetComponent<engine::Animator>());
  if (!networkAnimator) networkAnimator = engine::Ref<NetworkAnimator>(GetComponent<NetworkAnimator>());
  // An override controller assigned beforehand is kept, and without an animator there is nothing
  // to wrap.
  if (animatorOverride || !animator) return;
  // Every character plays through a controller of its own.
  const engine::Ref<engine::RuntimeAnimatorController> current = animator->runtimeAnimatorController();
  if (!current) return;
  auto* asOverride = dynamic_cast<engine::AnimatorOverrideController*>(current.get());
  std::vector<engine::AnimatorOverrideController::ClipPair> pairs;
  // Replacements already in place are read before the swap and put on the new controller after it,
  // so a character that starts with an override controller keeps its clips.
  if (asOverride != nullptr) pairs = asOverride->GetOverrides();
  engine::Ref<engine::AnimatorOverrideController> own(new engine::AnimatorOverrideController(current));
  animator->SetRuntimeAnimatorController(engine::Ref<engine::RuntimeAnimatorController>(own.get()));
  animatorOverride = own;
  if (asOverride != nullptr) own->ApplyOverrides(pairs);
}

void CharacterAnimationHelper::Start() {
  if (animator) animator->SetFloat("AnimationOffset", Uniform(0, 1));
}

void CharacterAnimationHelper::OnEnable() {
  // The rebind comes first, then a default record (idle, grounded, at rest) is written, so a
  // character enabled again does not go on from its old state.
  if (animator) animator->Rebind();
  nextIdleReactionLength = GetRandomReactionLength();
  SetState(CharacterAnimationSyncData{});
}

void CharacterAnimationHelper::LateUpdate() { UpdateAnimationState(engine::Time::deltaTime()); }

// Spreads the length by half either way: the default 15 gives a value from 7.5 up to 22.5.
float CharacterAnimationHelper::GetRandomReactionLength() const {
  const float l = idleRectionLength;
  return l + Uniform(-l / 2, l / 2);
}

void CharacterAnimationHelper::SetTrigger(const std::string& trigger) {
  // The network component also plays the trigger locally, so the animator is called directly only
  // when there is none.
  if (networkAnimator)
    networkAnimator->SetTrigger(trigger);
  else if (animator)
    animator->SetTrigger(trigger);
}

void CharacterAnimationHelper::SetState(const CharacterAnimationSyncData& s) {
  if (!Active()) return;
  grounded = s.grounded;
  // Either the flag or the state is enough, so a record may crouch while its state says something
  // else.
  animator->SetBool("Crouching", s.crouching || s.state == CharacterState::Crouching);
  // Fired for each record that has the flag set, so the sender must set it for the jump's own
  // record only.
  if (s.jumping) SetTrigger("Jump");
  if (firstPerson) animator->SetLayerWeight(0, 0);
  // Must be stored before SetVelocity, which picks its reference speed by it. A crouch at
  // 2.1233335 gives playback 1 against the crouch speed, but about 0.455 if the state were still a
  // walking one.
  currentState = s.state;
  lastStateTime = engine::Time::time();
  SetVelocity(s.localVelocity);
}

// Splits the local velocity: x and z give speed, playback and direction, y only the clamped
// vertical value. It sets targets and leaves the easing to the frame update. The three reference
// speeds must be above zero, and the run speed must differ from the walk speed, as both are
// divided by below.
void CharacterAnimationHelper::SetVelocity(const Vector3& v) {
  if (!animator) return;
  currentSpeed = std::sqrt(v.x * v.x + v.z * v.z);
  // A sprint slower than walking keeps the walk reference: 4.0 gives 4.0 / 4.6666665, about 0.857,
  // while 4.6666665 takes the run reference and gives 0.7.
  float reference = animWalkSpeed;
  if (currentState == CharacterState::Crouching)
    reference = animCrouchSpeed;
  else if (currentState == CharacterState::Sprinting && currentSpeed >= animWalkSpeed)
    reference = animRunSpeed;
  // Decided by speed alone, not by the state: true from half way between walk and run speed, which
  // is 5.6666665 with the defaults.
  animator->SetBool("Sprinting", (currentSpeed - animWalkSpeed) / (animRunSpeed - animWalkSpeed) >= 0.5f);
  targetPlaybackSpeed = currentSpeed / reference;
  // A unit direction, or zero below the threshold, where dividing by the speed would blow up.
  targetVelNormalized = currentSpeed > 1e-5f ? Vector2(v.x / currentSpeed, v.z / currentSpeed) : Vector2(0, 0);
  verticalVel = std::clamp(v.y, -10.0f, 10.0f);
}

void CharacterAnimationHelper::UpdateAnimationState(float dt) {
  if (!Active()) return;
  // Read before the standstill branch below clears the target. The target is a unit vector or
  // zero, so "Speed" says moving or not moving, close to 1 or 0, and is no real speed.
  const float speedAtStart = targetVelNormalized.magnitude();
  float step = speedBlendTransitionSpeed * dt;
  // Playback eases at full pace only while the direction vector is still growing, otherwise at
  // half. At the default 4 and a frame of 0.02 s the step is 0.08 or 0.04.
  if (!(targetVelNormalized.magnitude() > currentVelNormalized.magnitude())) step *= 0.5f;
  currentPlaybackSpeed = Mathf::MoveTowards(currentPlaybackSpeed, targetPlaybackSpeed, step);
  float rate;
  if (!grounded && currentState == CharacterState::Airborne) {
    // In the air the clip runs at its own speed, whatever the horizontal speed is.
    rate = 1;
  } else if ((targetPlaybackSpeed < 0.1f && currentState == CharacterState::Crouching) || targetPlaybackSpeed < 0.03f) {
    // Under 3 percent of the reference speed, or 10 percent when crouching, counts as standing. A
    // walk at 0.1 gives 0.1 / 4.6666665, about 0.021, so the direction eases to zero and the idle
    // plays at rate 1 instead of nearly freezing.
    targetVelNormalized = Vector2(0, 0);
    rate = 1;
  } else {
    rate = currentPlaybackSpeed;
  }
  animator->SetFloat("MovementPlaybackSpeed", rate);
  float vx = 0, vz = 0;  // critically damped, from rest each frame
  const float inf = std::numeric_limits<float>::infinity();
  currentVelNormalized.x = Mathf::SmoothDamp(currentVelNormalized.x, targetVelNormalized.x, vx, 0.025f, inf, dt);
  // The y of these two-part vectors holds the local z direction; height is handled apart, through
  // verticalVel.
  currentVelNormalized.y = Mathf::SmoothDamp(currentVelNormalized.y, targetVelNormalized.y, vz, 0.025f, inf, dt);
  // Only the written parameter snaps to zero; the stored value goes on easing, so a slow start is
  // not held back.
  animator->SetFloat("VelX", std::fabs(currentVelNormalized.x) < 0.01f ? 0.0f : currentVelNormalized.x);
  animator->SetFloat("VelZ", std::fabs(currentVelNormalized.y) < 0.01f ? 0.0f : currentVelNormalized.y);
  const float velY = animator->GetFloat("VelY");
  // The animator's own parameter is the eased value, so no field keeps it. A frame of 0.02 s
  // closes 3 percent of the gap, and the clamp stops a frame longer than two thirds of a second
  // from overshooting.
  animator->SetFloat("VelY", velY + (verticalVel - velY) * std::clamp(dt * 1.5f, 0.0f, 1.0f));
  animator->SetFloat("Speed", speedAtStart);
  const float now = engine::Time::time();
  if (grounded) lastGroundedTime = now;
  // Leaving the ground shows as airborne only once minAirborneTime has passed, which hides small
  // steps and bumps. With 0.25, 0.2 s in the air still counts as grounded and 0.3 s does not.
  if (grounded || now - lastGroundedTime < minAirborneTime) {
    isSkidding = currentSpeed >= skiddingSpeed;
    animator->SetBool("Skidding", isSkidding);
    animator->SetBool("Grounded", true);
    animator->SetBool("Airborne", false);
  } else {
    animator->SetBool("Skidding", false);
    animator->SetBool("Grounded", false);
    animator->SetBool("Airborne", true);
  }
}

void CharacterAnimationHelper::SetFirstPerson(bool value) {
  // Stored before the SetState call below, which would set the base layer's weight back to 0 if
  // the flag were still true.
  firstPerson = value;
  if (!animator) return;
  if (value) {
    animator->SetLayerWeight(0, 0);
    return;
  }
  animator->SetLayerWeight(0, 1);
  // Only the state is carried over. The other fields are defaults, so the character counts as
  // grounded and at rest until the movement sends its next record.
  CharacterAnimationSyncData s;
  s.state = currentState;
  SetState(s);
}

// `layer` is the number in the names, not the animator's index: 2 means slot "Override2", flag
// "Override2Looping", state "Override2Anim" and whatever index the layer "Override2" has.
void CharacterAnimationHelper::PlayAnimation(engine::AnimationClip* clip, std::int32_t layer,
                                             float fixedTransitionDuration) {
  if (!Active() || clip == nullptr) return;
  // Read afresh, since AnimatorClipReplacer may have installed another wrapper after Awake; a clip
  // set on the old one would not be played. A plain controller has no slots, so the call then does
  // nothing.
  auto* controller = dynamic_cast<engine::AnimatorOverrideController*>(animator->runtimeAnimatorController().get());
  if (controller == nullptr) return;
  animatorOverride = engine::Ref<engine::AnimatorOverrideController>(controller);
  const std::string name = Override(layer);
  // The slot is filled before the cross-fade, so the state starts with the new clip.
  controller->Set(name, engine::Ref<engine::AnimationClip>(clip));
  animator->SetBool(name + "Looping", clip->isLooping());
  animator->CrossFadeInFixedTime(name + "Anim", fixedTransitionDuration, animator->GetLayerIndex(name));
}

void CharacterAnimationHelper::StopAnimation(std::int32_t layer, float fixedTransitionDuration) {
  if (!Active()) return;
  // Here the index is computed instead of looked up: layer 2 is index 6. It holds only while the
  // controller has its override layers in order from index 5.
  animator->CrossFadeInFixedTime("EarlyExit", fixedTransitionDuration, layer + 4);
  animator->SetBool(Override(layer) + "Looping", false);
}

void CharacterAnimationHelper::SetLayerWeight(std::int32_t layer, float weight) {
  if (!animator) return;
  const int index = animator->GetLayerIndex(Override(layer));
  // A layer the controller lacks gives a negative index and is skipped.
  if (index >= 0) animator->SetLayerWeight(index, weight);
}

// ---- AnimatorClipReplacer

namespace {

// Animator instance id -> the run-time override controller made for it.
std::map<int, engine::Ref<engine::AnimatorOverrideController>>& SharedControllers() {
  // Entries stay until ResetOnLoad clears the map, across all replacers.
  static std::map<int, engine::Ref<engine::AnimatorOverrideController>> map;
  return map;
}

engine::AnimatorOverrideController* OverrideOf(engine::Animator* a) {
  return a ? dynamic_cast<engine::AnimatorOverrideController*>(a->runtimeAnimatorController().get()) : nullptr;
}

}  // namespace

// Animators keep the wrapper they have; the next ReplaceClips on one during play wraps it again.
void AnimatorClipReplacer::ResetOnLoad() { SharedControllers().clear(); }
std::size_t AnimatorClipReplacer::SharedControllerCount() { return SharedControllers().size(); }

void AnimatorClipReplacer::Awake() {
  const auto all = GetComponents<AnimatorClipReplacer>();
  if (all.size() <= 1) return;
  engine::Debug::LogWarning(fmt::format("AnimatorClipReplacer: {} replacers found on {}; the duplicates are removed.",
                                        all.size(), sceneObject()->name()),
                            this);
  // The first replacer stays. The one being destroyed may be this very component, so the warning
  // is logged beforehand and nothing after the loop touches a member.
  for (std::size_t i = 1; i < all.size(); ++i) engine::EngineObject::DestroyImmediate(all[i]);
}

// Puts a new override controller around the one the animator has and carries its replacements
// over. Returns null, with nothing changed, if the animator has no override controller to begin
// with.
engine::AnimatorOverrideController* AnimatorClipReplacer::WrapAnimator(engine::Animator* animator) {
  engine::AnimatorOverrideController* current = OverrideOf(animator);
  if (current == nullptr) return nullptr;
  // Taken once and then kept; a later snapshot would record replacements as if they were the
  // originals, and RemoveClips could no longer undo them.
  if (!originalOverrides) originalOverrides = current->GetOverrides();
  engine::Ref<engine::AnimatorOverrideController> wrapper(
      new engine::AnimatorOverrideController(animator->runtimeAnimatorController()));
  // Copied before the swap, while the animator still holds `current`.
  wrapper->ApplyOverrides(current->GetOverrides());
  animator->SetRuntimeAnimatorController(engine::Ref<engine::RuntimeAnimatorController>(wrapper.get()));
  return wrapper.get();
}

// Finds the controller to edit. During play an animator gets one wrapper, reused by instance id,
// and a scene object gets a new wrapper on each call. Outside play the installed controller is
// returned unwrapped, and an override controller passed in is used as it is.
engine::AnimatorOverrideController* AnimatorClipReplacer::FindRuntimeOverride(engine::EngineObject* controller) {
  if (auto* animator = dynamic_cast<engine::Animator*>(controller)) {
    auto& shared = SharedControllers();
    const auto it = shared.find(animator->GetInstanceID());
    if (it != shared.end() && it->second) return it->second.get();
    if (!engine::Application::isPlaying()) return OverrideOf(animator);
    engine::AnimatorOverrideController* made = WrapAnimator(animator);
    // A failed wrap is not stored, so a later call tries again once the animator has an override
    // controller.
    if (made != nullptr) shared[animator->GetInstanceID()] = engine::Ref<engine::AnimatorOverrideController>(made);
    return made;
  }
  if (auto* object = dynamic_cast<engine::SceneObject*>(controller)) {
    engine::Animator* animator = object->GetComponent<engine::Animator>();
    if (animator == nullptr) return nullptr;
    if (!engine::Application::isPlaying()) return OverrideOf(animator);
    return WrapAnimator(animator);
  }
  return dynamic_cast<engine::AnimatorOverrideController*>(controller);
}

void AnimatorClipReplacer::ReplaceClips(engine::EngineObject* controller) {
  if (controller == nullptr) {
    engine::Debug::LogError("AnimatorClipReplacer: No controller assigned.", this);
    return;
  }
  // Remembered before the lookup, so RuntimeAnimator answers for this object even if the lookup
  // fails.
  _animatorController = engine::Ref<engine::EngineObject>(controller);
  engine::AnimatorOverrideController* found = FindRuntimeOverride(controller);
  if (found == nullptr) {
    engine::Debug::LogError("AnimatorClipReplacer: Invalid type or missing AnimatorOverrideController.", this);
    return;
  }
  // The pointer's type selects the overload that edits the clips.
  ReplaceClips(found);
}

// All checks come before the first change, so an empty list or a duplicated name leaves the clips
// as they were.
void AnimatorClipReplacer::ReplaceClips(engine::AnimatorOverrideController* controller) {
  if (controller == nullptr) {
    engine::Debug::LogError("No valid AnimatorOverrideController found.", this);
    return;
  }
  if (clipReplacements.empty()) {
    engine::Debug::LogError("AnimatorClipReplacer: no clips were applied, the replacement list has no entries.", this);
    return;
  }
  if (!originalOverrides) originalOverrides = controller->GetOverrides();
  std::vector<std::string> duplicates;
  for (std::size_t i = 0; i < clipReplacements.size(); ++i) {
    const std::string& name = clipReplacements[i].baseClipName;
    // A name already reported is skipped, so three entries for one clip list it once.
    if (std::find(duplicates.begin(), duplicates.end(), name) != duplicates.end()) continue;
    for (std::size_t j = i + 1; j < clipReplacements.size(); ++j) {
      if (clipReplacements[j].baseClipName == name) {
        duplicates.push_back(name);
        break;
      }
    }
  }
  if (!duplicates.empty()) {
    engine::Debug::LogError(fmt::format("Duplicate animation clips detected: {}", fmt::join(duplicates, ", ")), this);
    return;
  }
  // Edited as a copy and applied in one call after the loop. Pairs that no entry names go back
  // unchanged.
  std::vector<ClipPair> pairs = controller->GetOverrides();
  bool miss = false;
  for (ClipPair& pair : pairs) {
    if (!pair.first) continue;
    const std::string& base = pair.first->name();
    for (const AnimationClipReplacementEntry& e : clipReplacements) {
      if (e.baseClipName != base) continue;
      if (e.replacementClip) {
        pair.second = e.replacementClip;
      } else {
        engine::Debug::LogError(fmt::format("({}) tried to overwrite ({}) but there's no clip set!",
                                            sceneObject() ? sceneObject()->name() : std::string(), base),
                                this);
        // A matching entry without a clip keeps the pair's present clip; the other entries are
        // still applied.
        miss = true;
      }
      break;
    }
  }
  controller->ApplyOverrides(pairs);
  if (miss)
    engine::Debug::LogWarning("Some clips could not be applied due to missing overrides.", this);
  else if (!engine::Application::isPlaying())
    engine::Debug::Log("Clips overrides have been applied", this);
}

// Looks at the controller installed now and never wraps, so restoring creates no new controller.
void AnimatorClipReplacer::RemoveClips(engine::EngineObject* controller) {
  engine::AnimatorOverrideController* target = nullptr;
  if (auto* animator = dynamic_cast<engine::Animator*>(controller))
    target = OverrideOf(animator);
  else if (auto* object = dynamic_cast<engine::SceneObject*>(controller))
    target = OverrideOf(object->GetComponent<engine::Animator>());
  else
    target = dynamic_cast<engine::AnimatorOverrideController*>(controller);
  if (target == nullptr) {
    engine::Debug::LogError("No valid AnimatorOverrideController found.", this);
    return;
  }
  // No snapshot means this replacer has changed nothing, so there is nothing to restore and
  // nothing is logged.
  if (!originalOverrides || originalOverrides->empty()) return;
  if (clipReplacements.empty()) {
    engine::Debug::LogWarning("No clip replacements configured to restore.", this);
    return;
  }
  // Only clips named in the present list are restored, so an entry taken off the list after its
  // replacement stays replaced. A snapshot pair with no second clip clears the replacement.
  std::vector<ClipPair> restore;
  for (const ClipPair& pair : *originalOverrides) {
    if (!pair.first) continue;
    for (const AnimationClipReplacementEntry& e : clipReplacements) {
      if (e.baseClipName == pair.first->name()) {
        restore.push_back(pair);
        break;
      }
    }
  }
  target->ApplyOverrides(restore);
  if (!engine::Application::isPlaying()) engine::Debug::Log("Specified clips have been restored.", this);
}

engine::RuntimeAnimatorController* AnimatorClipReplacer::RuntimeAnimator() const {
  engine::EngineObject* c = _animatorController.get();
  if (auto* animator = dynamic_cast<engine::Animator*>(c)) return animator->runtimeAnimatorController().get();
  if (auto* object = dynamic_cast<engine::SceneObject*>(c)) {
    engine::Animator* animator = object->GetComponent<engine::Animator>();
    return animator ? animator->runtimeAnimatorController().get() : nullptr;
  }
  // For an override controller this is the controller beneath it, whereas an animator gives the
  // one it has installed.
  if (auto* o = dynamic_cast<engine::AnimatorOverrideController*>(c)) return o->runtimeAnimatorController().get();
  return nullptr;
}

}  // namespace corvend::simulation
