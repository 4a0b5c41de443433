// The platform records' JSON: golden bytes and reads of hostile or partial bodies.
#include "services/platform_records.h"

#include <gtest/gtest.h>

namespace corvend::services {
namespace {

// Compares whole strings, so a reordered table, a renamed key or added whitespace fails even when
// the JSON would mean the same.
TEST(PlatformRecordsTest, WritesGoldenBytes) {
  // An untouched record still writes all six keys: empty strings as "" and empty vectors as [].
  CorvendAnalyticsClientDto empty;
  EXPECT_EQ(WriteRecord(empty),
            R"({"gameId":"","gameVersionId":"","serverId":"","playerVersionId":"","activePackages":[],"errors":[]})");
  CorvendAnalyticsServerDto server;
  server.gameVersionId = "g\"1";
  server.activePackages = {{"Core", "12"}};
  // The line break in the stack trace must leave as an escape. In the raw string below, \n is a
  // backslash and an n, not a newline.
  server.errors = {{"2026-01-01T00:00:00Z", "at x\nat y", "boom"}};
  EXPECT_EQ(WriteRecord(server),
            R"({"gameVersionId":"g\"1","playerVersionId":"","activePackages":[{"name":"Core","version":"12"}],)"
            R"("errors":[{"timestamp":"2026-01-01T00:00:00Z","stackTrace":"at x\nat y","message":"boom"}]})");
  // Checks that a nested record is written in full, with the members left unset, before the outer
  // record's next key.
  TransferData t;
  t.user.uid = "u1";
  t.orgRoleName = "owner";
  EXPECT_EQ(WriteRecord(t),
            R"({"user":{"uid":"u1","username":"","usernameLower":"","lastUsernameChangeTime":"",)"
            R"("profileImageId":""},"orgRoleName":"owner"})");
}

TEST(PlatformRecordsTest, ReadsWhatItWritesAndIgnoresUnknownKeys) {
  // One body covers three lenient cases: an unlisted key holding an array, user keys that are
  // absent, and a null where a string is expected.
  const auto r = ReadRecord<TransferData>(R"({"extra":[1,2],"user":{"uid":"u","username":"Ann"},"orgRoleName":null})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->user.uid, "u");
  EXPECT_EQ(r->user.username, "Ann");
  EXPECT_EQ(r->user.profileImageId, "");
  EXPECT_EQ(r->orgRoleName, "");
  // An empty text gives no record, even for a type whose members all have defaults.
  EXPECT_FALSE(ReadRecord<UserResponse>(""));
  CorvendAnalyticsServerDto s;
  s.errors = {{"t", "s", "m"}};
  const auto back = ReadRecord<CorvendAnalyticsServerDto>(WriteRecord(s));
  ASSERT_TRUE(back);
  // The records define no equality operator, so the round trip is judged by writing both sides
  // again.
  EXPECT_EQ(WriteRecord(*back), WriteRecord(s));
}

TEST(PlatformRecordsTest, AFieldOfTheWrongTypeFailsTheReadNamingIt) {
  // Each row pairs a body with the exact message. The last row lacks a closing brace, so it fails
  // in the parser, before any field is looked at.
  struct Case {
    const char* text;
    const char* named;
  } cases[] = {
      {R"({"user":{"uid":5}})", "user.uid is not a string"},
      {R"({"user":"x"})", "user is not an object"},
      {R"({"orgRoleName":true})", "orgRoleName is not a string"},
      {R"([])", "the body is not an object"},
      {R"({"user":{})", "not JSON"},
  };
  for (const Case& c : cases) {
    // A fresh string for each case, so a message left by an earlier one cannot satisfy the
    // comparison.
    std::string error;
    EXPECT_FALSE(ReadRecord<TransferData>(c.text, &error)) << c.text;
    EXPECT_EQ(error, c.named) << c.text;
  }
  std::string error;
  // The first element is valid, which shows that the index in the path is that of the failing
  // element and not always 0.
  EXPECT_FALSE(ReadRecord<CorvendAnalyticsServerDto>(R"({"errors":[{"message":"a"},{"message":1}]})", &error));
  EXPECT_EQ(error, "errors[1].message is not a string");
  EXPECT_FALSE(ReadRecord<CorvendAnalyticsServerDto>(R"({"activePackages":{}})", &error));
  EXPECT_EQ(error, "activePackages is not an array");
}

TEST(PlatformRecordsTest, InventoryRecordsKeepBaseFieldsFirstEnumsAsIntegersAndShortFloats) {
  // Sets members of both the base and the derived struct, so the expected text shows where the
  // base keys end and quvAssets begins.
  GearCreateRequest create;
  create.name = "Hat";
  create.tags = {"head", "red"};
  create.isDefault = true;
  create.quvAssets = {"a1"};
  create.category = "hats";
  EXPECT_EQ(WriteRecord(create),
            R"({"name":"Hat","imageId":"","tags":["head","red"],"description":"","default":true,)"
            R"("tradable":false,"marketable":false,"quvAssets":["a1"],"category":"hats","subcategory":""})");
  ItemInstanceDto item;
  item.itemClass.resourceType = ResourceType::ORGANIZATION;
  item.itemClass.tradable.permitted = true;
  // 0.1f widened directly to double would print as 0.10000000149011612; the expected text ends in
  // 0.1.
  item.value = 0.1f;
  EXPECT_EQ(WriteRecord(item),
            R"({"ownerId":"","classId":"","class":{"resourceType":1,"resourceId":"","classId":"","name":"",)"
            R"("imageId":"","tags":[],"description":"","default":false,"tradable":{"permitted":true},)"
            R"("marketable":{"permitted":false}},"instanceId":"","createdAt":"","float":0.1})");
  // Filled by position, so this also depends on the members staying in the order gear, skinColor,
  // name.
  EXPECT_EQ(WriteRecord(OutfitPatch{{"g1", "g2"}, "#ffcc00", "Day"}),
            R"({"gear":["g1","g2"],"skinColor":"#ffcc00","name":"Day"})");

  // Keys come in a different order from the tables, since lookup is by name. The second gear entry
  // has only a float, written as the integer 3.
  const auto outfit = ReadRecord<OutfitResponse>(
      R"({"outfit":{"outfitId":"o","equipped":true,"gear":[{"float":0.25,"class":{"resourceType":0,"name":"Hat",)"
      R"("default":true,"tags":["x"],"tradable":{"permitted":true}}},{"float":3}]}})");
  ASSERT_TRUE(outfit);
  EXPECT_TRUE(outfit->outfit.equipped);
  ASSERT_EQ(outfit->outfit.gear.size(), 2u);
  // 0.25 and 3 are exact in binary, so comparing for equality holds with no tolerance.
  EXPECT_EQ(outfit->outfit.gear[0].value, 0.25f);
  EXPECT_EQ(outfit->outfit.gear[0].gearClass.name, "Hat");
  EXPECT_TRUE(outfit->outfit.gear[0].gearClass.isDefault);
  EXPECT_EQ(outfit->outfit.gear[0].gearClass.tags, std::vector<std::string>{"x"});
  EXPECT_TRUE(outfit->outfit.gear[0].gearClass.tradable.permitted);
  EXPECT_EQ(outfit->outfit.gear[1].value, 3.0f);

  // The rows aim at the numeric limits and at deep paths: 1e300 is finite as a double but not as a
  // float, 0.5 is no integer, and 4294967296 is 2^32, whose low 32 bits are 0 and would look like
  // GAME.
  struct Case {
    const char* text;
    const char* named;
  } cases[] = {
      {R"({"outfit":{"gear":[{"float":"1"}]}})", "outfit.gear[0].float is not a 32-bit float"},
      {R"({"outfit":{"gear":[{"float":1e300}]}})", "outfit.gear[0].float is not a 32-bit float"},
      {R"({"outfit":{"gear":[{"class":{"resourceType":0.5}}]}})",
       "outfit.gear[0].class.resourceType is not an enumeration value"},
      {R"({"outfit":{"gear":[{"class":{"resourceType":4294967296}}]}})",
       "outfit.gear[0].class.resourceType is not an enumeration value"},
      {R"({"outfit":{"gear":[{"class":{"tags":[1]}}]}})", "outfit.gear[0].class.tags[0] is not a string"},
      {R"({"outfit":{"gear":[{"class":{"tradable":true}}]}})", "outfit.gear[0].class.tradable is not an object"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(ReadRecord<OutfitResponse>(c.text, &error)) << c.text;
    EXPECT_EQ(error, c.named) << c.text;
  }
  const auto created = ReadRecord<GearCreateResponse>(R"({"classId":"c9","gear":{"resourceType":1,"classId":"c9"}})");
  ASSERT_TRUE(created);
  // The value 1 must arrive through the table GearClass takes from ItemClass, so this covers
  // reading into inherited members.
  EXPECT_EQ(created->gear.resourceType, ResourceType::ORGANIZATION);
  // Writes, reads and writes again in one expression. The optional is dereferenced unchecked, so
  // the inner read has to succeed.
  EXPECT_EQ(WriteRecord(*ReadRecord<GearPatchRequest>(WriteRecord(GearPatchRequest{{"q"}, "c", "s"}))),
            R"({"quvAssets":["q"],"category":"c","subcategory":"s"})");
}

}  // namespace
}  // namespace corvend::services
