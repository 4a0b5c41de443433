/*
 * Exercises event raising and startup hooks by logging handler calls and comparing the exact
 * order. The first test changes the handler list from inside a running raise, including a nested
 * one, and the second raises one event from four threads. The last registers hooks out of phase
 * order, runs the phases in sequence, and unregisters its hooks so that none stay behind for other
 * tests.
 */
#include "platform/engine/event.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/engine/startup_hooks.h"

namespace corvend::engine {
namespace {

TEST(Event, ChangesDuringARaiseAreSafe) {
  Event<int, const std::string&> e;
  std::vector<std::string> calls;
  EventToken second = 0, added = 0;
  e.Add([&](int n, const std::string& s) {
    calls.push_back("first " + std::to_string(n) + s);
    e.Remove(second);  // removed before it runs: not called
    if (!added) added = e.Add([&](int, const std::string&) { calls.push_back("added"); });
  });
  second = e.Add([&](int, const std::string&) { calls.push_back("second"); });
  EventToken self = 0;
  self = e.Add([&](int n, const std::string&) {
    calls.push_back("self");
    e.Remove(self);
    if (n == 1) e.Raise(2, "!");  // nested raise
  });
  e.Raise(1, "?");
  // The outer raise skips "second", removed before its turn, and "added", which joined after the
  // raise began. The nested raise starts later, so it does reach "added"; "self" is already gone
  // by then.
  EXPECT_EQ(calls, (std::vector<std::string>{"first 1?", "self", "first 2!", "added"}));
  EXPECT_EQ(e.count(), 2u);
  EXPECT_FALSE(e.Remove(self));
  calls.clear();
  e.Raise(3, "");
  EXPECT_EQ(calls, (std::vector<std::string>{"first 3", "added"}));

  Event<> none;
  int n = 0;
  none += [&] { ++n; };
  none();
  none.Clear();
  none();
  EXPECT_EQ(n, 1);
}

TEST(SharedEvent, RaisesFromManyThreadsOneAtATime) {
  SharedEvent<int> e;
  // Plain ints on purpose: the totals come out exact only if the event runs its handler for one
  // thread at a time.
  int inside = 0, maxInside = 0, total = 0;
  e.Add([&](int v) {
    maxInside = std::max(maxInside, ++inside);
    total += v;
    --inside;
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) e.Raise(1);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(total, 4000);
  EXPECT_EQ(maxInside, 1);
}

TEST(StartupHooks, RunByPhaseInRegistrationOrder) {
  std::vector<std::string> ran;
  auto add = [&](StartupPhase phase, const std::string& name) {
    return StartupHooks::Register(phase, "test." + name, [&ran, name] { ran.push_back(name); });
  };
  EXPECT_TRUE(add(StartupPhase::AfterSceneLoad, "scene"));
  EXPECT_TRUE(add(StartupPhase::SubsystemRegistration, "early1"));
  EXPECT_TRUE(add(StartupPhase::SubsystemRegistration, "early2"));
  EXPECT_FALSE(add(StartupPhase::BeforeSceneLoad, "early1"));  // same name: refused
  StartupHooks::Register(StartupPhase::SubsystemRegistration, "test.throws",
                         [] { throw std::runtime_error("hook failed"); });
  // Registered behind the throwing hook in the same phase, to show that one failure does not stop
  // the hooks after it.
  add(StartupPhase::SubsystemRegistration, "after-throw");
  for (auto phase : {StartupPhase::SubsystemRegistration, StartupPhase::AfterAssembliesLoaded,
                     StartupPhase::BeforeSceneLoad, StartupPhase::AfterSceneLoad})
    StartupHooks::Run(phase);
  EXPECT_EQ(ran, (std::vector<std::string>{"early1", "early2", "after-throw", "scene"}));
  for (auto name : {"scene", "early1", "early2", "throws", "after-throw"})
    EXPECT_TRUE(StartupHooks::Unregister(std::string("test.") + name));
}

}  // namespace
}  // namespace corvend::engine
