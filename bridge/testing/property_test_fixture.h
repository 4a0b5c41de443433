#pragma once

// Test support for member reads and writes through the real plugin: a program type with
// members of every shape, a value type, an API override class, and scripts that reach
// them. Scripts get objects with `Counter:Fixture(name)` (objects the test put there
// with Put) and forget one's id with `Counter:Forget(obj)`; `Counter` also carries the
// static members, since the plugin knows class names from its start-up list.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "bridge/custom_type_api.h"
#include "bridge/testing/bridge_test_host.h"
#include "core/luau_context.h"
#include "platform/engine/detail/engine_test_support.h"
#include "platform/engine/quaternion.h"
#include "platform/engine/scene.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/vector.h"
#include "platform/object/containers.h"
#include "platform/object/registration.h"

namespace corvend::bridge::proptest {

enum class Mood : int32_t { Calm = 0, Angry = 3 };

struct Knob {
  int32_t turns = 0;
  bool operator==(const Knob&) const = default;
};

class Gadget : public object::Object {
  CORVEND_OBJECT(Gadget)

 public:
  int32_t GetCount() const { return count; }
  void SetCount(int32_t c) { count = c; }
  double GetRatio() const { return ratio; }
  void SetRatio(double r) { ratio = r; }
  float GetSpeed() const { return speed; }
  void SetSpeed(float s) { speed = s; }
  engine::Vector3 GetPosition() const { return position; }
  void SetPosition(const engine::Vector3& p) { position = p; }
  engine::Quaternion GetRotation() const { return rotation; }
  std::string GetLabel() const { return label; }
  void SetLabel(const std::string& s) { label = s; }
  Mood GetMood() const { return mood; }
  void SetMood(Mood m) { mood = m; }
  bool GetOn() const { return on; }
  void SetOn(bool b) { on = b; }
  uint32_t GetFlags() const { return flags; }
  void SetFlags(uint32_t f) { flags = f; }
  uint8_t GetSmall() const { return small; }
  void SetSmall(uint8_t b) { small = b; }
  engine::Vector3Int GetCell() const { return cell; }
  void SetCell(const engine::Vector3Int& c) { cell = c; }
  object::Value GetAnything() const { return anything; }
  void SetAnything(const object::Value& v) { anything = v; }
  object::Ref<Gadget> GetOther() const { return other; }
  void SetOther(object::Ref<Gadget> g) { other = std::move(g); }
  std::vector<int32_t> GetNumbers() const { return numbers; }
  void SetNumbers(std::vector<int32_t> n) { numbers = std::move(n); }
  Knob GetKnob() const { return knob; }
  int32_t GetBroken() const { throw std::runtime_error("sensor offline"); }
  std::string GetSecret() const { return "hidden"; }
  // Declared as an interface, which the writers cannot hand to scripts.
  object::IDictionary* GetView() const { return view.get(); }
  static int32_t GetLimit() { return s_limit; }
  static void SetLimit(int32_t v) { s_limit = v; }

  int32_t count = 5;
  double ratio = 0.25;
  float speed = 0.1f;
  engine::Vector3 position{1, 2, 3};
  engine::Quaternion rotation;
  std::string label = "gadget";
  Mood mood = Mood::Angry;
  bool on = false;
  uint32_t flags = 0;
  uint8_t small = 0;
  engine::Vector3Int cell;
  object::Value anything;
  object::Ref<Gadget> other;
  std::vector<int32_t> numbers{4, 5};
  Knob knob;
  object::Ref<object::Dictionary> view = object::Dictionary::Create(object::TypeOf<std::string>(),
                                                                    object::TypeOf<int32_t>());
  int32_t level = 2;  // a field
  static inline int32_t s_limit = 10;
};

// Served by GadgetAPI: its override answers reads of "count" and "alias" (99, or -99 when
// the bridge did not name the target's id), takes writes of "label", and fails reads and
// writes of "speed" with a script error.
class Special final : public Gadget {
  CORVEND_OBJECT(Special)
};

class GadgetAPI final : public BaseLuaAPIObject {
  CORVEND_OBJECT(GadgetAPI)

 public:
  const object::Type& GetAPIType() const override;
  int32_t OverrideMemberGetter(core::LuauContext context, void* thread, const object::Value& target,
                               std::string_view getterName) override;
  int32_t OverrideMemberSetter(core::LuauContext context, void* thread, const object::Value& target,
                               std::string_view setterName, int32_t dataType, const void* dataPtr,
                               int32_t dataPtrSize) override;
  std::vector<std::string> taken;
};

// Counter's static members added here (the plugin knows Counter by name).
inline int32_t g_sharedField = 3;
inline int32_t g_hiddenStatic = 4;

void RegisterPropertyTypes();
// Routes the test host's member reads and writes to the bridge, allows the types, and
// makes `Counter` the only class name with an API object (plus Gadget's override).
void Install();
// Objects scripts get with Counter:Fixture(name).
void Put(const std::string& name, const object::Value& obj);
void ClearObjects();
GadgetAPI& Api();

// Scripts against the fixture, with the engine running (scenes for the protected-scene
// rule) and its log captured.
class PropertyScriptTest : public engine::testing::EngineTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  static calltest::BridgeTestHost& host() { return calltest::BridgeTestHost::Get(); }
  // Runs `body` after the fixture's locals (g, g2, s, d, u, c) and answers what it
  // printed, tabs as spaces, without the print style and the last newline.
  std::string Run(const std::string& body, core::LuauContext context = core::LuauContext::Game);
  // pcall of `expr` printed: "true <value>" or "false <error>".
  std::string Eval(const std::string& expr, core::LuauContext context = core::LuauContext::Game) {
    return Run("print(pcall(function() return " + expr + " end))", context);
  }

  // A loaded scene ("MainMenu" and the like are protected) and a root object in it; the
  // scene-object types are allowed from then on.
  engine::Scene LoadScene(const std::string& name);
  object::Ref<engine::SceneObject> ObjectIn(const std::string& name, const engine::Scene& scene);

  struct Case {
    std::string expr;
    const char* expected;  // the whole "true <value>", or the start of "false <error>"
    core::LuauContext context = core::LuauContext::Game;
  };
  void Expect(std::initializer_list<Case> cases);

  object::Ref<Gadget> g, g2;
  object::Ref<Special> s;

 private:
  bool scenesFollowed_ = false;
};

}  // namespace corvend::bridge::proptest
