#pragma once

// A whole script host in one process, as the player runs it: the platform's own scenes
// ("CoreScene" with platform objects, "MainMenu" with the platform's text input) loaded
// next to a game scene, and Game scripts run against them through the real plugin,
// bridge and script API. Every test ends by checking that nothing in the platform's
// scenes changed.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/luau_context.h"
#include "platform/engine/color.h"
#include "platform/engine/component.h"
#include "platform/engine/scene.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/vector.h"
#include "platform/object/containers.h"
#include "platform/object/event.h"

namespace corvend::security {

// What a script run printed, and the warnings and errors logged meanwhile (script
// errors with their tracebacks among them).
struct ScriptRun {
  std::string out;
  std::string err;
  bool failed = false;  // the script did not finish or raised an error
};

// A program component with events, on a platform object ("CorvendPlatform") and on a
// game object ("Player"): scripts of both contexts connect to it, and the host or a
// script fires it with objects as arguments.
class Herald final : public engine::Behaviour {
  CORVEND_OBJECT(Herald)

 public:
  object::Event<object::Ref<engine::SceneObject>, object::Ref<engine::Component>, std::string> Announced;
  static inline object::Event<object::Ref<engine::SceneObject>> Broadcast;

  void Announce(engine::SceneObject* who, engine::Component* what, const std::string& text) {
    Announced.Raise(object::Ref<engine::SceneObject>(who), object::Ref<engine::Component>(what), text);
  }
  static void Shout(engine::SceneObject* who) { Broadcast.Raise(object::Ref<engine::SceneObject>(who)); }

  // Objects in arrays, a list and a dictionary.
  object::Event<std::vector<object::Ref<engine::SceneObject>>, object::ListOf<object::Ref<engine::Component>>,
                object::DictionaryOf<std::string, object::Ref<engine::SceneObject>>,
                std::vector<std::vector<object::Ref<engine::SceneObject>>>>
      Gathered;

  // Arrays and lists of components from scripts: the names of their objects.
  static std::string Roll(const std::vector<object::Ref<engine::Component>>& members);
  static std::string RollList(object::ListOf<object::Ref<engine::Component>> members);
  static std::string Spots(const std::vector<object::Ref<engine::SceneObject>>& spots);
  // Tables of value types: each element as text.
  static std::string Shapes(const std::vector<engine::Vector3>& points, object::ListOf<engine::Color> colors,
                            const std::vector<engine::Vector2>& flat, const std::vector<engine::Vector4>& wide);
  std::vector<object::Ref<engine::Component>> crew;
};

// `body` after a script prelude whose `try(label, f)` prints the label, then "ok" and
// what f gave, or "refused" and why.
std::string WithTry(std::string_view body);
// How often `part` occurs in `text`.
size_t Count(const std::string& text, const std::string& part);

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

  // Compiles `source` into a package of its own; answers its script's key.
  std::string Compile(const std::string& source);
  // Runs `f` with the log captured as a script run's.
  static ScriptRun Capture(const std::function<void()>& f);

  // A text picture of every object of the platform's scenes: names, parents, active
  // flags, positions and components.
  static std::string DescribePlatformScenes();

  std::filesystem::path dir_;
  std::string before_;
  int runs_ = 0;
  // Further scripts of every package Compile makes, by file name.
  std::map<std::string, std::string> modules_;
};

}  // namespace corvend::security
