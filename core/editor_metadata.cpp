/*
 * Turns a package's JSON metadata into script enumeration records and finds them by id.
 * FromJsonData checks the shape level by level and throws at the first mismatch, so a caller gets
 * a whole record or none. GetEnumById builds on the GetEnum search and turns its null into an
 * exception.
 */
#include "core/editor_metadata.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace corvend::core {

const TypeScriptEnum& EditorMetadata::GetEnumById(std::string_view id) const {
  if (const TypeScriptEnum* found = GetEnum(typescriptEnums, id)) return *found;
  throw std::out_of_range("no script enumeration " + std::string(id));
}

// The pointer goes into the given vector, so it is good only while that vector is neither changed
// nor destroyed.
const TypeScriptEnum* GetEnum(const std::vector<TypeScriptEnum>& enums, std::string_view id) {
  for (const TypeScriptEnum& e : enums) {
    if (e.id == id) return &e;
  }
  return nullptr;
}

EditorMetadata EditorMetadataJson::FromJsonData(std::string_view json) {
  using Json = nlohmann::ordered_json;
  // With exceptions off, bad syntax comes back as a discarded value, which the next test rejects
  // together with a root that is not an object.
  const Json root = Json::parse(json, nullptr, false);
  if (root.is_discarded() || !root.is_object()) throw std::invalid_argument("editor metadata is not a JSON object");
  EditorMetadata metadata;
  if (auto id = root.find("id"); id != root.end() && id->is_string()) metadata.typescriptPackageId = id->get<std::string>();
  auto enums = root.find("enum");
  // No enumerations is a valid package: the id read above is still returned.
  if (enums == root.end() || enums->is_null()) return metadata;
  if (!enums->is_object()) throw std::invalid_argument("editor metadata: \"enum\" is not an object");
  for (const auto& [enumId, members] : enums->items()) {
    if (!members.is_object()) throw std::invalid_argument("editor metadata: enumeration " + enumId + " is not an object");
    TypeScriptEnum e;
    e.id = enumId;
    bool lastIsInteger = true;  // an enumeration without members counts as integer
    for (const auto& [name, value] : members.items()) {
      TyperScriptEnumMember member;
      member.Name = name;
      // Overwritten by each member, so the last one decides memberType. The ordered JSON type
      // keeps members in text order, which this relies on.
      lastIsInteger = value.is_number_integer();
      if (lastIsInteger) {
        // Truncated to 32 bits, as the authoring tools' readers do.
        const int64_t wide = value.is_number_unsigned() ? static_cast<int64_t>(value.get<uint64_t>())
                                                        : value.get<int64_t>();
        // Keeps the low 32 bits: 4294967297 (2^32 + 1) becomes 1 and 4294967295 becomes -1.
        member.IntValue = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(wide)));
      } else if (value.is_string()) {
        member.StringValue = value.get<std::string>();
      } else {
        throw std::invalid_argument("editor metadata: " + enumId + "." + name + " is neither a string nor an integer");
      }
      e.members.push_back(std::move(member));
    }
    e.memberType = lastIsInteger ? TypeScriptEnumMemberType::Integer : TypeScriptEnumMemberType::String;
    metadata.typescriptEnums.push_back(std::move(e));
  }
  return metadata;
}

const std::vector<TypeScriptEnum>& CorvendEditorInfo::Enums() {
  if (!useEnumCache) {
    cachedEnums.clear();
    useEnumCache = true;
  }
  return cachedEnums;
}

}  // namespace corvend::core
