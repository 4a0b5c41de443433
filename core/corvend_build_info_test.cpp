/*
 * Exercises parsing, error reporting and lookups of the build info on one small class tree. The
 * sample covers backslashes, a class without "extends", and a null class that appears both as a
 * parent and as a child. Malformed texts are split by the exception they must raise. The lookup
 * test builds its object by hand, so it calls Index() itself, and it repeats queries to cover the
 * cached answers too.
 */
#include "core/corvend_build_info.h"

#include <gtest/gtest.h>

#include "core/corvend_script.h"

namespace corvend::core {
namespace {

// As the authoring tools write it: classes, their files, and who derives from whom.
constexpr const char* kBuildInfo = R"({
  "behaviours": {
    "Weapon": {"component": true, "filePath": "Game\\Weapon.lua", "extends": []},
    "Sword": {"component": true, "filePath": "Game/Sword.lua", "extends": ["Weapon"]},
    "Bow": {"component": true, "filePath": "Game/Bow.lua", "extends": ["Weapon"]},
    "Loner": {"component": false, "filePath": "Game/Loner.lua"},
    "Empty": null
  },
  "extends": {
    "Weapon": ["Sword", "Bow", "Empty"],
    "Empty": ["Sword"]
  }
})";

TEST(CorvendBuildInfoTest, FromJsonDataBuildsMetasAndExtends) {
  const CorvendBuildData data = CorvendBuildData::FromJsonData(kBuildInfo);
  // Five behaviours are listed, but the null one is known by name only and produces no meta.
  ASSERT_EQ(data.corvendBehaviourMetas.size(), 4u);
  // The JSON type keeps the order of the text, so Weapon comes first; sorted keys would put Bow
  // here.
  EXPECT_EQ(data.corvendBehaviourMetas[0].className, "Weapon");
  EXPECT_EQ(data.corvendBehaviourMetas[0].filePath, "Game/Weapon.lua");  // separators normalised
  EXPECT_TRUE(data.corvendBehaviourMetas[1].component);
  EXPECT_EQ(data.corvendBehaviourMetas[1].extends, std::vector<std::string>{"Weapon"});
  ASSERT_EQ(data.corvendExtendsMetas.size(), 1u);  // the empty key is skipped
  const CorvendExtendsMeta& weapon = data.corvendExtendsMetas[0];
  EXPECT_EQ(weapon.id, "Weapon");
  EXPECT_EQ(weapon.scriptPath, "Game/Weapon.lua");
  EXPECT_EQ(weapon.extends, (std::vector<std::string>{"Sword", "Bow", "Empty"}));
  EXPECT_EQ(weapon.extendsScriptPaths, (std::vector<std::string>{"Game/Sword.lua", "Game/Bow.lua"}));
}

TEST(CorvendBuildInfoTest, MalformedBuildInfoFailsClearly) {
  struct Case {
    const char* json;
    // Selects the expected exception: out_of_range when "extends" names an unknown class,
    // invalid_argument when the text has the wrong shape.
    bool missingKey;
  };
  const Case cases[] = {
      {"not json", false},
      {"[1, 2]", false},
      {R"({"behaviours": {"A": {"filePath": 3}}})", false},
      {R"({"behaviours": {}, "extends": {"Ghost": []}})", true},
      {R"({"behaviours": {"A": {"filePath": "a.lua"}}, "extends": {"A": ["Ghost"]}})", true},
  };
  for (const Case& c : cases) {
    if (c.missingKey) {
      EXPECT_THROW(CorvendBuildData::FromJsonData(c.json), std::out_of_range) << c.json;
    } else {
      EXPECT_THROW(CorvendBuildData::FromJsonData(c.json), std::invalid_argument) << c.json;
    }
  }
}

TEST(CorvendBuildInfoTest, LookupsAndInheritance) {
  CorvendBuildData data = CorvendBuildData::FromJsonData(kBuildInfo);
  // The duplicate is added by hand because a parsed JSON object holds each key once.
  CorvendBehaviourMeta duplicate;
  duplicate.className = "Sword";
  duplicate.filePath = "Other/Sword.lua";
  data.corvendBehaviourMetas.push_back(duplicate);
  CorvendBuildInfo info(std::move(data));
  info.Index();

  EXPECT_TRUE(info.HasCorvendBehaviourClass("Sword"));
  // Class names are case-sensitive, while the paths compared further down are not.
  EXPECT_FALSE(info.HasCorvendBehaviourClass("sword"));
  EXPECT_EQ(info.GetScriptPath("Sword"), "Game/Sword.lua");  // the first entry wins
  EXPECT_EQ(info.GetScriptPathByTypeName("Sword"), "Game/Sword.lua");
  EXPECT_THROW(info.GetScriptPath("Ghost"), std::out_of_range);
  EXPECT_FALSE(info.GetScriptPathByTypeName("Ghost"));
  // Asking again checks that a miss is cached too; without that the scan count below would be 3.
  EXPECT_FALSE(info.GetScriptPathByTypeName("Ghost"));
  EXPECT_EQ(info.typeNameScans(), 2u);  // Sword and Ghost, each scanned once

  struct Case {
    const char* child;
    const char* parent;
    bool inherits;
  };
  const Case cases[] = {
      {"Game/Sword.lua", "Assets/Game/Weapon.lua", true},
      {"ASSETS/game/sword.LUA", "assets/GAME/weapon.lua", true},
      {"game/bow.lua", "Game/Weapon.lua", true},
      {"Game/Loner.lua", "Game/Weapon.lua", false},
      {"Game/Weapon.lua", "Game/Sword.lua", false},     // Sword has no extends entry
      {"Anything/At/All.lua", "assets/anything/at/all.lua", true},  // a script inherits itself
  };
  for (const Case& c : cases) {
    EXPECT_EQ(info.Inherits(c.child, c.parent), c.inherits) << c.child << " < " << c.parent;
    // The second call is answered from the cache and must agree with the computed result.
    EXPECT_EQ(info.Inherits(c.child, c.parent), c.inherits) << "cached: " << c.child;
  }
  // These overloads compare m_path alone, so scripts with nothing else filled in are enough.
  CorvendScript sword;
  sword.m_path = "Assets/Game/Sword.lua";
  CorvendScript weapon;
  weapon.m_path = "Game/Weapon.lua";
  EXPECT_TRUE(info.Inherits(sword, weapon));
  EXPECT_FALSE(info.Inherits(weapon, sword));

  EXPECT_EQ(CorvendBuildInfo::StripAssetPrefix("AsSeTs/x"), "x");
  // A name that merely starts with the same letters is no prefix, because the slash is part of it.
  EXPECT_EQ(CorvendBuildInfo::StripAssetPrefix("assetsx"), "assetsx");
}

}  // namespace
}  // namespace corvend::core
