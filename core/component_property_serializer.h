#pragma once

// The stored text form of every script-component property kind: the kind a declared type
// string stands for, the readers of stored texts and the writer of declared defaults.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/engine/animation_curve.h"
#include "platform/engine/geometry.h"

namespace corvend::core {

enum class CorvendComponentPropertyType : int32_t {
  CorvendUnknown = 0,
  CorvendNil = 1,
  CorvendBoolean = 2,
  CorvendFloat = 3,
  CorvendInt = 4,
  CorvendVector3 = 5,
  CorvendString = 6,
  CorvendAnimationCurve = 7,
  CorvendObject = 8,
  CorvendArray = 9,
  CorvendPod = 10,
  CorvendComponent = 11,
};
const char* PropertyTypeName(CorvendComponentPropertyType kind);

// A stored value text that is not a number where one is required.
class PropertyFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace LuauMetadataPropertySerializer {

CorvendComponentPropertyType GetCorvendComponentPropertyTypeFromString(std::string_view type,
                                                                       bool useInt);
bool IsValueType(std::string_view type);
// The PODTYPE code of a value type the plugin takes as a pod, or none.
std::optional<int32_t> PodTypeOf(std::string_view type);

// The writer of declared defaults: `value` is the default's JSON text.
std::string SerializeCorvendProperty(std::string_view jsonValue, CorvendComponentPropertyType kind);
std::string SerializeRect(const engine::Rect& rect);
engine::Rect DeserializeRect(std::string_view text);
std::string SerializeAnimationCurve(const engine::AnimationCurve& curve);
engine::AnimationCurve DeserializeAnimationCurve(std::string_view text);
std::string FormatFloat(float value);
// The stored-text readers; they never fail.
bool ReadBoolean(std::string_view text);
float ReadFloat(std::string_view text);
int32_t ReadInt(std::string_view text);

}  // namespace LuauMetadataPropertySerializer

}  // namespace corvend::core
