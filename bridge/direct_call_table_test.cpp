#include "bridge/direct_call_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "bridge/bridge_services.h"
#include "bridge/method_calls.h"
#include "bridge/testing/bridge_test_host.h"
#include "core/luau_plugin.h"
#include "platform/engine/vector.h"
#include "plugin/luau_plugin.h"

namespace corvend::bridge {
namespace {

using core::LuauContext;
using calltest::BridgeTestHost;
using calltest::Counter;

// The plugin's encoding of one number argument, 3, plain or flagged as a table.
struct OneNumber {
  OneNumber() = default;
  OneNumber(const OneNumber&) = delete;  // `data` points into it
  double three = 3;
  const void* data[1] = {&three};
  int32_t sizes[1] = {8};
  int32_t number[1] = {POD_DOUBLE};
  int32_t plain[1] = {0};
  int32_t table[1] = {1};
  CallArguments Plain(void* thread) const { return {thread, 1, number, data, sizes, plain}; }
  CallArguments Table(void* thread) const { return {thread, 1, number, data, sizes, table}; }
};

TEST(DirectCallKey, GoldenKeysAndWhatChangesThem) {
  EXPECT_EQ(NameHash("Init"), 6384187673ull);
  EXPECT_EQ(DirectCallKey("Init", nullptr, 0, "A"), 210678193274ull);
  const int32_t vector3[] = {POD_VECTOR3};
  EXPECT_EQ(DirectCallKey("Move", vector3, 1, "A"), 6952538554433ull);
  EXPECT_NE(DirectCallKey("Init", vector3, 1, "A"), DirectCallKey("Init", nullptr, 0, "A"));
  EXPECT_NE(DirectCallKey("Init", nullptr, 0, "B"), DirectCallKey("Init", nullptr, 0, "A"));
  // The type name counts UTF-16 units: "é" is one unit (0xE9), not its two UTF-8 bytes.
  EXPECT_EQ(ExtendKeyWithTypeName(kHashStart, "\xC3\xA9"), ExtendByteHash(kHashStart, 0xE9));
  // The per-type shortcut gives the same keys as hashing the full name, hit or miss.
  calltest::RegisterTestModule();
  for (const object::Type* t : {&object::TypeOf<calltest::Counter>(), &object::TypeOf<calltest::Pair>()})
    for (uint64_t h : {uint64_t{0}, NameHash("Init"), ~uint64_t{0}, NameHash("Init")})
      EXPECT_EQ(ExtendKeyWithType(h, *t), ExtendKeyWithTypeName(h, t->FullName())) << t->FullName();
}

TEST(DirectCallTable, StubsCoverExactlyTheEligibleMembers) {
  BridgeTestHost::Get();  // registers the module and the stubs
  const object::Type& t = object::TypeOf<Counter>();
  struct Case {
    const char* method;
    bool stub;
  };
  const Case cases[] = {
      {"Add", true},       {"Scale", true},        {"Negate", true},       {"Offset", true},
      {"Same", true},      {"Twice", true},        {"Secret", true},       {"Fire", true},
      {"Describe", false},  // text parameter
      {"Split", false},     // out parameters
      {"DoubleLater", false},  // returns a task
      {"WhoCalls", false},  // takes the caller's context
      {"Sum", false},       // array parameter
      {"Half", false},      // double parameter has no direct reader
      {"Feed", true},       // the int32 and the two-int32 overloads; not the text one
      {"Weigh", false},     // int32 and float overloads share one key
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    bool found = false;
    for (const object::Method* m : t.GetMethods(c.method)) {
      std::vector<int32_t> kinds;
      for (const auto& p : m->Parameters()) kinds.push_back(ArgumentMatching::GetParamPodType(p.type));
      const uint64_t key = DirectCallKey(m->Name(), kinds.data(), static_cast<int32_t>(kinds.size()), t.FullName());
      if (const DirectCallStub* s = DirectCallTable::Get().Find(key); s != nullptr && &s->method() == m) found = true;
    }
    EXPECT_EQ(found, c.stub);
  }
}

TEST(DirectCallTable, AKeyHeldByAnotherMemberIsABuildError) {
  calltest::RegisterTestModule();
  DirectCallTable table;
  const object::Type& t = object::TypeOf<Counter>();
  auto add = std::make_shared<DirectCallStub>(t, *t.GetMethods("Add")[0]);
  auto scale = std::make_shared<DirectCallStub>(t, *t.GetMethods("Scale")[0]);
  EXPECT_EQ(table.Find(add->key()), nullptr);  // a remembered miss must not outlive the registration
  table.Register(add);
  EXPECT_NO_THROW(table.Register(std::make_shared<DirectCallStub>(t, *t.GetMethods("Add")[0])));
  // Another member under the same key, as two names with one djb2 hash would put it.
  EXPECT_THROW(table.Register(add->key(), scale), std::logic_error);
  EXPECT_EQ(&table.Find(add->key())->method(), &add->method());
  table.Clear();
  EXPECT_EQ(table.Find(add->key()), nullptr);
}

TEST(DirectCallTable, AStubServesOnlyTheCallItWasMadeFor) {
  BridgeTestHost::Get();
  const object::Type& t = object::TypeOf<Counter>();
  const DirectCallStub stub(t, *t.GetMethods("Add")[0]);
  const OneNumber one;
  const CallArguments args = one.Plain(nullptr);
  EXPECT_TRUE(stub.Serves(t, "Add", args));
  EXPECT_FALSE(stub.Serves(t, "Adx", args));                      // same slot, other name
  EXPECT_FALSE(stub.Serves(object::TypeOf<calltest::Pair>(), "Add", args));  // other target type
  EXPECT_FALSE(stub.Serves(t, "Add", one.Table(nullptr)));
  const int32_t text[] = {POD_STRING};
  EXPECT_FALSE(stub.Serves(t, "Add", CallArguments{nullptr, 1, text, one.data, one.sizes, one.plain}));
  EXPECT_FALSE(stub.Serves(t, "Add", CallArguments{nullptr, 0, one.number, one.data, one.sizes, one.plain}));
}

// A call site's name is remembered by its address: another name that comes back at that
// address, or the same name with a table argument, finds its own stub or none.
TEST(DirectCallTable, TheCallFrontConfirmsWhatItServes) {
  BridgeTestHost& host = BridgeTestHost::Get();
  calltest::AllowTestTypes();
  ASSERT_EQ(host.Run("local x = 1"), 0);
  void* thread = host.lastThread;
  const object::Value counter(object::MakeRef<Counter>(1));
  const object::Type& t = object::TypeOf<Counter>();
  char name[] = "Fire";
  const std::string_view at(name, 4);
  const OneNumber one;
  const CallArguments args = one.Plain(thread);
  const DirectCallTable& calls = DirectCallTable::Get();
  int32_t result = -5;
  ASSERT_TRUE(calls.CallMethodDirectly(LuauContext::Game, t, at, counter, args, result));
  EXPECT_EQ(result, 0) << "Fire answers nothing";
  std::memcpy(name, "Feed", 4);
  ASSERT_TRUE(calls.CallMethodDirectly(LuauContext::Game, t, at, counter, args, result));
  EXPECT_EQ(result, 1) << "Feed answers its text";
  core::LuauPluginRaw::Pop(thread, 1);
  EXPECT_FALSE(calls.CallMethodDirectly(LuauContext::Game, t, at, counter, one.Table(thread), result));
  std::memcpy(name, "Fyre", 4);
  EXPECT_FALSE(calls.CallMethodDirectly(LuauContext::Game, t, at, counter, args, result));
  std::memcpy(name, "Fire", 4);
  EXPECT_TRUE(calls.CallMethodDirectly(LuauContext::Game, t, at, counter, args, result));
}

}  // namespace
}  // namespace corvend::bridge
