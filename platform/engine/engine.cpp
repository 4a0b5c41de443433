/*
 * Brings the engine up and down in a fixed order. Initialize first runs the same TearDown as
 * Shutdown, then resets time, layers and tags, and runs the start-up hooks around the creation of
 * the default scene. The per-frame work is registered once as player-loop steps, which outlive a
 * shutdown and serve the next start.
 */
#include "platform/engine/engine.h"

#include "platform/engine/application.h"
#include "platform/engine/component.h"
#include "platform/engine/engine_modules.h"
#include "platform/engine/engine_object.h"
#include "platform/engine/layers.h"
#include "platform/engine/player_loop.h"
#include "platform/engine/routine.h"
#include "platform/engine/scene.h"
#include "platform/engine/startup_hooks.h"
#include "platform/engine/time.h"

namespace corvend::engine {

namespace {

bool& Initialized() {
  static bool initialized = false;
  return initialized;
}

void InstallEngineSteps() {
  // Shutdown does not remove the steps, so a second registration on reload would run each of them
  // twice per frame.
  static bool installed = false;
  if (installed) return;
  installed = true;
  using P = PlayerLoopPhase;
  using O = PlayerLoopOrder;
  // Pending starts are registered under both FixedUpdate and Update, so a waiting behaviour is
  // started in whichever phase runs first.
  PlayerLoop::AddEngineHook(P::FixedUpdate, O::kPendingStarts, "Behaviour.Start", detail::RunPendingStarts);
  PlayerLoop::AddEngineHook(P::FixedUpdate, O::kBehaviours, "Behaviour.FixedUpdate", detail::RunFixedUpdates);
  PlayerLoop::AddEngineHook(P::FixedUpdate, O::kFixedRoutines, "Routines.WaitForFixedUpdate",
                            detail::ResumeFixedRoutines);
  PlayerLoop::AddEngineHook(P::Update, O::kPendingStarts, "Behaviour.Start", detail::RunPendingStarts);
  PlayerLoop::AddEngineHook(P::Update, O::kBehaviours, "Behaviour.Update", detail::RunUpdates);
  PlayerLoop::AddEngineHook(P::Update, O::kRoutines, "Routines.Frame", detail::ResumeFrameRoutines);
  PlayerLoop::AddEngineHook(P::LateUpdate, O::kBehaviours, "Behaviour.LateUpdate", detail::RunLateUpdates);
  PlayerLoop::AddEngineHook(P::EndOfFrame, O::kEndOfFrameRoutines, "Routines.WaitForEndOfFrame",
                            detail::ResumeEndOfFrameRoutines);
  PlayerLoop::AddEngineHook(P::EndOfFrame, O::kDeferredDestroy, "EngineObject.Destroy", [] {
    // Flushing moves destroyed objects to the graveyard and the release then empties it, so this
    // order frees them in the same frame.
    detail::FlushDeferredDestroys();
    detail::ReleaseDestroyedObjects();
  });
  detail::BehaviourQuitNotice().Add(detail::SendQuitToBehaviours);
  detail::BehaviourFocusNotice().Add(detail::SendFocusToBehaviours);
}

void TearDown() {
  detail::StopAllRoutinesEverywhere();
  detail::ClearDeferredDestroys();
  detail::ResetScenes(false);
  detail::ClearBehaviourLists();
  detail::ReleaseDestroyedObjects();
  // Handlers that run while the scenes are destroyed may start routines or destroy more objects,
  // so both steps are repeated.
  detail::StopAllRoutinesEverywhere();
  detail::ReleaseDestroyedObjects();
}

}  // namespace

void Engine::Initialize() {
  detail::MarkMainThread();
  TearDown();
  Time::Reset();
  Layers::Reset();
  Tags::Reset();
  detail::ResetApplicationState();
  RegisterEngineTypes();
  InstallEngineSteps();
  StartupHooks::Run(StartupPhase::SubsystemRegistration);
  StartupHooks::Run(StartupPhase::AfterAssembliesLoaded);
  StartupHooks::Run(StartupPhase::BeforeSceneLoad);
  detail::ResetScenes(true);
  detail::SetPlaying(true);
  // Set before the AfterSceneLoad hooks, which therefore see isInitialized() as true. Earlier
  // hooks see false on a first start, but true on a reload without Shutdown.
  Initialized() = true;
  RunAfterSceneLoadHooks();
}

void Engine::RunAfterSceneLoadHooks() { StartupHooks::Run(StartupPhase::AfterSceneLoad); }

void Engine::Shutdown() {
  TearDown();
  detail::SetPlaying(false);
  Initialized() = false;
}

bool Engine::isInitialized() { return Initialized(); }

}  // namespace corvend::engine
