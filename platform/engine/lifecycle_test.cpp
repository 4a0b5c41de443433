// The behaviour lifecycle order, including changes made from inside callbacks.

#include <functional>
#include <stdexcept>

#include "platform/engine/detail/engine_test_support.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/transform.h"

namespace corvend::engine {
namespace {

// One list for all probes, so the order between different objects shows up as well as the order
// within one.
std::vector<std::string>& Journal() {
  static std::vector<std::string> j;
  return j;
}

// Records each callback as "<object>.<callback>" and runs an optional action in it.
class Probe : public Behaviour {
  CORVEND_OBJECT(Probe)

 public:
  using Action = std::function<void(Probe*)>;
  Action onAwake, onEnable, onStart, onUpdate, onDisable, onDestroy;

 protected:
  // The line is written before the action runs, so whatever the action sets off is listed after
  // the callback that caused it, as in "a.Update" followed by "n.Awake".
  void Record(const char* what, const Action& action) {
    Journal().push_back(name_of_owner_ + "." + what);
    if (action) action(this);
  }
  void Awake() override {
    // The name is copied here because Awake is the first callback to record, and the later ones,
    // up to OnDestroy, use the copy instead of asking the object.
    name_of_owner_ = sceneObject()->name();
    Record("Awake", onAwake);
  }
  void OnEnable() override { Record("OnEnable", onEnable); }
  void Start() override { Record("Start", onStart); }
  void FixedUpdate() override { Record("FixedUpdate", nullptr); }
  void Update() override { Record("Update", onUpdate); }
  void LateUpdate() override { Record("LateUpdate", nullptr); }
  void OnDisable() override { Record("OnDisable", onDisable); }
  void OnDestroy() override { Record("OnDestroy", onDestroy); }
  void OnApplicationQuit() override { Record("OnApplicationQuit", nullptr); }
  void OnApplicationFocus(bool focused) override { Record(focused ? "Focus" : "Blur", nullptr); }

 private:
  std::string name_of_owner_;
};

class LifecycleTest : public testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    Journal().clear();
  }
  // Only the journal entries since the last call.
  std::vector<std::string> Take() {
    // Copies and then empties the journal, so each comparison covers only what happened since the
    // one before.
    auto out = Journal();
    Journal().clear();
    return out;
  }
};

using Lines = std::vector<std::string>;

