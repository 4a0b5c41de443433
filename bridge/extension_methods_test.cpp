// Extension methods through the real plugin: static methods of a namespace taking the
// target first, called by scripts as instance methods after the type's own methods.
#include "bridge/extension_methods.h"

#include <gtest/gtest.h>

#include <string>

#include "bridge/bridge_services.h"
#include "bridge/reflection_list.h"
#include "bridge/testing/bridge_test_host.h"
#include "platform/engine/component.h"
#include "platform/engine/engine_modules.h"
#include "platform/engine/transform.h"
#include "platform/object/attributes.h"

namespace corvend::bridge::calltest {
namespace {

constexpr const char* kModule = "Corvend.BridgeExtensionTest";
constexpr const char* kNamespace = "BridgeTest.Extensions";

// Static methods that each bring about one outcome of a script call: a match, an overload beside
// the type's own Add, a wrong target type, a context refusal, and a method left without the
// extension mark. Each returns a distinct, simple value, so printed output shows which one ran.
class CounterExtensions final : public object::Object {
  CORVEND_OBJECT(CounterExtensions)

 public:
  static int32_t Bump(object::Ref<Counter> c, int32_t n) { return c->value + n; }
  static std::string Add(object::Ref<Counter>, const std::string& s) { return "extension " + s; }
  static int32_t Misfit(object::Ref<Vault>, int32_t n) { return n; }
  static int32_t Hidden(object::Ref<Counter>) { return 1; }
  static int32_t Unmarked(object::Ref<Counter>) { return 2; }
  static int32_t Touch(engine::Component*) { return 3; }
};

// The flag makes registration happen once per process, because SetUp calls this before each test.
// MemberAttribute marks the Method named just before it, so the order of the chain matters:
// Unmarked has no such line after it and stays an ordinary static method.
void RegisterExtensions() {
  static bool done = false;
  if (done) return;
  done = true;
  object::Module& m = object::DefineModule(kModule);
  object::Register<CounterExtensions>(m, kNamespace, "CounterExtensions")
      .Method<&CounterExtensions::Bump>("Bump", {"c", "n"})
      .MemberAttribute(object::ExtensionMethod())
      .Method<&CounterExtensions::Add>("Add", {"c", "s"})
      .MemberAttribute(object::ExtensionMethod())
      .Method<&CounterExtensions::Misfit>("Misfit", {"v", "n"})
      .MemberAttribute(object::ExtensionMethod())
      .Method<&CounterExtensions::Hidden>("Hidden", {"c"})
      .MemberAttribute(object::ExtensionMethod())
      .Method<&CounterExtensions::Unmarked>("Unmarked", {"c"})
      .Method<&CounterExtensions::Touch>("Touch", {"component"})
      .MemberAttribute(object::ExtensionMethod());
}

class ExtensionMethodsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::RegisterEngineTypes();  // the component base and its subclasses
    RegisterExtensions();
    host().prints.clear();
    BridgeServices::Reset();
    AllowTestTypes();
    // Mask 2 leaves out the Game context, which is what the c:Hidden() case below relies on. It is
    // set again for each test, after the services have been reset.
    ReflectionList::RegisterMemberInfoContextMask(*object::TypeOf<CounterExtensions>().GetMethods("Hidden")[0], 2);
    // Clearing first keeps lists filed by an earlier test from adding to the counts checked below.
    ExtensionMethods::Clear();
    ExtensionMethods::AddExtensionMethodsFromNamespace(object::TypeOf<Counter>(), kModule, kNamespace);
  }
  void TearDown() override { ExtensionMethods::Clear(); }
  static BridgeTestHost& host() { return BridgeTestHost::Get(); }
  std::string Run(const std::string& source) {
    host().Run(source);
    return host().PrintedSpaced();
  }
};

// Counter starts at 5: Bump(2) gives 5 + 2 = 7, the type's own Add(3) gives 8, and the string
// argument falls through to the extension's Add.
TEST_F(ExtensionMethodsTest, ScriptsCallThemOnTheTargetAfterItsOwnMethods) {
  // Add(3) is the type's own; Add("x") matches only the extension.
  EXPECT_EQ(Run("local c = Counter.new(5) print(c:Bump(2), c:Add(3), c:Add('x'))"), "0:7 8 extension x\n");
}

TEST_F(ExtensionMethodsTest, FailuresNameTheCallLikeAnyMethod) {
  struct Case {
    const char* call;
    const char* error;
  };
  // The target fills the first parameter, so c:Bump(1, 2) offers one argument too many and
  // c:Bump('x') has the right count but the wrong type. Misfit is found and its number fits; it
  // fails only in the call, because a Counter arrives where a Vault is wanted.
  const Case cases[] = {
      {"c:Bump(1, 2)", "Error: No version of Bump on Counter("},
      {"c:Bump('x')", "Error: Method Bump could not match parameter types on Counter("},
      {"c:Misfit(1)", "Error: Exception thrown in method Counter.Misfit: "},
      {"c:Hidden()", "Error: Method Hidden on Counter is not allowed in this context (Game)."},
      {"c:Unmarked()", "Error: Method Unmarked not found on Counter("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    // Without this, a message printed by an earlier case could satisfy the search for this one.
    host().prints.clear();
    EXPECT_NE(host().Run(std::string("local c = Counter.new(1)\n") + c.call), 0);
    EXPECT_NE(host().Printed().find(c.error), std::string::npos) << host().Printed();
  }
}

TEST_F(ExtensionMethodsTest, ComponentTypesShareTheComponentBaseListUnlessTheyHaveTheirOwn) {
  const object::Type& component = object::TypeOf<engine::Component>();
  const object::Type& counterExtensions = object::TypeOf<CounterExtensions>();
  ExtensionMethods::AddTypeExtensionMethodsFromClass(component, counterExtensions);
  // Only Touch takes a component first.
  ASSERT_EQ(ExtensionMethods::GetCachedExtensionMethods(component).size(), 1u);
  // Transform has no list of its own, so the lookup falls back to the one filed under Component.
  const auto onTransform = ExtensionMethods::GetCachedExtensionMethods(object::TypeOf<engine::Transform>());
  ASSERT_EQ(onTransform.size(), 1u);
  EXPECT_EQ(onTransform[0]->Name(), "Touch");
  // A namespace gives every marked method, whatever its first parameter (Misfit, Touch).
  EXPECT_EQ(ExtensionMethods::GetCachedExtensionMethods(object::TypeOf<Counter>()).size(), 5u);
  // Misfit takes a Vault first, yet the list is empty: the namespace was filed under Counter, and
  // parameters don't move methods to another type.
  EXPECT_TRUE(ExtensionMethods::GetCachedExtensionMethods(object::TypeOf<Vault>()).empty());
}

}  // namespace
}  // namespace corvend::bridge::calltest
