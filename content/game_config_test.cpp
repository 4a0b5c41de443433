#include "content/game_config.h"

#include <gtest/gtest.h>

namespace corvend::content {
namespace {

TEST(GameConfigTest, TagsMapToRuntimeTagsByIndexAndBack) {
  GameConfig config;
  config.gameTags = {"Enemy", "Pickup", "", "Enemy"};
  config.gameTags.resize(70, "Filler");
  config.gameTags[65] = "Late";

  struct Case {
    const char* tag;
    std::optional<std::string> runtime;
  };
  const Case toRuntime[] = {
      {"Enemy", "CorvendTag0"},  // the first occurrence
      {"Pickup", "CorvendTag1"},
      {"pickup", std::nullopt},  // exact text only
      {"Late", std::nullopt},    // index 64 and above has no runtime tag
      {"Missing", std::nullopt},
  };
  for (const Case& c : toRuntime) EXPECT_EQ(config.TryGetRuntimeTag(c.tag), c.runtime) << c.tag;

  const Case toUser[] = {
      {"CorvendTag1", "Pickup"},
      {"CorvendTag65", "Late"},
      {"CorvendTag2", std::nullopt},   // an empty entry
      {"CorvendTag70", std::nullopt},  // past the list
      {"CorvendTag", std::nullopt},
      {"CorvendTag1x", std::nullopt},
      {"CorvendTag-1", std::nullopt},
      {"Untagged", std::nullopt},
  };
  for (const Case& c : toUser) EXPECT_EQ(config.TryGetUserTag(c.tag), c.runtime) << c.tag;
}

TEST(GameConfigTest, ReadsItsJsonFormAndRefusesMalformedOnes) {
  object::Ref<GameConfig> config = GameConfig::FromJson(
      R"({"gameId": "mygame", "gameTags": ["A", "B"], "gameLayers": ["", "Water"], "fixedDeltaTime": 0.02})");
  EXPECT_EQ(config->gameId, "mygame");
  EXPECT_EQ(config->gameTags, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(config->gameLayers, (std::vector<std::string>{"", "Water"}));
  EXPECT_FLOAT_EQ(config->fixedDeltaTime, 0.02f);
  EXPECT_THROW(GameConfig::FromJson("[]"), std::invalid_argument);
  EXPECT_THROW(GameConfig::FromJson("{"), std::invalid_argument);
  EXPECT_THROW(GameConfig::FromJson(R"({"gameTags": "A"})"), std::invalid_argument);
  EXPECT_THROW(GameConfig::FromJson(R"({"gravity": [0, "down", 0]})"), std::invalid_argument);
}

}  // namespace
}  // namespace corvend::content
