/*
 * Exercises the prefix test, the registration scan and the enabling of the LuauHelper component.
 * The scan tests share object types that are registered once per process, while the lookup table
 * and the allow-list are emptied before each test. A test that expects scanned types therefore
 * runs SetupEngineAPIClasses itself and then queries ReflectionList for the resulting masks. The
 * clash test adds its extra types in a child process. The component tests run on the engine
 * fixture and clean up the console and a static event around each test.
 */
#include "bridge/luau_helper.h"

#include <gtest/gtest.h>

#include "bridge/reflection_list.h"
#include "bridge/testing/bridge_test_fixture.h"
#include "core/luau_core.h"
#include "devconsole/dev_console.h"
#include "devconsole/devconsole_registration.h"
#include "net/net_registration.h"
#include "net/transfer_manager.h"
#include "platform/engine/detail/engine_test_support.h"
#include "platform/engine/scene_object.h"
#include "platform/object/registration.h"

namespace corvend::bridge {
namespace {

using testing::Vault;
using testing::Widget;

// Types stay registered for the life of the process, so what has to start afresh is the state
// derived from them. SetUp clears it before each test, which keeps one test's masks out of the
// next.
class RegistrationTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::RegisterFixture(); }
  void SetUp() override {
    TypeReflection::Clear();
    ReflectionList::Reset();
  }
  // Takes the first overload registered under the name. The name must exist on the type, since the
  // list is not checked for being empty.
  static const object::Method& MethodOf(const object::Type& t, std::string_view name) {
    return *t.GetMethods(name).front();
  }
};

TEST(FastStartsWithTest, OrdinalPrefix) {
  EXPECT_TRUE(LuauHelper::FastStartsWith("Corvend.Core", "Corvend"));
  // "Vo" is itself a beginning of "Vorn", so comparing just the characters both have would wrongly
  // succeed. A text shorter than the prefix has to fail.
  EXPECT_FALSE(LuauHelper::FastStartsWith("Vo", "Vorn"));
  EXPECT_TRUE(LuauHelper::FastStartsWith("anything", ""));
  EXPECT_FALSE(LuauHelper::FastStartsWith("corvend.core", "Corvend"));
}

TEST_F(RegistrationTest, ScanRegistersMarkedTypesWithTheirMasks) {
  LuauHelper::SetupEngineAPIClasses();
  const object::Type& vault = object::TypeOf<Vault>();
  const object::Type& widget = object::TypeOf<Widget>();

  // The API class's served type, Protected only, with its override list open to Game.
  ASSERT_NE(ReflectionList::LiveMask(vault), nullptr);
  // Masks are bit sets: Game is 1 and Protected is 2, so 2 leaves Game out.
  EXPECT_EQ(*ReflectionList::LiveMask(vault), 2);
  EXPECT_FALSE(ReflectionList::IsAllowed(vault, LuauContext::Game));
  // The override list goes by registered names, hence "GetQualityLevel" although the C++ method is
  // GetLevel.
  EXPECT_TRUE(ReflectionList::IsMemberAllowed(vault, MethodOf(vault, "GetQualityLevel"), LuauContext::Game));
  EXPECT_TRUE(ReflectionList::IsMemberAllowed(vault, MethodOf(vault, "names"), LuauContext::Game));
  // Open is not in the override list, so the type's mask of 2 decides and Game is refused.
  EXPECT_FALSE(ReflectionList::IsMemberAllowed(vault, MethodOf(vault, "Open"), LuauContext::Game));
  // The API class itself is not a script type.
  EXPECT_EQ(ReflectionList::LiveMask(object::TypeOf<testing::VaultAPI>()), nullptr);

  // A program type: its own mask, and its members' own masks.
  ASSERT_NE(ReflectionList::LiveMask(widget), nullptr);
  EXPECT_EQ(*ReflectionList::LiveMask(widget), 1);
  EXPECT_TRUE(ReflectionList::IsMemberAllowed(widget, MethodOf(widget, "Public"), LuauContext::Game));
  EXPECT_FALSE(ReflectionList::IsMemberAllowed(widget, MethodOf(widget, "Secret"), LuauContext::Game));
  // Secret's mask of 2 stands in for the type's mask of 1. Were the two intersected, 1 & 2 would
  // give 0 and Protected would be refused as well.
  EXPECT_TRUE(ReflectionList::IsMemberAllowed(widget, MethodOf(widget, "Secret"), LuauContext::Protected));

  // Registered types are known by short name; modules outside the program are skipped.
  EXPECT_EQ(TypeReflection::GetTypeFromString("Vault"), &vault);
  // Stranger carries the API attribute just as Widget does, so the mark alone does not get a type
  // into the list.
  EXPECT_EQ(ReflectionList::LiveMask(object::TypeOf<testing::Stranger>()), nullptr);

  // Built-in entries come first in the live table, registrations after them.
  const auto& live = ReflectionList::LiveTypes();
  // A type that is absent gets the position live.size(). Vault and Widget were asserted present
  // above, so the comparisons below are about order.
  const auto at = [&](const object::Type& t) { return std::find(live.begin(), live.end(), &t) - live.begin(); };
  EXPECT_LT(at(*object::FindType("Corvend.Engine.Vector3")), at(vault));
  EXPECT_LT(at(vault), at(widget));
}

