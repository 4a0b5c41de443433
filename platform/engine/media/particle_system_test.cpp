/*
 * Drives particle systems by hand, passing chosen time steps to Advance or Simulate so that
 * counts, positions and velocities can be worked out on paper. The cases switch off the shape, the
 * emission or the speed where these would blur the value under test. The last case needs no
 * particle system and checks the gradients and curves that the modules are built from.
 */
#include "platform/engine/media/particle_system.h"

#include <gtest/gtest.h>

#include "platform/engine/media/detail/test_object.h"
#include "platform/engine/transform.h"

namespace corvend::engine {
namespace {

using SystemObject = detail::TestObject<ParticleSystem>;

void Frames(ParticleSystem& ps, int frames, float dt) {
  for (int i = 0; i < frames; ++i) ps.Advance(dt);
}

TEST(ParticleSystemTest, RateOverTimeAndLifetimeSetTheCount) {
  SystemObject psObject;
  ParticleSystem& ps = psObject.component;
  ps.main.startLifetime = 0.5f;
  ps.emission.rateOverTime = 20.0f;
  ps.Play();
  Frames(ps, 10, 0.02f);  // 0.2 s: 4 particles, none old enough to die
  EXPECT_EQ(ps.particleCount(), 4);
  Frames(ps, 90, 0.02f);  // steady state: rate x lifetime
  // One either way is allowed, since a birth and a death may fall on different sides of the last
  // step.
  EXPECT_NEAR(ps.particleCount(), 10, 1);
  EXPECT_TRUE(ps.isEmitting());

  ps.Stop();  // stop emitting; the live ones finish their lives
  EXPECT_FALSE(ps.isEmitting());
  EXPECT_TRUE(ps.isPlaying());
  // 30 steps of 0.02 s make 0.6 s, longer than the 0.5 s lifetime, so even the youngest particle
  // is gone.
  Frames(ps, 30, 0.02f);
  EXPECT_EQ(ps.particleCount(), 0);
  EXPECT_TRUE(ps.isStopped());
}

TEST(ParticleSystemTest, BurstsCyclesAndANonLoopingEnd) {
  SystemObject psObject;
  ParticleSystem& ps = psObject.component;
  ps.main.duration = 1.0f;
  ps.main.loop = false;
  // Outlives the 2.1 s the test runs, so no death can lower the counts.
  ps.main.startLifetime = 10.0f;
  // Leaves the bursts as the only source of particles.
  ps.emission.rateOverTime = 0.0f;
  // Each entry gives time, count, cycles, interval and probability; in full they yield 5 + 3 x 2 =
  // 11 particles.
  ps.emission.SetBursts({{0.0f, 5.0f, 1, 0.01f, 1.0f}, {0.5f, 2.0f, 3, 0.1f, 1.0f}});
  ps.Play();
  ps.Advance(0.1f);
  EXPECT_EQ(ps.particleCount(), 5);
  ps.Advance(0.5f);  // 0.1 -> 0.6: the second burst's first two cycles (0.5, 0.6 excluded)
  // One cycle has fired, 5 + 2 = 7; the end of a step is excluded, so the cycle at 0.6 waits for
  // the next one.
  EXPECT_EQ(ps.particleCount(), 7);
  ps.Advance(0.5f);  // past the end: the remaining cycles at 0.6 and 0.7, then emission ends
  // Two more cycles of 2 bring 7 to 11, although this step runs past the duration of 1 s.
  EXPECT_EQ(ps.particleCount(), 11);
  EXPECT_FALSE(ps.isEmitting());
  ps.Advance(1.0f);
  EXPECT_EQ(ps.particleCount(), 11) << "a finished system emits no more bursts";
}

TEST(ParticleSystemTest, EmitWithParametersAndTheParticleCap) {
  SystemObject psObject;
  ParticleSystem& ps = psObject.component;
  ps.main.maxParticles = 3;
  ps.main.startSpeed = 0.0f;
  ps.shape.enabled = false;
  EmitParams params;
  params.position = Vector3(1, 2, 3);
  params.positionSet = true;
  params.startColor = Color(1, 0, 0, 1);
  params.startColorSet = true;
  ps.Emit(params, 5);
  // ASSERT ends the test here on a wrong count, before the lines below index a particle that may
  // not exist.
  ASSERT_EQ(ps.particleCount(), 3);
  EXPECT_EQ(ps.GetParticles()[2].position, Vector3(1, 2, 3));
  EXPECT_EQ(ps.GetParticles()[0].startColor, Color(1, 0, 0, 1));
  // No lifetime was set in params, so the main module's default of 5 applies.
  EXPECT_FLOAT_EQ(ps.GetParticles()[0].startLifetime, 5.0f);
  ps.Clear();
  EXPECT_EQ(ps.particleCount(), 0);

}

}  // namespace
}  // namespace corvend::engine

