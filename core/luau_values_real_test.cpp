// The value writers and readers against the real plugin: host -> script -> host.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/luau_values.h"
#include "core/testing/plugin_test_host.h"
#include "core/thread_data_manager.h"
#include "platform/engine/debug.h"
#include "platform/engine/scene_object.h"
#include "platform/object/containers.h"

namespace corvend::core {
namespace {

using object::TypeOf;
using object::Value;
using testing::PluginTestHost;
using testing::RecordedCall;

// The tests share the host behind PluginTestHost::Get(), so recorded calls and the installed
// handler live there, not in the fixture. A test pushes values with the writers, lets a script
// pass them to Probe, then reads the recorded bytes with the readers.
class LuauCoreValuesRealTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tests assert exactly one recorded call, so a call left by an earlier test would fail
    // them.
    host().Clear();
    ThreadDataManager::OnStartup();
  }
  void TearDown() override { ThreadDataManager::OnStartup(); }
  PluginTestHost& host() { return PluginTestHost::Get(); }

  // Runs `source` with the values `push` pushes as its arguments; returns the calls.
  std::vector<RecordedCall>& Run(const std::string& source, int32_t nArgs,
                                 const std::function<void(void*)>& push,
                                 std::function<int32_t(void*, RecordedCall&)> onCall = nullptr) {
    // Assigned on every run, null included, so a handler from an earlier Run, which may capture
    // that test's locals by reference, is not called again.
    host().onCall = std::move(onCall);
    void* thread = host().NewRawThread(source);
    // What push leaves on the thread becomes the script's `...`, so nArgs must equal the number of
    // values pushed. A writer that fails pushes nothing and would throw the count off.
    push(thread);
    // ASSERT needs a function returning void, so a failed run is only noted here; callers assert
    // on calls.size() before they index the result.
    EXPECT_EQ(LuauPlugin::RunThread(thread, nArgs), 0) << host().Printed();
    // This refers to the host's own list, not a copy, so a later Run or Clear affects what the
    // caller holds.
    return host().calls;
  }
};

// The script forwards its arguments unchanged, so entry i of the recorded call is the value pushed
// by the i-th writer line, counting from 0. Adding a writer means changing the 12 passed to Run
// and the expected type count too.
TEST_F(LuauCoreValuesRealTest, EveryKindSurvivesTheRoundTrip) {
  engine::Matrix4x4 matrix;
  // Sixteen different values expose a transposed matrix. The two directions use opposite layouts,
  // rows going out and columns coming back, so a mix-up would put 5 where element 1 should hold 2.
  for (int i = 0; i < 16; ++i) matrix[i] = static_cast<float>(i + 1);
  engine::Ray ray;
  ray.origin = {1, 2, 3};
  // The direction has length 1 because NewRayFromPointer normalises it; {0, 2, 0} would come back
  // as {0, 1, 0} and fail the comparison.
  ray.direction = {0, 1, 0};
  // The leading 0 shows that the length comes from the byte count and not from a terminator.
  const std::vector<uint8_t> blobBytes = {0, 1, 2, 255};

  auto& calls = Run("rt.namecall(Probe, 'Take', ...)", 12, [&](void* th) {
    luau_values::WritePropertyToThreadInt32(th, -7);
    luau_values::WritePropertyToThreadDouble(th, 0.1);
    luau_values::WritePropertyToThreadBoolean(th, true);
    luau_values::WritePropertyToThreadString(th, "ünïcode ✓");
    luau_values::WritePropertyToThreadVector3(th, {1.5f, -2, 3});
    luau_values::WritePropertyToThreadVector2(th, {4, 5});
    // The squares add up to 0.95, so this is not a unit quaternion. Normalising on either side
    // would turn x into about 0.1026 and break the exact checks below.
    luau_values::WritePropertyToThreadQuaternion(th, {0.1f, 0.2f, 0.3f, 0.9f});
    luau_values::WritePropertyToThreadColor(th, {0.25f, 0.5f, 0.75f, 1});
    luau_values::WritePropertyToThreadRay(th, ray);
    luau_values::WritePropertyToThreadMatrix(th, matrix);
    luau_values::WritePropertyToThreadBinaryBlob(th, BinaryBlob(blobBytes));
    luau_values::WritePropertyToThreadBuffer(th, LuauBuffer(std::vector<uint8_t>{9, 8, 7}));
  });
  ASSERT_EQ(calls.size(), 1u);
  RecordedCall& c = calls[0];
  ASSERT_EQ(c.types.size(), 12u);
  auto at = [&](int i) { return static_cast<const void*>(c.data[i].data()); };

  EXPECT_EQ(luau_values::NewInt32FromPointer(at(0)), -7);
  double d;
  // Compared as a full double: a detour through float would give about 0.1000000015 instead of
  // 0.1.
  std::memcpy(&d, at(1), 8);
  EXPECT_EQ(d, 0.1);
  EXPECT_EQ(c.types[2], POD_BOOL);
  EXPECT_TRUE(luau_values::NewBooleanFromPointer(at(2)));
  EXPECT_EQ(std::string(c.data[3].begin(), c.data[3].end()), "ünïcode ✓");
  EXPECT_TRUE(luau_values::NewVector3FromPointer(at(4)).Equals({1.5f, -2, 3}));
  EXPECT_TRUE(luau_values::NewVector2FromPointer(at(5)).Equals({4, 5}));
  const engine::Quaternion q = luau_values::NewQuaternionFromPointer(at(6));
  EXPECT_EQ(q.x, 0.1f);
  EXPECT_EQ(q.w, 0.9f);
  const engine::Color color = luau_values::NewColorFromPointer(at(7));
  EXPECT_EQ(color.g, 0.5f);
  const engine::Ray back = luau_values::NewRayFromPointer(at(8));
  EXPECT_TRUE(back.origin.Equals({1, 2, 3}));
  EXPECT_TRUE(back.direction.Equals({0, 1, 0}));
  const engine::Matrix4x4 m = luau_values::NewMatrixFromPointer(at(9));
  for (int i = 0; i < 16; ++i) EXPECT_EQ(m[i], matrix[i]) << "matrix element " << i;
  EXPECT_EQ(c.types[10], POD_BINARYBLOB);
  EXPECT_EQ(c.data[10], blobBytes);
  EXPECT_EQ(c.types[11], POD_BUFFER);
  EXPECT_EQ(c.data[11], (std::vector<uint8_t>{9, 8, 7}));
}

