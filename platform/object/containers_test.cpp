/*
 * Checks the containers through their own methods, the non-generic views, the typed handles and
 * reflection by name. The tests pin down which values an element type accepts, that a refused call
 * leaves the contents as they were, and that handles and views share one container instead of
 * copying it. The fixture types must be registered before a test uses them, which SetUp does.
 */
#include "platform/object/containers.h"

#include <gtest/gtest.h>

#include "platform/object/fixture_module.h"

namespace corvend::object {
namespace {

using fixture::Animal;
using fixture::Dog;
using fixture::Vec3;

class ContainersTest : public ::testing::Test {
 protected:
  // Runs before each test, so in one process RegisterFixture is called several times and has to
  // put up with that.
  void SetUp() override { fixture::RegisterFixture(); }
};

TEST_F(ContainersTest, ArraysByElementTypeAndLength) {
  // For one element type: a value that fits, what a new slot holds, and a value that must be
  // refused.
  struct Case {
    const Type* element;
    Value stored;
    Value initial;
    Value refused;
  };
  // The refusals show the rules: no double into an int, no null into the value type Vec3, no int
  // into a string, and no plain Object into an array of Animal, though a Dog fits. A new string
  // slot is empty, while slots of reference types start as null.
  const Case cases[] = {
      {&TypeOf<int>(), Value(5), Value(0), Value(5.0)},
      {&TypeOf<Vec3>(), Value(Vec3{1, 2, 3}), Value(Vec3{}), Value()},
      {&TypeOf<std::string>(), Value("s"), Value(""), Value(1)},
      {&TypeOf<Animal>(), Value(MakeRef<Dog>()), Value(), Value(MakeRef<Object>())},
      {&TypeOf<Object>(), Value(7), Value(), Value()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.element->FullName()));
    Ref<Array> a = Array::Create(*c.element, 3);
    EXPECT_EQ(&a->GetType(), &ArrayTypeOf(*c.element));
    EXPECT_EQ(&a->ElementType(), c.element);
    EXPECT_EQ(a->Length(), 3u);
    EXPECT_EQ(a->Get(2), c.initial);
    a->Set(1, c.stored);
    EXPECT_EQ(a->Get(1), c.stored);
    // An Object array accepts the values of the other rows, so its row has nothing to refuse.
    if (c.element != &TypeOf<Object>()) {
      EXPECT_THROW(a->Set(0, c.refused), BindingError);
    }
    EXPECT_THROW(a->Get(3), std::out_of_range);
    EXPECT_THROW(a->Set(3, c.stored), std::out_of_range);
    // The non-generic views see the same array.
    Value boxed(a);
    IList* view = ValueCast<IList*>(boxed);
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->IsFixedSize());
    EXPECT_EQ(view->GetAt(1), c.stored);
    EXPECT_THROW(view->Add(c.stored), NotSupportedError);
    EXPECT_TRUE(TypeOf<IEnumerable>().IsAssignableFrom(boxed.GetType()));
  }
  EXPECT_EQ(Array::Create(TypeOf<int>(), 0)->Length(), 0u);
  EXPECT_THROW(Array::Create(TypeOf<void>(), 1), BindingError);
}

TEST_F(ContainersTest, ListsGrowAndConvertElements) {
  Ref<List> list = List::Create(TypeOf<std::string>());
  EXPECT_EQ(&list->GetType(), &TypeOf<ListOf<std::string>>());
  list->Add(Value("b"));
  list->Insert(0, Value("a"));
  list->Add(Value());  // null strings arrive empty
  EXPECT_THROW(list->Add(Value(1)), BindingError);
  EXPECT_THROW(list->Insert(9, Value("x")), std::out_of_range);
  // The two refused calls above added nothing, which leaves "a", "b" and the empty string.
  ASSERT_EQ(list->Count(), 3u);
  EXPECT_EQ(list->Get(0), Value("a"));
  EXPECT_EQ(list->Get(2), Value(""));
  list->RemoveAt(0);
  EXPECT_EQ(list->Get(0), Value("b"));

  ListOf<std::string> typed(list);
  typed.Add("c");
  EXPECT_EQ(typed.Get(2), "c");
  EXPECT_EQ(list->Count(), 3u);  // the handle shares the list
  // The wrong element type is refused both by the handle's constructor and by unboxing.
  EXPECT_THROW(ListOf<int>{list}, BindingError);
  EXPECT_THROW(ValueCast<ListOf<int>>(Value(list)), BindingError);
}

