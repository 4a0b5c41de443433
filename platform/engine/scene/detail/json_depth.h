#pragma once

#include <cstddef>
#include <string_view>

namespace corvend::engine::detail {

// Deepest nesting of arrays and objects in JSON text, found without parsing it. Files
// from bundles are checked against kMaxJsonDepth first: parsing is iterative, but copying
// or printing a parsed value recurses once per level.
size_t JsonNestingDepth(std::string_view text);

inline constexpr size_t kMaxJsonDepth = 256;

}  // namespace corvend::engine::detail