TEST_F(LuauCoreValuesRealTest, DeclaredTypeDecidesTheKind) {
  auto bytes = Value(std::vector<uint8_t>{1, 2, 3});
  auto& calls = Run(
      "local wide, unsigned, list, buffer, boxed = ...\n"
      "rt.namecall(Probe, 'Take', wide, unsigned, #list, list[1], list[3], typeof(buffer), boxed)",
      5, [&](void* th) {
        // 4294967297 is 2^32 + 1, so cutting it to 32 bits would deliver 1. The uint32 below would
        // arrive as -1 if written as a signed int32.
        EXPECT_TRUE(luau_values::WritePropertyToThread(th, Value(int64_t{4294967297}),
                                                    TypeOf<int64_t>()));
        EXPECT_TRUE(luau_values::WritePropertyToThread(th, Value(uint32_t{4294967295u}),
                                                    TypeOf<uint32_t>()));
        // The same three bytes are sent twice: declared as a byte vector they become a table
        // indexed from 1, declared as LuauBuffer they become a buffer.
        EXPECT_TRUE(luau_values::WritePropertyToThread(th, bytes, TypeOf<std::vector<uint8_t>>()));
        EXPECT_TRUE(luau_values::WritePropertyToThread(
            th, Value(LuauBuffer(std::vector<uint8_t>{1, 2, 3})), TypeOf<LuauBuffer>()));
        // Declared as the root object type, a boxed int32 is an object reference.
        EXPECT_TRUE(luau_values::WritePropertyToThread(th, Value(int32_t{5}), TypeOf<Value>()));
      });
  ASSERT_EQ(calls.size(), 1u);
  const RecordedCall& c = calls[0];
  double wideValue = 0;
  // NewInt32FromPointer would saturate both large numbers to 2147483647, so the raw double is
  // copied out.
  std::memcpy(&wideValue, c.data[0].data(), 8);
  EXPECT_EQ(wideValue, 4294967297.0) << "an int64 reaches the script as the number it is";
  double unsignedMax = 0;
  std::memcpy(&unsignedMax, c.data[1].data(), 8);
  EXPECT_EQ(unsignedMax, 4294967295.0) << "a uint32 reaches the script as the number it is";
  EXPECT_EQ(luau_values::NewInt32FromPointer(c.data[2].data()), 3);
  EXPECT_EQ(luau_values::NewInt32FromPointer(c.data[3].data()), 1);
  EXPECT_EQ(luau_values::NewInt32FromPointer(c.data[4].data()), 3);
  EXPECT_EQ(std::string(c.data[5].begin(), c.data[5].end()), "buffer");
  // An object crosses as a 4-byte id, not as a double, so the kind must be settled before the
  // bytes are read that way.
  ASSERT_EQ(c.types[6], POD_OBJECT);
  int32_t id = 0;
  std::memcpy(&id, c.data[6].data(), 4);
  EXPECT_EQ(ThreadDataManager::GetObjectReference(nullptr, id).Get<int32_t>(), 5);
}

