/*
 * Keeps a list of extension methods per target type. The two Add functions append to it, and
 * GetCachedExtensionMethods stores an answer for a type that has none, so registration must be
 * finished before the first lookup.
 */
#include "bridge/extension_methods.h"

#include <unordered_map>

#include "platform/engine/component.h"
#include "platform/object/attributes.h"

namespace corvend::bridge {
namespace {

using object::Method;
using object::Type;

std::unordered_map<const Type*, std::vector<const Method*>>& Lists() {
  static std::unordered_map<const Type*, std::vector<const Method*>> lists;
  return lists;
}

// The parameter check also lets AddTypeExtensionMethodsFromClass read Parameters()[0].
bool IsExtension(const Method& m) {
  return m.IsStatic() && !m.Parameters().empty() && m.GetAttribute<object::ExtensionMethod>() != nullptr;
}

}  // namespace

std::vector<const Type*> ExtensionMethods::GetTypesInNamespace(std::string_view moduleName, std::string_view ns) {
  std::vector<const Type*> out;
  for (const object::Module* m : object::Modules()) {
    if (m->Name() != moduleName) continue;
    for (const Type* t : m->Types())
      if (t->Namespace() == ns) out.push_back(t);
    if (!out.empty()) break;
  }
  return out;
}

void ExtensionMethods::AddExtensionMethodsFromNamespace(const Type& t, std::string_view moduleName,
                                                        std::string_view ns) {
  // Creates the entry even if no method is found; t then has its own empty list and no longer
  // falls back to the component entries.
  std::vector<const Method*>& list = Lists()[&t];
  for (const Type* holder : GetTypesInNamespace(moduleName, ns))
    for (const Method* m : holder->GetMethods())
      if (IsExtension(*m)) list.push_back(m);
}

void ExtensionMethods::AddTypeExtensionMethodsFromClass(const Type& t, const Type& classToSearch) {
  std::vector<const Method*>& list = Lists()[&t];
  for (const Method* m : classToSearch.GetMethods())
    if (IsExtension(*m) && m->Parameters()[0].type->IsAssignableFrom(t)) list.push_back(m);
}

// The component list is copied, so methods added to it later don't reach t. The returned span
// views the stored vector: appending to that list or calling Clear can leave it dangling.
std::span<const Method* const> ExtensionMethods::GetCachedExtensionMethods(const Type& t) {
  auto& lists = Lists();
  if (auto it = lists.find(&t); it != lists.end()) return it->second;
  std::vector<const Method*> list;
  const Type& component = object::TypeOf<engine::Component>();
  if (component.IsAssignableFrom(t))
    if (auto base = lists.find(&component); base != lists.end()) list = base->second;
  return lists.emplace(&t, std::move(list)).first->second;
}

void ExtensionMethods::Clear() { Lists().clear(); }

}  // namespace corvend::bridge