TEST_F(ContainersTest, DictionariesKeyByContentAndKeepInsertionOrder) {
  // With Object as the key type, keys of different types can stand side by side: int 1, uint32 1
  // and the string "1" are three entries.
  Ref<Dictionary> d = Dictionary::Create(TypeOf<Object>(), TypeOf<std::string>());
  d->Set(Value(1), Value("int one"));
  d->Set(Value(std::string("1")), Value("string one"));
  d->Set(Value(std::uint32_t{1}), Value("uint one"));
  d->Set(Value(Vec3{1, 0, 0}), Value("vector"));
  Ref<Animal> rex = MakeRef<Animal>("rex");
  d->Set(Value(rex), Value("rex"));
  EXPECT_EQ(d->Count(), 5u);

  Value out;
  ASSERT_TRUE(d->TryGetValue(Value(1), out));
  EXPECT_EQ(out, Value("int one"));
  ASSERT_TRUE(d->TryGetValue(Value(std::string("1")), out));
  EXPECT_EQ(out, Value("string one"));
  ASSERT_TRUE(d->TryGetValue(Value(Vec3{1, 0, 0}), out));
  EXPECT_TRUE(d->Contains(Value(rex)));
  EXPECT_FALSE(d->Contains(Value(MakeRef<Animal>("rex"))));  // objects key by identity
  EXPECT_FALSE(d->TryGetValue(Value(2), out));

  // Setting a known key replaces the value in place, so the count stays at 5 and the entry remains
  // first.
  d->Set(Value(1), Value("replaced"));
  EXPECT_EQ(d->Count(), 5u);
  EXPECT_TRUE(d->Remove(Value(std::string("1"))));
  EXPECT_FALSE(d->Remove(Value(std::string("1"))));
  std::vector<Value> keys;
  for (std::size_t i = 0; i < d->Count(); ++i) keys.push_back(d->KeyAt(i));
  // Removing the string "1" from position 1 moves the later entries down: rex goes from 4 to 3,
  // and the others keep their order.
  EXPECT_EQ(keys, (std::vector<Value>{Value(1), Value(std::uint32_t{1}), Value(Vec3{1, 0, 0}), Value(rex)}));
  ASSERT_TRUE(d->TryGetValue(Value(rex), out));  // index still right after removal
  EXPECT_EQ(out, Value("rex"));
  EXPECT_EQ(d->GetAt(0), Value("replaced"));

  EXPECT_THROW(d->Set(Value(), Value("x")), BindingError);
  EXPECT_THROW(d->Set(Value(2), Value(2)), BindingError);
}

TEST_F(ContainersTest, TypedDictionaryThroughReflection) {
  Ref<Animal> rex = MakeRef<Animal>("rex");
  rex->scores.Set("fetch", 3);
  // Reading the property boxes the typed handle, and the box refers to the dictionary inside rex,
  // not to a copy.
  Value scores = TypeOf<Animal>().FindProperty("scores")->GetValue(Value(rex));
  using Scores = DictionaryOf<std::string, int>;
  EXPECT_EQ(&scores.GetType(), &TypeOf<Scores>());
  auto* view = ValueCast<IDictionary*>(scores);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(&view->KeyType(), &TypeOf<std::string>());
  Value out;
  ASSERT_TRUE(view->TryGetValue(Value("fetch"), out));
  EXPECT_EQ(out, Value(3));
  view->Set(Value("sit"), Value(1));  // shared with the object's own dictionary
  int sit = 0;
  EXPECT_TRUE(rex->scores.TryGet("sit", sit));
  EXPECT_EQ(sit, 1);
  // An int key is not turned into a string.
  EXPECT_THROW(view->Set(Value(1), Value(1)), BindingError);
}

TEST_F(ContainersTest, ContainerMembersAreReachableByName) {
  Ref<List> list = List::Create(TypeOf<int>());
  Value l(list);
  const Type& lt = l.GetType();
  Value item[] = {5};
  // GetMethods returns the overloads of a name; Add is registered once, so the first is the one
  // wanted.
  lt.GetMethods("Add")[0]->Invoke(l, item);
  lt.GetMethods("Add")[0]->Invoke(l, item);
  EXPECT_EQ(lt.FindProperty("Count")->GetValue(l), Value(2));
  EXPECT_EQ(lt.GetMethods("Contains")[0]->Invoke(l, item), Value(true));
  Value wrong[] = {"five"};
  EXPECT_THROW(lt.GetMethods("Add")[0]->Invoke(l, wrong), InvocationError);  // refused by the list itself
  // The std::out_of_range thrown for a negative index reaches the caller as InvocationError, since
  // the call goes through Invoke.
  Value bad[] = {-1};
  EXPECT_THROW(lt.GetMethods("RemoveAt")[0]->Invoke(l, bad), InvocationError);

  Ref<Dictionary> dict = Dictionary::Create(TypeOf<std::string>(), TypeOf<int>());
  dict->Set(Value("a"), Value(1));
  Value d(dict);
  EXPECT_EQ(d.GetType().FindProperty("Count")->GetValue(d), Value(1));
  Value key[] = {"a"};
  EXPECT_EQ(d.GetType().GetMethods("ContainsKey")[0]->Invoke(d, key), Value(true));
  EXPECT_EQ(d.GetType().GetMethods("Remove")[0]->Invoke(d, key), Value(true));
  EXPECT_EQ(dict->Count(), 0u);

  Value arr(Array::Create(TypeOf<Vec3>(), 4));
  EXPECT_EQ(arr.GetType().FindProperty("Length")->GetValue(arr), Value(4));
  // A list's members do not apply to other containers.
  EXPECT_THROW(lt.FindProperty("Count")->GetValue(d), BindingError);
}

TEST_F(ContainersTest, RunTimeCreationForAnyElementType) {
  // The last entry is itself an array type, so containers of containers are covered.
  const Type* types[] = {&TypeOf<Vec3>(), &TypeOf<fixture::Mode>(), &TypeOf<Animal>(), &ArrayTypeOf(TypeOf<int>())};
  for (const Type* t : types) {
    SCOPED_TRACE(std::string(t->FullName()));
    Ref<List> l = List::Create(*t);
    EXPECT_EQ(&l->ElementType(), t);
    EXPECT_EQ(l->GetType().GenericArguments()[0], t);
    // A type's default must be storable in its own list; for Animal that is null.
    l->Add(t->DefaultValue());
    EXPECT_EQ(l->Get(0), t->DefaultValue());
    Ref<Array> a = Array::Create(*t, 1);
    EXPECT_EQ(a->GetType().ElementType(), t);
  }
  // Each array level adds its own pair of brackets to the element's name.
  EXPECT_EQ(ArrayTypeOf(ArrayTypeOf(TypeOf<int>())).FullName(), "System.Int32[][]");
}

}  // namespace
}  // namespace corvend::object
