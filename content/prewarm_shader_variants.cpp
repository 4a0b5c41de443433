/*
 * Warms up a component's shader variants at start, doing nothing when no collection is set, and
 * describes the component to the object layer.
 */
#include "content/prewarm_shader_variants.h"

#include <mutex>

#include "platform/object/registration.h"

namespace corvend::content {

void PrewarmShaderVariants::Start() {
  if (shaderVariantCollection) engine::ShaderWarmup::WarmUp(shaderVariantCollection.get());
}

void PrewarmShaderVariants::Register() {
  // Repeated calls are harmless, as the type is registered on the first one only.
  static std::once_flag once;
  std::call_once(once, [] {
    object::Module& module = object::DefineModule("Corvend.Content");
    object::Register<PrewarmShaderVariants>(module, "Corvend", "PrewarmShaderVariants")
        .Base<engine::Behaviour>()
        .Constructor<>()
        .Field<&PrewarmShaderVariants::shaderVariantCollection>("shaderVariantCollection");
  });
}

}  // namespace corvend::content
