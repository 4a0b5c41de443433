/*
 * Checks calls, reads and writes of reflected members through boxed Values, using fixture types
 * and a few classes declared here. A typical case boxes a target, finds a member by name on a
 * Type, invokes it, then compares the boxed result or the state of the C++ object behind it.
 * Failures are told apart by exception: BindingError when a target or argument does not fit,
 * InvocationError when the member itself throws, NotSupportedError when it lacks the operation.
 * MemberTest cases need SetUp to register the fixture before a lookup, while the MemberEdges case
 * registers its own module.
 */
#include "platform/object/member.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <mutex>

#include "platform/object/fixture_module.h"
#include "platform/object/registration.h"

namespace corvend::object {
namespace {

using fixture::Animal;
using fixture::Dog;
using fixture::Mode;
using fixture::Vec3;

// An object of no fixture type.
class Stranger final : public Object {
  // Makes GetType() report Stranger instead of Object, which gives the typed getter test a target
  // whose type is unrelated to Animal.
  CORVEND_OBJECT(Stranger)
};

class MemberTest : public ::testing::Test {
 protected:
  // Google Test runs this before each test of the class, so RegisterFixture is called repeatedly
  // in one process and has to tolerate that.
  void SetUp() override { fixture::RegisterFixture(); }

  // For names with a single match, inherited members included. Speak on Dog would count two, so
  // tests look it up on Animal. The returned reference outlives the local list because the list
  // holds pointers.
  static const Method& Only(const Type& t, std::string_view name) {
    auto ms = t.GetMethods(name);
    EXPECT_EQ(ms.size(), 1u) << name;
    return *ms[0];
  }
  template <class... A>
  static Value Call(const Value& target, std::string_view name, A... a) {
    // By-ref results are written into this local array and lost on return, so the out and ref test
    // calls Invoke with an array of its own.
    std::array<Value, sizeof...(A)> args{Value(a)...};
    return Only(target.GetType(), name).Invoke(target, args);
  }
};

TEST_F(MemberTest, InvokeDispatchesVirtually) {
  Value dog(MakeRef<Dog>());
  Value animal(MakeRef<Animal>("cat"));
  // Taken from Animal on purpose: invoking the base declaration on a Dog must still reach Dog's
  // override and give "woof".
  const Method& baseSpeak = *TypeOf<Animal>().GetMethods("Speak")[0];
  EXPECT_EQ(&baseSpeak.DeclaringType(), &TypeOf<Animal>());
  EXPECT_EQ(baseSpeak.Invoke(dog, {}).Get<std::string>(), "woof");
  EXPECT_EQ(baseSpeak.Invoke(animal, {}).Get<std::string>(), "...");

  // Interface members run on any implementing object, and only on those.
  const Method& area = *TypeOf<fixture::IShape>().GetMethods("Area")[0];
  // Compares addresses, so Dog must list the very Method object that IShape declares, not a copy.
  EXPECT_EQ(dog.GetType().GetMethods("Area")[0], &area);
  EXPECT_EQ(area.Invoke(dog, {}), Value(2.5f));
  EXPECT_THROW(area.Invoke(animal, {}), BindingError);
}

TEST_F(MemberTest, ListingIncludesInheritedMembersDerivedFirst) {
  const Type& dog = TypeOf<Dog>();
  auto speak = dog.GetMethods("Speak");
  // An override does not hide the base declaration: both are listed, and index 0 is the more
  // derived one.
  ASSERT_EQ(speak.size(), 2u);
  EXPECT_EQ(&speak[0]->DeclaringType(), &dog);
  EXPECT_EQ(&speak[1]->DeclaringType(), &TypeOf<Animal>());

  auto all = dog.GetMethods();
  // Stops the test before the fixed indexes below could run past a shorter list.
  ASSERT_GE(all.size(), 3u);
  EXPECT_EQ(all[0]->Name(), "Speak");
  EXPECT_EQ(all[1]->Name(), "Fetch");
  EXPECT_EQ(all[2]->Name(), "Speak");
  EXPECT_EQ(all.back()->Name(), "Area");  // interface members come last

  // Inherited statics are listed, and a member reached through the subclass is the
  // declaring member itself.
  auto count = dog.GetMethods("Count");
  ASSERT_EQ(count.size(), 1u);
  EXPECT_TRUE(count[0]->IsStatic());
  // Identity matters as well as equality: code may compare or cache member pointers whichever type
  // in the hierarchy they were looked up on.
  EXPECT_EQ(count[0], TypeOf<Animal>().GetMethods("Count")[0]);
  EXPECT_EQ(dog.FindProperty("legs"), TypeOf<Animal>().FindProperty("legs"));
  EXPECT_EQ(dog.FindField("name"), TypeOf<Animal>().FindField("name"));
  EXPECT_TRUE(dog.GetMethods("speak").empty());  // names are case-sensitive
  EXPECT_TRUE(dog.GetMethods("Missing").empty());
  EXPECT_EQ(dog.FindProperty("missing"), nullptr);
}

TEST_F(MemberTest, OverloadsKeepDeclarationOrderAndTheirSignatures) {
  auto feed = TypeOf<Animal>().GetMethods("Feed");
  ASSERT_EQ(feed.size(), 4u);
  // The first and last overloads both start with int, so only the parameter count checked below
  // tells them apart.
  const Type* firstParam[] = {&TypeOf<int>(), &TypeOf<float>(), &TypeOf<std::string>(), &TypeOf<int>()};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(feed[i]->Parameters()[0].type, firstParam[i]);
  EXPECT_EQ(feed[3]->Parameters().size(), 2u);
  EXPECT_EQ(feed[2]->Parameters()[0].name, "food");

  Value a(MakeRef<Animal>());
  Value i[] = {3};
  Value f[] = {2.5f};
  Value s[] = {"bone"};
  Value two[] = {1, 2};
  // Each overload is picked by index. Invoke does not search for a better match, which is why
  // passing the float to feed[0] fails below instead of reaching feed[1].
  EXPECT_EQ(feed[0]->Invoke(a, i).Get<std::string>(), "int 3");
  EXPECT_EQ(feed[1]->Invoke(a, f).Get<std::string>(), "float 2.500000");
  EXPECT_EQ(feed[2]->Invoke(a, s).Get<std::string>(), "string bone");
  EXPECT_EQ(feed[3]->Invoke(a, two).Get<std::string>(), "two 3");
  EXPECT_THROW(feed[0]->Invoke(a, f), BindingError);  // no implicit float -> int
}

TEST_F(MemberTest, OutAndRefArgumentsAreWrittenBack) {
  Ref<Animal> animal = MakeRef<Animal>();
  animal->age_ = 6;
  Value target(animal);

  const Method& tryGet = Only(TypeOf<Animal>(), "TryGetAge");
  ASSERT_TRUE(tryGet.Parameters()[0].isByRef);
  EXPECT_TRUE(tryGet.Parameters()[0].isOut);
  // An empty Value would normally not bind to a value type, but an out parameter is only written.
  // The result replaces this array element.
  Value args[] = {Value()};  // out: no value needed
  EXPECT_EQ(tryGet.Invoke(target, args), Value(true));
  EXPECT_EQ(args[0], Value(6));

  const Method& twice = Only(TypeOf<Animal>(), "Double");
  // By-ref but not out: the incoming 21 is read, and the doubled 42 goes back into the same
  // element.
  EXPECT_FALSE(twice.Parameters()[0].isOut);
  Value ref[] = {21};
  EXPECT_TRUE(twice.Invoke(target, ref).IsNull());  // void
  EXPECT_EQ(ref[0], Value(42));
}

TEST_F(MemberTest, OptionalParametersTakeTheirDefaults) {
  const Method& move = Only(TypeOf<Animal>(), "Move");
  ASSERT_EQ(move.RequiredParameterCount(), 1u);
  EXPECT_TRUE(move.Parameters()[1].isOptional);
  EXPECT_EQ(move.Parameters()[1].defaultValue, Value(1.5f));  // converted to the parameter type

  Value a(MakeRef<Animal>());
  Value one[] = {Vec3{2, 0, 0}};
  // With the factor left out, 2 * 1.5 moves x to 3. The next call starts from there on the same
  // animal: 3 + 1 * 2.0 = 5.
  EXPECT_EQ(move.Invoke(a, one), Value(Vec3{3, 0, 0}));
  Value both[] = {Vec3{1, 0, 0}, 2.0f};
  EXPECT_EQ(move.Invoke(a, both), Value(Vec3{5, 0, 0}));
  // The default covers just the second parameter, so an empty argument list still lacks the
  // required one.
  EXPECT_THROW(move.Invoke(a, {}), BindingError);
}

TEST_F(MemberTest, EnumAndByteParameters) {
  Ref<Animal> animal = MakeRef<Animal>();
  Value a(animal);
  Call(a, "SetMode", Mode::Jump);
  EXPECT_EQ(animal->mode, Mode::Jump);
  Call(a, "SetMode", std::uint8_t{1});  // an enumeration takes its underlying integer
  EXPECT_EQ(animal->mode, Mode::Run);
  EXPECT_EQ(Call(a, "GetMode"), Value(Mode::Run));
  // A plain literal boxes as int, and binding looks at the type, not at whether the value would
  // fit. The same holds for 250 passed to SetLevel below.
  EXPECT_THROW(Call(a, "SetMode", 1), BindingError);  // int32 is not the byte base
  Call(a, "SetLevel", std::uint8_t{250});
  EXPECT_EQ(animal->level, 250);
  EXPECT_THROW(Call(a, "SetLevel", 250), BindingError);
}

TEST_F(MemberTest, BindingFailuresAndMemberExceptionsAreDistinguishable) {
  Value a(MakeRef<Animal>());
  const Method& speak = Only(TypeOf<Animal>(), "Speak");
  struct Case {
    const char* what;
    std::function<void()> call;
  };
  // Each call sits in a lambda so that it throws inside EXPECT_THROW in the loop, not while the
  // table is built. The lambdas capture by reference, so a and speak must outlive the table.
  const Case bindingFailures[] = {
      {"too many arguments", [&] { Call(a, "Speak", 1); }},
      {"wrong argument type", [&] { Call(a, "Greet", 5); }},
      {"object of the wrong class", [&] { Call(a, "Greet", MakeRef<Object>()); }},
      {"null target", [&] { speak.Invoke(Value(), {}); }},
      {"target of another type", [&] { speak.Invoke(Value(Vec3{}), {}); }},
      {"unrelated object target", [&] { Only(TypeOf<Dog>(), "Fetch").Invoke(a, {}); }},
      {"null for a value type", [&] { Call(a, "SetLevel", nullptr); }},
  };
  for (const Case& c : bindingFailures) EXPECT_THROW(c.call(), BindingError) << c.what;

  // Written out instead of using EXPECT_THROW because the caught exception is inspected: its
  // message, the member that threw, and the original exception.
  try {
    Call(a, "Explode");
    FAIL() << "no exception";
  } catch (const BindingError&) {
    FAIL() << "a member's own exception is not a binding failure";
  } catch (const InvocationError& e) {
    EXPECT_STREQ(e.what(), "boom");
    EXPECT_EQ(e.GetMember(), &Only(TypeOf<Animal>(), "Explode"));
    // The wrapper keeps the original exception with its own type, so a caller can rethrow it and
    // catch std::runtime_error.
    EXPECT_THROW(std::rethrow_exception(e.Inner()), std::runtime_error);
  }
}

TEST_F(MemberTest, ObjectArgumentsAndStaticMethods) {
  Value dog(MakeRef<Dog>());
  Value cat(MakeRef<Animal>("cat"));
  EXPECT_EQ(Call(dog, "Fetch", cat.GetRef<Animal>()), Value("fetched cat"));
  // Null is a valid argument for an object parameter, unlike for the byte parameter of SetLevel in
  // the previous test.
  EXPECT_EQ(Call(dog, "Fetch", nullptr), Value("fetched nothing"));
  EXPECT_EQ(Call(cat, "Greet", dog.GetRef<Dog>()), Value("cat greets dog"));

  const Method& count = Only(TypeOf<Animal>(), "Count");
  // The expected value comes from calling Count directly, so the test does not depend on a fixed
  // number.
  EXPECT_EQ(count.InvokeStatic({}), Value(Animal::Count()));
  EXPECT_EQ(count.GetAttribute<LuauAPIAttribute>()->AllowedContextsMask, 2);
  EXPECT_TRUE(Only(TypeOf<Animal>(), "Contextual").GetAttribute<AttachContext>());
}

TEST_F(MemberTest, ConstructorsInOrder) {
  auto ctors = TypeOf<Animal>().Constructors();
  ASSERT_EQ(ctors.size(), 3u);
  EXPECT_TRUE(TypeOf<Animal>().HasPublicConstructor());
  EXPECT_FALSE(TypeOf<fixture::Mat4>().HasPublicConstructor());
  // Position is the only handle on a constructor here: index 1 takes just the name, and index 2
  // can be called with a name alone thanks to its default.
  EXPECT_EQ(ctors[1]->Parameters().size(), 1u);

  Value named[] = {"rex"};
  Value rex = ctors[1]->Invoke(named);
  EXPECT_EQ(&rex.GetType(), &TypeOf<Animal>());
  EXPECT_EQ(rex.GetRef<Animal>()->name, "rex");
  Value withDefault[] = {"bird"};
  EXPECT_EQ(ctors[2]->Invoke(withDefault).GetRef<Animal>()->GetLegs(), 2);

  Value xyz[] = {1.0f, 2.0f, 3.0f};
  EXPECT_EQ(TypeOf<Vec3>().Constructors()[0]->Invoke(xyz), Value(Vec3{1, 2, 3}));
  // Three floats fail against the single name parameter, by count as well as by type.
  EXPECT_THROW(ctors[1]->Invoke(xyz), BindingError);
}

TEST_F(MemberTest, PropertiesBoxedAndTyped) {
  Ref<Animal> animal = MakeRef<Animal>();
  Value a(animal);
  const Property& pos = *TypeOf<Animal>().FindProperty("position");
  EXPECT_EQ(&pos.PropertyType(), &TypeOf<Vec3>());
  pos.SetValue(a, Value(Vec3{1, 2, 3}));
  EXPECT_EQ(pos.GetValue(a), Value(Vec3{1, 2, 3}));

  // Typed accessors: no boxing; only for the exact type.
  TypedGetter<Vec3> get = pos.Getter<Vec3>();
  TypedSetter<Vec3> set = pos.Setter<Vec3>();
  ASSERT_NE(get, nullptr);
  ASSERT_NE(set, nullptr);
  set(Member::TargetPointer(a), Vec3{4, 5, 6});
  EXPECT_EQ(animal->position, (Vec3{4, 5, 6}));
  EXPECT_EQ(get(Member::TargetPointer(a)), (Vec3{4, 5, 6}));
  // Asking for the wrong type yields a null accessor instead of an exception, so callers must test
  // the result before calling it.
  EXPECT_EQ(pos.Getter<int>(), nullptr);
  EXPECT_NE(TypeOf<Animal>().FindProperty("legs")->Getter<int>(), nullptr);

  // The getter told the target's type: an exact type is trusted, a derived one is cast,
  // and an object of another type never reaches the member.
  TypedGetterOfType<Vec3> getOfType = pos.GetterOfType<Vec3>();
  ASSERT_NE(getOfType, nullptr);
  EXPECT_EQ(pos.GetterOfType<int>(), nullptr);
  EXPECT_EQ(getOfType(Member::TargetPointer(a), TypeOf<Animal>()), (Vec3{4, 5, 6}));
  Ref<Dog> dog = MakeRef<Dog>();
  dog->position = Vec3{7, 8, 9};
  const Value d(dog);
  // The pointer and the type come from the same Value. They must belong together, since the getter
  // decides from the type how to treat the pointer.
  EXPECT_EQ(getOfType(Member::TargetPointer(d), d.GetType()), (Vec3{7, 8, 9}));
  const Value other(MakeRef<Stranger>());
  EXPECT_THROW(getOfType(Member::TargetPointer(other), other.GetType()), BindingError);

  EXPECT_THROW(pos.SetValue(a, Value(3)), BindingError);
  const Property& legs = *TypeOf<Animal>().FindProperty("legs");
  // Even 2.0, which is a whole number, is refused for an int property. Fields are laxer: the field
  // test below stores 2.9 as 2.
  EXPECT_THROW(legs.SetValue(a, Value(2.0)), BindingError);  // properties convert strictly

  // Static property: no target.
  const Property& limit = *TypeOf<Dog>().FindProperty("populationLimit");
  EXPECT_TRUE(limit.IsStatic());
  limit.SetValue(Value(), Value(12));
  EXPECT_EQ(limit.GetValue(Value()), Value(12));
  EXPECT_EQ(Animal::s_limit, 12);
  // This static is shared by the whole process, so it goes back to 10 to keep later tests from
  // seeing 12.
  Animal::s_limit = 10;

  // Read-only, reference-returning and explicit interface properties.
  const Property& zero = *TypeOf<Vec3>().FindProperty("zero");
  EXPECT_FALSE(zero.CanWrite());
  // The value has the right type, so the missing setter is what causes the error, and it is
  // NotSupportedError rather than BindingError.
  EXPECT_THROW(zero.SetValue(Value(), Value(Vec3{})), NotSupportedError);
  const Property& byRef = *TypeOf<Animal>().FindProperty("positionRef");
  EXPECT_FALSE(byRef.IsBoxedReadSupported());
  EXPECT_THROW(byRef.GetValue(a), NotSupportedError);
  // The property is registered under its qualified interface name, so a plain lookup misses it and
  // only the search by last piece finds it.
  EXPECT_EQ(TypeOf<Dog>().FindProperty("Name"), nullptr);
  const Property* shape = TypeOf<Dog>().FindPropertyByLastPiece("Name");
  ASSERT_NE(shape, nullptr);
  EXPECT_EQ(shape->Name(), "Fixture.IShape.Name");
  EXPECT_EQ(shape->ShortName(), "Name");
  EXPECT_EQ(shape->GetValue(Value(MakeRef<Dog>())), Value("dog shape"));
}

TEST_F(MemberTest, FieldsConvertToTheirType) {
  Ref<Animal> animal = MakeRef<Animal>();
  Value a(animal);
  const Type& t = TypeOf<Animal>();
  struct Case {
    const char* field;
    Value in;
    Value stored;
  };
  // Numbers convert as follows: fractions are cut toward zero, so -2.9 gives -2; integers wrap, so
  // -1 becomes 4294967295 in 32 bits and 300 becomes 300 - 256 = 44 in a byte; NaN gives 0. A null
  // stored in a string field becomes empty text.
  const Case cases[] = {
      {"age", Value(2.9), Value(2)},
      {"age", Value(-2.9), Value(-2)},
      {"flags", Value(-1), Value(std::uint32_t{4294967295u})},
      {"level", Value(300), Value(std::uint8_t{44})},
      {"level", Value(std::nan("")), Value(std::uint8_t{0})},
      {"mode", Value(5.0), Value(Mode::Jump)},
      {"mode", Value(Mode::Run), Value(Mode::Run)},
      {"name", Value("rex"), Value("rex")},
      {"name", Value(), Value("")},
  };
  for (const Case& c : cases) {
    const Field& f = *t.FindField(c.field);
    f.SetValue(a, c.in);
    EXPECT_EQ(f.GetValue(a), c.stored) << c.field << " <- " << c.in.ToString();
  }
  // The lax conversion stays among numbers and enumerations: no number becomes text, and the text
  // "3" is not parsed into a number.
  EXPECT_THROW(t.FindField("name")->SetValue(a, Value(3)), BindingError);
  EXPECT_THROW(t.FindField("age")->SetValue(a, Value("3")), BindingError);
  const Field& id = *t.FindField("id");
  EXPECT_FALSE(id.CanWrite());
  EXPECT_THROW(id.SetValue(a, Value(1)), NotSupportedError);
  EXPECT_EQ(id.GetValue(a), Value(7));
  EXPECT_TRUE(t.FindField("created")->IsStatic());
  EXPECT_EQ(t.FindField("created")->GetValue(Value()), Value(Animal::s_created));
}

TEST_F(MemberTest, MembersOfBoxedStructsChangeTheBoxInPlace) {
  Value box(Vec3{1, 2, 2});
  // Writes through to the struct inside the box. If the setter worked on a copy, the read on the
  // next line would still give 1.
  TypeOf<Vec3>().FindField("x")->SetValue(box, Value(4.0f));
  EXPECT_EQ(box.Get<Vec3>().x, 4);
  Value factor[] = {2.0f};
  Only(TypeOf<Vec3>(), "Scale").Invoke(box, factor);
  // The earlier field write carries over: (4, 2, 2) times 2 is (8, 4, 4), whose length is the root
  // of 64 + 16 + 16 = 96.
  EXPECT_EQ(box, Value(Vec3{8, 4, 4}));
  EXPECT_EQ(Only(TypeOf<Vec3>(), "Length").Invoke(box, {}), Value(std::sqrt(96.0f)));
}

TEST_F(MemberTest, MembersWrittenOutsideTheClassAndStringViews) {
  Ref<Animal> animal = MakeRef<Animal>("ab");
  Value a(animal);
  EXPECT_EQ(Call(a, "Describe", 3), Value("ababab"));
  EXPECT_FALSE(Only(TypeOf<Animal>(), "Describe").IsStatic());
  const Property& pairs = *TypeOf<Animal>().FindProperty("legPairs");
  EXPECT_FALSE(pairs.IsStatic());
  // Three pairs are stored as six legs, so reading back has to halve the count again.
  pairs.SetValue(a, Value(3));
  EXPECT_EQ(animal->GetLegs(), 6);
  EXPECT_EQ(pairs.GetValue(a), Value(3));
  EXPECT_EQ(pairs.Getter<int>()(animal.get()), 3);

  const Method& has = Only(TypeOf<Animal>(), "HasName");
  EXPECT_EQ(has.Parameters()[0].type, &TypeOf<std::string>());
  EXPECT_EQ(Call(a, "HasName", "ab"), Value(true));
  EXPECT_EQ(Call(a, "HasName", "x"), Value(false));
  EXPECT_EQ(Call(a, "NameView"), Value("ab"));
}

TEST_F(MemberTest, RootObjectParametersAndResults) {
  Ref<Dog> dog = MakeRef<Dog>();
  Value d(dog);
  EXPECT_EQ(Only(TypeOf<Animal>(), "KindOf").Parameters()[0].type, &TypeOf<Object>());
  EXPECT_EQ(Call(d, "KindOf", dog), Value("Dog"));
  EXPECT_EQ(Call(d, "KindOf", nullptr), Value("none"));
  EXPECT_TRUE(Only(TypeOf<Animal>(), "KindOf").Parameters()[0].objectsOnly);
  EXPECT_THROW(Call(d, "KindOf", 5), BindingError);  // a boxed number is no C++ object
  Value self = Call(d, "Self");
  // Compares addresses: the result is the same object, not a copy. Its type is Dog, the run-time
  // class, although the method was found through the hierarchy.
  EXPECT_EQ(self.AsObject(), dog.get());
  EXPECT_EQ(&self.GetType(), &TypeOf<Dog>());
  // A Value parameter takes anything, boxed values included, and hands it back as is.
  EXPECT_EQ(Call(d, "Echo", Vec3{1, 2, 3}), Value(Vec3{1, 2, 3}));
  EXPECT_EQ(Call(d, "Echo", dog), Value(dog));
  EXPECT_TRUE(Call(d, "Echo", nullptr).IsNull());
}

TEST_F(MemberTest, DelegatesAreCallableValues) {
  // The lambda reads args[0] as an int without checking it. Invoke compares the arguments with the
  // declared parameter list first, as the two BindingErrors below show.
  auto twice = MakeRef<Delegate>(std::vector<const Type*>{&TypeOf<int>()}, TypeOf<int>(),
                                 [](std::span<Value> args) { return Value(args[0].Get<int>() * 2); });
  Value a(MakeRef<Animal>());
  EXPECT_EQ(Call(a, "Apply", twice, 21), Value(42));
  Value wrong[] = {"x"};
  EXPECT_THROW(twice->Invoke(wrong), BindingError);
  EXPECT_THROW(twice->Invoke({}), BindingError);

  // C++ callbacks: a delegate passed to a std::function parameter, and back.
  EXPECT_EQ(Call(a, "Twice", twice, 5), Value(20));
  auto toText = MakeRef<Delegate>(std::vector<const Type*>{&TypeOf<int>()}, TypeOf<std::string>(),
                                  [](std::span<Value>) { return Value("not a number"); });
  // Binding succeeds because a Delegate is what the parameter takes. The text result only fails
  // while Twice is running, so the error counts as one from inside the member.
  EXPECT_THROW(Call(a, "Twice", toText, 5), InvocationError);  // its result does not fit int
  // The Animal is held by a temporary that ends with this statement, so the returned callback has
  // to keep what it needs to answer "rex7" later.
  Value namer = Call(Value(MakeRef<Animal>("rex")), "Namer");
  ASSERT_EQ(&namer.GetType(), &TypeOf<Delegate>());
  Value seven[] = {7};
  EXPECT_EQ(namer.GetRef<Delegate>()->Invoke(seven), Value("rex7"));
  EXPECT_EQ(namer.GetRef<Delegate>()->ParameterTypes()[0], &TypeOf<int>());
}

TEST_F(MemberTest, ArraysAndListsCrossTheBoundary) {
  Value a(MakeRef<Animal>("rex"));
  EXPECT_EQ(Call(a, "Sum", std::vector<int>{1, 2, 3}), Value(6));
  Value words = Call(a, "Words");
  EXPECT_EQ(&words.GetType(), &ArrayTypeOf(TypeOf<std::string>()));
  EXPECT_EQ(words.GetRef<Array>()->Get(1), Value("b"));
  Value names = Call(a, "Names");
  EXPECT_EQ(&names.GetType(), &TypeOf<ListOf<std::string>>());
  EXPECT_EQ(names.GetRef<List>()->Get(0), Value("rex"));
  // Element types must match exactly: a vector of float is not converted to int, even though its
  // one element is a whole number.
  EXPECT_THROW(Call(a, "Sum", std::vector<float>{1}), BindingError);
}

}  // namespace
}  // namespace corvend::object

