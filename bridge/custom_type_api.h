#pragma once

#include "core/base_lua_api_class.h"
#include "platform/object/object.h"

namespace corvend::bridge {

// Base of the API override classes that registration finds by scanning the modules:
// registered object types with a parameterless constructor, marked LuauAPIAttribute.
class BaseLuaAPIObject : public object::Object, public core::BaseLuaAPIClass {
  CORVEND_OBJECT(BaseLuaAPIObject)
};

// The API object of a script-visible program type without an API class of its own: it
// makes the type known by name and handles nothing.
class CustomTypeAPI final : public core::BaseLuaAPIClass {
 public:
  explicit CustomTypeAPI(const object::Type& theType) : type(&theType) {}
  const object::Type& GetAPIType() const override { return *type; }

  const object::Type* type;
};

}  // namespace corvend::bridge
