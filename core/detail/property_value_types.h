#pragma once

// The value types a stored property text may name, shared by the serializer and the
// marshalling of component properties.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace corvend::core::detail {

// The value types a stored text may name, with the member names of their JSON form in
// the order the plugin takes their floats (a matrix column after column).
struct ValueTypeInfo {
  std::string_view name;
  std::optional<int32_t> podType;
  std::vector<std::string_view> fields;
};

const ValueTypeInfo* FindValueType(std::string_view name);
// A value type decoded from the engine's JSON form; zeros when the text is JSON null.
// Throws PropertyFormatError for text that is not such a form.
std::vector<float> DecodeFields(const ValueTypeInfo& info, std::string_view text);
// A mask stored as its plain value or as the engine's JSON form.
int32_t DecodeLayerMask(std::string_view text);

}  // namespace corvend::core::detail
