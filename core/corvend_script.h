#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/engine_object.h"

namespace corvend::core {

enum class CorvendScriptLanguage : int32_t { Typescript = 0, Luau = 1 };

// A compiled-script asset: what every runner, component and required module hands to the
// plugin. Bundles carry the authoring fields only; the bytecode is made at run time.
class CorvendScript final : public engine::EngineObject {
  CORVEND_OBJECT(CorvendScript)

 public:
  static constexpr const char* kNativeDirective = "native";

  CorvendScript() = default;

  std::string m_path;
  std::string assetPath;
  std::string compiledFileHash;
  CorvendScriptLanguage scriptLanguage = CorvendScriptLanguage::Typescript;
  bool typescriptWasCompiled = false;
  // Bytecode when m_compiled; after a failed compile the failure text's bytes.
  std::vector<uint8_t> m_bytes;
  bool m_compiled = false;
  // Empty on a new asset, "none" after a successful run-time compile, else the failure.
  std::string m_compilationError;
  std::optional<std::vector<std::string>> m_directives;
  std::optional<std::vector<std::string>> m_directiveValues;
  bool corvendBehaviour = false;

  bool HasDirective(std::string_view directive) const;
  // Absent when either array is absent, their lengths differ, or no directive matches.
  std::optional<std::string> GetDirectiveValue(std::string_view directive) const;
  // MD5 of the file at assetPath as 32 lower-case hex digits; throws std::runtime_error
  // when the file cannot be read. Authoring-time checks.
  std::string sourceFileHash() const;
  bool HasFileChanged() const { return compiledFileHash != sourceFileHash(); }
  // The player carries no authoring project: there is no asset by source path.
  static CorvendScript* GetBinaryFileFromPath(std::string_view) { return nullptr; }
};

}  // namespace corvend::core