namespace corvend::object {
namespace {

// A method may hand out a raw pointer to an object it owns.
class Holder : public Object {
  CORVEND_OBJECT(Holder)
 public:
  // The reference count lives inside the object, so a Ref made from this raw pointer shares the
  // count with the existing ones.
  Holder* Self() { return this; }
};

// == is tolerant (as engine vectors are), Equals exact: boxes must compare exactly so
// that equal boxes always hash alike.
struct Approx {
  float v = 0;
  bool operator==(const Approx& o) const { return std::fabs(v - o.v) < 0.01f; }
  bool Equals(const Approx& o) const { return v == o.v; }
};

TEST(MemberEdges, RawPointerResultsAndExactValueEquality) {
  // Keeps the registration to one run per process, even when the test is repeated.
  static std::once_flag once;
  std::call_once(once, [] {
    Module& m = DefineModule("Fixture.Edges");
    Register<Holder>(m, "Fixture", "Holder").Method<&Holder::Self>("Self");
    Register<Approx>(m, "Fixture", "Approx");
  });
  auto holder = MakeRef<Holder>();
  Value self = TypeOf<Holder>().GetMethods("Self")[0]->Invoke(Value(holder), {});
  EXPECT_EQ(self.GetPtr<Holder>(), holder.get());

  // The two differ by about 0.001, within the 0.01 tolerance of ==, so the boxes compare unequal
  // only if Value uses Equals.
  Value a(Approx{1.0f}), b(Approx{1.001f});
  EXPECT_NE(a, b);
  EXPECT_EQ(a, Value(Approx{1.0f}));
  EXPECT_EQ(a.Hash(), Value(Approx{1.0f}).Hash());
}

}  // namespace
}  // namespace corvend::object
