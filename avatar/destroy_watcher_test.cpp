/*
 * Checks that a watcher reports disabling and destruction as often as they happen, drops its
 * handlers afterwards and stays silent once the application quits. Each test creates a target
 * object and attaches a watcher through Watch, whose handlers bump two counters on the fixture. It
 * then disables or destroys through the engine and reads the counters and the watcher's own state.
 */
#include "avatar/destroy_watcher.h"

#include <gtest/gtest.h>

#include "avatar/avatar_registration.h"
#include "platform/engine/application.h"
#include "platform/engine/detail/engine_test_support.h"
#include "platform/engine/scene_object.h"

namespace corvend::avatar {
namespace {

using engine::EngineObject;
using engine::SceneObject;

class DestroyWatcherTest : public engine::testing::EngineTest {
 protected:
  static void SetUpTestSuite() { RegisterAvatarTypes(); }

  // A watched object whose events count into disabled_ and destroyed_.
  DestroyWatcher* Watch(SceneObject& target) {
    auto* w = target.AddComponent<DestroyWatcher>();
    w->disabledEvent.Add([this] { ++disabled_; });
    w->destroyedEvent.Add([this] { ++destroyed_; });
    return w;
  }
  int disabled_ = 0;
  int destroyed_ = 0;
};

TEST_F(DestroyWatcherTest, DisablingRaisesEachTimeAndDestructionOnceThenTheListsAreEmpty) {
  object::Ref<SceneObject> target = SceneObject::Create("Target");
  // The extra reference keeps the watcher readable after its object is destroyed, so IsDestroyed
  // and the handler counts can still be checked.
  object::Ref<DestroyWatcher> w(Watch(*target));

  w->SetEnabled(false);
  w->SetEnabled(true);
  target->SetActive(false);  // deactivating the object disables the component too
  target->SetActive(true);
  EXPECT_EQ(disabled_, 2);
  EXPECT_EQ(destroyed_, 0);

  EngineObject::DestroyImmediate(target.get());
  EXPECT_EQ(disabled_, 3);  // an enabled component is disabled on its way out
  EXPECT_EQ(destroyed_, 1);
  EXPECT_TRUE(w->IsDestroyed());
  EXPECT_EQ(w->disabledEvent.HandlerCount(), 0u);
  EXPECT_EQ(w->destroyedEvent.HandlerCount(), 0u);
}

TEST_F(DestroyWatcherTest, AHandlerThatDestroysTheWatcherWhileItIsRaisedIsSafe) {
  object::Ref<SceneObject> target = SceneObject::Create("Target");
  object::Ref<DestroyWatcher> w(Watch(*target));
  // Destroys the target from inside the raise of disabledEvent, so the watcher is torn down while
  // its own handler list is still being walked.
  w->disabledEvent.Add([&] { EngineObject::DestroyImmediate(target.get()); });

  w->SetEnabled(false);
  EXPECT_EQ(destroyed_, 1);
  EXPECT_TRUE(w->IsDestroyed());
  EXPECT_EQ(w->disabledEvent.HandlerCount(), 0u);
  EXPECT_EQ(w->destroyedEvent.HandlerCount(), 0u);
}

TEST_F(DestroyWatcherTest, NothingIsRaisedOnceTheApplicationQuits) {
  object::Ref<SceneObject> target = SceneObject::Create("Target");
  object::Ref<DestroyWatcher> w(Watch(*target));

  // The quit notice has to come before the destruction: both callbacks are then ignored, and even
  // IsDestroyed stays false.
  engine::detail::RunQuitNotices();
  EngineObject::DestroyImmediate(target.get());
  EXPECT_EQ(disabled_, 0);
  EXPECT_EQ(destroyed_, 0);
  EXPECT_FALSE(w->IsDestroyed());
}

}  // namespace
}  // namespace corvend::avatar
