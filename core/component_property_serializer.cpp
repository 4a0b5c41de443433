/*
 * Converts property values between three forms: defaults declared as JSON, the text kept in
 * storage, and the numbers handed on for marshaling. One table of value types drives most of it,
 * giving each type's field names, their order and its pod code. A declared default enters through
 * SerializeCorvendProperty, which writes scalars directly and sends value types through
 * SerializeObjectDefault to be built and then encoded. The Read, Decode and Deserialize functions
 * go the other way. Scalars that cannot be read become 0, whereas malformed vectors, rects and
 * curves can throw PropertyFormatError.
 */
#include "core/component_property_serializer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "core/core_log.h"
#include "core/detail/property_value_types.h"
#include "platform/engine/color.h"
#include "platform/engine/matrix4x4.h"
#include "platform/engine/quaternion.h"
#include "platform/engine/vector.h"
#include "plugin/luau_plugin.h"

namespace corvend::core {

using Kind = CorvendComponentPropertyType;
using nlohmann::json;
using detail::FindValueType;
using detail::ValueTypeInfo;

// These spellings end up in error messages that the tests compare word for word.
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
  // Reached only when the value lies outside the listed enumerators, for example an integer cast
  // to the enum.
  return "CorvendUnknown";
}

namespace {

// Field order is a contract: decoding yields floats in this order and constructor arguments fill
// them in this order. The matrix is listed by columns, e00 to e30 first. LayerMask and
// AnimationCurve have no pod code, so PodTypeOf returns nothing for them although IsValueType is
// true. Built on first use, so it does not depend on the initialization order of other files.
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

// Lists the whitespace characters itself, so the result does not change with the locale. The
// returned view points into the caller's text.
std::string_view Trim(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

// Accepts the text only if all of it is one number, so "1.5x" is refused. std::from_chars takes
// neither leading blanks nor a plus sign, which is why both are removed first. A number out of
// float range also gives nullopt.
std::optional<float> ParseFloat(std::string_view text) {
  text = Trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  float value = 0.0f;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// For rects and curves, where a bad number must not quietly turn into 0 as it does in ReadFloat.
float ParseFloatOrThrow(std::string_view text) {
  if (std::optional<float> value = ParseFloat(text)) return *value;
  throw PropertyFormatError("Input string was not in a correct format: \"" + std::string(text) + "\"");
}

// Keeps empty parts: "1,,2" gives three parts, "1," gives two, and empty text gives one empty
// part. Callers rely on the count to recognize a well-formed value. The parts are views and must
// not outlive the text.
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
  // The last argument turns off the parser's exceptions; a failure is then seen as a discarded
  // value and reported as PropertyFormatError with the type and text. Empty text is not JSON and
  // throws as well.
  json parsed = json::parse(text, nullptr, false);
  if (parsed.is_discarded()) {
    throw PropertyFormatError("Malformed stored value of type \"" + std::string(typeString) +
                              "\": " + std::string(text));
  }
  return parsed;
}

// A missing or non-numeric field counts as 0, so {"x":3} read as a Vector2 gives 3 and 0. JSON
// null ends up here too and gives 0 for every field.
float JsonFloat(const json& object, std::string_view field) {
  if (!object.is_object()) return 0.0f;
  const auto it = object.find(field);
  if (it == object.end() || !it->is_number()) return 0.0f;
  return it->get<float>();
}

}  // namespace

namespace detail {

// The match is exact and case-sensitive. The pointer leads into the static table, which is never
// changed, so callers may keep it.
const ValueTypeInfo* FindValueType(std::string_view name) {
  for (const ValueTypeInfo& info : ValueTypes()) {
    if (info.name == name) return &info;
  }
  return nullptr;
}

// A value type decoded from the engine's JSON form; zeros when the text is JSON null.
std::vector<float> DecodeFields(const ValueTypeInfo& info, std::string_view text) {
  const json parsed = ParseStoredJson(text, info.name);
  // Null passes because JsonFloat reads it as zeros. An array or a bare number is valid JSON but
  // has no named fields, so it is refused instead of being read as all zeros.
  if (!parsed.is_null() && !parsed.is_object()) {
    throw PropertyFormatError("Malformed stored value of type \"" + std::string(info.name) +
                              "\": " + std::string(text));
  }
  std::vector<float> floats;
  floats.reserve(info.fields.size());
  for (std::string_view field : info.fields) floats.push_back(JsonFloat(parsed, field));
  return floats;
}

int32_t DecodeLayerMask(std::string_view text) {
  // The float parse only tells whether the text is a plain number. The value is read again as an
  // integer because a float cannot hold every integer above 16777216 exactly.
  if (std::optional<float> plain = ParseFloat(text)) return LuauMetadataPropertySerializer::ReadInt(text);
  const json parsed = ParseStoredJson(text, "LayerMask");
  if (parsed.is_object()) {
    // Two spellings of the field are accepted and "value", the one SerializeObjectDefault writes,
    // is tried first. An object with neither as an integer gives 0.
    for (const char* key : {"value", "m_Bits"}) {
      const auto it = parsed.find(key);
      if (it != parsed.end() && it->is_number_integer()) return it->get<int32_t>();
    }
  }
  return 0;
}

}  // namespace detail

namespace {

// The counterpart of DecodeFields. JSON numbers are doubles here, so 0.1f is written as
// 0.10000000149011612, and JsonFloat narrows that back to the same float. Keys come out sorted,
// not in table order, which does no harm because decoding looks them up by name.
std::string EncodeFields(const ValueTypeInfo& info, const std::vector<float>& floats) {
  json out = json::object();
  for (size_t i = 0; i < info.fields.size() && i < floats.size(); ++i) {
    out[std::string(info.fields[i])] = floats[i];
  }
  return out.dump();
}

// ---- declared defaults ----

struct BuiltValue {
  const ValueTypeInfo* info = nullptr;
  std::vector<float> floats;
  std::optional<engine::AnimationCurve> curve;
  std::optional<int32_t> mask;
};

std::vector<float> Floats(const float* data, size_t count) { return {data, data + count}; }

// Looks up a named constant such as Vector3 "up". An unknown member, or a type without constants
// here, gives nullopt, and the property is then stored with empty text.
std::optional<BuiltValue> StaticProperty(const ValueTypeInfo& info, std::string_view member) {
  BuiltValue built{&info, {}, {}, {}};
  // Reads as many floats as the type has fields, starting at x. This needs the vector's members to
  // be adjacent floats in the same order as the table's fields.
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
    // Colors have no x member, so pick cannot serve them; their channels are copied by name, in
    // table order.
    for (const auto& [name, value] : table) {
      if (name == member) {
        built.floats = {value->r, value->g, value->b, value->a};
        return built;
      }
    }
  } else if (info.name == "Matrix4x4" && (member == "identity" || member == "zero")) {
    const engine::Matrix4x4& m = member == "identity" ? engine::Matrix4x4::identity : engine::Matrix4x4::zero;
    // Takes 16 adjacent floats starting at m00. Identity and zero are the same read by rows or by
    // columns, so the storage order does not matter for these two.
    built.floats = Floats(&m.m00, 16);
    return built;
  } else if (info.name == "Rect" && member == "zero") {
    built.floats = {0, 0, 0, 0};
    return built;
  }
  return std::nullopt;
}

// Evaluates a constructor call by argument count alone. For example, Color with [1, 0.5, 0]
// becomes 1, 0.5, 0, 1, because three arguments mean an opaque color. A count that fits no rule
// gives nullopt.
std::optional<BuiltValue> Construct(const ValueTypeInfo& info, const std::vector<float>& args) {
  BuiltValue built{&info, {}, {}, {}};
  const size_t n = info.fields.size();
  if (info.name == "Color" && args.size() == 3) {
    built.floats = {args[0], args[1], args[2], 1.0f};
    return built;
  }
  // These three can only be built without arguments. They must be handled before the general rule,
  // which would take a single argument for LayerMask, since it has one field, or sixteen for the
  // matrix.
  if (info.name == "LayerMask" || info.name == "AnimationCurve" || info.name == "Matrix4x4") {
    if (args.empty()) {
      if (info.name == "AnimationCurve") built.curve = engine::AnimationCurve();
      else if (info.name == "LayerMask") built.mask = 0;
      else built.floats.assign(16, 0.0f);
      return built;
    }
    return std::nullopt;
  }
  // No arguments means all zeros for the remaining types, including the alpha of a Color and the w
  // of a Quaternion.
  if (args.empty()) {
    built.floats.assign(n, 0.0f);
    return built;
  }
  // Vector3 and Vector2 also take their first two components alone.
  if (args.size() == n || (args.size() == 2 && (info.name == "Vector3"))) {
    // Filled with zeros before copying, so a Vector3 built from [1, 2] gets z = 0.
    built.floats.assign(n, 0.0f);
    std::copy(args.begin(), args.end(), built.floats.begin());
    return built;
  }
  return std::nullopt;
}

// Knows a fixed set of methods, each with an exact argument count. Any other name or count gives
// nullopt, so a default calling something else is stored as empty text.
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
    // The arguments are edges, but the result is kept as x, y, width and height, the form
    // SerializeRect writes.
    const engine::Rect r = engine::Rect::MinMaxRect(a[0], a[1], a[2], a[3]);
    built.floats = {r.x, r.y, r.width, r.height};
    return built;
  }
  return std::nullopt;
}

