/*
 * Runs Luau source through the plugin and copies the outcome into the script asset. The plugin
 * must have the mutable globals before it compiles, so they are handed over first. Source that
 * fails to compile is recorded in the asset and logged, while a missing or oversized result
 * throws.
 */
#include "core/luau_compiler.h"

#include <cstdint>
#include <limits>
#include <stdexcept>

#include "core/core_log.h"
#include "core/corvend_script.h"
#include "core/luau_plugin.h"

namespace corvend::core {

void LuauCompiler::RuntimeCompile(std::string_view path, std::string_view data,
                                  CorvendScript& corvendScript, bool corvendBehaviour) {
  if (!_mutableGlobalsSet) {
    try {
      LuauPlugin::SetMutableGlobals(MutableGlobals);
      // Reached only when the call did not throw: after a LuauException this compile still goes
      // ahead, and the next one tries again.
      _mutableGlobalsSet = true;
    } catch (const LuauException& e) {
      detail::Log(detail::LogLevel::Error, e.what());
    }
  }

  const CompilationResult* result =
      LuauPlugin::CompileCode(data, path, LuauOptimizationLevel::Max);
  if (result == nullptr) throw std::runtime_error("the script plugin returned no compilation result");
  const bool compiled = result->Compiled != 0;
  const char* bytes = result->Data;
  // Null data counts as zero bytes, so the assign below gets an empty range.
  const uint64_t size = bytes == nullptr ? 0 : result->DataSize;

  corvendScript.m_path = std::string(path);
  corvendScript.corvendBehaviour = corvendBehaviour;
  if (compiled) {
    corvendScript.m_compilationError = "none";
  } else {
    // On failure the data is the compiler's message; its length is passed explicitly, so no
    // terminator is needed.
    std::string text(bytes == nullptr ? "" : bytes,
                     static_cast<size_t>(std::min<uint64_t>(size, std::numeric_limits<int32_t>::max())));
    corvendScript.m_compilationError = text;
    detail::Log(detail::LogLevel::Error, "Failed to compile " + std::string(path) + ": " + text);
  }
  corvendScript.m_compiled = compiled;
  if (size > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
    throw std::overflow_error("compiled script " + std::string(path) + " is too large (" +
                              std::to_string(size) + " bytes)");
  }
  corvendScript.m_bytes.assign(reinterpret_cast<const uint8_t*>(bytes),
                               reinterpret_cast<const uint8_t*>(bytes) + size);
  // The asset is named by the last path segment: "a/b.ts" gives "b.ts", and a path without a slash
  // is used whole.
  const size_t slash = path.rfind('/');
  corvendScript.SetName(std::string(slash == std::string_view::npos ? path : path.substr(slash + 1)));
}

}  // namespace corvend::core
