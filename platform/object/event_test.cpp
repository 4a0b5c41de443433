/*
 * Exercises events from two sides: through reflected EventMember entries, which box the arguments,
 * and directly on Event objects whose handlers change the list or throw. The direct tests record
 * calls in order and then check HandlerCount, so they cover both what runs during a raise and what
 * is left once the outermost raise has ended.
 */
#include "platform/object/event.h"

#include <gtest/gtest.h>

#include "platform/object/fixture_module.h"

namespace corvend::object {
namespace {

using fixture::Animal;
using fixture::Dog;
using fixture::Vec3;

class EventTest : public ::testing::Test {
 protected:
  void SetUp() override { fixture::RegisterFixture(); }
};

TEST_F(EventTest, ReflectedEventsDeliverBoxedArgumentsOfEveryArity) {
  Ref<Dog> dog = MakeRef<Dog>();
  Value target(dog);
  std::vector<std::vector<Value>> seen;
  // Copies the values out, since the span is valid only during the call.
  auto record = [&](std::span<const Value> args) { seen.emplace_back(args.begin(), args.end()); };

  struct Case {
    const char* event;
    std::vector<const Type*> params;
    std::function<void()> raise;
    std::vector<Value> expected;
  };
  const Case cases[] = {
      {"Born", {}, [&] { dog->Born.Raise(); }, {}},
      {"Renamed", {&TypeOf<std::string>()}, [&] { dog->Renamed.Raise("fido"); }, {Value("fido")}},
      {"Fed", {&TypeOf<int>(), &TypeOf<float>()}, [&] { dog->Fed.Raise(3, 0.5f); }, {Value(3), Value(0.5f)}},
      {"Three",
       {&TypeOf<int>(), &TypeOf<std::string>(), &TypeOf<bool>()},
       [&] { dog->Three.Raise(1, "x", true); },
       {Value(1), Value("x"), Value(true)}},
      {"Four",
       {&TypeOf<int>(), &TypeOf<int>(), &TypeOf<int>(), &TypeOf<int>()},
       [&] { dog->Four.Raise(1, 2, 3, 4); },
       {Value(1), Value(2), Value(3), Value(4)}},
      {"Moved", {&TypeOf<Vec3>()}, [&] { dog->Moved.Raise(Vec3{1, 2, 3}); }, {Value(Vec3{1, 2, 3})}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event);
    const EventMember* ev = TypeOf<Dog>().FindEvent(c.event);  // inherited from Animal
    ASSERT_NE(ev, nullptr);
    EXPECT_FALSE(ev->IsStatic());
    EXPECT_EQ(std::vector<const Type*>(ev->HandlerParameterTypes().begin(), ev->HandlerParameterTypes().end()),
              c.params);
    seen.clear();
    EventToken token = ev->AddHandler(target, record);
    c.raise();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], c.expected);
    EXPECT_TRUE(ev->RemoveHandler(target, token));
    // The first removal used up the token, so a second one finds nothing and returns false.
    EXPECT_FALSE(ev->RemoveHandler(target, token));
    c.raise();
    EXPECT_EQ(seen.size(), 1u);
  }
  // A boxed Vec3 is not an Animal, so the target is rejected with a BindingError.
  EXPECT_THROW(TypeOf<Animal>().FindEvent("Born")->AddHandler(Value(Vec3{}), record), BindingError);
  const EventMember& fed = *TypeOf<Animal>().FindEvent("Fed");
  EXPECT_EQ(fed.HandlerParameterNames()[1], "ratio");
  EXPECT_EQ(TypeOf<Animal>().FindEvent("Four")->HandlerParameterNames()[3], "arg3");
}

TEST_F(EventTest, StaticEventsNeedNoTarget) {
  const EventMember& census = *TypeOf<Animal>().FindEvent("Census");
  EXPECT_TRUE(census.IsStatic());
  int total = 0;
  EventToken t = census.AddHandler(Value(), [&](std::span<const Value> a) { total += a[0].Get<int>(); });
  Animal::Census.Raise(5);
  Animal::Census.Raise(6);
  census.RemoveHandler(Value(), t);
  Animal::Census.Raise(100);
  // Only the raises before the removal count: 5 + 6 = 11, without the 100.
  EXPECT_EQ(total, 11);
}

TEST_F(EventTest, HandlersMayAddAndRemoveDuringARaise) {
  Event<int> ev;
  std::vector<std::string> calls;
  // Declared before the first handler, which captures it by reference; its real token is filled in
  // before the raise.
  EventToken second = 0;
  EventToken first = ev.Add([&](int n) {
    calls.push_back("first " + std::to_string(n));
    ev.Remove(second);                                                 // not called in this raise
    ev.Add([&](int m) { calls.push_back("late " + std::to_string(m)); });  // only from the next raise
  });
  second = ev.Add([&](int) { calls.push_back("second"); });
  ev.Add([&](int n) {
    calls.push_back("third " + std::to_string(n));
    ev.Remove(first);  // removing itself-or-others while raising is safe
  });
  ev.Raise(1);
  // The raise fixes its count at 3 slots. "second" is already marked dead when its turn comes, and
  // "late" sits at index 3, beyond the count.
  EXPECT_EQ(calls, (std::vector<std::string>{"first 1", "third 1"}));
  calls.clear();
  ev.Raise(2);
  // The end of the first raise erased "first" and "second", leaving "third" and "late" in that
  // order.
  EXPECT_EQ(calls, (std::vector<std::string>{"third 2", "late 2"}));
  EXPECT_EQ(ev.HandlerCount(), 2u);
}

TEST_F(EventTest, AHandlerThatThrowsLeavesTheEventUsable) {
  Event<> ev;
  int calls = 0;
  EventToken bad = ev.Add([] { throw std::runtime_error("handler failed"); });
  ev.Add([&] { ++calls; });
  EXPECT_THROW(ev.Raise(), std::runtime_error);
  ev.Remove(bad);
  ev.Raise();
  // The failing handler ends the first raise before the counter runs, so only the second raise
  // counts. That raise also shows the mutex was released after the throw.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(ev.HandlerCount(), 1u);
}

TEST_F(EventTest, NestedRaisesCompactOnlyAtTheEnd) {
  Event<int> ev;
  std::vector<int> order;
  EventToken inner = 0;
  ev.Add([&](int depth) {
    order.push_back(depth);
    if (depth == 0) {
      ev.Raise(1);
      // The outer raise is still active, so this only marks the slot dead; the outer loop skips it
      // and erases it at the end.
      ev.Remove(inner);
    }
  });
  inner = ev.Add([&](int depth) { order.push_back(10 + depth); });
  ev.Raise(0);
  // The outer call records 0, then the nested raise records 1 and 10 + 1 = 11. A 10 would mean the
  // removed handler had still run at depth 0.
  EXPECT_EQ(order, (std::vector<int>{0, 1, 11}));
  EXPECT_EQ(ev.HandlerCount(), 1u);
}

}  // namespace
}  // namespace corvend::object
