/*
 * Checks how ThreadDataManager gives objects int32 ids and finds them again, using the manager's
 * static methods and no script. The fixture restarts the manager around each test, so ids count
 * from 1 and the expected numbers can be written out. A log sink collects engine log lines for the
 * test of missing ids. The tests cover which values share an id, what lookups return for unknown
 * or destroyed objects, and when ids are dropped: by a purge list or at the end of a frame.
 */
#include "core/thread_data_manager.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/luau_plugin.h"
#include "platform/engine/debug.h"
#include "platform/engine/engine_modules.h"
#include "platform/engine/scene.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/vector.h"
#include "platform/object/value.h"

namespace corvend::core {
namespace {

using engine::SceneObject;
using object::Value;

// A plain host object that is not an engine object.
class Payload : public object::Object {};

class ThreadDataManagerIdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ThreadDataManager::OnStartup();
    // The sink captures this fixture, so TearDown removes it before `lines` goes away.
    engine::Debug::SetSink([this](engine::LogType, const std::string& line) { lines.push_back(line); });
  }
  void TearDown() override {
    engine::Debug::SetSink(nullptr);
    ThreadDataManager::OnStartup();
  }
  std::vector<std::string> lines;
};

TEST_F(ThreadDataManagerIdTest, IdsStartAtOneAndFollowTheObjectsOwnEquality) {
  auto a = object::MakeRef<Payload>();
  auto b = object::MakeRef<Payload>();
  EXPECT_EQ(ThreadDataManager::GetOrCreateObjectId(Value(a)), 1);
  EXPECT_EQ(ThreadDataManager::GetOrCreateObjectId(Value(b)), 2);
  EXPECT_EQ(ThreadDataManager::GetOrCreateObjectId(Value(a)), 1);

  // Two equal boxed values without writable members share one id; a different value gets
  // its own.
  EXPECT_EQ(ThreadDataManager::GetOrCreateObjectId(Value(engine::Scene(7))), 3);
  EXPECT_EQ(ThreadDataManager::GetOrCreateObjectId(Value(engine::Scene(7))), 3);
  EXPECT_EQ(ThreadDataManager::GetOrCreateObjectId(Value(engine::Scene(8))), 4);
  // A value scripts can change through a member gets an id of its own each time: a write
  // through one script's value must not reach another's equal value.
  engine::RegisterEngineTypes();
  EXPECT_EQ(ThreadDataManager::GetOrCreateObjectId(Value(engine::Vector3(1, 2, 3))), 5);
  EXPECT_EQ(ThreadDataManager::GetOrCreateObjectId(Value(engine::Vector3(1, 2, 3))), 6);

  EXPECT_EQ(ThreadDataManager::GetObjectReference(nullptr, 1).AsObject(), a.get());
}

TEST_F(ThreadDataManagerIdTest, MissingIdsAreNullAndLoggedUnlessSuppressed) {
  // An id of -1 gives null without a log line, unlike an unknown positive id.
  EXPECT_TRUE(ThreadDataManager::GetObjectReference(nullptr, -1).IsNull());
  EXPECT_TRUE(lines.empty());

  // One id is issued so that the message can report highest=1 beside the missing id 99.
  ThreadDataManager::GetOrCreateObjectId(Value(object::MakeRef<Payload>()));
  EXPECT_TRUE(ThreadDataManager::GetObjectReference(nullptr, 99).IsNull());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("Attempt to reference an object that is missing or destroyed. id=99, "
                          "highest=1 thread: 0x0000000000000000"),
            std::string::npos);

  // With both flags set the result is still null but no line is added, so the count stays 1.
  EXPECT_TRUE(ThreadDataManager::GetObjectReference(nullptr, 98, true, true).IsNull());
  EXPECT_EQ(lines.size(), 1u);
}

