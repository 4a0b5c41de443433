#include "simulation/simulation_registration.h"

#include "platform/object/attributes.h"
#include "platform/object/registration.h"
#include "simulation/character/character_records.h"
#include "simulation/networked_object.h"
#include "simulation/simulation_manager.h"
#include "simulation/test_movement.h"

namespace corvend::simulation {

namespace {

constexpr const char* kModule = "Corvend.Simulation";
constexpr const char* kNamespace = "Code.Simulation";

// The global reads and calls the default world's manager; without one (no scene loaded)
// reads answer the values of a manager that never ticked and calls do nothing.
std::int32_t GlobalTick() {
  CorvendSimulationManager* m = CorvendSimulationManager::Instance();
  return m ? m->tick : 0;
}
double GlobalTime() {
  CorvendSimulationManager* m = CorvendSimulationManager::Instance();
  return m ? m->time : 0.0;
}
bool GlobalReplaying() {
  CorvendSimulationManager* m = CorvendSimulationManager::Instance();
  return m && m->replaying;
}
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
std::string GlobalRequestLagCompensationCheck(std::int32_t connectionId) {
  CorvendSimulationManager* m = CorvendSimulationManager::Instance();
  return m ? m->RequestLagCompensationCheck(connectionId) : std::string();
}
std::int32_t GlobalNearestTick(double time) {
  CorvendSimulationManager* m = CorvendSimulationManager::Instance();
  return m ? m->GetNearestTickForUnscaledTime(time) : 0;
}

}  // namespace

void RegisterSimulationTypes() {
  static bool done = false;
  if (done) return;
  done = true;
  using M = CorvendSimulationManager;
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
  object::Register<CorvendNetworkedObject>(m, kNamespace, "CorvendNetworkedObject")
      .Base<engine::Behaviour>()
      .Constructor<>()
      .Field<&CorvendNetworkedObject::bufferAdjustment>("bufferAdjustment")
      .Attribute(object::LuauAPIAttribute(object::LuauAPIAttribute::kAllContexts));
  object::Register<CorvendOfflineRigidbody>(m, kNamespace, "CorvendOfflineRigidbody")
      .Base<engine::Behaviour>()
      .Constructor<>()
      .Field<&CorvendOfflineRigidbody::rigidbody>("rigidbody")
      .Attribute(object::LuauAPIAttribute(object::LuauAPIAttribute::kAllContexts));
  // The sample state system: placed by scenes and the tests, not a script type.
  using TM = TestNetworkedStateManager;
  object::Register<TestMovement>(m, kNamespace, "TestMovement").Base<netfw::NetworkBehaviour>().Constructor<>();
  object::Register<TM>(m, kNamespace, "TestNetworkedStateManager")
      .Base<netfw::NetworkBehaviour>()
      .Constructor<>()
      .Field<&TM::maxServerCommandCatchup>("maxServerCommandCatchup")
      .Field<&TM::maxServerCommandPrediction>("maxServerCommandPrediction")
      .Field<&TM::serverAuth>("serverAuth")
      .Field<&TM::serverGeneratesCommands>("serverGeneratesCommands");
  RegisterTestMovementCodecs();
  RegisterCharacterRecordCodecs();
}

void RegisterSimulation() { RegisterSimulationTypes(); }

}  // namespace corvend::simulation
