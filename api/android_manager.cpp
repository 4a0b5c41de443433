/*
 * Turns calls meant for an activity into stored records: SetContext and ShowToast each reduce
 * their request to a method name and one string and hand it to Record, which keeps the pair and
 * answers false. AndroidManager sends its `context` field through the one shared
 * AndroidPluginContext when it starts.
 */
#include "api/android_manager.h"

#include "platform/engine/debug.h"
#include "platform/engine/startup_hooks.h"

namespace corvend::api {

AndroidPluginContext& CorvendAndroidAPI::Plugin() {
  static AndroidPluginContext context;
  return context;
}

namespace {
// The lambda captures nothing and fetches the context when it runs, so the hook does not depend on
// the context existing earlier.
const engine::StartupHook kReset{engine::StartupPhase::SubsystemRegistration, "CorvendAndroidAPI.Reset",
                                 [] { CorvendAndroidAPI::Plugin().Reset(); }};
}  // namespace

bool AndroidPluginContext::Record(std::string method, std::string argument) {
  // One flag covers both methods: setContext followed by showToast logs a single notice, naming
  // setContext, and records two calls.
  if (!warned_) {
    warned_ = true;
    engine::Debug::Log("[Corvend] No Android activity in this player; activity calls (\"" + method +
                       "\" and later ones) are recorded and not made.");
  }
  calls_.push_back({std::move(method), std::move(argument)});
  return false;
}

// The argument is the enum's number as text, so Game is recorded as "2".
bool AndroidPluginContext::SetContext(CorvendAndroidAPI::AndroidPlayerContext context) {
  // The window-mode switch belongs to the activity's window; without one it is left alone.
  return Record("setContext", std::to_string(static_cast<std::int32_t>(context)));
}

bool AndroidPluginContext::ShowToast(const std::string& message) { return Record("showToast", message); }

void AndroidManager::Start() { CorvendAndroidAPI::Plugin().SetContext(context); }

void RegisterAndroidGlue(object::Module& m) {
  using Ctx = CorvendAndroidAPI::AndroidPlayerContext;
  object::Register<CorvendAndroidAPI>(m, "Corvend", "CorvendAndroidAPI").Static();
  object::Register<Ctx>(m, "Corvend", "AndroidPlayerContext")
      .NestedIn<CorvendAndroidAPI>()
      .EnumValue("Init", Ctx::Init)
      .EnumValue("Menu", Ctx::Menu)
      .EnumValue("Game", Ctx::Game);
  object::Register<AndroidManager>(m, "Corvend", "AndroidManager")
      .Base<engine::Behaviour>()
      .Constructor<>()
      .Field<&AndroidManager::context>("context");
}

}  // namespace corvend::api
