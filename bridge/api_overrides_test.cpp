// API override objects in the call paths, through the real plugin: a static method, a
// member method and "new" answered by the override, -1 falling through to the bridge's
// own lookup, descendant types served by the same object, and the destroyed-object check
// in front of a member override.
#include <gtest/gtest.h>

#include <string>
#include <unordered_map>

#include "bridge/bridge_services.h"
#include "bridge/direct_call_table.h"
#include "bridge/reflection_list.h"
#include "bridge/testing/bridge_test_host.h"
#include "core/base_lua_api_class.h"
#include "core/luau_values.h"
#include "core/thread_data_manager.h"
#include "platform/engine/engine_object.h"

namespace corvend::bridge::calltest {
namespace {

using core::LuauContext;
namespace luau_values = core::luau_values;

class LoudCounter final : public Counter {
  CORVEND_OBJECT(LoudCounter)
};

class Lamp final : public engine::EngineObject {
  CORVEND_OBJECT(Lamp)

 public:
  int32_t Glow() const { return 1; }
};

void RegisterOverrideTypes() {
  static bool done = false;
  if (done) return;
  done = true;
  object::Module& m = object::DefineModule("Corvend.BridgeOverrideTest");
  object::Register<LoudCounter>(m, "BridgeTest", "LoudCounter").Base<Counter>();
  object::Register<Lamp>(m, "BridgeTest", "Lamp").Base<engine::EngineObject>().Method<&Lamp::Glow>("Glow");
}

std::string TextArg(int32_t i, int32_t n, std::span<const int32_t> kinds, std::span<const void* const> data,
                    std::span<const int32_t> sizes) {
  core::PooledString s = luau_values::GetParameterAsString(i, n, kinds.data(), data.data(), sizes.data());
  return s ? std::string(*s) : std::string();
}

// Serves Counter, with LoudCounter and Lamp as its descendant types.
class CounterAPI final : public core::BaseLuaAPIClass {
 public:
  const object::Type& GetAPIType() const override { return object::TypeOf<Counter>(); }
  std::vector<const object::Type*> GetDescendantTypes() const override {
    return {&object::TypeOf<LoudCounter>(), &object::TypeOf<Lamp>()};
  }

  int32_t OverrideStaticMethod(LuauContext, void* thread, std::string_view method, int32_t n,
                               std::span<const int32_t> kinds, std::span<const void* const> data,
                               std::span<const int32_t> sizes) override {
    if (method == "Twice") {
      luau_values::WritePropertyToThreadInt32(thread, 1000 + luau_values::GetParameterAsInt32(0, n, kinds.data(), data.data(), sizes.data()));
      return 1;
    }
    if (method == "new" && n == 1 && kinds[0] == POD_STRING) {
      const std::string what = TextArg(0, n, kinds, data, sizes);
      if (what == "loud") luau_values::WritePropertyToThreadObject(thread, object::MakeRef<LoudCounter>());
      else if (what == "lamp") luau_values::WritePropertyToThreadObject(thread, object::MakeRef<Lamp>());
      else return 0;  // handled, no value
      return 1;
    }
    return -1;
  }
  int32_t OverrideMemberMethod(LuauContext context, void* thread, const object::Value& target,
                               std::string_view method, int32_t n, std::span<const int32_t> kinds,
                               std::span<const void* const> data, std::span<const int32_t> sizes) override {
    if (method == "Describe") {
      auto* c = dynamic_cast<Counter*>(target.AsObject());
      luau_values::WritePropertyToThreadString(
          thread, std::string("api ") + core::ContextName(context) + " " + TextArg(0, n, kinds, data, sizes) +
                      std::to_string(c != nullptr ? c->value : -1));
      return 1;
    }
    if (method == "Add") {  // stub-eligible: reached because served types get no stubs
      luau_values::WritePropertyToThreadInt32(thread, -1);
      return 1;
    }
    if (method == "Held") {  // whether the bridge named the id the script holds the target by
      const object::Value held =
          core::ThreadDataManager::GetObjectReference(nullptr, MemberOverrideTarget::InstanceId(), true, true);
      luau_values::WritePropertyToThreadBoolean(thread, held.AsObject() != nullptr && held.AsObject() == target.AsObject());
      return 1;
    }
    if (method == "Off") {
      engine::EngineObject::DestroyImmediate(dynamic_cast<engine::EngineObject*>(target.AsObject()));
      return 0;
    }
    return -1;
  }
};

class ApiOverrides : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterOverrideTypes();
    host().prints.clear();
    BridgeServices::Reset();
    AllowTestTypes();
    ReflectionList::AddToReflectionList(object::TypeOf<Lamp>(), 3);
    BridgeServices& s = BridgeServices::Get();
    s.findAPIClass = [this](std::string_view name) -> core::BaseLuaAPIClass* {
      return name == "Counter" ? &api_ : nullptr;
    };
    s.findMemberAPIClass = [this](const object::Type& t) -> core::BaseLuaAPIClass* {
      for (const object::Type* served : {&api_.GetAPIType(), &object::TypeOf<LoudCounter>(), &object::TypeOf<Lamp>()})
        if (&t == served) return &api_;
      return nullptr;
    };
    // As the installed bridge builds it: types with a member override get no stubs.
    DirectCallTable::Get().Clear();
    DirectCallTable::Get().RegisterScriptVisibleTypes([](const object::Type& t) { return &t == &object::TypeOf<Counter>(); });
  }
  void TearDown() override {
    BridgeServices::Reset();
    DirectCallTable::Get().Clear();
    DirectCallTable::Get().RegisterScriptVisibleTypes();
  }
  static BridgeTestHost& host() { return BridgeTestHost::Get(); }
  std::string Run(const std::string& source) {
    host().Run(source);
    return host().PrintedSpaced();
  }

  CounterAPI api_;
};

TEST_F(ApiOverrides, OverridesAnswerFirstAndMinusOneFallsThroughToReflection) {
  const std::string out = Run(R"(
    print(Counter:Twice(2), Counter:Half(3))
    local c = Counter.new(4)
    print(c:Describe("v="), c:Add(1), c:Scale(0.5))
    local loud = Counter.new("loud")
    print(loud:Describe("loud="), loud:IsA("Counter"))
    print(select("#", Counter.new("quiet")))
    print(c:Held(), loud:Held())
  )");
  // Twice and "new"("loud") by the override; Half, new(4) and Scale by reflection; the
  // descendant type reaches the same override; "quiet" is handled with no value. A member
  // override is told the id of its target.
  EXPECT_EQ(out, "0:1002 1.5\n0:api Game v=4 -1 2\n0:api Game loud=0 true\n0:0\n0:true true\n");
  EXPECT_EQ(MemberOverrideTarget::InstanceId(), -1) << "only while the override runs";
}

TEST_F(ApiOverrides, AMemberOverrideIsNotReachedOnADestroyedObject) {
  const std::string out = Run(R"(
    local lamp = Counter.new("lamp")
    print(lamp:Glow())
    lamp:Off()
    print(lamp:Glow())
  )");
  EXPECT_NE(out.find("0:1\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Attempt to call method Lamp.Glow but the object is already destroyed. You may need to "
                     "check if the object is undefined before calling this method."),
            std::string::npos)
      << out;
}

}  // namespace
}  // namespace corvend::bridge::calltest
