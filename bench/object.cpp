// Reflection hot paths: boxed invoke, typed property reads, name lookups.
#include <benchmark/benchmark.h>

#include <mutex>

#include "platform/object/registration.h"

namespace {

using namespace corvend::object;

struct Vec3 {
  float x = 0, y = 0, z = 0;
  bool operator==(const Vec3&) const = default;
};

// A small reflected class with one member for each path measured: a method with plain arguments,
// one with a struct argument, a property and a field.
class Body : public Object {
  CORVEND_OBJECT(Body)

 public:
  // Virtual, so a call through the registered member pointer still goes through virtual dispatch.
  // With bias 1, the arguments 20 and 22 give 43.
  virtual int Add(int a, int b) const { return a + b + bias; }
  Vec3 GetPosition() const { return position; }
  void SetPosition(const Vec3& p) { position = p; }
  float Scale(const Vec3& v, float f) const { return (v.x + v.y + v.z) * f; }

  Vec3 position{1, 2, 3};
  int bias = 1;
};

// Each benchmark calls this first, since any of them may be run alone through a filter; call_once
// makes the later calls do nothing.
void RegisterBench() {
  static std::once_flag once;
  std::call_once(once, [] {
    Module& m = DefineModule("Corvend.Bench");
    // The namespace and the name given here form the full name "Bench.Body" used in the type
    // lookups below, and the module name is the second key there.
    Register<Vec3>(m, "Bench", "Vec3").Field<&Vec3::x>("x");
    Register<Body>(m, "Bench", "Body")
        .Constructor<>()
        .Method<&Body::Add>("Add", {"a", "b"})
        .Method<&Body::Scale>("Scale", {"v", "f"})
        .Property<&Body::GetPosition, &Body::SetPosition>("position")
        .Field<&Body::bias>("bias");
  });
}

void BM_BoxedInvokeTwoArgs(benchmark::State& state) {
  RegisterBench();
  Value target(MakeRef<Body>());
  // The lookup is done once, outside the loop, so the invoke alone is timed. Index 0 is enough
  // because Add is registered without overloads.
  const Method& add = *TypeOf<Body>().GetMethods("Add")[0];
  // The arguments are boxed once and reused, so boxing inside the loop is limited to the result.
  Value args[] = {Value(20), Value(22)};
  for (auto _ : state) {
    Value r = add.Invoke(target, args);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_BoxedInvokeTwoArgs);

// Same path as above with a struct in the first slot. The expected result is (1 + 2 + 3) * 2 = 12.
void BM_BoxedInvokeStructArg(benchmark::State& state) {
  RegisterBench();
  Value target(MakeRef<Body>());
  const Method& scale = *TypeOf<Body>().GetMethods("Scale")[0];
  Value args[] = {Value(Vec3{1, 2, 3}), Value(2.0f)};
  for (auto _ : state) {
    Value r = scale.Invoke(target, args);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_BoxedInvokeStructArg);

// What a direct-call stub does: typed slots, no boxing.
void BM_FrameInvokeTwoArgs(benchmark::State& state) {
  RegisterBench();
  Ref<Body> body = MakeRef<Body>();
  const Method& add = *TypeOf<Body>().GetMethods("Add")[0];
  for (auto _ : state) {
    // A new frame per call, so its set-up is part of the measured cost. The slots have to be
    // filled before Call and the result read after it, with the types Add declares.
    CallFrame frame(add);
    frame.Arg<int>(0) = 20;
    frame.Arg<int>(1) = 22;
    frame.Call(body.get());
    benchmark::DoNotOptimize(frame.Result<int>());
  }
}
BENCHMARK(BM_FrameInvokeTwoArgs);

void BM_TypedVector3PropertyGet(benchmark::State& state) {
  RegisterBench();
  Ref<Body> body = MakeRef<Body>();
  const Property& pos = *TypeOf<Body>().FindProperty("position");
  // The getter is resolved to Vec3 once. After that it takes a bare object pointer and returns the
  // struct itself, with no Value in between.
  TypedGetter<Vec3> get = pos.Getter<Vec3>();
  const void* target = body.get();
  // Hides from the optimiser which object the pointer refers to, so the reads cannot be folded
  // into constants.
  benchmark::DoNotOptimize(target);
  for (auto _ : state) {
    Vec3 v = get(target);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_TypedVector3PropertyGet);

void BM_TypedVector3PropertySet(benchmark::State& state) {
  RegisterBench();
  Ref<Body> body = MakeRef<Body>();
  TypedSetter<Vec3> set = TypeOf<Body>().FindProperty("position")->Setter<Vec3>();
  Vec3 v{4, 5, 6};
  for (auto _ : state) {
    set(body.get(), v);
    // The same value is stored every time, so without this barrier the compiler could drop the
    // repeated stores.
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_TypedVector3PropertySet);

// Counterpart of the typed getter: here each read returns the struct wrapped in a Value, and the
// gap between the two is the price of boxing.
void BM_BoxedVector3PropertyGet(benchmark::State& state) {
  RegisterBench();
  Value target(MakeRef<Body>());
  const Property& pos = *TypeOf<Body>().FindProperty("position");
  for (auto _ : state) {
    Value v = pos.GetValue(target);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_BoxedVector3PropertyGet);

void BM_LookupMethodsByName(benchmark::State& state) {
  RegisterBench();
  const Type& t = TypeOf<Body>();
  // Passing on the data pointer is enough to keep the lookup from being optimised away; the
  // methods are not called.
  for (auto _ : state) benchmark::DoNotOptimize(t.GetMethods("Scale").data());
}
BENCHMARK(BM_LookupMethodsByName);

void BM_LookupPropertyByName(benchmark::State& state) {
  RegisterBench();
  const Type& t = TypeOf<Body>();
  for (auto _ : state) benchmark::DoNotOptimize(t.FindProperty("position"));
}
BENCHMARK(BM_LookupPropertyByName);

void BM_LookupFieldByName(benchmark::State& state) {
  RegisterBench();
  const Type& t = TypeOf<Body>();
  for (auto _ : state) benchmark::DoNotOptimize(t.FindField("bias"));
}
BENCHMARK(BM_LookupFieldByName);

void BM_LookupTypeByFullName(benchmark::State& state) {
  RegisterBench();
  for (auto _ : state) benchmark::DoNotOptimize(FindType("Bench.Body"));
}
BENCHMARK(BM_LookupTypeByFullName);

// The same lookup narrowed by module, for comparison with the search by full name alone.
void BM_LookupTypeByNameAndModule(benchmark::State& state) {
  RegisterBench();
  for (auto _ : state) benchmark::DoNotOptimize(FindType("Bench.Body", "Corvend.Bench"));
}
BENCHMARK(BM_LookupTypeByNameAndModule);

}  // namespace
