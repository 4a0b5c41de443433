#pragma once

#include "platform/engine/component.h"
#include "platform/engine/extras/diagnostics.h"

namespace corvend::content {

// Prepares every shader variant of its collection when it starts.
class PrewarmShaderVariants final : public engine::Behaviour {
  CORVEND_OBJECT(PrewarmShaderVariants)

 public:
  PrewarmShaderVariants() = default;
  object::Ref<engine::ShaderVariantCollection> shaderVariantCollection;

  // Registers the type with the object layer (once).
  static void Register();

 protected:
  void Start() override;
};

}  // namespace corvend::content
