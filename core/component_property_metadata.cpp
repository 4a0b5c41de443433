/*
 * Reads a script class's JSON metadata and turns its properties into native records for the
 * plugin. FromJson builds the properties and stores their declared defaults as text; the Reconcile
 * methods later adapt a property to another declaration. WriteToComponent runs the way out:
 * AsStructDto decodes the stored text or object reference with DeserializeIndividualObject,
 * ObjToIntPtr lays the value out, and a MarshalScratch owns the memory until the plugin call is
 * over. The object type filter, reach filter and type resolver are process-wide slots that other
 * code fills through the setters.
 */
#include "core/component_property_metadata.h"

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>

#include "core/core_log.h"
#include "core/corvend_component.h"
#include "core/detail/property_value_types.h"
#include "core/luau_plugin.h"
#include "core/thread_data_manager.h"
#include "platform/engine/engine_modules.h"
#include "platform/engine/engine_object.h"
#include "platform/engine/scene_object.h"

namespace corvend::core {

using Kind = CorvendComponentPropertyType;
using nlohmann::json;
using detail::DecodeFields;
using detail::DecodeLayerMask;
using detail::FindValueType;
using detail::ValueTypeInfo;

namespace {

// A null reference is not alive. An object that is no EngineObject has no engine lifetime to ask
// about, so it counts as alive as long as it is referenced.
bool IsAliveObject(const object::Ref<object::Object>& reference) {
  if (!reference) return false;
  const auto* engineObject = dynamic_cast<const engine::EngineObject*>(reference.get());
  return engineObject == nullptr || engine::EngineObject::IsAlive(engineObject);
}

// A function-local static is built on first use, so the setter also works when called during
// another file's static initialisation.
ObjectTypeFilter& Filter() {
  static ObjectTypeFilter filter;
  return filter;
}

ObjectReachFilter& Reach() {
  static ObjectReachFilter filter;
  return filter;
}

ObjectTypeResolver& Resolver() {
  static ObjectTypeResolver resolver;
  return resolver;
}

// ---- marshalling ----

const LuauMetadataValueContainerDto* Container(const void* value, Kind kind, int32_t third,
                                               MarshalScratch& scratch) {
  // The record is built on the stack and then pinned, so the returned pointer outlives this call.
  const LuauMetadataValueContainerDto dto{value, static_cast<int32_t>(kind), third};
  return static_cast<const LuauMetadataValueContainerDto*>(scratch.Pin(&dto, sizeof dto));
}

}  // namespace

// ---- scratch ----

void* MarshalScratch::Pin(const void* data, size_t size) {
  // Whole 64-bit words give the 8-byte alignment: 12 bytes become (12 + 7) / 8 = 2 words. Size 0
  // still gets one word, so the address is never null.
  const size_t words = std::max<size_t>(1, (size + 7) / 8);
  auto block = std::make_unique<uint64_t[]>(words);
  // An empty vector may hand in a null pointer, which memcpy must not be given even for zero
  // bytes.
  if (size != 0) std::memcpy(block.get(), data, size);
  // This is the heap block's own address, so it stays good when handles_ grows and moves its
  // unique_ptrs.
  void* address = block.get();
  handles_.push_back(std::move(block));
  return address;
}

const char* MarshalScratch::CopyString(std::string_view text) {
  auto buffer = std::make_unique<char[]>(text.size() + 1);
  std::memcpy(buffer.get(), text.data(), text.size());
  buffer[text.size()] = '\0';
  const char* address = buffer.get();
  buffers_.push_back(std::move(buffer));
  return address;
}

// Every address given out by Pin and CopyString dangles after this.
void MarshalScratch::Clear() {
  handles_.clear();
  buffers_.clear();
}

// ---- small records ----

std::optional<std::string> LuauMetadataDecoratorValue::TryGetString() const {
  if (!value) return std::nullopt;
  // With exceptions switched off, bad JSON yields a discarded value, which is not a string and so
  // gives no result. The text "abc" with its quotes gives abc, while 12 gives nothing.
  const json parsed = json::parse(*value, nullptr, false);
  if (!parsed.is_string()) return std::nullopt;
  return parsed.get<std::string>();
}

std::string LuauMetadataJsDoc::RichText() const {
  std::string out;
  // Lines are joined without a separator, so any spacing has to be part of the lines themselves.
  for (const std::string& line : text) out += line;
  return out;
}

namespace ser = LuauMetadataPropertySerializer;

// Passing an empty function removes the filter and brings back the built-in answer.
void SetObjectTypeFilter(ObjectTypeFilter filter) { Filter() = std::move(filter); }

bool IsObjectTypeAllowed(std::string_view typeName, LuauContext context) {
  // An installed filter is asked for Protected too; only without one does the context alone
  // decide.
  if (Filter()) return Filter()(typeName, context);
  return context == LuauContext::Protected;
}

void SetObjectReachFilter(ObjectReachFilter filter) { Reach() = std::move(filter); }

bool IsObjectReachable(const object::Object& object, LuauContext context) {
  // The order matters: calling an empty std::function throws, so the unset case has to be settled
  // before the filter is called.
  return context == LuauContext::Protected || !Reach() || Reach()(object, context);
}

bool IsObjectReferenceAllowed(const object::Object& reference, LuauContext context) {
  // Protected returns before either filter is asked, so a type filter that refuses a type in
  // Protected has no effect on stored references.
  if (context == LuauContext::Protected) return true;
  return IsObjectTypeAllowed(reference.GetType().FullName(), context) && IsObjectReachable(reference, context);
}

void SetObjectTypeResolver(ObjectTypeResolver resolver) { Resolver() = std::move(resolver); }

const object::Type* ResolveObjectType(std::string_view typeName) {
  // An installed resolver has the last word: its null is returned as it is, without trying the
  // lookups below.
  if (Resolver()) return Resolver()(typeName);
  if (const object::Type* type = object::FindType(typeName)) return type;
  return object::FindType(std::string(engine::kEngineNamespace) + "." + std::string(typeName));
}

// ---- property ----

bool LuauMetadataProperty::HasDecorator(std::string_view decorator) const {
  return std::any_of(decorators.begin(), decorators.end(),
                     [&](const LuauMetadataDecoratorElement& d) { return d.name == decorator; });
}

CorvendComponentPropertyType LuauMetadataProperty::ComponentType() const {
  // CorvendUnknown doubles as "not worked out yet". The result is cached, so type and decorators
  // must be in place before the first call, and code that changes type afterwards must reset the
  // cache as ReconcileTypesWith does.
  if (componentType_ == Kind::CorvendUnknown) {
    componentType_ = ser::GetCorvendComponentPropertyTypeFromString(type, HasDecorator("int"));
  }
  return componentType_;
}

CorvendComponentPropertyType LuauMetadataProperty::ArrayElementComponentType() const {
  // Without items there is no element type, and the answer stays CorvendUnknown. The "int"
  // decorator is looked up on the property itself because items carry no decorators.
  if (arrayElementComponentType_ == Kind::CorvendUnknown && items) {
    arrayElementComponentType_ =
        ser::GetCorvendComponentPropertyTypeFromString(items->type, HasDecorator("int"));
  }
  return arrayElementComponentType_;
}

void LuauMetadataProperty::SetDefaultAsValue() {
  if (type == "Array") {
    // The element kind on the next line can only be worked out once items exists.
    if (!items) items.emplace();
    const Kind element = ArrayElementComponentType();
    // The defaults replace the stored items. With no default, or one that is not a JSON array, the
    // list ends up empty.
    items->serializedItems.clear();
    if (defaultValue) {
      const json parsed = json::parse(*defaultValue, nullptr, false);
      if (parsed.is_array()) {
        for (const json& entry : parsed) {
          // The serializer takes JSON text, so each entry is written back out first: [1, 2] is
          // passed on as "1" and then "2".
          items->serializedItems.push_back(ser::SerializeCorvendProperty(entry.dump(), element));
        }
      }
    }
    return;
  }
  if (type == "CorvendBehaviour" || type == "object") serializedObject = nullptr;
  // Without a declared default the value already stored is kept.
  if (defaultValue) serializedValue = ser::SerializeCorvendProperty(*defaultValue, ComponentType());
}

void LuauMetadataProperty::ReconcileTypesWith(const LuauMetadataProperty& other) {
  // When only the object type changed, the assigned object may still fit. It is kept, along with
  // the modified flag, if the new type resolves and the object is assignable to it. Otherwise
  // control falls through to the full reset.
  if (type == other.type && objectType != other.objectType && serializedObject) {
    type = other.type;
    objectType = other.objectType;
    const object::Type* wanted = ResolveObjectType(objectType);
    if (wanted != nullptr && wanted->IsAssignableFrom(serializedObject->GetType())) return;
  }
  // Here the stored value gives way to the other property's. Two properties with equal types reach
  // this point as well, so a caller that wants to keep the value must check HasSameTypesAs first.
  type = other.type;
  objectType = other.objectType;
  // Both cached kinds were derived from the old declaration and would otherwise decode the new
  // value wrongly.
  componentType_ = arrayElementComponentType_ = Kind::CorvendUnknown;
  serializedValue = other.serializedValue;
  serializedObject = other.serializedObject;
  modified = false;
}

bool LuauMetadataProperty::ReconcileItemsWith(const LuauMetadataProperty& other) {
  // False means the other property has no items, and this one is left untouched.
  if (!other.items) return false;
  if (!items) items.emplace();
  if (items->type != other.items->type || items->objectType != other.items->objectType) {
    items->type = other.items->type;
    items->objectType = other.items->objectType;
    // Texts and object references are replaced together because AsStructDto pairs them by index.
    items->serializedItems = other.items->serializedItems;
    items->objectRefs = other.items->objectRefs;
    arrayElementComponentType_ = Kind::CorvendUnknown;
  }
  items->fileRef = other.fileRef;
  items->refPath = other.refPath;
  return true;
}

// The clone takes the declaration and stored text but starts unmodified, without the object
// reference, default, docs or nullable flag. Its cached kinds are worked out afresh.
LuauMetadataProperty LuauMetadataProperty::Clone() const {
  LuauMetadataProperty copy;
  copy.name = name;
  copy.type = type;
  copy.objectType = objectType;
  copy.refPath = refPath;
  copy.fileRef = fileRef;
  copy.decorators = decorators;
  copy.serializedValue = serializedValue;
  // The clone has items even when the source has none, so their presence does not mark a cloned
  // property as an array.
  copy.items = LuauMetadataArrayProperty();
  if (items) {
    copy.items->type = items->type;
    copy.items->objectType = items->objectType;
    copy.items->serializedItems = items->serializedItems;
    copy.items->objectRefs = items->objectRefs;
  }
  return copy;
}

PropertyValue LuauMetadataProperty::DeserializeIndividualObject(
    std::string_view text, const object::Ref<object::Object>& reference, void* thread,
    CorvendComponentPropertyType& kind, std::string_view typeString) const {
  // The kind is an in-out argument: some cases below replace it, and the caller must lay the value
  // out under the kind it finds afterwards. A monostate result means there is no value for this
  // kind.
  switch (kind) {
    case Kind::CorvendBoolean: return ser::ReadBoolean(text);
    case Kind::CorvendFloat: return ser::ReadFloat(text);
    case Kind::CorvendInt: return ser::ReadInt(text);
    case Kind::CorvendVector3: {
      if (text.empty()) return engine::Vector3();
      const std::vector<float> f = DecodeFields(*FindValueType("Vector3"), text);
      return engine::Vector3(f[0], f[1], f[2]);
    }
    case Kind::CorvendString: return std::string(text);
    case Kind::CorvendAnimationCurve:
      // The curve object itself stays on the host side; what travels is the reference made for
      // this thread.
      return ThreadDataManager::AddObjectReference(
          thread, object::Value(ser::DeserializeAnimationCurve(text)));
    case Kind::CorvendObject: {
      if (IsAliveObject(reference)) {
        return ThreadDataManager::AddObjectReference(thread, object::Value(reference.get()));
      }
      // Reached when the reference is null or its object is dead. Empty text is then simply an
      // unset property and becomes nil without a log entry.
      if (!text.empty()) {
        detail::Log(detail::LogLevel::Error,
                    "Deserializing a non-Engine Object as a Engine Object, report this. name=" + name +
                        " typeString=" + std::string(typeString) +
                        " serializedObjectValue=" + std::string(text));
        // Only registered value types are decoded from stored text; any other type named
        // there stays unresolved rather than being made from outside input.
        if (typeString == "Vector3") {
          // The kind has to change before the recursive call. With CorvendObject still set, the
          // null reference and the same text would lead straight back here without end.
          kind = Kind::CorvendVector3;
          return DeserializeIndividualObject(text, nullptr, thread, kind, typeString);
        }
        if (ser::PodTypeOf(typeString)) {
          kind = Kind::CorvendPod;
          return DeserializeIndividualObject(text, nullptr, thread, kind, typeString);
        }
      }
      // Nil carries -1 rather than monostate, so AsStructDto does not take it for a missing value.
      kind = Kind::CorvendNil;
      return int32_t{-1};
    }
    case Kind::CorvendPod: {
      // Rect has its own text decoder, so it is handled before the general table lookup.
      if (typeString == "Rect") {
        const engine::Rect r = ser::DeserializeRect(text);
        return PodValue{POD_RECT, {r.x, r.y, r.width, r.height}};
      }
      if (typeString == "LayerMask") {
        // Sent as its 32-bit value: the plugin has no pod code for a mask.
        kind = Kind::CorvendInt;
        return DecodeLayerMask(text);
      }
      const ValueTypeInfo* info = FindValueType(typeString);
      // A type without a pod code gives no value, which AsStructDto reports as an error for a
      // single property.
      if (info == nullptr || !info->podType) return std::monostate();
      // Empty text means one zero per field, so a type with four fields yields four 0.0f.
      if (text.empty()) return PodValue{*info->podType, std::vector<float>(info->fields.size(), 0.0f)};
      return PodValue{*info->podType, DecodeFields(*info, text)};
    }
    case Kind::CorvendComponent: {
      // A dynamic_cast of a null pointer gives null, so an unset reference and an object of
      // another class both end as nil below.
      auto* component = dynamic_cast<CorvendComponent*>(reference.get());
      // Liveness is tested before the scene object is touched, and the id is read only when the
      // root is known to have one.
      if (component != nullptr && engine::EngineObject::IsAlive(component) &&
          CorvendBehaviourRootV2::HasId(component->sceneObject())) {
        return CorvendComponentRef{CorvendBehaviourRootV2::GetId(component),
                                   component->GetCorvendComponentId()};
      }
      kind = Kind::CorvendNil;
      return int32_t{-1};
    }
    // These kinds have no single value to decode. An array is taken apart by AsStructDto, which
    // calls this once per element.
    case Kind::CorvendUnknown:
    case Kind::CorvendNil:
    case Kind::CorvendArray:
      break;
  }
  return std::monostate();
}

// Wraps one decoded value in a container whose third field depends on the kind: the byte length
// for a string, the pod code for a pod and 0 otherwise.
const LuauMetadataValueContainerDto* LuauMetadataProperty::ObjToIntPtr(
    const PropertyValue& value, std::string_view typeString, CorvendComponentPropertyType kind,
    MarshalScratch& scratch) {
  if (kind == Kind::CorvendString) {
    const std::string_view text =
        std::holds_alternative<std::string>(value) ? std::string_view(std::get<std::string>(value)) : "";
    // The length goes along because the text may contain zero bytes. For "abc" the buffer holds
    // four bytes and the third field is 3.
    return Container(scratch.CopyString(text), kind, static_cast<int32_t>(text.size()), scratch);
  }
  int32_t third = 0;
  if (kind == Kind::CorvendPod) {
    const std::optional<int32_t> pod = ser::PodTypeOf(typeString);
    if (!pod) throw std::runtime_error("Could not find pod type: \"" + std::string(typeString) + "\"");
    third = *pod;
  }
  const void* data = std::visit(
      [&](const auto& v) -> const void* {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::monostate>) {
          return nullptr;
        } else if constexpr (std::is_same_v<V, bool>) {
          // Written out as one byte holding 1 or 0, independent of how the compiler stores a bool.
          const uint8_t byte = v ? 1 : 0;
          return scratch.Pin(&byte, 1);
        } else if constexpr (std::is_same_v<V, std::string>) {
          return scratch.CopyString(v);
        } else if constexpr (std::is_same_v<V, engine::Vector3>) {
          // Copying into an array packs x, y and z into 12 bytes, whatever else the vector type
          // may hold.
          const float f[3] = {v.x, v.y, v.z};
          return scratch.Pin(f, sizeof f);
        } else if constexpr (std::is_same_v<V, PodValue>) {
          return scratch.Pin(v.floats.data(), v.floats.size() * sizeof(float));
        } else if constexpr (std::is_same_v<V, CorvendComponentRef>) {
          const int32_t ids[2] = {v.engineInstanceId, v.corvendComponentId};
          return scratch.Pin(ids, sizeof ids);
        } else {
          // Only float and int32_t are left here, and both are copied as their four bytes.
          return scratch.Pin(&v, sizeof v);
        }
      },
      value);
  return Container(data, kind, third, scratch);
}

