#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "plugin/compiler/ast.h"

namespace corvend::luau::detail {

// Nesting of blocks, expressions and types, counted together. LuaJIT refuses source with
// more than 200 syntax levels, and the emitted code nests a little deeper than the input.
constexpr int kMaxNesting = 150;
// Height of the tree, which also grows along chains such as a + b + c or a.b.c(): the
// emitter walks it recursively.
constexpr int kMaxHeight = 1000;
// Luau's limit on local variables alive at once in one function.
constexpr size_t kMaxLocals = 200;

struct SyntaxError {
    uint32_t line = 0;
    std::string message;
};

// What is known of the chunk as a whole once it is parsed.
struct ChunkInfo {
    uint32_t topLevelLocals = 0;  // the most locals its top level has alive at once
};

// Parses a whole chunk, handing its top-level statements to `sink` in order. Returns false
// and fills `error` on the first syntax error (the sink may have seen statements before it).
// `inlineCalls`: small local functions are written out at their calls (their frames then
// no longer show in tracebacks, as with Luau's own highest optimization level).
bool ParseChunk(std::string_view source, Arena& arena, StatementSink& sink, SyntaxError& error, ChunkInfo& info,
                bool inlineCalls = false);

}  // namespace corvend::luau::detail