namespace corvend::engine {
namespace {

TEST(ParticleSystemTest, GravityAndPauseAndSimulate) {
  SystemObject psObject;
  ParticleSystem& ps = psObject.component;
  ps.shape.enabled = false;
  // Keeps the particle from Emit the only one, so index 0 is known to be it.
  ps.emission.enabled = false;
  ps.main.gravityModifier = 1.0f;
  ps.main.startSpeed = 2.0f;
  ps.Play();
  ps.Emit(1);
  ps.Advance(0.5f);
  // Refers into the system's own vector, so the checks after the pause index the list afresh.
  const Particle& p = ps.GetParticles()[0];
  EXPECT_NEAR(p.velocity.y, -9.81f * 0.5f, 1e-4);
  // Speed 2 for 0.5 s covers 1 unit.
  EXPECT_NEAR(p.position.z, 1.0f, 1e-5);  // straight along +Z without a shape
  ps.Pause();
  ps.Advance(1.0f);
  EXPECT_NEAR(ps.GetParticles()[0].position.z, 1.0f, 1e-5);
  ps.Play();  // resumes
  EXPECT_TRUE(ps.isPlaying());

  SystemObject simObject;
  ParticleSystem& sim = simObject.component;
  sim.main.startLifetime = 100.0f;
  sim.emission.rateOverTime = 4.0f;
  // Needs no Play first: 4 a second for 2.5 s gives 10, and the long lifetime keeps them all.
  sim.Simulate(2.5f);
  EXPECT_EQ(sim.particleCount(), 10);
  EXPECT_TRUE(sim.isPaused());
  EXPECT_NEAR(sim.time(), 2.5f, 1e-5);
}

TEST(ParticleSystemTest, WorldSpaceParticlesStartAtTheEmitter) {
  SystemObject holder;
  ParticleSystem& ps = holder.component;
  ps.shape.enabled = false;
  ps.main.startSpeed = 1.0f;
  holder.object->transform()->SetPosition(Vector3(10, 0, 0));
  holder.object->transform()->SetRotation(Quaternion::Euler(0, 90, 0));
  ps.Emit(1);
  EXPECT_EQ(ps.GetParticles()[0].position, Vector3(0, 0, 0)) << "local space: relative to the emitter";
  ps.main.simulationSpace = ParticleSystemSimulationSpace::World;
  // No time passes between the two Emit calls, so the local particle is still at index 0 and this
  // one is at index 1.
  ps.Emit(1);
  EXPECT_EQ(ps.GetParticles()[1].position, Vector3(10, 0, 0));
  EXPECT_EQ(ps.GetParticles()[1].velocity, Vector3(1, 0, 0));  // +Z turned to +X
}

TEST(GradientTest, BlendFixedAndMinMax) {
  Gradient g;
  // The colour keys are given out of order on purpose of the check: blue sits at 0 and red at 1,
  // so 0.25 is a quarter red, and alpha falls from 1 to 0.75.
  g.SetKeys({{Color(1, 0, 0, 1), 1.0f}, {Color(0, 0, 1, 1), 0.0f}}, {{1, 0}, {0, 1}});
  EXPECT_EQ(g.Evaluate(0.25f), Color(0.25f, 0, 0.75f, 0.75f));
  EXPECT_EQ(g.Evaluate(-1), Color(0, 0, 1, 1));
  g.mode = GradientMode::Fixed;
  // Fixed mode does not blend but takes the next key, here red and alpha 0, both at 1.
  EXPECT_EQ(g.Evaluate(0.25f), Color(1, 0, 0, 0));
  EXPECT_EQ(Gradient().Evaluate(0.3f), Color(1, 1, 1, 1));

  MinMaxCurve two(2.0f, 4.0f);
  // The second argument picks a point between the two constants: 2 + 0.25 x (4 - 2) = 2.5.
  EXPECT_FLOAT_EQ(two.Evaluate(0, 0.25f), 2.5f);
  MinMaxCurve curve(3.0f, AnimationCurve::Linear(0, 0, 1, 1));
  // The first constructor argument scales the curve: 3 x 0.5 = 1.5.
  EXPECT_FLOAT_EQ(curve.Evaluate(0.5f), 1.5f);
  MinMaxGradient colors(Color(0, 0, 0, 1), Color(1, 1, 1, 1));
  EXPECT_EQ(colors.Evaluate(0, 0.5f), Color(0.5f, 0.5f, 0.5f, 1));
}

}  // namespace
}  // namespace corvend::engine