LuauMetadataPropertyMarshalDto LuauMetadataProperty::AsStructDto(void* thread,
                                                                 MarshalScratch& scratch) const {
  // A local copy, since decoding may change it; the property's cached kind must keep describing
  // the declaration.
  Kind kind = ComponentType();
  const LuauMetadataValueContainerDto* container = nullptr;
  if (kind == Kind::CorvendArray) {
    const size_t count = items ? items->serializedItems.size() : 0;
    std::vector<const void*> pointers(count, nullptr);
    for (size_t i = 0; i < count; ++i) {
      // The reference list may be shorter than the item list; the missing ones count as null.
      const object::Ref<object::Object> reference =
          i < items->objectRefs.size() ? items->objectRefs[i] : object::Ref<object::Object>();
      // Taken anew for each element. One unset object turns its kind into CorvendNil, and a shared
      // variable would then decode the elements after it as nil too.
      Kind element = ArrayElementComponentType();
      const PropertyValue value = DeserializeIndividualObject(items->serializedItems[i], reference,
                                                              thread, element, items->type);
      pointers[i] = ObjToIntPtr(value, items->type, element, scratch);
    }
    // An array's payload is a block of pointers to one container per element, with the count in
    // the third field. An empty array still gets a valid address from Pin.
    const void* array = scratch.Pin(pointers.data(), pointers.size() * sizeof(void*));
    container = Container(array, kind, static_cast<int32_t>(count), scratch);
  } else {
    const PropertyValue value = DeserializeIndividualObject(serializedValue, serializedObject,
                                                            thread, kind, type);
    // A missing value is only acceptable for nil; anything else stops here before a null payload
    // reaches the plugin.
    if (std::holds_alternative<std::monostate>(value) && kind != Kind::CorvendNil) {
      throw std::runtime_error("Unexpected null component property \"" + name + "\":\"" +
                               PropertyTypeName(kind) + "\" value");
    }
    container = ObjToIntPtr(value, type, kind, scratch);
  }
  LuauMetadataPropertyMarshalDto dto{};
  // The record is returned by value, but its name and container point into scratch and last only
  // as long as that does.
  dto.name = scratch.CopyString(name);
  dto.valueContainer = container;
  dto.modified = modified ? 1 : 0;
  dto.reserved = 0;
  return dto;
}

