// Member lookup and allow-list costs on the script read path: a read plan answered by the
// fast front, by the plan cache after a slot was taken, a cached type-name check, and a
// typed property read through the plan's getter.
#include <benchmark/benchmark.h>

#include "bridge/luau_helper.h"
#include "bridge/member_lookup.h"
#include "bridge/reflection_list.h"
#include "bridge/typed_accessors.h"
#include "core/string_pool.h"
#include "platform/engine/engine.h"
#include "platform/engine/engine_modules.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/transform.h"

namespace {

using namespace corvend;

// Built once for the whole process, through the static in Once(). The benchmark library may enter
// a benchmark function several times while it settles on an iteration count, so this work can't
// stand in the functions themselves.
struct Setup {
  Setup() {
    engine::Engine::Initialize();
    bridge::RegisterBridgeTypes();
    bridge::ReflectionList::Reset();
  }
};
const Setup& Once() {
  static Setup s;
  return s;
}

void BM_ReadPlanFastFront(benchmark::State& state) {
  Once();
  const object::Type& t = object::TypeOf<engine::Transform>();
  const uint64_t hash = core::StringPool::MakeHash("position");
  // An untimed first lookup, so that the loop measures repeats of a name already looked up.
  bridge::MemberLookup::GetReadPlan(t, "position", hash, false);
  for (auto _ : state) benchmark::DoNotOptimize(bridge::MemberLookup::GetReadPlan(t, "position", hash, false));
}
BENCHMARK(BM_ReadPlanFastFront);

void BM_ReadPlanAlternatingSlot(benchmark::State& state) {
  Once();
  const object::Type& t = object::TypeOf<engine::Transform>();
  // Searches "n0", "n1", "n2" and so on for a name that shares the slot of "position". If "n37"
  // were the first to match, `other` would be "n37". The search ends only when some name matches.
  const int32_t slot = bridge::MemberLookup::SlotOf(t, "position", false);
  std::string other;
  for (int i = 0; other.empty(); ++i)
    if (bridge::MemberLookup::SlotOf(t, "n" + std::to_string(i), false) == slot) other = "n" + std::to_string(i);
  // Both names are hashed ahead of the loop, which leaves hashing out of the figure.
  const uint64_t h1 = core::StringPool::MakeHash("position"), h2 = core::StringPool::MakeHash(other);
  for (auto _ : state) {
    // The two names take the shared slot from each other, so each call finds it held by the other
    // name. One iteration is two lookups: halve the time to compare it with BM_ReadPlanFastFront.
    benchmark::DoNotOptimize(bridge::MemberLookup::GetReadPlan(t, "position", h1, false));
    benchmark::DoNotOptimize(bridge::MemberLookup::GetReadPlan(t, other, h2, false));
  }
}
BENCHMARK(BM_ReadPlanAlternatingSlot);

void BM_IsAllowedFromStringCached(benchmark::State& state) {
  Once();
  bridge::ReflectionList::IsAllowedFromString("Vector3", core::LuauContext::Game);
  for (auto _ : state)
    benchmark::DoNotOptimize(bridge::ReflectionList::IsAllowedFromString("Vector3", core::LuauContext::Game));
}
BENCHMARK(BM_IsAllowedFromStringCached);

void BM_IsAllowedFromStringUnknown(benchmark::State& state) {
  Once();
  // No call goes ahead of the loop here, so the first lookup of the name is timed too.
  for (auto _ : state)
    benchmark::DoNotOptimize(bridge::ReflectionList::IsAllowedFromString("NoSuchType", core::LuauContext::Game));
}
BENCHMARK(BM_IsAllowedFromStringUnknown);

void BM_TypedVector3Read(benchmark::State& state) {
  Once();
  object::Ref<engine::SceneObject> so = engine::SceneObject::Create("bench");
  const object::Value target(object::Ref<object::Object>(so->transform()));
  const object::Type& t = target.AsObject()->GetType();
  // The plan is fetched once, so the loop times the getter call without the lookup.
  auto plan = bridge::MemberLookup::GetReadPlan(t, "localScale", core::StringPool::MakeHash("localScale"), false);
  for (auto _ : state) benchmark::DoNotOptimize(bridge::TypedAccessors::GetValue<engine::Vector3>(target, plan));
}
BENCHMARK(BM_TypedVector3Read);

}  // namespace
