#pragma once

#include <memory>
#include <string>

#include "plugin/compiler/ast.h"

namespace corvend::luau::detail {

// Names the emitted code uses for itself. User identifiers that are LuaJIT keywords or
// start with kReservedPrefix are renamed to kRenamedPrefix + name, so no script name can
// reach or shadow the helper table, temporaries or labels.
constexpr std::string_view kReservedPrefix = "__c";
constexpr std::string_view kRenamedPrefix = "__cu_";

// Luau's text of a number (what FormatNumber returns) into `out`, which holds at least
// kNumberTextMax bytes; returns its length.
constexpr size_t kNumberTextMax = 32;
size_t WriteNumber(double value, char* out);

// Writes the LuaJIT form of a chunk, `return function(__c, ...) <helpers into locals>
// <body> end`, each statement on its source line, from its top-level statements as the
// parser hands them over. The text Finish returns starts after `frontRoom` bytes of room
// for the caller (the container's header).
class ChunkEmitter final : public StatementSink {
public:
    ChunkEmitter(Arena& arena, size_t sourceSize, size_t frontRoom = 0);
    ~ChunkEmitter();
    ChunkEmitter(const ChunkEmitter&) = delete;
    ChunkEmitter& operator=(const ChunkEmitter&) = delete;

    void Statement(Stat* stat) override;
    // topLevelLocals: the most locals the chunk's top level has alive at once.
    std::string Finish(uint32_t topLevelLocals);

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace corvend::luau::detail
