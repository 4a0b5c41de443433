#pragma once

// The networking framework's template table behind the package loader's registry
// interface: a bundle's templates become spawnable under the hash of their bundle name and
// asset path (the same on a server and its clients, which load the same bundles).

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "content/network_template_loader.h"
#include "platform/engine/engine_object.h"

namespace corvend::content {

class NetfwTemplateRegistry final : public INetworkTemplateRegistry {
 public:
  // The process's network manager has a connected client.
  bool IsClientConnected() override;
  void RegisterTemplate(engine::SceneObject& templateObject, std::string_view assetId) override;
  void UnregisterTemplate(engine::SceneObject& templateObject) override;
  std::vector<std::pair<std::string, uint32_t>> RegisteredTemplates() override;
  // The script host's object table entries that are framework identities.
  size_t CountTrackedIdentities() override;

  // Makes the process-wide instance the current registry.
  static void Install();

 private:
  struct Entry {
    engine::WeakRef<engine::SceneObject> templateObject;  // a template goes with its bundle
    uint32_t assetId = 0;
  };
  std::vector<Entry> registered_;
};

}  // namespace corvend::content
