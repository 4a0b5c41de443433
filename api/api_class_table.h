#pragma once

// The API override classes of the engine's and libraries' types that scripts name
// directly: each makes its served type known by short name and admits it to the
// allow-list for the contexts of its mask; some override operations (their own files).

#include <span>
#include <string_view>

#include "platform/object/registration.h"

namespace corvend::api {

// Registers the classes of the table into `m` (the engine's types they serve first).
void RegisterApiClassTable(object::Module& m);

// A class of the table this program does not register yet, and why.
struct MissingApiClass {
  std::string_view className;
  std::string_view reason;
};
std::span<const MissingApiClass> MissingApiClasses();

}  // namespace corvend::api
