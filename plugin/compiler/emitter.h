#pragma once

#include <string>

#include "plugin/compiler/ast.h"

namespace corvend::luau::detail {

// Names the emitted code uses for itself. User identifiers that are LuaJIT keywords or
// start with kReservedPrefix are renamed to kRenamedPrefix + name, so no script name can
// reach or shadow the helper table, temporaries or labels.
constexpr std::string_view kReservedPrefix = "__c";
constexpr std::string_view kRenamedPrefix = "__cu_";

// Writes the LuaJIT form of a parsed chunk: `return function(__c, ...) <body> end`, each
// statement on its source line.
std::string EmitChunk(Block* root, Arena& arena, size_t sourceSize);

}  // namespace corvend::luau::detail
