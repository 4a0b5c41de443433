/*
 * Checks the metadata parser, the compiler-metadata value type and the script asset's source hash.
 * The parser test reads most of its expectations from one JSON document. The hash test writes,
 * rewrites and removes a real temporary file, so its steps depend on their order.
 */
#include "core/editor_metadata.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "core/corvend_script.h"
#include "core/typescript_compiler_metadata.h"

namespace corvend::core {
namespace {

TEST(EditorMetadataTest, EnumerationsFromJson) {
  // Huge does not fit 32 bits, Mode and Mixed hold both kinds of value in opposite orders, and
  // None has no members.
  const EditorMetadata m = EditorMetadataJson::FromJsonData(R"({
    "id": "@game/pkg",
    "enum": {
      "Team": {"Red": 0, "Blue": 1, "Huge": 4294967297},
      "Mode": {"Fast": 1, "Slow": "slow"},
      "Mixed": {"A": "a", "B": 2},
      "None": {}
    }
  })");
  EXPECT_EQ(m.typescriptPackageId, "@game/pkg");
  ASSERT_EQ(m.typescriptEnums.size(), 4u);
  const TypeScriptEnum& team = m.GetEnumById("Team");
  EXPECT_EQ(team.memberType, TypeScriptEnumMemberType::Integer);
  // An ASSERT, because the lines below index members up to 2.
  ASSERT_EQ(team.members.size(), 3u);
  EXPECT_EQ(team.members[1].Name, "Blue");
  EXPECT_EQ(team.members[1].IntValue, 1);
  EXPECT_EQ(team.members[2].IntValue, 1);  // truncated to 32 bits
  // The member type follows the last member.
  EXPECT_EQ(m.GetEnumById("Mode").memberType, TypeScriptEnumMemberType::String);
  EXPECT_EQ(m.GetEnumById("Mode").members[1].StringValue, "slow");
  // A string member leaves IntValue at its default.
  EXPECT_EQ(m.GetEnumById("Mode").members[1].IntValue, 0);
  EXPECT_EQ(m.GetEnumById("Mixed").memberType, TypeScriptEnumMemberType::Integer);
  EXPECT_EQ(m.GetEnumById("None").memberType, TypeScriptEnumMemberType::Integer);
  EXPECT_THROW(m.GetEnumById("Ghost"), std::out_of_range);
  EXPECT_EQ(GetEnum(m.typescriptEnums, "Ghost"), nullptr);

  EXPECT_EQ(EditorMetadataJson::FromJsonData("{}").typescriptPackageId, "");
  EXPECT_THROW(EditorMetadataJson::FromJsonData("[]"), std::invalid_argument);
  EXPECT_THROW(EditorMetadataJson::FromJsonData(R"({"enum": {"E": {"A": true}}})"), std::invalid_argument);

  EXPECT_TRUE(CorvendEditorInfo::Enums().empty());
  EXPECT_EQ(CorvendEditorInfo::Instance(), nullptr);
}

TEST(TypescriptCompilerMetadataTest, ValidityOrderCloneAndText) {
  TypescriptCompilerMetadata a{"abc", "compiled", 1700000000};
  TypescriptCompilerMetadata b{"abc", "", 1700000001};
  EXPECT_TRUE(a.valid());
  // A missing hash and a zero timestamp each make the record invalid on their own.
  EXPECT_FALSE((TypescriptCompilerMetadata{std::nullopt, "", 5}).valid());
  EXPECT_FALSE((TypescriptCompilerMetadata{"x", "", 0}).valid());
  // The hashes are equal and a's compiledHash sorts after b's empty one, so a can come first only
  // through its earlier timestamp.
  EXPECT_TRUE(a < b);
  EXPECT_TRUE(b > a);
  EXPECT_FALSE(a < a);
  const TypescriptCompilerMetadata clone = a.Clone();
  EXPECT_EQ(clone.hash, a.hash);
  EXPECT_EQ(clone.timestamp, a.timestamp);
  // The source has "compiled" here, so the empty string shows that a clone does not carry this
  // field over.
  EXPECT_EQ(clone.compiledHash, "");
  // 2023-11-14 22:13:20 UTC.
  EXPECT_EQ(a.ToString(), "abc (23-11-14 10:13:20 PM +00)");
  // Noon and, below, one minute past midnight both fall in the hour that a 12-hour clock writes as
  // 12, not 0.
  EXPECT_EQ((TypescriptCompilerMetadata{"h", "", 43200}).ToString(), "h (70-01-01 12:00:00 PM +00)");
  EXPECT_EQ((TypescriptCompilerMetadata{"h", "", 60}).ToString(), "h (70-01-01 12:01:00 AM +00)");
}

TEST(CorvendScriptTest, SourceFileHashIsTheMd5OfTheSource) {
  // The process id keeps test runs going on at the same time from sharing a file.
  const auto path = std::filesystem::temp_directory_path() / ("corvend-hash-" + std::to_string(::getpid()) + ".ts");
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before it is hashed.
  std::ofstream(path, std::ios::binary) << "abc";
  CorvendScript script;
  script.assetPath = path.string();
  EXPECT_EQ(script.sourceFileHash(), "900150983cd24fb0d6963f7d28e17f72");
  script.compiledFileHash = "900150983cd24fb0d6963f7d28e17f72";
  EXPECT_FALSE(script.HasFileChanged());
  // Same length, other content: the difference shows only if the file is read again.
  std::ofstream(path, std::ios::binary) << "abd";
  EXPECT_TRUE(script.HasFileChanged());
  std::filesystem::remove(path);
  EXPECT_THROW(script.sourceFileHash(), std::runtime_error);
}

}  // namespace
}  // namespace corvend::core