TEST_F(RegistrationTest, ApiClassMaskIsOredIntoABuiltInEntry) {
  const object::Type& sceneManager = *object::FindType("Corvend.Engine.SceneManager");
  EXPECT_FALSE(ReflectionList::IsAllowed(sceneManager, LuauContext::Game));
  // No scan runs here: the entry is there straight after the reset. Adding 3, which is 1 | 2,
  // brings in the Game bit that was missing.
  ReflectionList::AddToReflectionList(sceneManager, 3);
  EXPECT_TRUE(ReflectionList::IsAllowed(sceneManager, LuauContext::Game));
}

// Registered below as "Vault" in the namespace "Shadows", so it shares the short name of the
// fixture's Vault but not the full one.
class Shadow final : public object::Object {
  CORVEND_OBJECT(Shadow)
};
// Serves a second type of the short name "Vault".
class ShadowAPI final : public BaseLuaAPIObject {
  CORVEND_OBJECT(ShadowAPI)

 public:
  const object::Type& GetAPIType() const override { return object::TypeOf<Shadow>(); }
};

TEST_F(RegistrationTest, TwoApiClassesOfOneShortNameFailStartUpNamingBoth) {
  // The statement runs in a child process, so the clashing types do not stay registered for other
  // tests. The exit code tells the outcomes apart: 0 when the error names both API classes, 2 when
  // a name is absent from it, 1 when nothing of that type was thrown.
  EXPECT_EXIT(
      {
        object::Module& m = object::DefineModule("Vorn.Shadows");
        object::Register<Shadow>(m, "Shadows", "Vault");
        object::Register<ShadowAPI>(m, "Shadows", "ShadowAPI")
            .Base<BaseLuaAPIObject>()
            .Constructor<>()
            .Attribute(object::LuauAPIAttribute());
        try {
          LuauHelper::SetupEngineAPIClasses();
        } catch (const std::runtime_error& e) {
          const std::string what = e.what();
          const bool both = what.find("BridgeTests.VaultAPI") != std::string::npos &&
                            what.find("Shadows.ShadowAPI") != std::string::npos;
          std::exit(both ? 0 : 2);
        }
        std::exit(1);
      },
      ::testing::ExitedWithCode(0), "");
}

class HelperTest : public engine::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    testing::RegisterFixture();
    // This process has the console and the networking subsystem's disconnect command.
    devconsole::RegisterDevConsole();
    net::RegisterNet();
    devconsole::DevConsole::Reset();
  }
  void TearDown() override {
    devconsole::DevConsole::Reset();
    // The event is static and the test ends with its helper still enabled, so a leftover handler
    // would upset the next test's count.
    core::LuauCore::onSetupReflection.Clear();
    EngineTest::TearDown();
  }
};

TEST_F(HelperTest, EnablingTurnsTheConsoleOnAndAddsDisconnectOnce) {
  object::Ref<engine::SceneObject> holder = engine::SceneObject::Create("helper");
  holder->AddComponent<LuauHelper>();
  EXPECT_TRUE(devconsole::DevConsole::IsEnabled());
  auto command = devconsole::DevConsole::GetCommand("disconnect");
  ASSERT_TRUE(command);
  EXPECT_EQ(command->HelpText, net::TransferManager::kDisconnectHelp);
  EXPECT_EQ(command->Aliases, std::vector<std::string>{""});
  EXPECT_EQ(core::LuauCore::onSetupReflection.count(), 1u);
  // Counted after the first enabling, so that a second successful add would show up as one more.
  const size_t commands = devconsole::DevConsole::Commands().size();  // disconnect and the networking's others
  holder->SetActive(false);
  // Disabling takes the handler off again. Without that, the next enabling would bring the count
  // to 2.
  EXPECT_EQ(core::LuauCore::onSetupReflection.count(), 0u);
  holder->SetActive(true);
  EXPECT_EQ(core::LuauCore::onSetupReflection.count(), 1u);
  EXPECT_EQ(devconsole::DevConsole::Commands().size(), commands) << "the name is taken: the second add is refused";
}

}  // namespace
}  // namespace corvend::bridge
