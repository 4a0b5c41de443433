// The library's own chunks, embedded in the plugin. Each is text with the time limit's
// checks put in (AddTimeChecks) and, made from that at build time (embed_bytecode.cpp),
// LuaJIT bytecode: a state's start-up otherwise spends most of its time parsing them.
#pragma once

#include <string>
#include <string_view>

#include "plugin/compiler/compiler.h"

struct lua_State;

namespace corvend::plugin {

// The texts (embedded_sources.cpp, made at configure time).
std::string_view PreludeSource();
std::string_view ValueTypesSource();
std::string_view ComponentsSource();

enum class EmbeddedChunk { Prelude, Helpers, ValueTypes, Components };
inline constexpr EmbeddedChunk kEmbeddedChunks[] = {EmbeddedChunk::Prelude, EmbeddedChunk::Helpers,
                                                     EmbeddedChunk::ValueTypes, EmbeddedChunk::Components};

struct EmbeddedText {
    const char* chunkName;
    std::string_view text;
    luau::TimeCheckSource checks;
};
EmbeddedText TextOf(EmbeddedChunk chunk);

// Loads the chunk's function onto L's stack (0), or pushes the error message (nonzero),
// from its checked text.
int LoadEmbeddedText(lua_State* L, EmbeddedChunk chunk);
// The bytecode of the function on top of L's stack, debug information kept (positions in
// errors and tracebacks stay those of the text).
std::string DumpFunction(lua_State* L);

// A chunk exercising most of the bytecode set. Its dump made at build time against its
// dump made by the LuaJIT library this process runs on tells whether that library reads
// the embedded bytecode as it was meant: a library of another build (an upgrade without
// a rebuild) loads the text instead.
int LoadProbe(lua_State* L);
bool BytecodeMatches(lua_State* L, std::string_view probeBytecode);

// Generated at build time (embedded_bytecode.cpp).
std::string_view BytecodeOf(EmbeddedChunk chunk);
std::string_view ProbeBytecode();

// Loads the chunk as LoadEmbeddedText does, from its bytecode when this process's
// LuaJIT reads it as the build's did (checked once per process).
int LoadEmbedded(lua_State* L, EmbeddedChunk chunk);

}  // namespace corvend::plugin
