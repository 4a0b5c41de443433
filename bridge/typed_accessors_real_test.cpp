// Typed reads pushed onto a real script thread.
#include <gtest/gtest.h>

#include <cstring>

#include "bridge/member_lookup.h"
#include "bridge/testing/bridge_test_fixture.h"
#include "bridge/typed_accessors.h"
#include "core/luau_values.h"
#include "core/string_pool.h"
#include "core/testing/plugin_test_host.h"
#include "core/thread_data_manager.h"

namespace corvend::bridge {
namespace {

namespace luau_values = core::luau_values;
using core::testing::PluginTestHost;

// Pushes several reads onto one thread that has not run yet, then starts it so the script passes
// them on to Probe. The host's record of that call shows what each read left on the thread.
TEST(TypedAccessorsRealTest, FastReadsPushTheirKindsAndOthersPushNothing) {
  testing::RegisterFixture();
  // Starts from plans without a getter, so each read below also goes through the making of one.
  MemberLookup::ResetAll();
  core::ThreadDataManager::OnStartup();
  PluginTestHost& host = PluginTestHost::Get();
  host.Clear();

  object::Ref<testing::Gizmo> g = object::MakeRef<testing::Gizmo>();
  g->count = -7;
  g->speed = 0.1f;
  g->position = {1.5f, -2, 3};
  const object::Value target(g);
  const object::Type& t = object::TypeOf<testing::Gizmo>();
  auto plan = [&](std::string_view name) {
    return MemberLookup::GetReadPlan(t, name, core::StringPool::MakeHash(name), false);
  };

  // The script forwards its varargs, so every pushed value becomes one argument of Take, in push
  // order.
  void* thread = host.NewRawThread("rt.namecall(Probe, 'Take', ...)");
  // Named local copies, because the call takes the plan by non-const reference and writes the
  // getter into it.
  auto count = plan("count");
  auto speed = plan("speed");
  auto position = plan("position");
  auto anything = plan("anything");
  EXPECT_TRUE(TypedAccessors::FastGetAndWriteValueProperty(thread, target, count));
  EXPECT_TRUE(TypedAccessors::FastGetAndWriteValueProperty(thread, target, speed));
  EXPECT_TRUE(TypedAccessors::FastGetAndWriteValueProperty(thread, target, position));
  EXPECT_FALSE(TypedAccessors::FastGetAndWriteValueProperty(thread, target, anything));
  // The 3 is the number of arguments on the thread: count, speed and position.
  ASSERT_EQ(core::LuauPlugin::RunThread(thread, 3), 0) << host.Printed();

  ASSERT_EQ(host.calls.size(), 1u);
  const auto& c = host.calls[0];
  ASSERT_EQ(c.types.size(), 3u) << "the root-object property must push nothing";
  // Numbers come back from the script as doubles, whatever kind they were pushed as.
  EXPECT_EQ(luau_values::NewInt32FromPointer(c.data[0].data()), -7);
  double d = 0;
  // The argument is held as raw bytes, so it is copied out rather than read through a cast
  // pointer.
  std::memcpy(&d, c.data[1].data(), sizeof d);
  // The expected value is the widened float, because the double literal 0.1 is a different number
  // and would not compare equal.
  EXPECT_EQ(d, static_cast<double>(0.1f)) << "a float is widened, not rounded through text";
  EXPECT_TRUE(luau_values::NewVector3FromPointer(c.data[2].data()).Equals({1.5f, -2, 3}));
  core::ThreadDataManager::OnStartup();
}

}  // namespace
}  // namespace corvend::bridge