TEST_F(LuauCoreValuesRealTest, ListWithANullElementLeavesAHole) {
  // The list itself holds root objects; the string type comes only from the declared type passed
  // to the writer.
  auto list = object::List::Create(TypeOf<Value>());
  list->Add(Value("a"));
  list->Add(Value(nullptr));
  list->Add(Value("c"));
  // The null must still use up index 2, otherwise "c" would move there and t[3] would be nil.
  // Comparing with nil in the script turns the hole into a bool the host can read.
  auto& calls = Run("local t = ...\nrt.namecall(Probe, 'Take', t[1], t[2] == nil, t[3])", 1, [&](void* th) {
    // Declared as a list of strings: the null element is nil, the others strings.
    EXPECT_TRUE(luau_values::WritePropertyToThread(th, Value(list),
                                                object::ListTypeOf(TypeOf<std::string>())));
  });
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(std::string(calls[0].data[0].begin(), calls[0].data[0].end()), "a");
  EXPECT_TRUE(luau_values::NewBooleanFromPointer(calls[0].data[1].data()));
  EXPECT_EQ(std::string(calls[0].data[2].begin(), calls[0].data[2].end()), "c");
}

TEST_F(LuauCoreValuesRealTest, ObjectsTravelAsIdsAndDestroyedOnesAsNil) {
  auto live = engine::SceneObject::Create("live");
  auto gone = engine::SceneObject::Create("gone");
  // The local `gone` still holds the object, so the writer gets a non-null reference to a
  // destroyed engine object, a different case from the plain null below it.
  engine::EngineObject::DestroyImmediate(gone.get());
  object::Value seen;
  auto& calls = Run(
      "local a, b, c = ...\nrt.namecall(Probe, 'Take', a, b == nil, c == nil)", 3,
      [&](void* th) {
        luau_values::WritePropertyToThreadObject(th, Value(live));
        luau_values::WritePropertyToThreadObject(th, Value(gone));
        luau_values::WritePropertyToThreadObject(th, Value(nullptr));
      },
      [&](void* thread, RecordedCall& call) {
        // Read inside the handler, where the calling thread that GetParameterAsObject needs is at
        // hand.
        seen = luau_values::GetParameterAsObject(0, static_cast<int32_t>(call.types.size()),
                                              call.types.data(), call.rawData.data(),
                                              call.sizes.data(), thread);
        return 0;
      });
  ASSERT_EQ(calls.size(), 1u);
  // Compares addresses: the id must lead back to the same object, not to an equal copy.
  EXPECT_EQ(seen.AsObject(), live.get());
  EXPECT_TRUE(luau_values::NewBooleanFromPointer(calls[0].data[1].data()));
  EXPECT_TRUE(luau_values::NewBooleanFromPointer(calls[0].data[2].data()));
  // Destroyed only after the comparison, so the object does not outlive the test in the engine.
  engine::EngineObject::DestroyImmediate(live.get());
}

TEST_F(LuauCoreValuesRealTest, UnwritableTypePushesNothingAndErrorsTheThread) {
  std::vector<std::string> lines;
  // The sink captures `lines` by reference, so it has to be removed before this test returns. No
  // ASSERT may come between here and the reset, since it would return early.
  engine::Debug::SetSink([&](engine::LogType, const std::string& line) { lines.push_back(line); });
  void* thread = host().NewRawThread("return select('#', ...)");
  auto list = object::List::Create(TypeOf<int32_t>());
  // The list could be written under its own type; it is the declared interface that makes the
  // writer refuse. The thread is never run, so the evidence is the false result and the single log
  // line.
  EXPECT_FALSE(luau_values::WritePropertyToThread(thread, Value(list), TypeOf<object::IEnumerable>()));
  engine::Debug::SetSink(nullptr);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("Attempted to write parameter of type "), std::string::npos);
  EXPECT_NE(lines[0].find(" and can't currently handle it."), std::string::npos);
}

}  // namespace
}  // namespace corvend::core
