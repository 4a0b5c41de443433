#pragma once

// Serialized properties of script components: the class's metadata record as the
// authoring tools describe it and the native records the plugin copies into a script
// instance. Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/component_property_serializer.h"
#include "core/luau_context.h"
#include "platform/engine/vector.h"
#include "platform/object/object.h"
#include "plugin/luau_plugin.h"

namespace corvend::core {

// How a script component travels as a property value: (scene-object id, component id).
struct CorvendComponentRef {
  int32_t engineInstanceId = -1;
  int32_t corvendComponentId = -1;
};

struct LuauMetadataDecoratorValue {
  std::optional<std::string> value;  // JSON text; absent for no value
  std::string type;
  std::string serializedValue;
  // The value when it is a JSON string.
  std::optional<std::string> TryGetString() const;
};

struct LuauMetadataDecoratorElement {
  std::string name;
  std::vector<LuauMetadataDecoratorValue> parameters;
};

struct LuauMetadataJsDocTag {
  std::string name;
  std::string value;
};

struct LuauMetadataJsDoc {
  std::vector<std::string> text;
  std::vector<LuauMetadataJsDocTag> tags;
  std::string RichText() const;
};

struct LuauMetadataArrayProperty {
  std::string type;
  std::string objectType;
  std::vector<std::string> serializedItems;
  std::string fileRef;
  std::string refPath;
  std::vector<object::Ref<object::Object>> objectRefs;
};

// One value decoded from its stored text, before it is laid out for the plugin.
struct PodValue {
  int32_t podType = 0;       // PODTYPE code
  std::vector<float> floats;  // the fields in order (a matrix column after column)
};
using PropertyValue = std::variant<std::monostate, bool, float, int32_t, engine::Vector3,
                                   std::string, PodValue, CorvendComponentRef>;

// Native memory of one hand-over. Everything a record points at is owned here and lives
// until Clear, which the caller runs right after the plugin call returns.
class MarshalScratch {
 public:
  // An 8-aligned copy of `size` bytes.
  void* Pin(const void* data, size_t size);
  // A zero-terminated copy of the text.
  const char* CopyString(std::string_view text);
  void Clear();
  size_t handleCount() const { return handles_.size(); }
  size_t bufferCount() const { return buffers_.size(); }

 private:
  std::vector<std::unique_ptr<uint64_t[]>> handles_;
  std::vector<std::unique_ptr<char[]>> buffers_;
};

class LuauMetadataProperty {
 public:
  std::string name;
  std::string type;
  std::string objectType;
  std::optional<LuauMetadataArrayProperty> items;
  std::string refPath;
  std::string fileRef;
  std::optional<LuauMetadataJsDoc> jsDocs;
  std::vector<LuauMetadataDecoratorElement> decorators;
  bool nullable = false;
  std::optional<std::string> defaultValue;  // JSON text
  std::string serializedValue;
  object::Ref<object::Object> serializedObject;
  bool modified = false;

  CorvendComponentPropertyType ComponentType() const;
  CorvendComponentPropertyType ArrayElementComponentType() const;
  bool HasDecorator(std::string_view decorator) const;
  bool HasSameTypesAs(const LuauMetadataProperty& other) const {
    return type == other.type && objectType == other.objectType;
  }
  std::optional<std::string> Documentation() const {
    return jsDocs ? std::optional<std::string>(jsDocs->RichText()) : std::nullopt;
  }

  // The declared default as the stored value (authoring time and FromJson).
  void SetDefaultAsValue();
  void ReconcileTypesWith(const LuauMetadataProperty& other);
  bool ReconcileItemsWith(const LuauMetadataProperty& other);
  LuauMetadataProperty Clone() const;

  // Decodes one stored value; may turn the kind into CorvendNil. Throws
  // PropertyFormatError for malformed curve, rectangle or JSON texts.
  PropertyValue DeserializeIndividualObject(std::string_view text,
                                            const object::Ref<object::Object>& reference,
                                            void* thread, CorvendComponentPropertyType& kind,
                                            std::string_view typeString) const;
  // The native record of this property; all memory goes to `scratch`.
  LuauMetadataPropertyMarshalDto AsStructDto(void* thread, MarshalScratch& scratch) const;
  static const LuauMetadataValueContainerDto* ObjToIntPtr(const PropertyValue& value,
                                                          std::string_view typeString,
                                                          CorvendComponentPropertyType kind,
                                                          MarshalScratch& scratch);
  // Hands this property's current value to a live component of that context.
  void WriteToComponent(LuauContext context, void* thread, int32_t engineInstanceId,
                        int32_t componentId) const;

 private:
  mutable CorvendComponentPropertyType componentType_ = CorvendComponentPropertyType::CorvendUnknown;
  mutable CorvendComponentPropertyType arrayElementComponentType_ =
      CorvendComponentPropertyType::CorvendUnknown;
};

class LuauMetadata {
 public:
  std::string name;
  bool singleton = false;
  std::vector<LuauMetadataDecoratorElement> decorators;
  std::vector<LuauMetadataProperty> properties;
  std::string displayName;

  // (metadata, none) or (none, the error text).
  static std::pair<std::optional<LuauMetadata>, std::optional<std::string>> FromJson(
      std::string_view json);
  const LuauMetadataDecoratorElement* FindClassDecorator(std::string_view decorator) const;
  std::vector<const LuauMetadataDecoratorElement*> FindClassDecorators(
      std::string_view decorator) const;
  const LuauMetadataProperty* FindProperty(std::string_view property) const;
  LuauMetadataProperty* FindProperty(std::string_view property);
};

// Whether a component of `context` may be handed an object of this engine type. Filled
// by the reflection bridge; unset, every object type is refused outside Protected.
using ObjectTypeFilter = std::function<bool(std::string_view typeName, LuauContext context)>;
void SetObjectTypeFilter(ObjectTypeFilter filter);
bool IsObjectTypeAllowed(std::string_view typeName, LuauContext context);
// Whether an object lies within the reach of `context`'s scripts (the protected-scene
// rule). Filled by the reflection bridge; unset, every object is. Protected reaches all.
using ObjectReachFilter = std::function<bool(const object::Object& object, LuauContext context)>;
void SetObjectReachFilter(ObjectReachFilter filter);
bool IsObjectReachable(const object::Object& object, LuauContext context);
// Whether a stored reference may be handed to a component of `context`: the object's own
// type is allowed (whatever type the property declares) and the object is reachable.
bool IsObjectReferenceAllowed(const object::Object& reference, LuauContext context);
// The type an engine type name stands for. Filled by the reflection bridge; unset, the
// name is looked up as a full name and then in the engine's namespace.
using ObjectTypeResolver = std::function<const object::Type*(std::string_view typeName)>;
void SetObjectTypeResolver(ObjectTypeResolver resolver);
const object::Type* ResolveObjectType(std::string_view typeName);

}  // namespace corvend::core