void LuauMetadataProperty::WriteToComponent(LuauContext context, void* thread,
                                            int32_t engineInstanceId, int32_t componentId) const {
  // The scratch is freed when this method returns, so the plugin must have copied what it needs by
  // the end of the call below.
  MarshalScratch scratch;
  const LuauMetadataPropertyMarshalDto dto = AsStructDto(thread, scratch);
  LuauPlugin::WriteToCorvendComponent(context, thread, engineInstanceId, componentId, dto);
}

// ---- metadata ----

namespace {

std::string StringField(const json& object, const char* key) {
  const auto it = object.find(key);
  // An absent key and an explicit null both read as empty. Any other non-string makes get throw,
  // which FromJson turns into its error text.
  if (it == object.end() || it->is_null()) return {};
  return it->get<std::string>();
}

std::vector<LuauMetadataDecoratorElement> ReadDecorators(const json& object) {
  std::vector<LuauMetadataDecoratorElement> out;
  const auto it = object.find("decorators");
  if (it == object.end() || it->is_null()) return out;
  if (!it->is_array()) throw std::runtime_error("decorators is not a list");
  for (const json& entry : *it) {
    if (!entry.is_object()) throw std::runtime_error("a decorator is not a JSON object");
    LuauMetadataDecoratorElement decorator;
    decorator.name = StringField(entry, "name");
    if (const auto params = entry.find("parameters"); params != entry.end() && params->is_array()) {
      for (const json& p : *params) {
        LuauMetadataDecoratorValue value;
        // A parameter that is not an object finds no keys and still adds an empty entry, so later
        // parameters keep their positions.
        value.type = StringField(p, "type");
        if (const auto v = p.find("value"); v != p.end()) {
          // Kept as JSON text, so a string keeps its quotes until TryGetString parses it again.
          value.value = v->dump();
          value.serializedValue = *value.value;
        }
        decorator.parameters.push_back(std::move(value));
      }
    }
    out.push_back(std::move(decorator));
  }
  return out;
}

LuauMetadataProperty ReadProperty(const json& p) {
  if (!p.is_object()) throw std::runtime_error("a property is not a JSON object");
  LuauMetadataProperty property;
  property.name = StringField(p, "name");
  property.type = StringField(p, "type");
  property.objectType = StringField(p, "objectType");
  property.refPath = StringField(p, "ref");
  property.fileRef = StringField(p, "fileRef");
  property.decorators = ReadDecorators(p);
  if (const auto it = p.find("nullable"); it != p.end() && !it->is_null()) property.nullable = it->get<bool>();
  // Unlike nullable and modified, an explicit null counts here: it is kept as the text null,
  // distinct from having no default.
  if (const auto it = p.find("default"); it != p.end()) property.defaultValue = it->dump();
  property.serializedValue = StringField(p, "serializedValue");
  if (const auto it = p.find("modified"); it != p.end() && !it->is_null()) property.modified = it->get<bool>();
  // Items that are not an object are ignored rather than refused.
  if (const auto it = p.find("items"); it != p.end() && it->is_object()) {
    LuauMetadataArrayProperty items;
    items.type = StringField(*it, "type");
    items.objectType = StringField(*it, "objectType");
    items.fileRef = StringField(*it, "fileRef");
    items.refPath = StringField(*it, "ref");
    if (const auto s = it->find("serializedItems"); s != it->end() && s->is_array()) {
      // An entry that is not a string throws, and the whole metadata is refused.
      items.serializedItems = s->get<std::vector<std::string>>();
    }
    property.items = std::move(items);
  }
  return property;
}

}  // namespace

