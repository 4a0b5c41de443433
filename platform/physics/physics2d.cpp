/*
 * The static accessors share one function-local static, built on first use, that holds the 2D
 * settings, simulation mode and layer matrix. A start-up hook runs Reset, which puts the whole
 * state back to its defaults.
 */
#include "platform/physics/physics2d.h"

#include "platform/engine/startup_hooks.h"

namespace corvend::physics {

namespace {
struct State {
  Physics2DSettings settings;
  SimulationMode mode = SimulationMode::FixedUpdate;
  LayerCollisionMatrix matrix;
};
State& Get() {
  static State s;
  return s;
}
const engine::StartupHook kReset{engine::StartupPhase::SubsystemRegistration, "Physics2D.Reset", &Physics2D::Reset};
}  // namespace

Physics2DSettings& Physics2D::settings() { return Get().settings; }
SimulationMode Physics2D::simulationMode() { return Get().mode; }
void Physics2D::SetSimulationMode(SimulationMode mode) { Get().mode = mode; }
void Physics2D::IgnoreLayerCollision(int layer1, int layer2, bool ignore) {
  Get().matrix.IgnoreLayerCollision(layer1, layer2, ignore);
}
bool Physics2D::GetIgnoreLayerCollision(int layer1, int layer2) {
  return Get().matrix.GetIgnoreLayerCollision(layer1, layer2);
}
// Assigns over the existing object, so a reference taken earlier from settings() stays valid and
// then shows the defaults.
void Physics2D::Reset() { Get() = State(); }

}  // namespace corvend::physics
