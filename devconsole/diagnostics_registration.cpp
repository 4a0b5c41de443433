// The diagnostics components: the profile exporter and the analytics forwarder are the
// platform's own; the log uploader's button click is for the platform's scripts.
#include "devconsole/analytics_forwarder.h"
#include "devconsole/client_folder_uploader.h"
#include "devconsole/devconsole_registration.h"
#include "devconsole/profile_exporter.h"
#include "core/luau_context.h"
#include "platform/engine/scene_object.h"
#include "platform/object/registration.h"

namespace corvend::devconsole {

void RegisterDiagnosticsTypes() {
  static bool done = false;
  // Makes repeated calls harmless: RegisterDevConsole and CreateDiagnosticsInScene can both come
  // here, and the types are registered by the first call alone.
  if (done) return;
  done = true;
  object::Module& m = object::DefineModule("Corvend.DevConsole.Diagnostics");
  // Goes on ButtonClick only; the other two types expose no method here.
  const object::LuauAPIAttribute protectedOnly(core::ToInt(core::LuauContext::Protected));
  object::Register<CorvendProfileExporter>(m, "Corvend.DevConsole", "CorvendProfileExporter")
      .Base<engine::Behaviour>();
  object::Register<AnalyticsForwarder>(m, "Corvend.DevConsole", "AnalyticsForwarder").Base<engine::Behaviour>();
  object::Register<ClientFolderUploader>(m, "Corvend.DevConsole", "ClientFolderUploader")
      .Base<engine::Behaviour>()
      .Method<&ClientFolderUploader::ButtonClick>("ButtonClick")
      .Attribute(protectedOnly);
}

void CreateDiagnosticsInScene(bool client) {
  // The component types have to be known before AddComponent makes them, so this does not rely on
  // RegisterDevConsole having run earlier.
  RegisterDiagnosticsTypes();
  engine::SceneObject::Create("CorvendProfileExporter")->AddComponent<CorvendProfileExporter>();
  engine::SceneObject::Create("AnalyticsForwarder")->AddComponent<AnalyticsForwarder>();
  // Each component gets a scene object of its own; a server scene ends up with two, a client scene
  // with three.
  if (client) engine::SceneObject::Create("ClientFolderUploader")->AddComponent<ClientFolderUploader>();
}

}  // namespace corvend::devconsole
