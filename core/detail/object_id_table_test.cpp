#include "core/detail/object_id_table.h"

#include <gtest/gtest.h>

#include <random>
#include <unordered_map>

namespace corvend::core::detail {
namespace {

// The table against a standard map over long random runs of inserts and removals, with
// the id ranges narrow enough that probe runs wrap round the end of the slots and
// removals shift entries back across it.
TEST(ObjectIdTable, AgreesWithAStandardMapThroughInsertsRemovalsAndCompaction) {
  for (int32_t range : {40, 300, 5000}) {
    ObjectIdTable table;
    std::unordered_map<int32_t, int32_t> model;
    std::mt19937 rng(static_cast<uint32_t>(range));
    std::uniform_int_distribution<int32_t> id(1, range);
    for (int step = 0; step < 20000; ++step) {
      const int32_t k = id(rng);
      switch (rng() % 3) {
        case 0:
          EXPECT_EQ(table.Insert(k, object::Value(k * 7)), model.emplace(k, k * 7).second);
          break;
        case 1:
          EXPECT_EQ(table.Erase(k), model.erase(k) == 1);
          break;
        default: {
          object::Value* v = table.Find(k);
          auto it = model.find(k);
          ASSERT_EQ(v != nullptr, it != model.end()) << k;
          if (v != nullptr) {
            EXPECT_EQ(v->Get<int32_t>(), it->second);
          }
        }
      }
      if (step % 997 == 0) table.Compact();
      ASSERT_EQ(table.size(), model.size());
    }
    for (const auto& [k, v] : model) {
      ASSERT_NE(table.Find(k), nullptr) << k;
      EXPECT_EQ(table.Find(k)->Get<int32_t>(), v);
    }
  }
}

TEST(ObjectIdTable, RefusesNonPositiveIdsAndKeepsTheFirstValueOfAnId) {
  ObjectIdTable table;
  EXPECT_FALSE(table.Insert(0, object::Value(1)));
  EXPECT_FALSE(table.Insert(-1, object::Value(1)));
  EXPECT_EQ(table.Find(0), nullptr);
  EXPECT_TRUE(table.Insert(5, object::Value(1)));
  EXPECT_FALSE(table.Insert(5, object::Value(2)));
  EXPECT_EQ(table.Find(5)->Get<int32_t>(), 1);
}

// A purged object's destructor may itself look ids up: the table is whole by then.
class LooksUpOnDestruction : public object::Object {
 public:
  LooksUpOnDestruction(ObjectIdTable& t, int32_t other) : table(t), otherId(other) {}
  ~LooksUpOnDestruction() override { sawOther = table.Find(otherId) != nullptr; }
  ObjectIdTable& table;
  int32_t otherId;
  static inline bool sawOther = false;
};

TEST(ObjectIdTable, AnErasedObjectIsReleasedAfterTheTableIsRepaired) {
  ObjectIdTable table;
  // Enough ids that some share a probe run with id 1 and move back when it goes.
  for (int32_t k = 2; k <= 30; ++k) table.Insert(k, object::Value(k));
  for (int32_t other = 2; other <= 30; ++other) {
    table.Insert(1, object::Value(object::MakeRef<LooksUpOnDestruction>(table, other)));
    LooksUpOnDestruction::sawOther = false;
    EXPECT_TRUE(table.Erase(1));
    EXPECT_TRUE(LooksUpOnDestruction::sawOther) << other;
  }
}

class Tracked : public object::Object {
 public:
  explicit Tracked(bool& gone) : gone_(gone) {}
  ~Tracked() override { gone_ = true; }
  int32_t value = 41;

 private:
  bool& gone_;
};

// A call keeps using the value it found while its member purges ids (or the table
// grows): the object lives until the last pin ends, and found values never move.
TEST(ObjectIdTable, FoundValuesStayPutAndRemovedOnesLiveUntilTheLastPinEnds) {
  ObjectIdTable table;
  bool gone = false;
  table.Insert(1, object::Value(object::MakeRef<Tracked>(gone)));
  const object::Value* found = table.Find(1);
  {
    ObjectIdTable::Pin outer(table);
    {
      ObjectIdTable::Pin inner(table);
      for (int32_t k = 2; k < 2000; ++k) table.Insert(k, object::Value(k));
      EXPECT_EQ(table.Find(1), found);
      EXPECT_TRUE(table.Erase(1));
      table.Clear();
    }
    EXPECT_FALSE(gone);
    EXPECT_EQ(table.Find(1), nullptr);
    EXPECT_EQ(found->GetPtr<Tracked>()->value, 41);
  }
  EXPECT_TRUE(gone);
}

}  // namespace
}  // namespace corvend::core::detail
