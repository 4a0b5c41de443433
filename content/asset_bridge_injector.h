#pragma once

#include "platform/engine/component.h"

namespace corvend::content {

// Hands the process's asset bridge to the script runtime each time it is enabled.
class AssetBridgeInjector final : public engine::Behaviour {
  CORVEND_OBJECT(AssetBridgeInjector)

 public:
  AssetBridgeInjector() = default;
  // Registers the content types with the object layer (once).
  static void Register();

 protected:
  void OnEnable() override;
};

}  // namespace corvend::content
