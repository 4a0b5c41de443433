/*
 * Keeps a local list beside the framework's template table, so that it can later remove or list
 * just the templates it added. Registration goes to the framework first and is recorded only if
 * that succeeds. Removal and listing look the id up again and trust an entry only while the
 * framework still maps it to the same object. Until Install has run, this registry is not the
 * current one.
 */
#include "content/netfw_template_registry.h"

#include <algorithm>

#include "core/thread_data_manager.h"
#include "platform/engine/scene_object.h"
#include "platform/netfw/network_identity.h"
#include "platform/netfw/network_manager.h"
#include "platform/netfw/network_objects.h"

namespace corvend::content {

bool NetfwTemplateRegistry::IsClientConnected() {
  netfw::NetworkManager* manager = netfw::NetworkManager::singleton();
  return manager != nullptr && manager->client() != nullptr && manager->client()->isConnected();
}

void NetfwTemplateRegistry::RegisterTemplate(engine::SceneObject& templateObject, std::string_view assetId) {
  const uint32_t id = netfw::AssetIdOf(assetId);
  if (!netfw::NetworkTemplates::Register(&templateObject, id)) return;  // logged by the framework
  // Entries whose object is gone are dropped first, so the list does not grow as bundles come and
  // go.
  std::erase_if(registered_, [](const Entry& e) { return e.templateObject.Get() == nullptr; });
  auto it = std::find_if(registered_.begin(), registered_.end(),
                         [&](const Entry& e) { return e.templateObject.Get() == &templateObject; });
  if (it == registered_.end()) {
    registered_.push_back({engine::WeakRef<engine::SceneObject>(&templateObject), id});
  } else {
    // A template registered again keeps its single entry and takes the newer id.
    it->assetId = id;
  }
}

void NetfwTemplateRegistry::UnregisterTemplate(engine::SceneObject& templateObject) {
  auto it = std::find_if(registered_.begin(), registered_.end(),
                         [&](const Entry& e) { return e.templateObject.Get() == &templateObject; });
  if (it == registered_.end()) return;
  // Only the framework entry this template still holds: another may have taken the id since.
  if (netfw::NetworkTemplates::Find(it->assetId) == &templateObject) netfw::NetworkTemplates::Unregister(it->assetId);
  registered_.erase(it);
}

std::vector<std::pair<std::string, uint32_t>> NetfwTemplateRegistry::RegisteredTemplates() {
  std::vector<std::pair<std::string, uint32_t>> out;
  // Erasing dead or replaced entries first also means the loop below can call name() without a
  // null check.
  std::erase_if(registered_, [](const Entry& e) {
    engine::SceneObject* t = e.templateObject.Get();
    return t == nullptr || netfw::NetworkTemplates::Find(e.assetId) != t;
  });
  for (const Entry& e : registered_) out.emplace_back(e.templateObject.Get()->name(), e.assetId);
  return out;
}

size_t NetfwTemplateRegistry::CountTrackedIdentities() {
  return core::ThreadDataManager::CountTrackedObjects(
      [](const object::Object& o) { return dynamic_cast<const netfw::NetworkIdentity*>(&o) != nullptr; });
}

void NetfwTemplateRegistry::Install() {
  // Built on the first call and kept until the process exits; a repeated call sets the same
  // pointer again.
  static NetfwTemplateRegistry registry;
  current = &registry;
}

}  // namespace corvend::content
