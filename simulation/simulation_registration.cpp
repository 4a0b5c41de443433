/*
 * Describes the simulation's classes to the object system, so that scripts and scenes can find
 * them by name. RegisterSimulation leads to one guarded function that defines the module, adds the
 * manager, the object components and the sample state system, registers the codecs, and then
 * passes the same module on to the character registrations. Scripts reach the manager through free
 * functions that look up the current instance on each call, so no manager pointer is kept here
 * between calls. The last step hooks a reset of the clip replacer to run ahead of scene loading.
 */
#include "simulation/simulation_registration.h"

#include "platform/engine/startup_hooks.h"
#include "platform/object/attributes.h"
#include "platform/object/registration.h"
#include "simulation/character/character_animation.h"
#include "simulation/character/character_movement.h"
#include "simulation/character/character_records.h"
#include "simulation/character/character_state_manager.h"
#include "simulation/networked_object.h"
#include "simulation/simulation_manager.h"
#include "simulation/test_movement.h"

namespace corvend::simulation {

namespace {

// kModule names the module that holds the registrations, while kNamespace is the prefix of the
// type names in it. The sample manager's remote calls in test_movement.cpp spell out the full name
// "Code.Simulation.TestNetworkedStateManager" by hand, so a change to kNamespace has to be made
// there too.
constexpr const char* kModule = "Corvend.Simulation";
constexpr const char* kNamespace = "Code.Simulation";

// The global reads and calls the default world's manager; without one (no scene loaded)
// reads answer the values of a manager that never ticked and calls do nothing.
std::int32_t GlobalTick() {
  // The instance is fetched anew on each read, because the default world's manager can be absent
  // at one moment and present at another; a cached pointer could outlive it.
  CorvendSimulationManager* m = CorvendSimulationManager::Instance();
  return m ? m->tick : 0;
}
double GlobalTime() {
  CorvendSimulationManager* m = CorvendSimulationManager::Instance();
  return m ? m->time : 0.0;
}
// The null test comes first in the expression, so a missing manager reads as false and is not
// dereferenced.
bool GlobalReplaying() {
  CorvendSimulationManager* m = CorvendSimulationManager::Instance();
  return m && m->replaying;
}
// False has two sources here: there is no manager, or there is one that is not active yet. A
// script that gets false can't tell which of the two it was.
bool GlobalIsActive() {
  CorvendSimulationManager* m = CorvendSimulationManager::Instance();
  return m && m->isActive();
}
void GlobalActivate() {
  if (CorvendSimulationManager* m = CorvendSimulationManager::Instance()) m->ActivateSimulationManager();
}
void GlobalRequestResimulation(std::int32_t tick) {
  if (CorvendSimulationManager* m = CorvendSimulationManager::Instance()) m->RequestResimulation(tick);
}
// Without a manager the answer is an empty string, so a script gets a string in both cases and has
// to check for the empty one itself.
std::string GlobalRequestLagCompensationCheck(std::int32_t connectionId) {
  CorvendSimulationManager* m = CorvendSimulationManager::Instance();
  return m ? m->RequestLagCompensationCheck(connectionId) : std::string();
}
// The fallback 0 is the same number that GlobalTick gives without a manager. A script that must
// know whether the tick came from a running manager can check isActive, which is false when there
// is none.
std::int32_t GlobalNearestTick(double time) {
  CorvendSimulationManager* m = CorvendSimulationManager::Instance();
  return m ? m->GetNearestTickForUnscaledTime(time) : 0;
}

// Script views of the records' custom bytes: nil when there are none.
template <class R>
object::Value CustomData(const R& r) {
  // The test is for presence, not for length: a record that holds a blob of zero bytes still gives
  // a value, and only a record with no blob gives nil. The function must be bound as a getter
  // alone, since it has no way to write a blob back.
  return r.customData ? object::Value(*r.customData) : object::Value();
}
// These small readers are bound with Property and no setter, so scripts can read the numbering of
// a record but not assign it. Commands and snapshots are matched by these numbers, as
// TestMovementState::Compare does for the sample, and a changed number would pair the wrong
// records.
template <class R>
std::int32_t CommandNumberOf(const R& r) {
  return r.commandNumber;
}
// One template serves both record types; the registration picks the version by naming the type, as
// in TickOf<I> for inputs and TickOf<D> for snapshots. A record used here needs a tick member that
// converts to a 32-bit integer.
template <class R>
std::int32_t TickOf(const R& r) {
  return r.tick;
}
std::int32_t LastProcessedOf(const CharacterSnapshotData& s) { return s.lastProcessedCommand; }
double TimeOf(const CharacterSnapshotData& s) { return s.time; }
// Converts the enum to its number, so scripts read state as an integer. To test it they compare
// with the number behind a CharacterState entry, which means that renumbering the enum changes
// what scripts see.
std::int32_t StateOf(const CharacterSnapshotData& s) { return static_cast<std::int32_t>(s.state); }
std::int32_t JumpCountOf(const CharacterSnapshotData& s) { return s.jumpCount; }

// Adds the enums and the two plain records that the movement events deal in. In the records, Field
// binds a member directly, while Property goes through one of the reader functions above and is
// left without a setter on purpose of keeping that value read-only to scripts.
void RegisterCharacterRecords(object::Module& m) {
  // The entries are listed by hand, each pairing a script name with a C++ value. A new enumerator
  // in CharacterState compiles without a line here, but scripts would then have no name for it,
  // although StateOf could still hand them its number.
  object::Register<CharacterState>(m, kNamespace, "CharacterState")
      .EnumValue("Idle", CharacterState::Idle)
      .EnumValue("Running", CharacterState::Running)
      .EnumValue("Airborne", CharacterState::Airborne)
      .EnumValue("Sprinting", CharacterState::Sprinting)
      .EnumValue("Crouching", CharacterState::Crouching)
      .Attribute(object::LuauAPIAttribute(object::LuauAPIAttribute::kAllContexts));
  // SetMoveInput on CharacterMovement takes its mode as an argument called moveDirModeInt, so
  // scripts deal with this enum by number there. Keep names and values paired when adding a mode.
  object::Register<MoveDirectionMode>(m, kNamespace, "MoveDirectionMode")
      .EnumValue("World", MoveDirectionMode::World)
      .EnumValue("Character", MoveDirectionMode::Character)
      .EnumValue("Camera", MoveDirectionMode::Camera)
      .Attribute(object::LuauAPIAttribute(object::LuauAPIAttribute::kAllContexts));
  // The names are the C++ spellings, capitals and underscores included, and scripts have to use
  // them exactly as written.
  object::Register<CharacterAnimationLayer>(m, kNamespace, "CharacterAnimationLayer")
      .EnumValue("OVERRIDE_1", CharacterAnimationLayer::OVERRIDE_1)
      .EnumValue("OVERRIDE_2", CharacterAnimationLayer::OVERRIDE_2)
      .EnumValue("OVERRIDE_3", CharacterAnimationLayer::OVERRIDE_3)
      .EnumValue("OVERRIDE_4", CharacterAnimationLayer::OVERRIDE_4)
      .EnumValue("UPPER_BODY_1", CharacterAnimationLayer::UPPER_BODY_1)
      .EnumValue("UPPER_BODY_2", CharacterAnimationLayer::UPPER_BODY_2)
      .Attribute(object::LuauAPIAttribute(object::LuauAPIAttribute::kAllContexts));
  using I = CharacterInputData;
  // What the player asked for is bound as fields: direction, jump, crouch, sprint and look vector.
  // The command number, the tick and the custom bytes are getters only. Custom bytes for an input
  // are supplied through CharacterMovement's SetCustomInputData instead.
  object::Register<I>(m, kNamespace, "CharacterInputData")
      .Constructor<>()
      .Property<&CommandNumberOf<I>>("commandNumber")
      .Property<&TickOf<I>>("tick")
      .Field<&I::moveDir>("moveDir")
      .Field<&I::jump>("jump")
      .Field<&I::crouch>("crouch")
      .Field<&I::sprint>("sprint")
      .Field<&I::lookVector>("lookVector")
      .Property<&CustomData<I>>("customData")
      .Attribute(object::LuauAPIAttribute(object::LuauAPIAttribute::kAllContexts));
  using D = CharacterSnapshotData;
  // The motion values and flags are fields, but the processed command, time, tick, jump count,
  // state and custom bytes go through getters without setters. A new member of the snapshot needs
  // its own line here to be visible to scripts, and its codec is a separate matter handled by
  // RegisterCharacterRecordCodecs.
  object::Register<D>(m, kNamespace, "CharacterSnapshotData")
      .Constructor<>()
      .Property<&LastProcessedOf>("lastProcessedCommand")
      .Property<&TimeOf>("time")
      .Property<&TickOf<D>>("tick")
      .Field<&D::inputDisabled>("inputDisabled")
      .Field<&D::isFlying>("isFlying")
      .Field<&D::isSprinting>("isSprinting")
      .Field<&D::airborneFromImpulse>("airborneFromImpulse")
      .Field<&D::alreadyJumped>("alreadyJumped")
      .Field<&D::isCrouching>("isCrouching")
      .Field<&D::prevStepUp>("prevStepUp")
      .Field<&D::isGrounded>("isGrounded")
      .Field<&D::position>("position")
      .Field<&D::velocity>("velocity")
      .Field<&D::lookVector>("lookVector")
      .Field<&D::currentSpeed>("currentSpeed")
      .Field<&D::speedModifier>("speedModifier")
      .Property<&JumpCountOf>("jumpCount")
      .Property<&StateOf>("state")
      .Property<&CustomData<D>>("customData")
      .Attribute(object::LuauAPIAttribute(object::LuauAPIAttribute::kAllContexts));
}

// Registers the records first and the components that use them after, all into the module passed
// in. It has no guard of its own against a second run; the done flag in RegisterSimulationTypes,
// its one caller, provides that.
void RegisterCharacterTypes(object::Module& m) {
  RegisterCharacterRecords(m);
  using S = CharacterMovementSettings;
  // Each line names a member twice, once as a pointer and once as text. The compiler checks the
  // pointer, so renaming the C++ member breaks the build until it is updated, but it can't check
  // the text, which is the name used from outside. Change the text only together with the scripts
  // and data that use it. The class must stay default constructible for Constructor<>.
  object::Register<S>(m, kNamespace, "CharacterMovementSettings")
      .Base<engine::Behaviour>()
      .Constructor<>()
      .Field<&S::characterHeight>("characterHeight")
      .Field<&S::characterRadius>("characterRadius")
      .Field<&S::colliderGroundOffset>("colliderGroundOffset")
      .Field<&S::onlySprintForward>("onlySprintForward")
      .Field<&S::useAccelerationMovement>("useAccelerationMovement")
      .Field<&S::speed>("speed")
      .Field<&S::sprintSpeed>("sprintSpeed")
      .Field<&S::accelerationForce>("accelerationForce")
      .Field<&S::sprintAccelerationForce>("sprintAccelerationForce")
      .Field<&S::minAccelerationDelta>("minAccelerationDelta")
      .Field<&S::inAirDirectionalControl>("inAirDirectionalControl")
      .Field<&S::accelerationTurnFriction>("accelerationTurnFriction")
      .Field<&S::autoCrouch>("autoCrouch")
      .Field<&S::preventStepUpWhileCrouching>("preventStepUpWhileCrouching")
      .Field<&S::crouchSpeedMultiplier>("crouchSpeedMultiplier")
      .Field<&S::crouchHeightMultiplier>("crouchHeightMultiplier")
      .Field<&S::numberOfJumps>("numberOfJumps")
      .Field<&S::jumpSpeed>("jumpSpeed")
      .Field<&S::jumpCoyoteTime>("jumpCoyoteTime")
      .Field<&S::allowDebugFlying>("allowDebugFlying")
      .Field<&S::flySpeedMultiplier>("flySpeedMultiplier")
      .Field<&S::verticalFlySpeed>("verticalFlySpeed")
      .Field<&S::jumpUpBlockCooldown>("jumpUpBlockCooldown")
      .Field<&S::useGravity>("useGravity")
      .Field<&S::useGravityWhileGrounded>("useGravityWhileGrounded")
      .Field<&S::alwaysSnapToGround>("alwaysSnapToGround")
      .Field<&S::gravityMultiplier>("gravityMultiplier")
      .Field<&S::upwardsGravityMultiplier>("upwardsGravityMultiplier")
      .Field<&S::groundCollisionLayerMask>("groundCollisionLayerMask")
      .Field<&S::terminalVelocity>("terminalVelocity")
      .Field<&S::minimumVelocity>("minimumVelocity")
      .Field<&S::useMinimumVelocityInAir>("useMinimumVelocityInAir")
      .Field<&S::preventWallClipping>("preventWallClipping")
      .Field<&S::drag>("drag")
      .Field<&S::airDragMultiplier>("airDragMultiplier")
      .Field<&S::airSpeedMultiplier>("airSpeedMultiplier")
      .Field<&S::additionalNoInputDrag>("additionalNoInputDrag")
      .Field<&S::airInputAcceleration>("airInputAcceleration")
      .Field<&S::detectStepUps>("detectStepUps")
      .Field<&S::alwaysStepUp>("alwaysStepUp")
      .Field<&S::assistedLedgeJump>("assistedLedgeJump")
      .Field<&S::maxStepUpHeight>("maxStepUpHeight")
      .Field<&S::stepUpRampDistance>("stepUpRampDistance")
      .Field<&S::detectSlopes>("detectSlopes")
      .Field<&S::maxSlopeDelta>("maxSlopeDelta")
      .Attribute(object::LuauAPIAttribute(object::LuauAPIAttribute::kAllContexts));

  using C = CharacterMovement;
  // Three kinds of access are mixed here. Fields bind the member itself. startingLookVector and
  // disableInput are properties with a setter, so a write runs SetStartingLookVector or
  // SetDisableInput rather than storing a value directly; the other properties, such as
  // groundedRaycastHit, have no setter. Events map a C++ member with a Script prefix to the name
  // scripts connect to, for example ScriptOnJumped to OnJumped, with the argument names listed in
  // braces. Those names, like the Arg names of methods, have to follow the order of the C++
  // parameters, because they are written separately from them.
  object::Register<C>(m, kNamespace, "CharacterMovement")
      .Base<netfw::NetworkBehaviour>()
      .Constructor<>()
      .Field<&C::rb>("rb")
      .Field<&C::rootTransform>("rootTransform")
      .Field<&C::corvendTransform>("corvendTransform")
      .Field<&C::graphicTransform>("graphicTransform")
      .Field<&C::movementSettings>("movementSettings")
      .Field<&C::mainCollider>("mainCollider")
      .Field<&C::slopeVisualizer>("slopeVisualizer")
      .Field<&C::drawDebugGizmos_FORWARD>("drawDebugGizmos_FORWARD")
      .Field<&C::drawDebugGizmos_WALLCLIPPING>("drawDebugGizmos_WALLCLIPPING")
      .Field<&C::drawDebugGizmos_CROUCH>("drawDebugGizmos_CROUCH")
      .Field<&C::drawDebugGizmos_GROUND>("drawDebugGizmos_GROUND")
      .Field<&C::drawDebugGizmos_STEPUP>("drawDebugGizmos_STEPUP")
      .Field<&C::drawDebugGizmos_STATES>("drawDebugGizmos_STATES")
      .Field<&C::useExtraLogging>("useExtraLogging")
      .Field<&C::correctionInterpTime>("correctionInterpTime")
      .Field<&C::correctionMaxMagnitude>("correctionMaxMagnitude")
      .Field<&C::autoCalibrateSkiddingSpeed>("autoCalibrateSkiddingSpeed")
      .Field<&C::smoothedRotationSpeed>("smoothedRotationSpeed")
      .Field<&C::rotateAutomatically>("rotateAutomatically")
      .Field<&C::rotateHeadToLookVector>("rotateHeadToLookVector")
      .Field<&C::lookVectorInfluence>("lookVectorInfluence")
      .Field<&C::headRotationThreshold>("headRotationThreshold")
      .Field<&C::playAnimationOnServer>("playAnimationOnServer")
      .Field<&C::forwardMargin>("forwardMargin")
      .Property<&C::GetStartingLookVector, &C::SetStartingLookVector>("startingLookVector")
      .Property<&C::groundedRaycastHit>("groundedRaycastHit")
      .Property<&C::currentCharacterHeight>("currentCharacterHeight")
      .Property<&C::standingCharacterHeight>("standingCharacterHeight")
      .Property<&C::characterRadius>("characterRadius")
      .Property<&C::characterHalfExtents>("characterHalfExtents")
      .Property<&C::disableInput, &C::SetDisableInput>("disableInput")
      .Method<&C::SetMoveInput>("SetMoveInput", {object::Arg("moveDir"), object::Arg("jump"), object::Arg("sprinting"),
                                                 object::Arg("crouch"), object::Arg("moveDirModeInt")})
      .Method<&C::SetLookVector>("SetLookVector", {object::Arg("lookVector")})
      .Method<&C::SetLookVectorAndNotifyLuau>("SetLookVectorAndNotifyLuau", {object::Arg("lookVector")})
      .Method<&C::SetLookVectorToMoveDir>("SetLookVectorToMoveDir")
      .Method<&C::GetLookVector>("GetLookVector")
      .Method<&C::GetMoveDir>("GetMoveDir")
      .Method<&C::SetMovementEnabled>("SetMovementEnabled", {object::Arg("isEnabled")})
      .Method<&C::SetFlying>("SetFlying", {object::Arg("flyModeEnabled")})
      .Method<&C::SetDebugFlying>("SetDebugFlying", {object::Arg("flying")})
      .Method<&C::AddImpulse>("AddImpulse", {object::Arg("impulse")})
      .Method<&C::SetImpulse>("SetImpulse", {object::Arg("impulse")})
      .Method<&C::SetVelocity>("SetVelocity", {object::Arg("velocity")})
      .Method<&C::Teleport>("Teleport", {object::Arg("position")})
      .Method<&C::TeleportAndLook>("TeleportAndLook", {object::Arg("position"), object::Arg("lookVector")})
      .Method<&C::IgnoreGroundCollider>("IgnoreGroundCollider", {object::Arg("collider"), object::Arg("ignore")})
      .Method<&C::IsIgnoringCollider>("IsIgnoringCollider", {object::Arg("collider")})
      .Method<&C::GetVelocity>("GetVelocity")
      .Method<&C::GetPosition>("GetPosition")
      .Method<&C::GetState>("GetState")
      .Method<&C::IsAuthority>("IsAuthority")
      .Method<&C::IsFlying>("IsFlying")
      .Method<&C::SetComparisonResult>("SetComparisonResult", {object::Arg("result")})
      .Method<&C::GetLocalSimulationTickFromCommandNumber>("GetLocalSimulationTickFromCommandNumber",
                                                           {object::Arg("commandNumber")})
      .Method<&C::RequestResimulation>("RequestResimulation", {object::Arg("commandNumber")})
      .Method<&C::UpdateCharacterRotation>("UpdateCharacterRotation", {object::Arg("lookDirection")})
      .Method<&C::UpdateHeadRotation>("UpdateHeadRotation", {object::Arg("direction")})
      .Method<&C::SetCustomInputData>("SetCustomInputData", {object::Arg("blob")})
      .Method<&C::SetCustomSnapshotData>("SetCustomSnapshotData", {object::Arg("blob")})
      .Method<&C::FireTsCompare>("FireTsCompare", {object::Arg("a"), object::Arg("b")})
      .Event<&C::ScriptStateChanged>("stateChanged", {"state"})
      .Event<&C::ScriptOnSetMode>("OnSetMode", {"mode"})
      .Event<&C::ScriptOnCreateCommand>("OnCreateCommand", {"commandNumber"})
      .Event<&C::ScriptOnProcessCommand>("OnProcessCommand", {"command", "state", "replay"})
      .Event<&C::ScriptOnProcessedCommand>("OnProcessedCommand", {"command", "state", "replay"})
      .Event<&C::ScriptOnSetSnapshot>("OnSetSnapshot", {"state"})
      .Event<&C::ScriptOnCaptureSnapshot>("OnCaptureSnapshot", {"commandNumber", "tick"})
      .Event<&C::ScriptOnInterpolateState>("OnInterpolateState", {"stateOld", "stateNew", "delta"})
      .Event<&C::ScriptOnInterpolateReachedState>("OnInterpolateReachedState", {"state"})
      .Event<&C::ScriptOnCompareSnapshots>("OnCompareSnapshots", {"a", "b"})
      .Event<&C::ScriptOnMoveDirectionChanged>("OnMoveDirectionChanged", {"moveDir"})
      .Event<&C::ScriptOnNewLookVector>("OnNewLookVector", {"lookVector"})
      .Event<&C::ScriptOnJumped>("OnJumped", {"velocity"})
      .Event<&C::ScriptOnImpactWithGround>("OnImpactWithGround", {"velocity", "hit"})
      .Attribute(object::LuauAPIAttribute(object::LuauAPIAttribute::kAllContexts));

  using H = CharacterAnimationHelper;
  // The animation component derives from engine::Behaviour and not from NetworkBehaviour; its
  // networkAnimator field is the link to the networked side. PlayAnimation takes its arguments in
  // the order clip, layer, transition duration, while StopAnimation starts with the layer.
  object::Register<H>(m, kNamespace, "CharacterAnimationHelper")
      .Base<engine::Behaviour>()
      .Constructor<>()
      .Field<&H::animator>("animator")
      .Field<&H::networkAnimator>("networkAnimator")
      .Field<&H::animationEvents>("animationEvents")
      .Field<&H::minAirborneTime>("minAirborneTime")
      .Field<&H::particleMaxDistance>("particleMaxDistance")
      .Field<&H::speedBlendTransitionSpeed>("speedBlendTransitionSpeed")
      .Field<&H::skiddingSpeed>("skiddingSpeed")
      .Field<&H::idleRectionLength>("idleRectionLength")
      .Field<&H::isSkidding>("isSkidding")
      .Field<&H::animWalkSpeed>("animWalkSpeed")
      .Field<&H::animRunSpeed>("animRunSpeed")
      .Field<&H::animCrouchSpeed>("animCrouchSpeed")
      .Method<&H::SetFirstPerson>("SetFirstPerson", {object::Arg("firstPerson")})
      .Method<&H::PlayAnimation>("PlayAnimation",
                                 {object::Arg("clip"), object::Arg("layer"), object::Arg("fixedTransitionDuration")})
      .Method<&H::StopAnimation>("StopAnimation", {object::Arg("layer"), object::Arg("fixedTransitionDuration")})
      .Method<&H::SetLayerWeight>("SetLayerWeight", {object::Arg("layer"), object::Arg("weight")})
      .Method<&H::GetPlaybackSpeed>("GetPlaybackSpeed")
      .Method<&H::IsInParticleDistance>("IsInParticleDistance")
      .Method<&H::GetRandomReactionLength>("GetRandomReactionLength")
      .Attribute(object::LuauAPIAttribute(object::LuauAPIAttribute::kAllContexts));
  // Registered without a LuauAPIAttribute, unlike the types around it. It is therefore known to
  // the object system by name, base and fields, but is not marked as part of the script API.
  object::Register<NetworkAnimator>(m, kNamespace, "NetworkAnimator")
      .Base<netfw::NetworkBehaviour>()
      .Constructor<>()
      .Field<&NetworkAnimator::animator>("animator")
      .Field<&NetworkAnimator::clientAuthority>("clientAuthority");
  using R = AnimatorClipReplacer;
  // ReplaceClips is overloaded, so its plain address would be ambiguous; the Overload wrapper
  // selects the version that takes an EngineObject pointer. Assigning AnimatorController runs
  // SetAnimatorController, while RuntimeAnimator can only be read. ResetOnLoad is offered to
  // scripts here and is also run as a startup hook, set up at the end of RegisterSimulationTypes.
  object::Register<R>(m, kNamespace, "AnimatorClipReplacer")
      .Base<engine::Behaviour>()
      .Constructor<>()
      .Property<&R::AnimatorController, &R::SetAnimatorController>("AnimatorController")
      .Property<&R::RuntimeAnimator>("RuntimeAnimator")
      .Method<object::Overload<void(engine::EngineObject*)>(&R::ReplaceClips)>("ReplaceClips",
                                                                                {object::Arg("controller")})
      .Method<&R::RemoveClips>("RemoveClips", {object::Arg("controller")})
      .Method<&R::ResetOnLoad>("ResetOnLoad")
      .Attribute(object::LuauAPIAttribute(object::LuauAPIAttribute::kAllContexts));

  using N = CharacterNetworkedStateManager;
  // Carries the same four settings as the sample manager TestNetworkedStateManager below, and like
  // it has no script attribute. A setting added to one by way of shared code needs a line in both
  // registrations.
  object::Register<N>(m, kNamespace, "CharacterNetworkedStateManager")
      .Base<netfw::NetworkBehaviour>()
      .Constructor<>()
      .Field<&N::maxServerCommandCatchup>("maxServerCommandCatchup")
      .Field<&N::maxServerCommandPrediction>("maxServerCommandPrediction")
      .Field<&N::serverAuth>("serverAuth")
      .Field<&N::serverGeneratesCommands>("serverGeneratesCommands");
}

}  // namespace

// Does the whole registration in one pass. The order is the module, the types of this function,
// the codecs, the character types, and the startup hook at the end.
void RegisterSimulationTypes() {
  // Shared by all calls in the process. The first call does the work and later ones return at
  // once, which keeps the same types, and above all the startup hook, from being added twice.
  static bool done = false;
  if (done) return;
  // Set before the work begins, so a call that came back here during registration would return
  // instead of starting over.
  done = true;
  using M = CorvendSimulationManager;
  // The module is taken by reference and the character registration below adds to the same one.
  // For the manager that follows, the properties and methods are the Global functions, which take
  // no manager argument: a script's read of tick runs GlobalTick, which finds the manager itself.
  // The events differ in that they are bound to members of the class.
  object::Module& m = object::DefineModule(kModule);
  // Scripts see the default world's manager through the type's global: its values, calls
  // and events are the class's.
  object::Register<M>(m, kNamespace, "CorvendSimulationManager")
      .Base<engine::Behaviour>()
      .Constructor<>()
      .Property<&GlobalTick>("tick")
      .Property<&GlobalTime>("time")
      .Property<&GlobalReplaying>("replaying")
      .Property<&GlobalIsActive>("isActive")
      .Method<&GlobalActivate>("ActivateSimulationManager")
      .Method<&GlobalRequestResimulation>("RequestResimulation", {object::Arg("tick")})
      .Method<&GlobalRequestLagCompensationCheck>("RequestLagCompensationCheck", {object::Arg("connectionId")})
      .Method<&GlobalNearestTick>("GetNearestTickForUnscaledTime", {object::Arg("time")})
      .Event<&M::ScriptOnSetPaused>("OnSetPaused", {"paused"})
      .Event<&M::ScriptOnSetSnapshot>("OnSetSnapshot", {"tick"})
      .Event<&M::ScriptOnTick>("OnTick", {"tick", "time", "replay"})
      .Event<&M::ScriptOnCaptureSnapshot>("OnCaptureSnapshot", {"tick", "time", "replay"})
      .Event<&M::ScriptOnHistoryLifetimeReached>("OnHistoryLifetimeReached", {"tick"})
      .Event<&M::ScriptOnLagCompensationRequestCheck>("OnLagCompensationRequestCheck", {"id"})
      .Event<&M::ScriptOnLagCompensationRequestComplete>("OnLagCompensationRequestComplete", {"id"})
      .Attribute(object::LuauAPIAttribute(object::LuauAPIAttribute::kAllContexts));
  // Only bufferAdjustment is offered to scripts; any further member needs its own Field line to be
  // seen.
  object::Register<CorvendNetworkedObject>(m, kNamespace, "CorvendNetworkedObject")
      .Base<engine::Behaviour>()
      .Constructor<>()
      .Field<&CorvendNetworkedObject::bufferAdjustment>("bufferAdjustment")
      .Attribute(object::LuauAPIAttribute(object::LuauAPIAttribute::kAllContexts));
  // The one bound field holds the body that the component works with, so it can be assigned from
  // outside after the default constructor has run.
  object::Register<CorvendOfflineRigidbody>(m, kNamespace, "CorvendOfflineRigidbody")
      .Base<engine::Behaviour>()
      .Constructor<>()
      .Field<&CorvendOfflineRigidbody::rigidbody>("rigidbody")
      .Attribute(object::LuauAPIAttribute(object::LuauAPIAttribute::kAllContexts));
  // The sample state system: placed by scenes and the tests, not a script type.
  using TM = TestNetworkedStateManager;
  // No fields are bound, because the component needs nothing set from outside: its Awake finds the
  // rigidbody on the same object.
  object::Register<TestMovement>(m, kNamespace, "TestMovement").Base<netfw::NetworkBehaviour>().Constructor<>();
  // The type name, joined to kNamespace, has to equal kManagerType in test_movement.cpp, under
  // which this manager's remote calls are declared.
  object::Register<TM>(m, kNamespace, "TestNetworkedStateManager")
      .Base<netfw::NetworkBehaviour>()
      .Constructor<>()
      .Field<&TM::maxServerCommandCatchup>("maxServerCommandCatchup")
      .Field<&TM::maxServerCommandPrediction>("maxServerCommandPrediction")
      .Field<&TM::serverAuth>("serverAuth")
      .Field<&TM::serverGeneratesCommands>("serverGeneratesCommands");
  // Sets up the sample's codecs and then its remote calls. It has its own once guard, so it may
  // also be called directly, for instance by a test that skips the rest of this function.
  RegisterTestMovementCodecs();
  // Does the same for the character records, ahead of the character components registered on the
  // next line.
  RegisterCharacterRecordCodecs();
  RegisterCharacterTypes(m);
  // Runs ResetOnLoad in the phase before a scene loads, so it acts before the objects of that
  // scene exist. The function is passed without an instance, so it can touch only state that
  // belongs to the class as a whole.
  engine::StartupHooks::Register(engine::StartupPhase::BeforeSceneLoad, "AnimatorClipReplacer.ResetOnLoad",
                                 &AnimatorClipReplacer::ResetOnLoad);
}

// The public entry point. It stays a thin wrapper because the function above carries the guard, so
// a repeated call costs one test of the flag.
void RegisterSimulation() { RegisterSimulationTypes(); }

}  // namespace corvend::simulation
