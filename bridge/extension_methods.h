#pragma once

// Extension methods: static methods marked object::ExtensionMethod whose first parameter
// is the extended type, callable by scripts as instance methods of that type
// (`rect:IsVisibleFrom(camera)` calls RendererExtensions.IsVisibleFrom(rect, camera)).
// Lists are filled once while registration runs and read by method lookup; main thread.

#include <span>
#include <string_view>
#include <vector>

#include "platform/object/member.h"
#include "platform/object/type.h"

namespace corvend::bridge {

class ExtensionMethods {
 public:
  // Appends to t's list every marked public method of the types in `ns` of the module
  // named `moduleName`, in type and method order. Whether a method's first parameter
  // accepts t is not checked here: such a call fails when it is invoked.
  static void AddExtensionMethodsFromNamespace(const object::Type& t, std::string_view moduleName,
                                               std::string_view ns);
  // The types of `ns` in the first module named `moduleName` that has any.
  static std::vector<const object::Type*> GetTypesInNamespace(std::string_view moduleName, std::string_view ns);
  // Appends the marked public methods of `classToSearch` whose first parameter accepts t.
  static void AddTypeExtensionMethodsFromClass(const object::Type& t, const object::Type& classToSearch);

  // t's own list; for a component type without one, the component base type's entries.
  static std::span<const object::Method* const> GetCachedExtensionMethods(const object::Type& t);
  // Forgets every list (tests; registration runs once per process).
  static void Clear();
};

}  // namespace corvend::bridge
