#pragma once

// A whole script host in one process, as the player runs it: the platform's own scenes
// ("CoreScene" with platform objects, "MainMenu" with the platform's text input) loaded
// next to a game scene, and Game scripts run against them through the real plugin,
// bridge and script API. Every test ends by checking that nothing in the platform's
// scenes changed.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/luau_context.h"
#include "platform/engine/scene.h"

namespace corvend::security {

// What a script run printed, and the warnings and errors logged meanwhile (script
// errors with their tracebacks among them).
struct ScriptRun {
  std::string out;
  std::string err;
  bool failed = false;  // the script did not finish or raised an error
};

class SandboxEscape : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  void SetUp() override;
  void TearDown() override;

  // Runs `source` as the module of a scene object in the game scene, for `frames`
  // frames of 1/60 s.
  ScriptRun RunGame(const std::string& source, int frames = 2, const std::function<void(int)>& beforeFrame = {}) {
    return Run(source, core::LuauContext::Game, frames, beforeFrame);
  }
  // `beforeFrame`, when given, runs before each frame with the frame's number.
  ScriptRun Run(const std::string& source, core::LuauContext context, int frames = 2,
                const std::function<void(int)>& beforeFrame = {});

  // A text picture of every object of the platform's scenes: names, parents, active
  // flags, positions and components.
  static std::string DescribePlatformScenes();

  std::filesystem::path dir_;
  std::string before_;
  int runs_ = 0;
};

}  // namespace corvend::security