std::pair<std::optional<LuauMetadata>, std::optional<std::string>> LuauMetadata::FromJson(
    std::string_view text) {
  LuauMetadata metadata;
  try {
    // Parsing with exceptions on lets one handler cover bad syntax, wrong value types and the
    // checks that throw by hand.
    const json root = json::parse(text);
    if (!root.is_object()) throw std::runtime_error("not a JSON object");
    metadata.name = StringField(root, "name");
    metadata.displayName = StringField(root, "displayName");
    if (const auto it = root.find("singleton"); it != root.end() && !it->is_null()) metadata.singleton = it->get<bool>();
    metadata.decorators = ReadDecorators(root);
    if (const auto it = root.find("properties"); it != root.end() && !it->is_null()) {
      if (!it->is_array()) throw std::runtime_error("properties is not a list");
      for (const json& p : *it) metadata.properties.push_back(ReadProperty(p));
    }
  } catch (const std::exception& e) {
    return {std::nullopt, std::string("Malformed component metadata: ") + e.what()};
  }
  // Each name is compared with those before it: for a, b, a the clash shows at i = 2, j = 0. Names
  // must be unique because FindProperty returns the first match.
  for (size_t i = 0; i < metadata.properties.size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      if (metadata.properties[i].name == metadata.properties[j].name) {
        return {std::nullopt, "The same field name \"" + metadata.properties[i].name +
                                  "\" is serialized multiple times in the class or its parent class."};
      }
    }
  }
  // A declared default overrides the serializedValue just read; a non-array property without one
  // keeps it.
  for (LuauMetadataProperty& property : metadata.properties) property.SetDefaultAsValue();
  return {std::move(metadata), std::nullopt};
}

const LuauMetadataDecoratorElement* LuauMetadata::FindClassDecorator(std::string_view decorator) const {
  for (const LuauMetadataDecoratorElement& d : decorators) {
    // The pointer refers into the decorators vector and dangles once that vector is changed or the
    // metadata is destroyed.
    if (d.name == decorator) return &d;
  }
  return nullptr;
}

std::vector<const LuauMetadataDecoratorElement*> LuauMetadata::FindClassDecorators(
    std::string_view decorator) const {
  std::vector<const LuauMetadataDecoratorElement*> out;
  for (const LuauMetadataDecoratorElement& d : decorators) {
    if (d.name == decorator) out.push_back(&d);
  }
  return out;
}

const LuauMetadataProperty* LuauMetadata::FindProperty(std::string_view property) const {
  for (const LuauMetadataProperty& p : properties) {
    if (p.name == property) return &p;
  }
  return nullptr;
}

LuauMetadataProperty* LuauMetadata::FindProperty(std::string_view property) {
  // as_const picks the const overload; without it this method would call itself forever. Casting
  // const away is allowed because this object is not const here.
  return const_cast<LuauMetadataProperty*>(std::as_const(*this).FindProperty(property));
}

}  // namespace corvend::core