// Evaluates a default described as an object with "type", "target", and a "member", "method" or
// "arguments". For example, the constructor of Color with [1, 0.5, 0] becomes
// {"a":1.0,"b":0.0,"g":0.5,"r":1.0}. Nothing is thrown for a default that cannot be evaluated: the
// result is empty text, which the decoding side has to read as "no value".
std::string SerializeObjectDefault(std::string_view text, Kind kind) {
  // Logs the whole default and yields the empty text, so each early exit can simply return fail().
  const auto fail = [&] {
    detail::Log(detail::LogLevel::Info, "Failed to serialize object: " + std::string(text));
    return std::string();
  };
  const json parsed = json::parse(text, nullptr, false);
  // Also catches text that did not parse, since a discarded value is not an object.
  if (!parsed.is_object()) return fail();
  // A missing or non-string entry reads as an empty string, which then matches no type, target or
  // member.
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
  // Stays empty when the target is none of the three known words. That case and a failed build
  // both return empty text below, without a log message.
  std::optional<BuiltValue> built;
  if (target == "property") built = StaticProperty(*info, field("member"));
  else if (target == "constructor") built = Construct(*info, args);
  else if (target == "method") built = StaticMethod(*info, field("method"), args);
  // A curve property accepts only a built curve, and any other property refuses one, so a default
  // of the wrong sort never reaches the other's text format.
  if (kind == Kind::CorvendAnimationCurve) {
    return built && built->curve ? LuauMetadataPropertySerializer::SerializeAnimationCurve(*built->curve)
                                 : std::string();
  }
  if (!built || built->curve) return std::string();
  if (built->mask) return json{{"value", *built->mask}}.dump();
  // Rect is stored as "0,1,2,3" and not as JSON, the form DeserializeRect expects.
  if (info->name == "Rect") {
    return LuauMetadataPropertySerializer::SerializeRect(
        engine::Rect(built->floats[0], built->floats[1], built->floats[2], built->floats[3]));
  }
  return EncodeFields(*info, built->floats);
}

}  // namespace

