// The binding layer against the real libLuauPlugin.so.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/luau_plugin.h"
#include "core/testing/plugin_test_host.h"

namespace corvend::core {
namespace {

using testing::PluginTestHost;

// Runs short Luau scripts through the checked wrappers and compares what comes back with what the
// scripts did. Each test makes a thread from source text on the shared host, runs it, and reads
// the returned status, the recorded calls or the printed text. Two tests install an `onCall`
// handler first, so their wrapper calls happen inside the script's call, while `RunThread` is
// still on the stack. All tests use one `PluginTestHost`, so `SetUp` clears it before each.
class LuauPluginRealTest : public ::testing::Test {
 protected:
  void SetUp() override { host().Clear(); }
  PluginTestHost& host() { return PluginTestHost::Get(); }
};

TEST_F(LuauPluginRealTest, ThreadsRunAndReportTheirStatus) {
  EXPECT_FALSE(LuauPlugin::GetLuauPluginVersion().empty());

  void* thread = host().NewRawThread("rt.namecall(Probe, 'Take', 1 + 2)");
  EXPECT_EQ(LuauPlugin::RunThread(thread, 0), 0) << host().Printed();  // ran to its end
  // An assert, not an expect: the next lines index `calls[0]`, which must exist.
  ASSERT_EQ(host().calls.size(), 1u);
  EXPECT_EQ(host().calls[0].className, "Probe");
  EXPECT_EQ(host().calls[0].methodName, "Take");

  void* failing = host().NewRawThread("error('stop')");
  const int32_t status = LuauPlugin::RunThread(failing, 0);
  // 0 means finished and 1 means yielded, so a failure is any value other than these two.
  EXPECT_NE(status, 0);
  EXPECT_NE(status, 1);

  // No bytecode: a null thread, not an exception.
  EXPECT_EQ(LuauPlugin::CreateThread(LuauContext::Game, {}, "empty", -1, false), nullptr);
}

TEST_F(LuauPluginRealTest, ErrorRecordsBecomeLuauExceptionsWithThePluginsText) {
  void* thread = host().NewRawThread("local x = 1");
  LuauPlugin::RunThread(thread, 0);
  LuauPlugin::DestroyThread(thread);
  try {
    // The first destroy ended the handle's life, so this second one must throw. If it returns,
    // `FAIL` ends the test.
    LuauPlugin::DestroyThread(thread);  // stale handle
    FAIL() << "a stale thread handle must be reported";
  } catch (const LuauException& e) {
    EXPECT_GT(std::string(e.what()).size(), 0u);
  }
}

TEST_F(LuauPluginRealTest, HostErrorTextReachesTheScriptUnchanged) {
  const std::string message = "Error: ünïcode ✓ failure";
  // The handler holds `message` by reference, so it may run only while this test body is alive.
  host().onCall = [&](void*, testing::RecordedCall&) {
    LuauPlugin::PushCsError(message);
    // The error text is pushed first; the negative result then makes the script's call fail with
    // it.
    return -1;
  };
  void* thread = host().NewRawThread("rt.namecall(Probe, 'Fail')");
  const int32_t status = LuauPlugin::RunThread(thread, 0);
  EXPECT_NE(status, 0);
  EXPECT_NE(status, 1);
  EXPECT_NE(host().Printed().find(message), std::string::npos) << host().Printed();
}

TEST_F(LuauPluginRealTest, TablesCopyIntoTypedArrays) {
  std::vector<double> doubles;
  std::vector<float> vectorFloats;
  std::vector<int32_t> none;
  std::string failure;
  host().onCall = [&](void* thread, testing::RecordedCall& call) {
    // The table of parameter i stays on the stack at i - numParameters from the top.
    EXPECT_NE(call.isTable[0], 0);
    try {
      // With three parameters, parameter 0 sits at 0 - 3 = -3, parameter 1 at -2 and parameter 2
      // at -1.
      doubles = LuauPlugin::CopyTableToArray<double>(thread, POD_DOUBLE, call.sizes[0], -3);
      // Vector kinds are sized in floats: two vectors give 2 * 3 = 6 elements.
      vectorFloats =
          LuauPlugin::CopyTableToArray<float>(thread, POD_VECTOR3, call.sizes[1] * 3, -2);
      none = LuauPlugin::CopyTableToArray<int32_t>(thread, POD_INT32, 0, -1);
    } catch (const std::exception& e) {
      // Keeps the exception from leaving the callback; the text is checked once the thread has
      // returned.
      failure = e.what();
    }
    return 0;
  };
  void* thread = host().NewRawThread(
      "rt.namecall(Probe, 'Take', {1.5, 2.5, 3.5}, {Vector3.new(1, 2, 3), Vector3.new(4, 5, 6)}, {})");
  EXPECT_EQ(LuauPlugin::RunThread(thread, 0), 0) << host().Printed();
  EXPECT_EQ(failure, "");
  EXPECT_EQ(doubles, (std::vector<double>{1.5, 2.5, 3.5}));
  EXPECT_EQ(vectorFloats, (std::vector<float>{1, 2, 3, 4, 5, 6}));
  EXPECT_TRUE(none.empty());
}

TEST_F(LuauPluginRealTest, MemoryCategoryRefreshKeepsItemsAndNames) {
  std::vector<LuauMemoryCategoryDumpItem> items;
  LuauPlugin::GetMemoryCategoryDump(LuauContext::Game, items);
  const size_t count = items.size();
  ASSERT_GT(count, 0u);
  std::vector<std::string> names;
  for (const auto& item : items) names.push_back(item.Name);
  // Plants a marker count, so the second dump must overwrite it in place to pass.
  items[0].Bytes = 0xDEADBEEF;
  LuauPlugin::GetMemoryCategoryDump(LuauContext::Game, items);
  EXPECT_EQ(items.size(), count);
  for (size_t i = 0; i < count; ++i) EXPECT_EQ(items[i].Name, names[i]);
  EXPECT_NE(items[0].Bytes, 0xDEADBEEFu);
}

TEST_F(LuauPluginRealTest, MutableGlobalsAndTheSchedulerRunThroughTheWrappers) {
  const std::vector<std::string> globals = {"shared", "_G"};
  EXPECT_NO_THROW(LuauPlugin::SetMutableGlobals(globals));
  EXPECT_NO_THROW(LuauPlugin::SetMutableGlobals({}));
  void* thread = host().NewRawThread("task.wait(0) rt.namecall(Probe, 'Take', 'after')");
  // Even a zero wait yields, so `Take` is not reached until the scheduler resumes the thread.
  EXPECT_EQ(LuauPlugin::RunThread(thread, 0), 1);  // yielded
  LuauPlugin::ResetTimeCache(LuauContext::Game, false);
  LuauPlugin::RunTaskScheduler(LuauContext::Game, 1.0, 1.0);
  LuauPlugin::RunTaskScheduler(LuauContext::Game, 2.0, 2.0);
  // Exactly one call after two scheduler passes: the thread was resumed and did not run its call
  // twice.
  ASSERT_EQ(host().calls.size(), 1u);
  EXPECT_EQ(host().calls[0].types[0], POD_STRING);
}

}  // namespace
}  // namespace corvend::core