TEST_F(ThreadDataManagerIdTest, OnlyLiveEngineObjectsCountAsNotDestroyed) {
  auto live = SceneObject::Create("live");
  auto doomed = SceneObject::Create("doomed");
  const int32_t liveId = ThreadDataManager::GetOrCreateObjectId(Value(live));
  const int32_t doomedId = ThreadDataManager::GetOrCreateObjectId(Value(doomed));
  // A plain object has an id but is no engine object, so it counts as destroyed, as does the id
  // 12345, which was never issued.
  const int32_t plainId = ThreadDataManager::GetOrCreateObjectId(Value(object::MakeRef<Payload>()));
  engine::EngineObject::DestroyImmediate(doomed.get());

  EXPECT_FALSE(ThreadDataManager::IsEngineObjectReferenceDestroyed(liveId));
  EXPECT_TRUE(ThreadDataManager::IsEngineObjectReferenceDestroyed(doomedId));
  EXPECT_TRUE(ThreadDataManager::IsEngineObjectReferenceDestroyed(plainId));
  EXPECT_TRUE(ThreadDataManager::IsEngineObjectReferenceDestroyed(12345));
  // The destroyed object is still handed back; callers test it.
  EXPECT_EQ(ThreadDataManager::GetObjectReference(nullptr, doomedId).AsObject(), doomed.get());
  engine::EngineObject::DestroyImmediate(live.get());
}

TEST_F(ThreadDataManagerIdTest, ResetPurgeSparesIdsAnotherStateStillHolds) {
  const int32_t shared = ThreadDataManager::GetOrCreateObjectId(Value(object::MakeRef<Payload>()));
  const int32_t own = ThreadDataManager::GetOrCreateObjectId(Value(object::MakeRef<Payload>()));
  // 777 was never issued, and the purge has to pass over it. `shared` is spared because the second
  // list names it, leaving only `own` to be dropped.
  const int32_t ids[] = {shared, own, 777};
  const int32_t otherState[] = {shared};
  ThreadDataManager::DeleteObjectReferencesList(ids, otherState);
  EXPECT_TRUE(ThreadDataManager::IsKnownId(shared));
  EXPECT_FALSE(ThreadDataManager::IsKnownId(own));

  // Purged ids are never issued again.
  EXPECT_EQ(ThreadDataManager::GetOrCreateObjectId(Value(object::MakeRef<Payload>())), own + 1);
}

// DeleteObjectReference only marks an id; the purge comes at the end of the frame, and asking for
// the id again in between lifts the mark. So `kept` keeps id 1, while `dropped` loses 2 and gets
// 3. The child process exits with 7 when all four checks hold and 8 otherwise; the library path it
// sets does not reach the other tests.
TEST_F(ThreadDataManagerIdTest, EndOfFrameCleanUpRunsEvenWhenThePluginsFrameLogicFails) {
  // In a child process whose plugin cannot be loaded, the plugin step fails every time.
  EXPECT_EXIT(
      {
        LuauPluginNative::SetLibraryPath("/nonexistent/libLuauPlugin.so");
        auto kept = object::MakeRef<Payload>();
        auto dropped = object::MakeRef<Payload>();
        const int32_t keptId = ThreadDataManager::GetOrCreateObjectId(Value(kept));
        const int32_t droppedId = ThreadDataManager::GetOrCreateObjectId(Value(dropped));
        ThreadDataManager::DeleteObjectReference(keptId);
        ThreadDataManager::DeleteObjectReference(droppedId);
        ThreadDataManager::GetOrCreateObjectId(Value(kept));  // handed out again: keeps its id
        bool threw = false;
        try {
          // The plugin step throws, yet the purge of marked ids must have been done by the time
          // the exception gets here.
          ThreadDataManager::RunEndOfFrame();
        } catch (const PluginLoadError&) {
          threw = true;
        }
        const bool purged = !ThreadDataManager::IsKnownId(droppedId);
        const bool stayed = ThreadDataManager::GetOrCreateObjectId(Value(kept)) == keptId;
        const bool newId = ThreadDataManager::GetOrCreateObjectId(Value(dropped)) == droppedId + 1;
        std::exit(threw && purged && stayed && newId ? 7 : 8);
      },
      ::testing::ExitedWithCode(7), "");
}

}  // namespace
}  // namespace corvend::core
