#pragma once

// The authoring tools' metadata records that the player carries: the script enumerations
// of a package, the declaration-file asset, and the editor-info asset (which the player
// never loads, so scripts always see an empty enumeration list).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/engine_object.h"

namespace corvend::core {

enum class TypeScriptEnumMemberType : int32_t { String = 0, Integer = 1 };

struct TyperScriptEnumMember {
  std::string Name;
  std::string StringValue;
  int32_t IntValue = 0;
};

struct TypeScriptEnum {
  std::string id;
  TypeScriptEnumMemberType memberType = TypeScriptEnumMemberType::Integer;
  std::vector<TyperScriptEnumMember> members;
};

struct EditorFileInfo {
  std::string Hash;
  std::string LuauPath;
};

struct EditorMetadata {
  std::string typescriptPackageId;
  std::vector<TypeScriptEnum> typescriptEnums;
  std::map<std::string, EditorFileInfo> FileHashes;

  // Throws std::out_of_range when no enumeration has the id.
  const TypeScriptEnum& GetEnumById(std::string_view id) const;
};

struct EditorDependencyMetadata {
  std::string id;
  EditorMetadata editorMetadata;
};

struct EditorMetadataJson {
  // Parses {"id": ..., "enum": {enumId: {member: value}}}; a value is a string or an
  // integer. Throws std::invalid_argument on malformed text.
  static EditorMetadata FromJsonData(std::string_view json);
};

// The first enumeration with that id, or null.
const TypeScriptEnum* GetEnum(const std::vector<TypeScriptEnum>& enums, std::string_view id);

class DeclarationFile final : public engine::EngineObject {
  CORVEND_OBJECT(DeclarationFile)

 public:
  DeclarationFile() = default;
  bool ambient = false;
  bool isLuauDeclaration = false;
  std::string scriptPath;
};

class CorvendEditorInfo final : public engine::EngineObject {
  CORVEND_OBJECT(CorvendEditorInfo)

 public:
  static constexpr const char* BundlePath = "TypeScriptEditorMetadata.aseditorinfo";

  CorvendEditorInfo() = default;
  EditorMetadata editorMetadata;

  // The set instance; nothing in the player loads one.
  static CorvendEditorInfo* Instance() { return _instance.get(); }
  static void SetInstance(object::Ref<CorvendEditorInfo> info) { _instance = std::move(info); }
  static const std::vector<TypeScriptEnum>& Enums();
  static void Init() {}
  // Start-up hook.
  static void ResetOnLoad() { _instance = nullptr; }

 private:
  static inline object::Ref<CorvendEditorInfo> _instance;
  static inline bool useEnumCache = false;
  static inline std::vector<TypeScriptEnum> cachedEnums;
};

}  // namespace corvend::core
