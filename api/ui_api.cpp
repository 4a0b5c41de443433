/*
 * Holds the access check that UI entry points run before they touch an object, and the one call
 * that registers the script-facing UI types.
 */
#include "api/ui_api.h"

#include <string>

#include "api/pool_manager.h"
#include "api/scene_object_references.h"
#include "api/ui_events.h"
#include "api/ui_widgets.h"
#include "bridge/luau_protection.h"
#include "core/call_context.h"
#include "platform/engine/debug.h"

namespace corvend::api {

bool RefuseProtected(const engine::EngineObject* o, std::string_view refusal) {
  if (!bridge::LuauProtection::IsAccessBlocked(core::CallContext::CurrentContext, o)) return false;
  engine::Debug::LogError(refusal);
  return true;
}

void RegisterUIApi(object::Module& m) {
  // The flag is shared between modules, so a later call does nothing even with a different module.
  static bool done = false;
  if (done) return;
  done = true;
  RegisterUIEvents(m);
  RegisterUIWidgets(m);
  RegisterPoolManager(m);
  RegisterSceneObjectReferences(m);
}

}  // namespace corvend::api