// Each case is run on a restarted engine: arrange builds the objects, the callbacks it caused are
// compared, then the given number of frames is stepped and the new callbacks are compared.
// Splitting the two lists shows which callbacks run at once and which wait for a frame.
TEST_F(LifecycleTest, OrderTable) {
  struct Case {
    const char* name;
    std::function<void()> arrange;  // builds objects; the journal is cleared after it
    Lines expectedOnArrange;
    int frames;
    Lines expectedAfterFrames;
  };
  // Objects are kept by their scene; a frame of 0.02 s has exactly one fixed step.
  Case cases[] = {
      {"added to an active object",
       [] { SceneObject::Create("a")->AddComponent<Probe>(); },
       {"a.Awake", "a.OnEnable"},
       2,
       {"a.Start", "a.FixedUpdate", "a.Update", "a.LateUpdate", "a.FixedUpdate", "a.Update", "a.LateUpdate"}},
      {"child activated under an inactive parent waits for the parent",
       [] {
         auto parent = SceneObject::Create("p");
         // With the parent inactive, neither adding the probes nor toggling the child writes a
         // line. Activating the parent then wakes parent before child, each with Awake directly
         // followed by OnEnable.
         parent->SetActive(false);
         auto child = SceneObject::Create("c");
         child->transform()->SetParent(parent->transform());
         parent->AddComponent<Probe>();
         child->AddComponent<Probe>();
         child->SetActive(false);
         child->SetActive(true);  // still inactive in the hierarchy: nothing runs
         // The marker goes into the journal itself, so its place at the head of the expected list
         // proves that no callback ran before the parent was activated.
         Journal().push_back(child->activeInHierarchy() ? "child active" : "child inactive");
         parent->SetActive(true);
       },
       {"child inactive", "p.Awake", "p.OnEnable", "c.Awake", "c.OnEnable"},
       1,
       {"p.Start", "c.Start", "p.FixedUpdate", "c.FixedUpdate", "p.Update", "c.Update", "p.LateUpdate",
        "c.LateUpdate"}},
      {"enabling a later sibling during Awake",
       [] {
         auto o = SceneObject::Create("o");
         // The object is inactive while it is built, so both probes and the action are in place
         // before the first Awake.
         o->SetActive(false);
         Probe* first = o->AddComponent<Probe>();
         Probe* second = o->AddComponent<Probe>();
         second->SetEnabled(false);
         // The second probe is enabled while the activation is still at the first. It must get its
         // Awake and OnEnable once, neither skipped nor doubled, and after the first probe's
         // OnEnable.
         first->onAwake = [second](Probe*) { second->SetEnabled(true); };
         o->SetActive(true);
       },
       {"o.Awake", "o.OnEnable", "o.Awake", "o.OnEnable"},
       0,
       {}},
      {"disabling itself during Awake skips OnEnable and Start",
       [] {
         Probe* p = nullptr;
         auto o = SceneObject::Create("o");
         o->SetActive(false);
         p = o->AddComponent<Probe>();
         // The probe is disabled by the time its Awake returns, so OnEnable is not due, and the
         // frame that follows finds nothing to start or update.
         p->onAwake = [](Probe* self) { self->SetEnabled(false); };
         o->SetActive(true);
       },
       {"o.Awake"},
       1,
       {}},
      {"destroying another behaviour during Update",
       [] {
         auto killer = SceneObject::Create("k");
         auto victim = SceneObject::Create("v");
         Probe* k = killer->AddComponent<Probe>();
         victim->AddComponent<Probe>();
         // Holding it keeps the destroyed object allocated: later calls see it missing.
         k->onUpdate = [v = victim](Probe*) { EngineObject::Destroy(v.get()); };
       },
       {"k.Awake", "k.OnEnable", "v.Awake", "v.OnEnable"},
       2,
       // Deferred: the victim still updates this frame and goes at its end.
       {"k.Start", "v.Start", "k.FixedUpdate", "v.FixedUpdate", "k.Update", "v.Update", "k.LateUpdate",
        "v.LateUpdate", "v.OnDisable", "v.OnDestroy", "k.FixedUpdate", "k.Update", "k.LateUpdate"}},
      {"destroying immediately during Update skips the rest of its frame",
       [] {
         auto killer = SceneObject::Create("k");
         auto victim = SceneObject::Create("v");
         Probe* k = killer->AddComponent<Probe>();
         victim->AddComponent<Probe>();
         // Unlike the deferred case above, OnDisable and OnDestroy run inside k.Update. The victim
         // comes after the killer in the update order, so it has had its FixedUpdate but gets no
         // Update or LateUpdate.
         k->onUpdate = [v = victim](Probe*) { EngineObject::DestroyImmediate(v.get()); };
       },
       {"k.Awake", "k.OnEnable", "v.Awake", "v.OnEnable"},
       1,
       {"k.Start", "v.Start", "k.FixedUpdate", "v.FixedUpdate", "k.Update", "v.OnDisable", "v.OnDestroy",
        "k.LateUpdate"}},
      {"created during Update starts on the next frame",
       [] {
         // One object n is made during a's first Update. It gets Awake and OnEnable on the spot,
         // but no LateUpdate in that frame; its Start opens the second frame, ahead of both
         // FixedUpdate calls.
         Probe* p = SceneObject::Create("a")->AddComponent<Probe>();
         p->onUpdate = [](Probe* self) {
           self->onUpdate = nullptr;
           SceneObject::Create("n")->AddComponent<Probe>();
         };
       },
       {"a.Awake", "a.OnEnable"},
       2,
       {"a.Start", "a.FixedUpdate", "a.Update", "n.Awake", "n.OnEnable", "a.LateUpdate", "n.Start", "a.FixedUpdate",
        "n.FixedUpdate", "a.Update", "n.Update", "a.LateUpdate", "n.LateUpdate"}},
      {"disabled before its first frame starts only once enabled",
       [] {
         Probe* p = SceneObject::Create("a")->AddComponent<Probe>();
         // OnEnable has already run when the probe is disabled, hence the OnDisable. No frame
         // passes while it is enabled, so Start never comes.
         p->SetEnabled(false);
       },
       {"a.Awake", "a.OnEnable", "a.OnDisable"},
       1,
       {}},
      {"deactivating and reactivating runs no second Awake or Start",
       [] {
         auto o = SceneObject::Create("a");
         o->AddComponent<Probe>();
         // Switching off and on adds one OnDisable and OnEnable pair. Start is still pending at
         // that point and runs once, in the first frame.
         o->SetActive(false);
         o->SetActive(true);
       },
       {"a.Awake", "a.OnEnable", "a.OnDisable", "a.OnEnable"},
       1,
       {"a.Start", "a.FixedUpdate", "a.Update", "a.LateUpdate"}},
      {"an object never active is destroyed without callbacks",
       [] {
         auto o = SceneObject::Create("a");
         o->SetActive(false);
         // The probe is added to an inactive object and so never gets Awake. Without an Awake it
         // gets no OnDisable or OnDestroy either.
         o->AddComponent<Probe>();
         EngineObject::DestroyImmediate(o.get());
       },
       {},
       1,
       {}},
      {"destroying a parent takes its children: all OnDisable, then all OnDestroy",
       [] {
         auto p = SceneObject::Create("p");
         auto c = SceneObject::Create("c");
         c->transform()->SetParent(p->transform());
         p->AddComponent<Probe>();
         c->AddComponent<Probe>();
         // Only the parent is destroyed by name. Both probes are disabled before either gets
         // OnDestroy, so c can still be reached in working order while p is being disabled.
         EngineObject::DestroyImmediate(p.get());
       },
       {"p.Awake", "p.OnEnable", "c.Awake", "c.OnEnable", "p.OnDisable", "c.OnDisable", "p.OnDestroy",
        "c.OnDestroy"},
       1,
       {}},
      {"a throwing Update is logged and the others still run",
       [] {
         // The throwing probe is created first, so "good.Update" in the list shows that the
         // exception did not end the update pass. The probe that threw still gets its LateUpdate.
         Probe* bad = SceneObject::Create("bad")->AddComponent<Probe>();
         bad->onUpdate = [](Probe*) { throw std::runtime_error("update failed"); };
         SceneObject::Create("good")->AddComponent<Probe>();
       },
       {"bad.Awake", "bad.OnEnable", "good.Awake", "good.OnEnable"},
       1,
       {"bad.Start", "good.Start", "bad.FixedUpdate", "good.FixedUpdate", "bad.Update", "good.Update",
        "bad.LateUpdate", "good.LateUpdate"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Objects outlive arrange because their scene keeps them, so the engine is restarted to stop
    // one case's probes from writing into the next. The journal is emptied afterwards to drop
    // anything the restart itself recorded.
    Engine::Initialize();
    Journal().clear();
    c.arrange();
    EXPECT_EQ(Take(), c.expectedOnArrange);
    // A case with 0 frames checks only the callbacks made while arranging.
    clock.Step(c.frames, 0.02);
    EXPECT_EQ(Take(), c.expectedAfterFrames);
  }
  EXPECT_TRUE(Logged(LogType::Exception, "update failed"));
}

TEST_F(LifecycleTest, ReparentingIntoAnInactiveParentDeactivates) {
  auto parent = SceneObject::Create("p");
  parent->SetActive(false);
  auto child = SceneObject::Create("c");
  child->AddComponent<Probe>();
  // Drops the Awake and OnEnable lines of the set-up.
  Take();
  child->transform()->SetParent(parent->transform());
  EXPECT_EQ(Take(), (Lines{"c.OnDisable"}));
  // The child's own flag is untouched; only its state in the hierarchy follows the parent. That is
  // why detaching it is enough to enable it again, with no second Awake.
  EXPECT_TRUE(child->activeSelf());
  EXPECT_FALSE(child->activeInHierarchy());
  child->transform()->SetParent(nullptr);
  EXPECT_EQ(Take(), (Lines{"c.OnEnable"}));
}

TEST_F(LifecycleTest, ApplicationQuitAndFocusReachAwokenBehaviours) {
  auto o = SceneObject::Create("a");
  o->AddComponent<Probe>();
  auto sleeping = SceneObject::Create("s");
  // This probe never wakes, so no line from "s" may appear for focus or quit.
  sleeping->SetActive(false);
  sleeping->AddComponent<Probe>();
  Take();
  Application::SetFocus(false);
  Application::SetFocus(false);  // no change, no notice
  Application::SetFocus(true);
  Application::Quit(0);
  // A frame of zero length has no fixed step, so FixedUpdate is missing from the list. The quit
  // callback comes at the end of this frame, after LateUpdate, although Quit was called before it.
  clock.StepFrame(0.0);
  EXPECT_EQ(Take(), (Lines{"a.Blur", "a.Focus", "a.Start", "a.Update", "a.LateUpdate", "a.OnApplicationQuit"}));
}

TEST_F(LifecycleTest, BehaviourWithoutFrameMethodsLeavesTheUpdateLists) {
  // Overrides no callback at all, so after running it has no reason to stay in the update lists.
  class Quiet : public Behaviour {};
  auto o = SceneObject::Create("q");
  o->AddComponent<Quiet>();
  o->AddComponent<Probe>();
  clock.Step(2, 0.02);
  // Two behaviours were added and two frames run; only the Probe is still counted.
  EXPECT_EQ(detail::BehaviourUpdateCount(), 1u);
}

}  // namespace
}  // namespace corvend::engine
