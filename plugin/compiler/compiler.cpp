#include "plugin/compiler/compiler.h"

#include <exception>
#include <new>

#include "plugin/compiler/ast.h"
#include "plugin/compiler/emitter.h"
#include "plugin/compiler/parser.h"

namespace corvend::luau {
namespace {
constexpr size_t kMaxContainerPart = 0x7fffffff;
}  // namespace

TranslateResult Translate(std::string_view source, std::string_view chunkName, OptimizationLevel level) {
    // Every level translates the same way today; the level only permits cheaper code.
    (void)level;
    TranslateResult result;
    if (!chunkName.empty() && (chunkName[0] == '@' || chunkName[0] == '=')) chunkName.remove_prefix(1);
    try {
        detail::Arena arena;
        detail::SyntaxError error;
        detail::ChunkEmitter emitter(arena, source.size());
        detail::ChunkInfo info;
        if (!detail::ParseChunk(source, arena, emitter, error, info)) {
            result.error = std::string(chunkName) + ":" + std::to_string(error.line) + ": " + error.message;
            return result;
        }
        result.source = emitter.Finish(info.topLevelLocals);
        result.ok = true;
    } catch (const std::bad_alloc&) {
        result = {};
        result.error = std::string(chunkName) + ":1: not enough memory to compile";
    } catch (const std::exception& e) {
        // Never expected; a failed compile is still better than a host taken down.
        result = {};
        result.error = std::string(chunkName) + ":1: internal compiler error: " + e.what();
    }
    return result;
}

TranslateResult Compile(std::string_view source, std::string_view chunkName, OptimizationLevel level) {
    TranslateResult result = Translate(source, chunkName, level);
    if (!result.ok) return result;
    // The container stores 32-bit lengths; nothing near that size can be a script anyway.
    if (result.source.size() > kMaxContainerPart || chunkName.size() > kMaxContainerPart) {
        result = {};
        result.error = std::string(chunkName.substr(0, 256)) + ":1: script too large to compile";
        return result;
    }
    result.source = WriteContainer(chunkName, result.source);
    return result;
}

}  // namespace corvend::luau
