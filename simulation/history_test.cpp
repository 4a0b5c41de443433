// Tick and time histories: lookups, trimming by ticks, ageing by network time, marks.

#include "simulation/history.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/engine/detail/engine_test_support.h"
#include "simulation/tick_math.h"

namespace corvend::simulation {
namespace {

using engine::LogType;

// A value record: a missing entry reads as Pose{}, which the default comparison lets the tests
// check.
struct Pose {
  float x = 0;
  bool operator==(const Pose&) const = default;
};

class HistoryTest : public engine::testing::EngineTest {};

TEST_F(HistoryTest, AddRefusesATakenTickWithTheWarning) {
  History<std::shared_ptr<int>> h(0);
  auto first = std::make_shared<int>(1);
  EXPECT_EQ(h.Add(7, first), first);
  // The second record is discarded and the caller gets the stored pointer back.
  EXPECT_EQ(h.Add(7, std::make_shared<int>(2)), first);
  EXPECT_EQ(h.GetExact(7), first);
  ASSERT_FALSE(logged.empty());
  EXPECT_EQ(logged.back().first, LogType::Warning);
  EXPECT_EQ(logged.back().second,
            "Attempted to add an entry to history that already exists. The new entry will be ignored. Time: 7");
}

// One second at a step of 0.02 is a limit of 50 entries. Trimming counts entries, not the span of
// their ticks.
TEST_F(HistoryTest, TrimsByTicksOfTheFixedStepAndDropsTheirMarks) {
  engine::Time::SetFixedDeltaTime(0.02f);
  History<Pose> h(1.0f);
  for (int t = 100; t < 150; ++t) h.Add(t, Pose{static_cast<float>(t)});
  h.SetAuthoritativeEntry(100, true);
  h.SetAuthoritativeEntry(101, true);
  // The 51st entry pushes out tick 100 together with its mark; tick 101 keeps both.
  h.Add(150, Pose{150});
  EXPECT_EQ(h.Count(), 50u);
  EXPECT_FALSE(h.Has(100));
  EXPECT_EQ(h.Keys().front(), 101);
  EXPECT_FALSE(h.IsAuthoritativeEntry(100));
  EXPECT_TRUE(h.IsAuthoritativeEntry(101));

  History<Pose> three(3.0f);
  for (int t = 0; t < 400; ++t) three.Add(t, Pose{});
  EXPECT_EQ(three.Count(), 150u);
  History<Pose> forever(0);
  for (int t = 0; t < 400; ++t) forever.Add(t, Pose{});
  EXPECT_EQ(forever.Count(), 400u);
}

TEST_F(HistoryTest, LookupsClampAndFindNeighbours) {
  History<Pose> h(0);
  EXPECT_EQ(h.Get(5), Pose{});  // empty: no entry
  for (int t : {10, 12, 14}) h.Add(t, Pose{static_cast<float>(t)});
  const struct {
    int tick;
    float expected;
  } gets[] = {{9, 10}, {10, 10}, {11, 10}, {12, 12}, {13, 12}, {14, 14}, {20, 14}};
  // Outside the stored range the nearest end is returned, and between two ticks the older one: 11
  // gives 10, 13 gives 12.
  for (const auto& c : gets) EXPECT_EQ(h.Get(c.tick).x, c.expected) << c.tick;

  const struct {
    double at;
    bool found;
    float before, after;
  } around[] = {{11.5, true, 10, 12}, {12.0, true, 12, 12}, {10.0, true, 10, 10}, {9.5, false, 0, 0},
                {14.5, false, 0, 0}};
  for (const auto& c : around) {
    // The -1 values show that a failed lookup resets both outputs to the default record. An exact
    // match puts the same entry in both.
    Pose b{-1}, a{-1};
    EXPECT_EQ(h.GetAround(c.at, b, a), c.found) << c.at;
    EXPECT_EQ(b.x, c.before) << c.at;
    EXPECT_EQ(a.x, c.after) << c.at;
  }
  History<Pose> one(0);
  one.Add(3, Pose{3});
  Pose b, a;
  // Two entries are required, so even an exact match fails here.
  EXPECT_FALSE(one.GetAround(3.0, b, a));

  // The given tick itself is included.
  const auto after12 = h.GetAllAfter(12);
  ASSERT_EQ(after12.size(), 2u);
  EXPECT_EQ(after12[0].x, 12);
  EXPECT_EQ(after12[1].x, 14);
  EXPECT_TRUE(h.GetAllAfter(15).empty());
  EXPECT_EQ(h.GetExact(11), Pose{});
}

TEST_F(HistoryTest, MarksFollowTheirEntries) {
  History<Pose> h(0);
  for (int t : {1, 2, 3, 4}) h.Add(t, Pose{static_cast<float>(t)});
  h.SetAuthoritativeEntry(2, true);
  // Marking twice keeps a single mark, so one removal is enough.
  h.SetAuthoritativeEntry(2, true);
  EXPECT_EQ(h.authoritativeEntries().size(), 1u);
  // Set removes and adds the entry without touching the marks.
  h.Set(2, Pose{20});
  EXPECT_TRUE(h.IsAuthoritativeEntry(2));
  EXPECT_EQ(h.GetExact(2).x, 20);
  // Overwrite does not create an entry for a missing tick.
  h.Overwrite(9, Pose{9});
  EXPECT_FALSE(h.Has(9));
  h.Overwrite(3, Pose{30});
  EXPECT_EQ(h.GetExact(3).x, 30);
  EXPECT_TRUE(h.Remove(2));
  EXPECT_FALSE(h.IsAuthoritativeEntry(2));
  EXPECT_FALSE(h.Remove(2));

  // Indexes outside the range are ignored.
  h.RemoveAt(-1);
  h.RemoveAt(static_cast<int>(h.Count()));
  EXPECT_EQ(h.Count(), 3u);
  h.SetAuthoritativeEntry(1, true);
  // Index 0 is the oldest entry, here tick 1, and its mark goes with it.
  h.RemoveAt(0);
  EXPECT_FALSE(h.Has(1));
  EXPECT_FALSE(h.IsAuthoritativeEntry(1));
  h.SetAuthoritativeEntry(3, true);
  // The bound is exclusive: tick 3 and its mark go, tick 4 stays.
  h.ClearAllBefore(4);
  EXPECT_EQ(h.Keys(), std::vector<std::int32_t>{4});
  EXPECT_TRUE(h.authoritativeEntries().empty());
  h.Clear();
  EXPECT_EQ(h.Count(), 0u);
}

TEST_F(HistoryTest, ObservableHistoryAgesByNetworkTimeAndKeepsTimeOrder) {
  double now = 0;
  ObservableHistory<Pose> h(1.0f, [&] { return now; });
  now = 48.0;
  h.Add(48.5, Pose{1});
  h.Add(49.0, Pose{2});
  h.Add(48.9, Pose{3});
  now = 50.0;
  // Ageing runs on Add. At time 50, 48.5 and 48.9 are older than one second and go, although 48.9
  // was added last; 49.0 is exactly one second old and stays.
  h.Add(50.0, Pose{4});
  EXPECT_EQ(h.Keys(), (std::vector<double>{49.0, 50.0}));

  ObservableHistory<Pose> o(0, [&] { return now; });
  // Added out of order on purpose; the keys come back sorted.
  o.Add(20.2, Pose{202});
  o.Add(20.0, Pose{200});
  o.Add(20.1, Pose{201});
  now = 1000;
  o.Add(20.3, Pose{203});  // lifetime 0: nothing ages
  EXPECT_EQ(o.Keys(), (std::vector<double>{20.0, 20.1, 20.2, 20.3}));
  EXPECT_EQ(o.Get(20.15).x, 201);
  EXPECT_EQ(o.Get(19.0).x, 200);
  EXPECT_EQ(o.Get(21.0).x, 203);
  Pose b, a;
  EXPECT_TRUE(o.GetAround(20.05, b, a));
  EXPECT_EQ(b.x, 200);
  EXPECT_EQ(a.x, 201);
  // 20.35 lies past the newest key, and no neighbour is invented for it.
  EXPECT_FALSE(o.GetAround(20.35, b, a));

  o.Add(20.1, Pose{9});
  EXPECT_EQ(logged.back().second,
            "Attempted to add an entry to history that already exists. The new entry will be ignored. Time: 20.1");
}

// Tick numbers wrap from the largest int to the smallest, and the smallest then counts as one step
// newer.
TEST(TickMath, WrapsWithoutOverflow) {
  constexpr std::int32_t kMax = 2147483647;
  static_assert(WrapIncrement(kMax) == -kMax - 1);
  static_assert(WrapSub(-kMax - 1, kMax) == 1);
  static_assert(WrapNewer(-kMax - 1, kMax));
  static_assert(!WrapNewer(5, 5));
  // Doubles wrap modulo 2^32: 2^32 + 5 becomes 5, and 2^31 becomes the smallest int.
  EXPECT_EQ(WrapFromDouble(4294967296.0 + 5), 5);
  EXPECT_EQ(WrapFromDouble(2147483648.0), -kMax - 1);
  EXPECT_EQ(WrapFromDouble(-3.0), -3);
}

}  // namespace
}  // namespace corvend::simulation
