#include "core/component_property_metadata.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>

#include "core/core_log.h"
#include "core/corvend_component.h"
#include "core/luau_plugin.h"
#include "core/thread_data_manager.h"
#include "platform/engine/color.h"
#include "platform/engine/engine_modules.h"
#include "platform/engine/engine_object.h"
#include "platform/engine/matrix4x4.h"
#include "platform/engine/quaternion.h"
#include "platform/engine/scene_object.h"

namespace corvend::core {

using Kind = CorvendComponentPropertyType;
using nlohmann::json;

const char* PropertyTypeName(CorvendComponentPropertyType kind) {
  switch (kind) {
    case Kind::CorvendUnknown: return "CorvendUnknown";
    case Kind::CorvendNil: return "CorvendNil";
    case Kind::CorvendBoolean: return "CorvendBoolean";
    case Kind::CorvendFloat: return "CorvendFloat";
    case Kind::CorvendInt: return "CorvendInt";
    case Kind::CorvendVector3: return "CorvendVector3";
    case Kind::CorvendString: return "CorvendString";
    case Kind::CorvendAnimationCurve: return "CorvendAnimationCurve";
    case Kind::CorvendObject: return "CorvendObject";
    case Kind::CorvendArray: return "CorvendArray";
    case Kind::CorvendPod: return "CorvendPod";
    case Kind::CorvendComponent: return "CorvendComponent";
  }
  return "CorvendUnknown";
}

namespace {

// The value types a stored text may name, with the member names of their JSON form in
// the order the plugin takes their floats (a matrix column after column).
struct ValueTypeInfo {
  std::string_view name;
  std::optional<int32_t> podType;
  std::vector<std::string_view> fields;
};

const std::vector<ValueTypeInfo>& ValueTypes() {
  static const std::vector<ValueTypeInfo> types = {
      {"Color", POD_COLOR, {"r", "g", "b", "a"}},
      {"Vector4", POD_VECTOR4, {"x", "y", "z", "w"}},
      {"Vector3", POD_VECTOR3, {"x", "y", "z"}},
      {"Vector2", POD_VECTOR2, {"x", "y"}},
      {"Quaternion", POD_QUATERNION, {"x", "y", "z", "w"}},
      {"Matrix4x4", POD_MATRIX, {"e00", "e10", "e20", "e30", "e01", "e11", "e21", "e31", "e02",
                                 "e12", "e22", "e32", "e03", "e13", "e23", "e33"}},
      {"Rect", POD_RECT, {"x", "y", "width", "height"}},
      {"LayerMask", std::nullopt, {"value"}},
      {"AnimationCurve", std::nullopt, {}},
  };
  return types;
}

const ValueTypeInfo* FindValueType(std::string_view name) {
  for (const ValueTypeInfo& info : ValueTypes()) {
    if (info.name == name) return &info;
  }
  return nullptr;
}

std::string_view Trim(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

std::optional<float> ParseFloat(std::string_view text) {
  text = Trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  float value = 0.0f;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

float ParseFloatOrThrow(std::string_view text) {
  if (std::optional<float> value = ParseFloat(text)) return *value;
  throw PropertyFormatError("Input string was not in a correct format: \"" + std::string(text) + "\"");
}

std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

json ParseStoredJson(std::string_view text, std::string_view typeString) {
  json parsed = json::parse(text, nullptr, false);
  if (parsed.is_discarded()) {
    throw PropertyFormatError("Malformed stored value of type \"" + std::string(typeString) +
                              "\": " + std::string(text));
  }
  return parsed;
}

float JsonFloat(const json& object, std::string_view field) {
  if (!object.is_object()) return 0.0f;
  const auto it = object.find(field);
  if (it == object.end() || !it->is_number()) return 0.0f;
  return it->get<float>();
}

// A value type decoded from the engine's JSON form; zeros when the text is JSON null.
std::vector<float> DecodeFields(const ValueTypeInfo& info, std::string_view text) {
  const json parsed = ParseStoredJson(text, info.name);
  if (!parsed.is_null() && !parsed.is_object()) {
    throw PropertyFormatError("Malformed stored value of type \"" + std::string(info.name) +
                              "\": " + std::string(text));
  }
  std::vector<float> floats;
  floats.reserve(info.fields.size());
  for (std::string_view field : info.fields) floats.push_back(JsonFloat(parsed, field));
  return floats;
}

std::string EncodeFields(const ValueTypeInfo& info, const std::vector<float>& floats) {
  json out = json::object();
  for (size_t i = 0; i < info.fields.size() && i < floats.size(); ++i) {
    out[std::string(info.fields[i])] = floats[i];
  }
  return out.dump();
}

int32_t DecodeLayerMask(std::string_view text) {
  if (std::optional<float> plain = ParseFloat(text)) return LuauMetadataPropertySerializer::ReadInt(text);
  const json parsed = ParseStoredJson(text, "LayerMask");
  if (parsed.is_object()) {
    for (const char* key : {"value", "m_Bits"}) {
      const auto it = parsed.find(key);
      if (it != parsed.end() && it->is_number_integer()) return it->get<int32_t>();
    }
  }
  return 0;
}

bool IsAliveObject(const object::Ref<object::Object>& reference) {
  if (!reference) return false;
  const auto* engineObject = dynamic_cast<const engine::EngineObject*>(reference.get());
  return engineObject == nullptr || engine::EngineObject::IsAlive(engineObject);
}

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

// ---- declared defaults ----

struct BuiltValue {
  const ValueTypeInfo* info = nullptr;
  std::vector<float> floats;
  std::optional<engine::AnimationCurve> curve;
  std::optional<int32_t> mask;
};

std::vector<float> Floats(const float* data, size_t count) { return {data, data + count}; }

std::optional<BuiltValue> StaticProperty(const ValueTypeInfo& info, std::string_view member) {
  BuiltValue built{&info, {}, {}, {}};
  const auto pick = [&](auto& table) -> bool {
    for (const auto& [name, value] : table) {
      if (name == member) {
        built.floats = Floats(&value->x, info.fields.size());
        return true;
      }
    }
    return false;
  };
  using engine::Vector2;
  using engine::Vector3;
  using engine::Vector4;
  if (info.name == "Vector3") {
    const std::pair<std::string_view, const Vector3*> table[] = {
        {"zero", &Vector3::zero}, {"one", &Vector3::one}, {"up", &Vector3::up},
        {"down", &Vector3::down}, {"left", &Vector3::left}, {"right", &Vector3::right},
        {"forward", &Vector3::forward}, {"back", &Vector3::back}};
    if (pick(table)) return built;
  } else if (info.name == "Vector2") {
    const std::pair<std::string_view, const Vector2*> table[] = {
        {"zero", &Vector2::zero}, {"one", &Vector2::one}, {"up", &Vector2::up},
        {"down", &Vector2::down}, {"left", &Vector2::left}, {"right", &Vector2::right}};
    if (pick(table)) return built;
  } else if (info.name == "Vector4") {
    const std::pair<std::string_view, const Vector4*> table[] = {{"zero", &Vector4::zero},
                                                                 {"one", &Vector4::one}};
    if (pick(table)) return built;
  } else if (info.name == "Quaternion" && member == "identity") {
    built.floats = Floats(&engine::Quaternion::identity.x, 4);
    return built;
  } else if (info.name == "Color") {
    using engine::Color;
    const std::pair<std::string_view, const Color*> table[] = {
        {"red", &Color::red},         {"green", &Color::green}, {"blue", &Color::blue},
        {"white", &Color::white},     {"black", &Color::black}, {"yellow", &Color::yellow},
        {"cyan", &Color::cyan},       {"magenta", &Color::magenta}, {"gray", &Color::gray},
        {"grey", &Color::grey},       {"clear", &Color::clear}};
    for (const auto& [name, value] : table) {
      if (name == member) {
        built.floats = {value->r, value->g, value->b, value->a};
        return built;
      }
    }
  } else if (info.name == "Matrix4x4" && (member == "identity" || member == "zero")) {
    const engine::Matrix4x4& m = member == "identity" ? engine::Matrix4x4::identity : engine::Matrix4x4::zero;
    built.floats = Floats(&m.m00, 16);
    return built;
  } else if (info.name == "Rect" && member == "zero") {
    built.floats = {0, 0, 0, 0};
    return built;
  }
  return std::nullopt;
}

std::optional<BuiltValue> Construct(const ValueTypeInfo& info, const std::vector<float>& args) {
  BuiltValue built{&info, {}, {}, {}};
  const size_t n = info.fields.size();
  if (info.name == "Color" && args.size() == 3) {
    built.floats = {args[0], args[1], args[2], 1.0f};
    return built;
  }
  if (info.name == "LayerMask" || info.name == "AnimationCurve" || info.name == "Matrix4x4") {
    if (args.empty()) {
      if (info.name == "AnimationCurve") built.curve = engine::AnimationCurve();
      else if (info.name == "LayerMask") built.mask = 0;
      else built.floats.assign(16, 0.0f);
      return built;
    }
    return std::nullopt;
  }
  if (args.empty()) {
    built.floats.assign(n, 0.0f);
    return built;
  }
  // Vector3 and Vector2 also take their first two components alone.
  if (args.size() == n || (args.size() == 2 && (info.name == "Vector3"))) {
    built.floats.assign(n, 0.0f);
    std::copy(args.begin(), args.end(), built.floats.begin());
    return built;
  }
  return std::nullopt;
}

std::optional<BuiltValue> StaticMethod(const ValueTypeInfo& info, std::string_view method,
                                       const std::vector<float>& a) {
  BuiltValue built{&info, {}, {}, {}};
  if (info.name == "AnimationCurve") {
    if (method == "Linear" && a.size() == 4) built.curve = engine::AnimationCurve::Linear(a[0], a[1], a[2], a[3]);
    else if (method == "EaseInOut" && a.size() == 4) built.curve = engine::AnimationCurve::EaseInOut(a[0], a[1], a[2], a[3]);
    else if (method == "Constant" && a.size() == 3) built.curve = engine::AnimationCurve::Constant(a[0], a[1], a[2]);
    else return std::nullopt;
    return built;
  }
  if (info.name == "Quaternion" && method == "Euler" && a.size() == 3) {
    const engine::Quaternion q = engine::Quaternion::Euler(a[0], a[1], a[2]);
    built.floats = {q.x, q.y, q.z, q.w};
    return built;
  }
  if (info.name == "Rect" && method == "MinMaxRect" && a.size() == 4) {
    const engine::Rect r = engine::Rect::MinMaxRect(a[0], a[1], a[2], a[3]);
    built.floats = {r.x, r.y, r.width, r.height};
    return built;
  }
  return std::nullopt;
}

std::string SerializeObjectDefault(std::string_view text, Kind kind) {
  const auto fail = [&] {
    detail::Log(detail::LogLevel::Info, "Failed to serialize object: " + std::string(text));
    return std::string();
  };
  const json parsed = json::parse(text, nullptr, false);
  if (!parsed.is_object()) return fail();
  const auto field = [&](const char* key) {
    const auto it = parsed.find(key);
    return it != parsed.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  const std::string typeName = field("type");
  const ValueTypeInfo* info = FindValueType(typeName);
  if (info == nullptr) {
    detail::Log(detail::LogLevel::Info, "Type not found " + typeName);
    return fail();
  }
  std::vector<float> args;
  if (const auto it = parsed.find("arguments"); it != parsed.end() && it->is_array()) {
    for (const json& arg : *it) {
      if (!arg.is_number()) return fail();  // only numeric arguments build value types
      args.push_back(arg.get<float>());
    }
  }
  const std::string target = field("target");
  std::optional<BuiltValue> built;
  if (target == "property") built = StaticProperty(*info, field("member"));
  else if (target == "constructor") built = Construct(*info, args);
  else if (target == "method") built = StaticMethod(*info, field("method"), args);
  if (kind == Kind::CorvendAnimationCurve) {
    return built && built->curve ? LuauMetadataPropertySerializer::SerializeAnimationCurve(*built->curve)
                                 : std::string();
  }
  if (!built || built->curve) return std::string();
  if (built->mask) return json{{"value", *built->mask}}.dump();
  if (info->name == "Rect") {
    return LuauMetadataPropertySerializer::SerializeRect(
        engine::Rect(built->floats[0], built->floats[1], built->floats[2], built->floats[3]));
  }
  return EncodeFields(*info, built->floats);
}

// ---- marshalling ----

const LuauMetadataValueContainerDto* Container(const void* value, Kind kind, int32_t third,
                                               MarshalScratch& scratch) {
  const LuauMetadataValueContainerDto dto{value, static_cast<int32_t>(kind), third};
  return static_cast<const LuauMetadataValueContainerDto*>(scratch.Pin(&dto, sizeof dto));
}

}  // namespace

// ---- scratch ----

void* MarshalScratch::Pin(const void* data, size_t size) {
  const size_t words = std::max<size_t>(1, (size + 7) / 8);
  auto block = std::make_unique<uint64_t[]>(words);
  if (size != 0) std::memcpy(block.get(), data, size);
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

void MarshalScratch::Clear() {
  handles_.clear();
  buffers_.clear();
}

// ---- small records ----

std::optional<std::string> LuauMetadataDecoratorValue::TryGetString() const {
  if (!value) return std::nullopt;
  const json parsed = json::parse(*value, nullptr, false);
  if (!parsed.is_string()) return std::nullopt;
  return parsed.get<std::string>();
}

std::string LuauMetadataJsDoc::RichText() const {
  std::string out;
  for (const std::string& line : text) out += line;
  return out;
}

// ---- serializer ----

namespace LuauMetadataPropertySerializer {

CorvendComponentPropertyType GetCorvendComponentPropertyTypeFromString(std::string_view type,
                                                                       bool useInt) {
  if (type == "nil" || type == "null") return Kind::CorvendNil;
  if (type == "boolean" || type == "bool") return Kind::CorvendBoolean;
  if (type == "number") return useInt ? Kind::CorvendInt : Kind::CorvendFloat;
  if (type == "IntEnum") return Kind::CorvendInt;
  if (type == "Vector3") return Kind::CorvendVector3;
  if (type == "string" || type == "StringEnum") return Kind::CorvendString;
  if (type == "AnimationCurve") return Kind::CorvendAnimationCurve;
  if (type == "object") return Kind::CorvendObject;
  if (type == "Array") return Kind::CorvendArray;
  if (type == "CorvendBehaviour") return Kind::CorvendComponent;
  if (IsValueType(type)) return Kind::CorvendPod;
  return Kind::CorvendUnknown;
}

bool IsValueType(std::string_view type) { return FindValueType(type) != nullptr; }

std::optional<int32_t> PodTypeOf(std::string_view type) {
  const ValueTypeInfo* info = FindValueType(type);
  return info != nullptr ? info->podType : std::nullopt;
}

std::string FormatFloat(float value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  std::array<char, 32> buf{};
  const auto result = std::to_chars(buf.data(), buf.data() + buf.size(), value);
  return std::string(buf.data(), result.ptr);
}

bool ReadBoolean(std::string_view text) { return !(text.empty() || text == "0"); }

float ReadFloat(std::string_view text) {
  if (text.empty()) return 0.0f;
  if (text == "NaN") return std::numeric_limits<float>::quiet_NaN();
  if (text == "Infinity") return std::numeric_limits<float>::infinity();
  if (text == "-Infinity") return -std::numeric_limits<float>::infinity();
  return ParseFloat(text).value_or(0.0f);
}

int32_t ReadInt(std::string_view text) {
  text = Trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return 0;
  int32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

std::string SerializeRect(const engine::Rect& rect) {
  return FormatFloat(rect.x) + "," + FormatFloat(rect.y) + "," + FormatFloat(rect.width) + "," +
         FormatFloat(rect.height);
}

engine::Rect DeserializeRect(std::string_view text) {
  const std::vector<std::string_view> parts = Split(text, ',');
  if (parts.size() != 4) return engine::Rect();
  return engine::Rect(ParseFloatOrThrow(parts[0]), ParseFloatOrThrow(parts[1]),
                      ParseFloatOrThrow(parts[2]), ParseFloatOrThrow(parts[3]));
}

std::string SerializeAnimationCurve(const engine::AnimationCurve& curve) {
  std::string out;
  for (const engine::Keyframe& key : curve.keys()) {
    if (!out.empty()) out += ';';
    out += FormatFloat(key.time) + "," + FormatFloat(key.value) + "," + FormatFloat(key.inTangent) +
           "," + FormatFloat(key.outTangent) + "," + FormatFloat(key.inWeight) + "," +
           FormatFloat(key.outWeight);
  }
  return out;
}

engine::AnimationCurve DeserializeAnimationCurve(std::string_view text) {
  if (text.empty()) return engine::AnimationCurve::EaseInOut(0, 0, 1, 1);
  std::vector<engine::Keyframe> keys;
  for (std::string_view group : Split(text, ';')) {
    const std::vector<std::string_view> n = Split(group, ',');
    if (n.size() != 6) continue;
    keys.emplace_back(ParseFloatOrThrow(n[0]), ParseFloatOrThrow(n[1]), ParseFloatOrThrow(n[2]),
                      ParseFloatOrThrow(n[3]), ParseFloatOrThrow(n[4]), ParseFloatOrThrow(n[5]));
  }
  return engine::AnimationCurve(std::move(keys));
}

std::string SerializeCorvendProperty(std::string_view jsonValue, CorvendComponentPropertyType kind) {
  const json value = json::parse(jsonValue, nullptr, false);
  switch (kind) {
    case Kind::CorvendBoolean: {
      bool on = false;
      if (value.is_boolean()) on = value.get<bool>();
      else if (value.is_string()) on = value.get<std::string>() == "true" || value.get<std::string>() == "True";
      else if (value.is_number()) on = value.get<double>() != 0.0;
      return on ? "1" : "0";
    }
    case Kind::CorvendFloat:
      if (value.is_number()) return FormatFloat(value.get<float>());
      if (value.is_string()) return FormatFloat(ReadFloat(value.get<std::string>()));
      break;
    case Kind::CorvendInt:
      if (value.is_number_integer()) {
        const int64_t v = value.get<int64_t>();
        if (v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max()) {
          return std::to_string(v);
        }
      } else if (value.is_number()) {
        const double d = std::nearbyint(value.get<double>());  // halves to even
        if (d >= std::numeric_limits<int32_t>::min() && d <= std::numeric_limits<int32_t>::max()) {
          return std::to_string(static_cast<int32_t>(d));
        }
      } else if (value.is_string()) {
        return std::to_string(ReadInt(value.get<std::string>()));
      }
      break;
    case Kind::CorvendString:
      if (value.is_string()) return value.get<std::string>();
      if (value.is_discarded()) return std::string(jsonValue);
      return value.dump();
    case Kind::CorvendVector3:
    case Kind::CorvendAnimationCurve:
    case Kind::CorvendPod:
      return SerializeObjectDefault(jsonValue, kind);
    default:
      break;
  }
  detail::Log(detail::LogLevel::Info, "Failed to serialize object: " + std::string(jsonValue));
  return std::string();
}

}  // namespace LuauMetadataPropertySerializer

namespace ser = LuauMetadataPropertySerializer;

void SetObjectTypeFilter(ObjectTypeFilter filter) { Filter() = std::move(filter); }

bool IsObjectTypeAllowed(std::string_view typeName, LuauContext context) {
  if (Filter()) return Filter()(typeName, context);
  return context == LuauContext::Protected;
}

void SetObjectReachFilter(ObjectReachFilter filter) { Reach() = std::move(filter); }

bool IsObjectReachable(const object::Object& object, LuauContext context) {
  return context == LuauContext::Protected || !Reach() || Reach()(object, context);
}

bool IsObjectReferenceAllowed(const object::Object& reference, LuauContext context) {
  if (context == LuauContext::Protected) return true;
  return IsObjectTypeAllowed(reference.GetType().FullName(), context) && IsObjectReachable(reference, context);
}

void SetObjectTypeResolver(ObjectTypeResolver resolver) { Resolver() = std::move(resolver); }

const object::Type* ResolveObjectType(std::string_view typeName) {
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
  if (componentType_ == Kind::CorvendUnknown) {
    componentType_ = ser::GetCorvendComponentPropertyTypeFromString(type, HasDecorator("int"));
  }
  return componentType_;
}

CorvendComponentPropertyType LuauMetadataProperty::ArrayElementComponentType() const {
  if (arrayElementComponentType_ == Kind::CorvendUnknown && items) {
    arrayElementComponentType_ =
        ser::GetCorvendComponentPropertyTypeFromString(items->type, HasDecorator("int"));
  }
  return arrayElementComponentType_;
}

void LuauMetadataProperty::SetDefaultAsValue() {
  if (type == "Array") {
    if (!items) items.emplace();
    const Kind element = ArrayElementComponentType();
    items->serializedItems.clear();
    if (defaultValue) {
      const json parsed = json::parse(*defaultValue, nullptr, false);
      if (parsed.is_array()) {
        for (const json& entry : parsed) {
          items->serializedItems.push_back(ser::SerializeCorvendProperty(entry.dump(), element));
        }
      }
    }
    return;
  }
  if (type == "CorvendBehaviour" || type == "object") serializedObject = nullptr;
  if (defaultValue) serializedValue = ser::SerializeCorvendProperty(*defaultValue, ComponentType());
}

void LuauMetadataProperty::ReconcileTypesWith(const LuauMetadataProperty& other) {
  if (type == other.type && objectType != other.objectType && serializedObject) {
    type = other.type;
    objectType = other.objectType;
    const object::Type* wanted = ResolveObjectType(objectType);
    if (wanted != nullptr && wanted->IsAssignableFrom(serializedObject->GetType())) return;
  }
  type = other.type;
  objectType = other.objectType;
  componentType_ = arrayElementComponentType_ = Kind::CorvendUnknown;
  serializedValue = other.serializedValue;
  serializedObject = other.serializedObject;
  modified = false;
}

bool LuauMetadataProperty::ReconcileItemsWith(const LuauMetadataProperty& other) {
  if (!other.items) return false;
  if (!items) items.emplace();
  if (items->type != other.items->type || items->objectType != other.items->objectType) {
    items->type = other.items->type;
    items->objectType = other.items->objectType;
    items->serializedItems = other.items->serializedItems;
    items->objectRefs = other.items->objectRefs;
    arrayElementComponentType_ = Kind::CorvendUnknown;
  }
  items->fileRef = other.fileRef;
  items->refPath = other.refPath;
  return true;
}

LuauMetadataProperty LuauMetadataProperty::Clone() const {
  LuauMetadataProperty copy;
  copy.name = name;
  copy.type = type;
  copy.objectType = objectType;
  copy.refPath = refPath;
  copy.fileRef = fileRef;
  copy.decorators = decorators;
  copy.serializedValue = serializedValue;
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
      return ThreadDataManager::AddObjectReference(
          thread, object::Value(ser::DeserializeAnimationCurve(text)));
    case Kind::CorvendObject: {
      if (IsAliveObject(reference)) {
        return ThreadDataManager::AddObjectReference(thread, object::Value(reference.get()));
      }
      if (!text.empty()) {
        detail::Log(detail::LogLevel::Error,
                    "Deserializing a non-Engine Object as a Engine Object, report this. name=" + name +
                        " typeString=" + std::string(typeString) +
                        " serializedObjectValue=" + std::string(text));
        // Only registered value types are decoded from stored text; any other type named
        // there stays unresolved rather than being made from outside input.
        if (typeString == "Vector3") {
          kind = Kind::CorvendVector3;
          return DeserializeIndividualObject(text, nullptr, thread, kind, typeString);
        }
        if (ser::PodTypeOf(typeString)) {
          kind = Kind::CorvendPod;
          return DeserializeIndividualObject(text, nullptr, thread, kind, typeString);
        }
      }
      kind = Kind::CorvendNil;
      return int32_t{-1};
    }
    case Kind::CorvendPod: {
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
      if (info == nullptr || !info->podType) return std::monostate();
      if (text.empty()) return PodValue{*info->podType, std::vector<float>(info->fields.size(), 0.0f)};
      return PodValue{*info->podType, DecodeFields(*info, text)};
    }
    case Kind::CorvendComponent: {
      auto* component = dynamic_cast<CorvendComponent*>(reference.get());
      if (component != nullptr && engine::EngineObject::IsAlive(component) &&
          CorvendBehaviourRootV2::HasId(component->sceneObject())) {
        return CorvendComponentRef{CorvendBehaviourRootV2::GetId(component),
                                   component->GetCorvendComponentId()};
      }
      kind = Kind::CorvendNil;
      return int32_t{-1};
    }
    case Kind::CorvendUnknown:
    case Kind::CorvendNil:
    case Kind::CorvendArray:
      break;
  }
  return std::monostate();
}

const LuauMetadataValueContainerDto* LuauMetadataProperty::ObjToIntPtr(
    const PropertyValue& value, std::string_view typeString, CorvendComponentPropertyType kind,
    MarshalScratch& scratch) {
  if (kind == Kind::CorvendString) {
    const std::string_view text =
        std::holds_alternative<std::string>(value) ? std::string_view(std::get<std::string>(value)) : "";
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
          const uint8_t byte = v ? 1 : 0;
          return scratch.Pin(&byte, 1);
        } else if constexpr (std::is_same_v<V, std::string>) {
          return scratch.CopyString(v);
        } else if constexpr (std::is_same_v<V, engine::Vector3>) {
          const float f[3] = {v.x, v.y, v.z};
          return scratch.Pin(f, sizeof f);
        } else if constexpr (std::is_same_v<V, PodValue>) {
          return scratch.Pin(v.floats.data(), v.floats.size() * sizeof(float));
        } else if constexpr (std::is_same_v<V, CorvendComponentRef>) {
          const int32_t ids[2] = {v.engineInstanceId, v.corvendComponentId};
          return scratch.Pin(ids, sizeof ids);
        } else {
          return scratch.Pin(&v, sizeof v);
        }
      },
      value);
  return Container(data, kind, third, scratch);
}

LuauMetadataPropertyMarshalDto LuauMetadataProperty::AsStructDto(void* thread,
                                                                 MarshalScratch& scratch) const {
  Kind kind = ComponentType();
  const LuauMetadataValueContainerDto* container = nullptr;
  if (kind == Kind::CorvendArray) {
    const size_t count = items ? items->serializedItems.size() : 0;
    std::vector<const void*> pointers(count, nullptr);
    for (size_t i = 0; i < count; ++i) {
      const object::Ref<object::Object> reference =
          i < items->objectRefs.size() ? items->objectRefs[i] : object::Ref<object::Object>();
      Kind element = ArrayElementComponentType();
      const PropertyValue value = DeserializeIndividualObject(items->serializedItems[i], reference,
                                                              thread, element, items->type);
      pointers[i] = ObjToIntPtr(value, items->type, element, scratch);
    }
    const void* array = scratch.Pin(pointers.data(), pointers.size() * sizeof(void*));
    container = Container(array, kind, static_cast<int32_t>(count), scratch);
  } else {
    const PropertyValue value = DeserializeIndividualObject(serializedValue, serializedObject,
                                                            thread, kind, type);
    if (std::holds_alternative<std::monostate>(value) && kind != Kind::CorvendNil) {
      throw std::runtime_error("Unexpected null component property \"" + name + "\":\"" +
                               PropertyTypeName(kind) + "\" value");
    }
    container = ObjToIntPtr(value, type, kind, scratch);
  }
  LuauMetadataPropertyMarshalDto dto{};
  dto.name = scratch.CopyString(name);
  dto.valueContainer = container;
  dto.modified = modified ? 1 : 0;
  dto.reserved = 0;
  return dto;
}

void LuauMetadataProperty::WriteToComponent(LuauContext context, void* thread,
                                            int32_t engineInstanceId, int32_t componentId) const {
  MarshalScratch scratch;
  const LuauMetadataPropertyMarshalDto dto = AsStructDto(thread, scratch);
  LuauPlugin::WriteToCorvendComponent(context, thread, engineInstanceId, componentId, dto);
}

// ---- metadata ----

namespace {

std::string StringField(const json& object, const char* key) {
  const auto it = object.find(key);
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
        value.type = StringField(p, "type");
        if (const auto v = p.find("value"); v != p.end()) {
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
  if (const auto it = p.find("default"); it != p.end()) property.defaultValue = it->dump();
  property.serializedValue = StringField(p, "serializedValue");
  if (const auto it = p.find("modified"); it != p.end() && !it->is_null()) property.modified = it->get<bool>();
  if (const auto it = p.find("items"); it != p.end() && it->is_object()) {
    LuauMetadataArrayProperty items;
    items.type = StringField(*it, "type");
    items.objectType = StringField(*it, "objectType");
    items.fileRef = StringField(*it, "fileRef");
    items.refPath = StringField(*it, "ref");
    if (const auto s = it->find("serializedItems"); s != it->end() && s->is_array()) {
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
  for (size_t i = 0; i < metadata.properties.size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      if (metadata.properties[i].name == metadata.properties[j].name) {
        return {std::nullopt, "The same field name \"" + metadata.properties[i].name +
                                  "\" is serialized multiple times in the class or its parent class."};
      }
    }
  }
  for (LuauMetadataProperty& property : metadata.properties) property.SetDefaultAsValue();
  return {std::move(metadata), std::nullopt};
}

const LuauMetadataDecoratorElement* LuauMetadata::FindClassDecorator(std::string_view decorator) const {
  for (const LuauMetadataDecoratorElement& d : decorators) {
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
  return const_cast<LuauMetadataProperty*>(std::as_const(*this).FindProperty(property));
}

}  // namespace corvend::core