namespace LuauMetadataPropertySerializer {

// The order matters: Vector3 and AnimationCurve are also in the value type table and have to be
// matched by name before IsValueType would make them pods. LayerMask has no line of its own and
// does come out as a pod kind. useInt affects "number" only.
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

// Empty for an unknown name and also for the value types without a pod code, so an empty result
// does not mean that the type is unknown.
std::optional<int32_t> PodTypeOf(std::string_view type) {
  const ValueTypeInfo* info = FindValueType(type);
  return info != nullptr ? info->podType : std::nullopt;
}

// Writes the shortest text that reads back as the same float: 2.5 gives "2.5" and 12.0 gives "12".
// std::to_chars ignores the locale, so the decimal point never becomes a comma, which would break
// the comma-separated rect and curve texts.
std::string FormatFloat(float value) {
  // std::to_chars would write "nan" and "inf"; these spellings are the ones ReadFloat looks for.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  std::array<char, 32> buf{};
  const auto result = std::to_chars(buf.data(), buf.data() + buf.size(), value);
  // std::to_chars adds no terminating zero, so the length has to come from the returned end
  // pointer.
  return std::string(buf.data(), result.ptr);
}

// Any other text is true, even "false". SerializeCorvendProperty therefore writes booleans as "1"
// or "0" and never as words.
bool ReadBoolean(std::string_view text) { return !(text.empty() || text == "0"); }

// Never throws: text that is empty or is not wholly a number gives 0.
float ReadFloat(std::string_view text) {
  if (text.empty()) return 0.0f;
  if (text == "NaN") return std::numeric_limits<float>::quiet_NaN();
  if (text == "Infinity") return std::numeric_limits<float>::infinity();
  if (text == "-Infinity") return -std::numeric_limits<float>::infinity();
  return ParseFloat(text).value_or(0.0f);
}

// Reads whole integers only and does not round: "12" gives 12, while "2.5", "x" and a number
// beyond the 32-bit range all give 0.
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

// Anything but four parts, empty text included, gives a default Rect. With four parts, one that is
// not a number throws.
engine::Rect DeserializeRect(std::string_view text) {
  const std::vector<std::string_view> parts = Split(text, ',');
  if (parts.size() != 4) return engine::Rect();
  return engine::Rect(ParseFloatOrThrow(parts[0]), ParseFloatOrThrow(parts[1]),
                      ParseFloatOrThrow(parts[2]), ParseFloatOrThrow(parts[3]));
}

// Writes six numbers per key joined by commas, with semicolons between keys.
// DeserializeAnimationCurve reads them by position, so a change in order or count must be made in
// both.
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
  // Empty text is also what is stored when a curve default could not be built, so such a property
  // starts out with this ease from (0, 0) to (1, 1).
  if (text.empty()) return engine::AnimationCurve::EaseInOut(0, 0, 1, 1);
  std::vector<engine::Keyframe> keys;
  for (std::string_view group : Split(text, ';')) {
    const std::vector<std::string_view> n = Split(group, ',');
    // Skips groups of the wrong length, such as the empty one after a trailing semicolon. A group
    // of six with a bad number throws instead.
    if (n.size() != 6) continue;
    keys.emplace_back(ParseFloatOrThrow(n[0]), ParseFloatOrThrow(n[1]), ParseFloatOrThrow(n[2]),
                      ParseFloatOrThrow(n[3]), ParseFloatOrThrow(n[4]), ParseFloatOrThrow(n[5]));
  }
  return engine::AnimationCurve(std::move(keys));
}

