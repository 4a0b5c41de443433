/*
 * Runs the registration of each script API area once, in a fixed order, into the single module
 * that ApiModule defines on first use.
 */
#include "api/api_registration.h"

#include "api/renderer_extensions.h"

#include "api/api_class_table.h"
#include "api/physics_api.h"

#include "api/bridge_utility.h"

#include "api/ui_api.h"

#include "api/scene_api_registration.h"

namespace corvend::api {

object::Module& ApiModule() {
  static object::Module& m = object::DefineModule("Corvend.Api");
  return m;
}

void RegisterApiTypes() {
  static bool done = false;
  if (done) return;
  // Set before the work starts, so a call made from within one of the area functions returns at
  // once.
  done = true;
  [[maybe_unused]] object::Module& m = ApiModule();
  // One line per area, each registering its own classes into `m`.
  RegisterRendererExtensions();
  RegisterApiClassTable(m);
  RegisterPhysicsApi(m);
  RegisterUtilityTypes(m);
  RegisterUIApi(m);
  RegisterSceneApi(m);
}

}  // namespace corvend::api
