#pragma once

// The stored form of a script component's metadata, as scene and template files carry it
// (the component's "metadata" member): the class name and, per property, its declared
// type, stored value text and stored references. Decorators keep their names only (the
// "int" decorator is the one the run time reads).

#include <string>
#include <vector>

#include "core/component_property_metadata.h"
#include "platform/object/object.h"
#include "platform/object/type.h"

namespace corvend::core {

struct LuauMetadataPropertyRecord {
  std::string name;
  std::string type;
  std::string objectType;
  // The element description and values of an "Array" property; an empty type for none.
  LuauMetadataArrayProperty items;
  std::string ref;
  std::string fileRef;
  std::vector<std::string> decorators;
  bool nullable = false;
  std::string defaultValue;  // JSON text; empty for none
  std::string serializedValue;
  object::Ref<object::Object> serializedObject;
  bool modified = false;
};

struct LuauMetadataRecord {
  std::string name;
  bool singleton = false;
  std::string displayName;
  std::vector<std::string> decorators;
  std::vector<LuauMetadataPropertyRecord> properties;

  static LuauMetadataRecord From(const LuauMetadata& metadata);
  LuauMetadata ToMetadata() const;
};

// Registers the record types with the object layer (in `module`).
void RegisterLuauMetadataRecordTypes(object::Module& module);

}  // namespace corvend::core
