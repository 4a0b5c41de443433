#pragma once

// The API override classes of the engine's and libraries' types that scripts name
// directly: each makes its served type known by short name and admits it to the
// allow-list for the contexts of its mask; some override operations (their own files).

#include <cstdint>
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

// Registers a plain class of the table (one that only names its served type) for a
// library above the script API, into the API module; the served type must already be
// registered. A process has room for kMaxExternalPlainClasses of them; past that, or for
// a class name already taken, it throws std::logic_error.
inline constexpr int kMaxExternalPlainClasses = 8;
void RegisterPlainApiClass(std::string_view className, std::string_view servedType, std::int32_t mask);

}  // namespace corvend::api
