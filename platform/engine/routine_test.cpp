// Routine waits driven by the manual clock.

#include "platform/engine/routine.h"

#include <stdexcept>

#include "platform/engine/detail/engine_test_support.h"
#include "platform/engine/scene_object.h"

namespace corvend::engine {
namespace {

// One static list shared by free coroutine functions, Host callbacks and the fixture, since
// coroutines have no access to fixture members. It outlives a test, so SetUp empties it.
std::vector<std::string>& Journal() {
  static std::vector<std::string> j;
  return j;
}
// The frame count is appended, so "begin@0" means before the first step. The order of entries
// shows the phase within a frame.
void Note(const std::string& what) { Journal().push_back(what + "@" + std::to_string(Time::frameCount())); }

class Host : public Behaviour {
 protected:
  void Update() override { Note("update"); }
  void LateUpdate() override { Note("late"); }
  void FixedUpdate() override { Note("fixed"); }
};

// Lives as a local in a coroutine frame, so the counter it points to tells how many frames with a
// running body still exist. In a routine that loops for ever, the count can drop only when the
// frame is destroyed from outside.
struct Tracker {
  int* alive;
  explicit Tracker(int* a) : alive(a) { ++*alive; }
  ~Tracker() { --*alive; }
};

class RoutineTest : public testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    Journal().clear();
    object = SceneObject::Create("host");
    host = object->AddComponent<Host>();
  }
  // Returns and empties the journal, so each expectation covers just the lines written since the
  // previous Take.
  std::vector<std::string> Take() {
    auto out = Journal();
    Journal().clear();
    return out;
  }
  Ref<SceneObject> object;
  Host* host = nullptr;
};

using Lines = std::vector<std::string>;

Routine Waits() {
  Note("begin");
  co_await NextFrame{};
  Note("next frame");
  co_await WaitForEndOfFrame{};
  Note("end of frame");
  // Frame 1's fixed step has already run by its end-of-frame phase, so this wait is met in frame
  // 2.
  co_await WaitForFixedUpdate{};
  Note("after fixed");
  co_await WaitForSeconds(0.05f);
  Note("0.05 s");
}

TEST_F(RoutineTest, EachWaitResumesInItsPhase) {
  host->StartRoutine(Waits());
  EXPECT_EQ(Take(), (Lines{"begin@0"}));
  clock.Step(5, 0.02);
  EXPECT_EQ(Take(), (Lines{
                        "fixed@1", "update@1", "next frame@1", "late@1", "end of frame@1",
                        "fixed@2", "after fixed@2", "update@2", "late@2",
                        "fixed@3", "update@3", "late@3",
                        "fixed@4", "update@4", "late@4",
                        // started waiting at 0.04 s: due at 0.09 s, after frame 5's update
                        "fixed@5", "update@5", "0.05 s@5", "late@5",
                    }));
}

Routine ScaledAndReal() {
  co_await WaitForSeconds(0.1f);
  Note("scaled");
}
Routine Real() {
  co_await WaitForSecondsRealtime(0.1f);
  Note("real");
}

TEST_F(RoutineTest, ScaledWaitsFollowTimeScaleAndRealWaitsDoNot) {
  host->SetEnabled(false);  // routines go on; the journal keeps only theirs
  // Each 0.03 s step adds 0.015 s of scaled time. The real wait of 0.1 s ends at frame 4 (0.12 s),
  // the scaled one at frame 7 (0.105 s).
  Time::SetTimeScale(0.5f);
  host->StartRoutine(ScaledAndReal());
  host->StartRoutine(Real());
  clock.Step(3, 0.03);  // real 0.09 s, scaled 0.045 s
  EXPECT_TRUE(Take().empty());
  clock.StepFrame(0.03);
  EXPECT_EQ(Take(), (Lines{"real@4"}));
  clock.Step(2, 0.03);  // scaled 0.09 s
  EXPECT_TRUE(Take().empty());
  clock.StepFrame(0.03);
  EXPECT_EQ(Take(), (Lines{"scaled@7"}));
}

// The name is taken by value, so the coroutine frame owns its copy after the caller's temporary is
// gone. With zero frames it notes the name without waiting.
Routine Child(std::string name, int frames) {
  for (int i = 0; i < frames; ++i) co_await NextFrame{};
  Note(name);
}

