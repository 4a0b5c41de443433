// Routes through the host's shared caches and lookups: a static read of an instance
// member, names whose hashes collide with real members, members that are not registered,
// and object references made up from numbers or copied metatables.

#include "tests/security/security_fixture.h"

namespace corvend::security {
namespace {

const char* kTry = R"luau(
local function try(label, f)
  local ok, v = pcall(f)
  print(label, ok and "ok" or "refused", ok and tostring(v) or "")
end
)luau";

TEST_F(SandboxEscape, CollidingNamesAndStaticReadsLeaveTheCachesSound) {
  // "nanD" and "SetActiwD" hash like "name" and "SetActive" under the host's string hash.
  const ScriptRun r = RunGame(std::string(kTry) + R"luau(
local score = SceneObject:Find("PublicScore")
local auth = SceneObject:Find("AuthSession")
try("static name", function() return SceneObject.name end)
try("nanD", function() return score.nanD end)
try("score name", function() return score.name end)
try("SetActiwD", function() auth:SetActiwD(false) end)
try("auth SetActive", function() auth:SetActive(false) end)
try("write nanD", function() auth.nanD = "x" end)
try("private", function() return score.activeSelf_ end)
try("score name again", function() return score.name end)
)luau");
  EXPECT_EQ(r.out,
            "static name\trefused\t\n"
            "nanD\trefused\t\n"
            "score name\tok\tPublicScore\n"
            "SetActiwD\trefused\t\n"
            "auth SetActive\trefused\t\n"
            "write nanD\trefused\t\n"
            "private\trefused\t\n"
            "score name again\tok\tPublicScore\n")
      << r.err;
}

TEST_F(SandboxEscape, ObjectReferencesCannotBeMadeUp) {
  const ScriptRun r = RunGame(std::string(kTry) + R"luau(
local score = SceneObject:Find("PublicScore")
print("metatable", typeof(getmetatable(score)))
try("copy metatable", function() return setmetatable({}, getmetatable(score)) end)
try("number as object", function() return SceneObject:DestroyImmediate(1) end)
try("table as object", function() return SceneObject:DestroyImmediate({ id = 1 }) end)
for id = 1, 64 do
  pcall(function() SceneObject:DestroyImmediate(id) end)
end
print("done")
)luau");
  EXPECT_EQ(r.out.substr(0, r.out.find("copy metatable")), "metatable\tstring\n") << r.out;
  EXPECT_EQ(r.out.find("copy metatable\tok"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("done"), std::string::npos) << r.out << r.err;
}

}  // namespace
}  // namespace corvend::security
