/*
 * Turns Luau source into LuaJIT source and, for Compile, into a finished container. ParseChunk
 * drives the work: it hands top-level statements to the ChunkEmitter as it parses them, and the
 * emitter's text becomes the result only once the whole chunk has parsed. Compile has that text
 * built behind room for the container header, so sealing fills in the front without copying the
 * translation. Running out of memory comes back as an error text.
 */
#include "plugin/compiler/compiler.h"

#include <exception>
#include <new>

#include "plugin/compiler/ast.h"
#include "plugin/compiler/container_format.h"
#include "plugin/compiler/emitter.h"
#include "plugin/compiler/parser.h"

namespace corvend::luau {
namespace {

constexpr size_t kMaxContainerPart = 0x7fffffff;

// The translation, after `frontRoom` bytes of room when ok.
TranslateResult TranslateAfter(std::string_view source, std::string_view chunkName, OptimizationLevel level,
                               size_t frontRoom) {
    TranslateResult result;
    // Only one prefix character goes, so "@@a" is reported as "@a".
    if (!chunkName.empty() && (chunkName[0] == '@' || chunkName[0] == '=')) chunkName.remove_prefix(1);
    try {
        detail::Arena arena;
        detail::SyntaxError error;
        detail::ChunkEmitter emitter(arena, source.size(), frontRoom);
        detail::ChunkInfo info;
        if (!detail::ParseChunk(source, arena, emitter, error, info, level == OptimizationLevel::Full)) {
            result.error = std::string(chunkName) + ":" + std::to_string(error.line) + ": " + error.message;
            return result;
        }
        result.source = emitter.Finish(info.topLevelLocals);
        result.ok = true;
    } catch (const std::bad_alloc&) {
        // Assigning a fresh result drops whatever the failed attempt left, so ok is false beside
        // the error.
        result = {};
        result.error = std::string(chunkName) + ":1: not enough memory to compile";
    } catch (const std::exception& e) {
        // Never expected; a failed compile is still better than a host taken down.
        result = {};
        result.error = std::string(chunkName) + ":1: internal compiler error: " + e.what();
    }
    return result;
}

}  // namespace

TranslateResult Translate(std::string_view source, std::string_view chunkName, OptimizationLevel level) {
    return TranslateAfter(source, chunkName, level, 0);
}

TranslateResult Compile(std::string_view source, std::string_view chunkName, OptimizationLevel level) {
    // The container stores 32-bit lengths; nothing near that size can be a script anyway.
    const auto tooLarge = [&] {
        TranslateResult r;
        r.error = std::string(chunkName.substr(0, 256)) + ":1: script too large to compile";
        return r;
    };
    if (chunkName.size() > kMaxContainerPart) return tooLarge();
    // Translated straight into the container: header room in front, checksum appended.
    const size_t header = detail::ContainerHeaderSize(chunkName.size());
    TranslateResult result = TranslateAfter(source, chunkName, level, header);
    if (!result.ok) return result;
    // An ok result holds at least the header room, so the subtraction cannot wrap; only the
    // translation itself is measured.
    if (result.source.size() - header > kMaxContainerPart) return tooLarge();
    try {
        // Appending the checksum may have to grow the string, and this happens outside the try
        // block in TranslateAfter.
        detail::SealContainer(result.source, chunkName);
    } catch (const std::bad_alloc&) {
        result = {};
        result.error = std::string(chunkName.substr(0, 256)) + ":1: not enough memory to compile";
    }
    return result;
}

}  // namespace corvend::luau
