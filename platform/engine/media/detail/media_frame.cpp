#include "platform/engine/media/detail/media_frame.h"

#include "platform/engine/media/animator.h"
#include "platform/engine/media/gizmos.h"
#include "platform/engine/media/audio_source.h"
#include "platform/engine/media/microphone.h"
#include "platform/engine/media/particle_system.h"
#include "platform/engine/media/renderer.h"
#include "platform/engine/player_loop.h"
#include "platform/engine/time.h"

namespace corvend::engine::detail {
namespace {
// After behaviours' Update and the routines: what scripts set this frame is animated and
// heard this frame, before LateUpdate reads the results.
constexpr int kMediaUpdateOrder = 200;
// Right after the physics step, so animated bodies see this step's contacts.
constexpr int kMediaFixedOrder = 150;
// After behaviours' LateUpdate: trails see where objects ended the frame.
constexpr int kMediaLateOrder = 50;
// Between end-of-frame routines and deferred destruction.
constexpr int kMediaEndOrder = 50;
}  // namespace

void EnsureMediaFrameHooks() {
  static const bool installed = [] {
    PlayerLoop::AddEngineHook(PlayerLoopPhase::Update, kMediaUpdateOrder, "Media.Animators",
                              [] { Animator::UpdateAll(Time::deltaTime(), Time::unscaledDeltaTime()); });
    PlayerLoop::AddEngineHook(PlayerLoopPhase::FixedUpdate, kMediaFixedOrder, "Media.PhysicsAnimators",
                              [] { Animator::FixedUpdateAll(Time::fixedDeltaTime()); });
    PlayerLoop::AddEngineHook(PlayerLoopPhase::Update, kMediaUpdateOrder, "Media.Audio", [] {
      Microphone::Update();
      AudioSource::AdvanceAll(Time::unscaledDeltaTime());
    });
    PlayerLoop::AddEngineHook(PlayerLoopPhase::Update, kMediaUpdateOrder, "Media.Particles",
                              [] { ParticleSystem::AdvanceAll(Time::deltaTime(), Time::unscaledDeltaTime()); });
    PlayerLoop::AddEngineHook(PlayerLoopPhase::LateUpdate, kMediaLateOrder, "Media.Trails",
                              [] { TrailRenderer::SampleAll(Time::timeAsDouble()); });
    PlayerLoop::AddEngineHook(PlayerLoopPhase::EndOfFrame, kMediaEndOrder, "Media.DebugLines", [] { DebugLines::Expire(); });
    return true;
  }();
  (void)installed;
}

}  // namespace corvend::engine::detail
