#include "platform/object/object_cast.h"

#include <gtest/gtest.h>

namespace corvend::object {
namespace {

struct Named {
  virtual ~Named() = default;
  int tag = 7;
};
class Base : public Object {};
class Middle : public Base {};
class Leaf final : public Middle, public Named {};
class Other : public Object {};
// Two Object parts in one object: the answer depends on which part is asked.
class Left : public Object {
 public:
  int left = 1;
};
class Right : public Object {
 public:
  int right = 2;
};
class Both final : public Left, public Right {};

// The remembered answers agree with dynamic_cast for every class and part, asked in turns
// so that each answer is given from the table as well as computed.
TEST(ObjectCast, AnswersAsDynamicCastDoesFromEveryClassAndEveryObjectPart) {
  Leaf leaf;
  Middle middle;
  Other other;
  Both both;
  Object* leftPart = static_cast<Left*>(&both);
  Object* rightPart = static_cast<Right*>(&both);
  for (int round = 0; round < 3; ++round) {
    for (Object* o : {static_cast<Object*>(&leaf), static_cast<Object*>(&middle), static_cast<Object*>(&other),
                      leftPart, rightPart}) {
      EXPECT_EQ(ObjectCast<Base>(o), dynamic_cast<Base*>(o));
      EXPECT_EQ(ObjectCast<Middle>(o), dynamic_cast<Middle*>(o));
      EXPECT_EQ(ObjectCast<Named>(o), dynamic_cast<Named*>(o));
      EXPECT_EQ(ObjectCast<Left>(o), dynamic_cast<Left*>(o));
      EXPECT_EQ(ObjectCast<Right>(o), dynamic_cast<Right*>(o));
    }
  }
  EXPECT_EQ(ObjectCast<Named>(static_cast<const Object*>(&leaf))->tag, 7);
  EXPECT_EQ(ObjectCast<Right>(leftPart)->right, 2);
  EXPECT_EQ(ObjectCast<Base>(static_cast<Object*>(nullptr)), nullptr);
}

}  // namespace
}  // namespace corvend::object