// The flag and the operation are used through raw pointers across suspensions, so both must
// outlive the routine.
Routine Waiter(Behaviour* host, const bool* flag, AsyncOperation* op) {
  co_await WaitUntil([flag] { return *flag; });
  Note("flag");
  co_await op;
  Note("op");
  co_await Child("nested", 1);
  Note("after nested");
  // Both children run at once up to their first NextFrame, here in frame 5. So b ends in frame 6
  // and a in frame 7, and the WaitAll lets go in frame 7 too.
  RoutineHandle a = host->StartRoutine(Child("a", 2));
  RoutineHandle b = host->StartRoutine(Child("b", 1));
  WaitAll both;
  both.routines = {a, b};
  co_await both;
  Note("all");
  co_await WaitUntil([] { return true; });  // already true: no wait
  Note("no wait");
}

TEST_F(RoutineTest, ConditionsAsyncOperationsAndOtherRoutines) {
  bool flag = false;
  Ref<AsyncOperation> op = MakeRef<AsyncOperation>();
  host->SetEnabled(false);  // keep only routine lines in the journal
  RoutineHandle h = host->StartRoutine(Waiter(host, &flag, op.get()));
  clock.Step(2, 0.02);
  EXPECT_TRUE(Take().empty());
  flag = true;
  clock.StepFrame(0.02);
  EXPECT_EQ(Take(), (Lines{"flag@3"}));
  op->Complete();
  clock.Step(4, 0.02);
  EXPECT_EQ(Take(), (Lines{"op@4", "nested@5", "after nested@5", "b@6", "a@7", "all@7", "no wait@7"}));
  EXPECT_TRUE(h.isDone());
  EXPECT_EQ(detail::RunningRoutineCount(), 0u);
}

Routine Looping(int* alive) {
  Tracker t(alive);
  for (;;) co_await NextFrame{};
}

Routine Failing() {
  co_await NextFrame{};
  throw std::runtime_error("routine failed");
}

// Destroys its own behaviour while its body is executing, so the frame has to survive until the
// next co_await. Only then may the Tracker be destructed.
Routine SelfDestruct(Behaviour* self, int* alive) {
  Tracker t(alive);
  co_await NextFrame{};
  EngineObject::DestroyImmediate(self);
  Note("after destroy");
  co_await NextFrame{};
  Note("never");
}

TEST_F(RoutineTest, StoppingDestroysTheFrameAndAThrowingRoutineIsLogged) {
  int alive = 0;
  RoutineHandle one = host->StartRoutine(Looping(&alive));
  host->StartRoutine(Looping(&alive));
  EXPECT_EQ(alive, 2);
  host->StopRoutine(one);
  EXPECT_EQ(alive, 1);
  EXPECT_TRUE(one.isDone());
  object->SetActive(false);  // deactivating stops the rest
  EXPECT_EQ(alive, 0);
  // An inactive object cannot start routines.
  EXPECT_FALSE(host->StartRoutine(Looping(&alive)));
  EXPECT_TRUE(Logged(LogType::Error, "its object is inactive"));
  // A Routine is created suspended, so Looping builds its Tracker only once it is first resumed.
  EXPECT_EQ(alive, 0);

  object->SetActive(true);
  host->StartRoutine(Looping(&alive));
  EngineObject::DestroyImmediate(host);
  EXPECT_EQ(alive, 0);

  Host* other = SceneObject::Create("other")->AddComponent<Host>();
  RoutineHandle f = other->StartRoutine(Failing());
  // The exception leaves the body when frame 1 resumes it. The promise stores it, and it shows up
  // as an Exception log entry instead of reaching the test.
  clock.StepFrame(0.02);
  EXPECT_TRUE(f.isDone());
  EXPECT_TRUE(Logged(LogType::Exception, "routine failed"));

  // A routine that destroys its own behaviour finishes its step and then stops.
  Take();
  other->StartRoutine(SelfDestruct(other, &alive));
  clock.Step(3, 0.02);
  EXPECT_EQ(alive, 0);
  Lines lines = Take();
  // The other host still writes its own update lines, so single entries are searched for. The
  // routine starts in frame 1, which puts its first resume in frame 2 and a second one would fall
  // in frame 3.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "after destroy@2"), lines.end());
  EXPECT_EQ(std::find(lines.begin(), lines.end(), "never@3"), lines.end());
}

}  // namespace
}  // namespace corvend::engine