// Turns a declared JSON default into the stored text for its kind. Text that fails to parse does
// not throw; it fails the type tests below and ends in each kind's fallback. Kinds without a text
// form, such as objects and arrays, are logged and give empty text.
std::string SerializeCorvendProperty(std::string_view jsonValue, CorvendComponentPropertyType kind) {
  const json value = json::parse(jsonValue, nullptr, false);
  switch (kind) {
    case Kind::CorvendBoolean: {
      // Whatever is not recognized as true counts as false, so this case always yields "1" or "0"
      // and never reaches the log line at the end.
      bool on = false;
      if (value.is_boolean()) on = value.get<bool>();
      else if (value.is_string()) on = value.get<std::string>() == "true" || value.get<std::string>() == "True";
      else if (value.is_number()) on = value.get<double>() != 0.0;
      return on ? "1" : "0";
    }
    case Kind::CorvendFloat:
      if (value.is_number()) return FormatFloat(value.get<float>());
      // A number given as a string is normalized on the way: " 2.50 " is stored as "2.5", and a
      // string that is no number as "0".
      if (value.is_string()) return FormatFloat(ReadFloat(value.get<std::string>()));
      break;
    case Kind::CorvendInt:
      if (value.is_number_integer()) {
        const int64_t v = value.get<int64_t>();
        // A value outside the 32-bit range is not clamped or wrapped; it falls through to the log
        // line and empty text.
        if (v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max()) {
          return std::to_string(v);
        }
      } else if (value.is_number()) {
        // With the default rounding mode, 2.5 is stored as "2" and 3.5 as "4". The range is tested
        // after rounding and before the cast, because casting a double that does not fit is
        // undefined.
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
      // Bare text that is not valid JSON is taken as the string itself, while other JSON, such as
      // a number or an object, is kept as its JSON text.
      if (value.is_discarded()) return std::string(jsonValue);
      return value.dump();
    case Kind::CorvendVector3:
    case Kind::CorvendAnimationCurve:
    case Kind::CorvendPod:
      return SerializeObjectDefault(jsonValue, kind);
    default:
      break;
  }
  // Shared end for each case that left the switch by break: the default is dropped with a log
  // entry and loading can go on.
  detail::Log(detail::LogLevel::Info, "Failed to serialize object: " + std::string(jsonValue));
  return std::string();
}

}  // namespace LuauMetadataPropertySerializer

}  // namespace corvend::core
