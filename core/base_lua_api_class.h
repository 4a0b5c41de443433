#pragma once

#include <vector>

#include "platform/object/type.h"

namespace corvend::core {

// Base of the API override objects the API registration hands to the script host. The
// host keys them by the short name of the type they stand for.
class BaseLuaAPIClass {
 public:
  virtual ~BaseLuaAPIClass() = default;
  // The engine or program type this override answers for.
  virtual const object::Type& GetAPIType() const = 0;
  // Types deriving from the API type that the same override answers for; empty for none.
  virtual std::vector<const object::Type*> GetDescendantTypes() const { return {}; }
};

}  // namespace corvend::core
