// The platform records' JSON: golden bytes and reads of hostile or partial bodies.
#include "services/platform_records.h"

#include <gtest/gtest.h>

namespace corvend::services {
namespace {

TEST(PlatformRecordsTest, WritesGoldenBytes) {
  CorvendAnalyticsClientDto empty;
  EXPECT_EQ(WriteRecord(empty),
            R"({"gameId":"","gameVersionId":"","serverId":"","playerVersionId":"","activePackages":[],"errors":[]})");
  CorvendAnalyticsServerDto server;
  server.gameVersionId = "g\"1";
  server.activePackages = {{"Core", "12"}};
  server.errors = {{"2026-01-01T00:00:00Z", "at x\nat y", "boom"}};
  EXPECT_EQ(WriteRecord(server),
            R"({"gameVersionId":"g\"1","playerVersionId":"","activePackages":[{"name":"Core","version":"12"}],)"
            R"("errors":[{"timestamp":"2026-01-01T00:00:00Z","stackTrace":"at x\nat y","message":"boom"}]})");
  TransferData t;
  t.user.uid = "u1";
  t.orgRoleName = "owner";
  EXPECT_EQ(WriteRecord(t),
            R"({"user":{"uid":"u1","username":"","usernameLower":"","lastUsernameChangeTime":"",)"
            R"("profileImageId":""},"orgRoleName":"owner"})");
}

TEST(PlatformRecordsTest, ReadsWhatItWritesAndIgnoresUnknownKeys) {
  const auto r = ReadRecord<TransferData>(R"({"extra":[1,2],"user":{"uid":"u","username":"Ann"},"orgRoleName":null})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->user.uid, "u");
  EXPECT_EQ(r->user.username, "Ann");
  EXPECT_EQ(r->user.profileImageId, "");
  EXPECT_EQ(r->orgRoleName, "");
  EXPECT_FALSE(ReadRecord<UserResponse>(""));
  CorvendAnalyticsServerDto s;
  s.errors = {{"t", "s", "m"}};
  const auto back = ReadRecord<CorvendAnalyticsServerDto>(WriteRecord(s));
  ASSERT_TRUE(back);
  EXPECT_EQ(WriteRecord(*back), WriteRecord(s));
}

TEST(PlatformRecordsTest, AFieldOfTheWrongTypeFailsTheReadNamingIt) {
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
    std::string error;
    EXPECT_FALSE(ReadRecord<TransferData>(c.text, &error)) << c.text;
    EXPECT_EQ(error, c.named) << c.text;
  }
  std::string error;
  EXPECT_FALSE(ReadRecord<CorvendAnalyticsServerDto>(R"({"errors":[{"message":"a"},{"message":1}]})", &error));
  EXPECT_EQ(error, "errors[1].message is not a string");
  EXPECT_FALSE(ReadRecord<CorvendAnalyticsServerDto>(R"({"activePackages":{}})", &error));
  EXPECT_EQ(error, "activePackages is not an array");
}

}  // namespace
}  // namespace corvend::services
