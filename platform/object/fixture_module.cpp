/*
 * Registers the fixture's types with the reflection layer under one module and supplies the two
 * Animal members that finish on another thread. RegisterFixture describes the types in a single
 * pass guarded by a once flag, so repeated or concurrent calls add them a single time.
 * ComputeLater and Rest each create a task, hand a job to RunOnWorker and return that same task at
 * once, possibly before the job has run. The thread list is shared between them and guarded by
 * g_workersMutex.
 */
#include "platform/object/fixture_module.h"

#include <cstdio>
#include <mutex>
#include <thread>

namespace corvend::object::fixture {

namespace {

// Worker threads of the asynchronous members; joined at exit.
std::mutex g_workersMutex;
// Built on first use and destroyed at program exit. The reference leads to shared state, so hold
// g_workersMutex while touching the vector.
std::vector<std::jthread>& Workers() {
  static std::vector<std::jthread> workers;
  return workers;
}

template <class F>
void RunOnWorker(F f) {
  // Appending may reallocate the vector, so two callers must not do it at once. The job itself
  // does not run under this lock.
  std::lock_guard lock(g_workersMutex);
  Workers().emplace_back(std::move(f));
}

std::string Vec3Text(const Vec3& v) {
  // snprintf stops at the buffer's end and terminates the text, so huge components are cut short.
  // {1, 2.5, 0} gives "(1.00, 2.50, 0.00)".
  char buf[96];
  std::snprintf(buf, sizeof buf, "(%.2f, %.2f, %.2f)", v.x, v.y, v.z);
  return buf;
}

}  // namespace

Ref<TaskOf<int>> Animal::ComputeLater(int x) const {
  auto task = MakeRef<TaskOf<int>>();
  // The job captures the task reference and x by value, not the animal, which may therefore be
  // destroyed before the job runs. An input of 21 completes with 42 and 0 with 0, while -1 faults
  // the task.
  RunOnWorker([task, x] {
    if (x < 0)
      task->SetFaulted("negative input");
    else
      task->SetResult(x * 2);
  });
  return task;
}

Ref<Task> Animal::Rest() const {
  auto task = MakeRef<Task>();
  RunOnWorker([task] { task->SetCompleted(); });
  return task;
}

void RegisterFixture() {
  static std::once_flag once;
  // Callers that arrive during the first run wait for it to finish. If the body throws, the flag
  // stays unset and the next call runs the body again.
  std::call_once(once, [] {
    Module& m = DefineModule(kModule, "2.0.0");

    Register<Vec3>(m, kNs, "Vec3")
        .Constructor<float, float, float>({"x", "y", "z"})
        .Field<&Vec3::x>("x")
        .Field<&Vec3::y>("y")
        .Field<&Vec3::z>("z")
        .Method<&Vec3::Length>("Length")
        .Method<&Vec3::Scale>("Scale", {"factor"})
        .Property<&Vec3::Zero>("zero")
        .TextForm<&Vec3Text>();
    Register<Mat4>(m, kNs, "Mat4");
    Register<Mode>(m, kNs, "Mode").EnumValue("Idle", Mode::Idle).EnumValue("Run", Mode::Run).EnumValue("Jump", Mode::Jump);
    // Layer goes into its own namespace, "Fixture.Physics", instead of kNs.
    Register<Layer>(m, "Fixture.Physics", "Layer").EnumValue("Default", Layer::Default).EnumValue("Water", Layer::Water);
    Register<IShape>(m, kNs, "IShape").Method<&IShape::Area>("Area");

    // Overload picks one Feed signature, since &Animal::Feed alone is ambiguous. An Arg with a
    // value makes a trailing parameter optional: Move may be called with delta alone and then uses
    // speed 1.5. RefArg marks a by-reference parameter whose incoming value matters, as in Double.
    Register<Animal>(m, kNs, "Animal")
        .Attribute(LuauAPIAttribute())
        .Constructor<>()
        .Constructor<std::string>({"name"})
        .Constructor<std::string, int>({"name", Arg("legs", 2)})
        .Method<&Animal::Speak>("Speak")
        .Method<Overload<std::string(int)>(&Animal::Feed)>("Feed", {"amount"})
        .Method<Overload<std::string(float)>(&Animal::Feed)>("Feed", {"amount"})
        .Method<Overload<std::string(const std::string&)>(&Animal::Feed)>("Feed", {"food"})
        .Method<Overload<std::string(int, int)>(&Animal::Feed)>("Feed", {"a", "b"})
        .Method<&Animal::TryGetAge>("TryGetAge", {"age"})
        .Method<&Animal::Double>("Double", {RefArg("value")})
        .Method<&Animal::SetLevel>("SetLevel", {"level"})
        .Method<&Animal::SetMode>("SetMode", {"mode"})
        .Method<&Animal::GetMode>("GetMode")
        .Method<&Animal::Move>("Move", {"delta", Arg("speed", 1.5)})
        .Method<&Animal::Explode>("Explode")
        .Method<&Animal::Sum>("Sum", {"values"})
        .Method<&Animal::Words>("Words")
        .Method<&Animal::Names>("Names")
        .Method<&Animal::Apply>("Apply", {"fn", "x"})
        .Method<&Animal::Twice>("Twice", {"fn", "x"})
        .Method<&Animal::Namer>("Namer")
        .Method<&Animal::Greet>("Greet", {"other"})
        .Method<&Animal::Contextual>("Contextual", {"context", "x"})
        .MemberAttribute(AttachContext())
        .Method<&Animal::HasName>("HasName", {"name"})
        .Method<&Animal::KindOf>("KindOf", {"o"})
        .Method<&Animal::Self>("Self")
        .Method<&Animal::Echo>("Echo", {"v"})
        .Method<&Animal::NameView>("NameView")
        .InstanceMethod<&Describe>("Describe", {"times"})
        .Property<&LegPairs, &SetLegPairs>("legPairs")
        .Method<&Animal::ComputeLater>("ComputeLater", {"x"})
        .Method<&Animal::Rest>("Rest")
        .Method<&Animal::Count>("Count")
        .MemberAttribute(LuauAPIAttribute(2))
        .Property<&Animal::GetLegs, &Animal::SetLegs>("legs")
        .Property<&Animal::GetPosition, &Animal::SetPosition>("position")
        .Property<&Animal::PositionMut>("positionRef")
        .Property<&Animal::GetScores>("scores")
        .Property<&Animal::GetPopulationLimit, &Animal::SetPopulationLimit>("populationLimit")
        .Field<&Animal::name>("name")
        .Field<&Animal::level>("level")
        .Field<&Animal::mode>("mode")
        .Field<&Animal::flags>("flags")
        .Field<&Animal::id>("id")
        .Field<&Animal::age_>("age")
        .Field<&Animal::s_created>("created")
        .Event<&Animal::Born>("Born")
        .Event<&Animal::Renamed>("Renamed")
        .Event<&Animal::Fed>("Fed", {"amount", "ratio"})
        .Event<&Animal::Three>("Three")
        .Event<&Animal::Four>("Four")
        .Event<&Animal::Moved>("Moved", {"position"})
        .Event<&Animal::Census>("Census");
    Register<Animal::Tag>(m, kNs, "Tag").NestedIn<Animal>().Field<&Animal::Tag::id>("id");

    // This is the namespace-level struct, not the static event Animal::Census registered above.
    Register<Census>(m, kNs, "Census").Static().Method<&Census::Total>("Total");
    // The dotted name of the last property is that of an explicit interface member, so its
    // ShortName is "Name".
    Register<Dog>(m, kNs, "Dog")
        .Base<Animal>()
        .Interface<IShape>()
        .Constructor<>()
        .Method<&Dog::Speak>("Speak")
        .Method<&Dog::Fetch>("Fetch", {"what"})
        .Property<&Dog::ShapeName>("Fixture.IShape.Name");
  });
}

}  // namespace corvend::object::fixture
