/*
 * Checks the run-time type descriptors: how they are named, found, classified, constructed from
 * other types, defaulted and registered. Many checks compare descriptors by address, because
 * different routes to a type, by C++ type, by name or by construction, must end at one descriptor.
 * The tests share process-wide modules, and SetUp puts the fixture types there before a test body
 * runs. One test adds a type to the fixture module, so the check on its contents leaves room for
 * more.
 */
#include "platform/object/type.h"

#include <gtest/gtest.h>

#include "platform/object/fixture_module.h"

namespace corvend::object {
namespace {

using fixture::Animal;
using fixture::Dog;
using fixture::IShape;
using fixture::Mode;
using fixture::Vec3;

class TypeTest : public ::testing::Test {
 protected:
  // Runs before each test, so in one process the registration call is made many times and has to
  // tolerate repeats.
  void SetUp() override { fixture::RegisterFixture(); }
};

TEST_F(TypeTest, NamesNamespacesAndModules) {
  const Type& animal = TypeOf<Animal>();
  EXPECT_EQ(animal.Name(), "Animal");
  EXPECT_EQ(animal.Namespace(), "Fixture");
  EXPECT_EQ(animal.FullName(), "Fixture.Animal");
  ASSERT_NE(animal.GetModule(), nullptr);
  EXPECT_EQ(animal.GetModule()->Name(), "Corvend.Fixture");
  EXPECT_EQ(animal.GetModule()->FullName(), "Corvend.Fixture, Version=2.0.0");

  // A nested type is joined to its outer type with a plus sign, while its namespace stays that of
  // the outer type and shows no trace of the nesting.
  const Type& tag = TypeOf<Animal::Tag>();
  EXPECT_EQ(tag.FullName(), "Fixture.Animal+Tag");
  EXPECT_EQ(tag.Namespace(), "Fixture");
  EXPECT_EQ(tag.DeclaringType(), &animal);

  EXPECT_EQ(TypeOf<std::int32_t>().FullName(), "System.Int32");
  EXPECT_EQ(TypeOf<float>().Name(), "Single");
  EXPECT_EQ(TypeOf<std::string>().FullName(), "System.String");
  EXPECT_EQ(TypeOf<Value>().FullName(), "System.Object");
  EXPECT_EQ(&TypeOf<Object>(), &TypeOf<Value>());
}

TEST_F(TypeTest, ModulesListTypesAndNamespacesInOrder) {
  const Module* m = FindModule("Corvend.Fixture");
  ASSERT_NE(m, nullptr);
  std::vector<std::string_view> names;
  for (const Type* t : m->Types()) names.push_back(t->FullName());
  // Order matters here: moving a registration in the fixture breaks this comparison. The nested
  // Tag is expected directly after Animal.
  const std::vector<std::string_view> expected = {"Fixture.Vec3", "Fixture.Mat4", "Fixture.Mode",
                                                  "Fixture.Physics.Layer", "Fixture.IShape", "Fixture.Animal",
                                                  "Fixture.Animal+Tag", "Fixture.Census", "Fixture.Dog"};
  // Names past the ninth are cut off, for example Fixture.Late from the late registration test.
  // With fewer than nine names std::min keeps the list short, so the comparison fails instead of
  // being padded.
  names.resize(std::min(names.size(), expected.size()));  // other tests may register more
  EXPECT_EQ(names, expected);
  ASSERT_GE(m->Namespaces().size(), 2u);
  EXPECT_EQ(m->Namespaces()[0], "Fixture");
  EXPECT_EQ(m->Namespaces()[1], "Fixture.Physics");

  // The runtime's own module comes first, the fixture after it.
  auto modules = Modules();
  ASSERT_GE(modules.size(), 2u);
  EXPECT_EQ(modules[0]->Name(), "Corvend.Runtime");
  EXPECT_NE(std::find(modules.begin(), modules.end(), m), modules.end());
}

TEST_F(TypeTest, LookupByNameModuleAndArraySuffix) {
  struct Case {
    std::string_view query;
    const Type* expected;
  };
  // A module suffix must match the type's own module, with or without the version. Names are
  // case-sensitive and need their namespace. In generic names the comma inside the brackets
  // separates arguments and the one after the closing bracket starts the module. An unknown
  // argument or element type makes the whole lookup yield null.
  const Case cases[] = {
      {"Fixture.Dog", &TypeOf<Dog>()},
      {"Fixture.Animal+Tag", &TypeOf<Animal::Tag>()},
      {"Fixture.Dog, Corvend.Fixture", &TypeOf<Dog>()},
      {"Fixture.Dog, Corvend.Fixture, Version=2.0.0", &TypeOf<Dog>()},
      {"Fixture.Dog, Corvend.Runtime", nullptr},
      {"System.Int32", &TypeOf<int>()},
      {"Fixture.Vec3[]", &ArrayTypeOf(TypeOf<Vec3>())},
      {"Dog", nullptr},
      {"fixture.dog", nullptr},
      {"Fixture.Nothing[]", nullptr},
      {"System.Collections.Generic.List`1[Fixture.Vec3]", &TypeOf<ListOf<Vec3>>()},
      {"System.Collections.Generic.List`1[Fixture.Vec3], Corvend.Runtime", &TypeOf<ListOf<Vec3>>()},
      {"System.Collections.Generic.List`1[Fixture.Unknown]", nullptr},
      {"System.Collections.Generic.Dictionary`2[System.String,Fixture.Vec3]",
       &TypeOf<DictionaryOf<std::string, Vec3>>()},
      {"", nullptr},
  };
  for (const Case& c : cases) EXPECT_EQ(FindType(c.query), c.expected) << c.query;

  EXPECT_EQ(FindType("Fixture.Dog", "Corvend.Fixture"), &TypeOf<Dog>());
  EXPECT_EQ(FindType("Fixture.Dog", "Corvend.Runtime"), nullptr);
  const Module* m = FindModule("Corvend.Fixture");
  EXPECT_EQ(m->FindType("Fixture.Mode"), &TypeOf<Mode>());
  // The member lookup stays within its own module, unlike the free FindType, which finds
  // System.Int32 in the table above.
  EXPECT_EQ(m->FindType("System.Int32"), nullptr);
}

TEST_F(TypeTest, KindFlags) {
  struct Case {
    const Type* type;
    bool isClass, isValue, isPrimitive, isEnum, isInterface, isArray;
  };
  // An enumeration is a value type but not a primitive, a string is a class, an interface is
  // neither class nor value type, and an array is a class with the array flag on top.
  const Case cases[] = {
      {&TypeOf<int>(), false, true, true, false, false, false},
      {&TypeOf<double>(), false, true, true, false, false, false},
      {&TypeOf<std::string>(), true, false, false, false, false, false},
      {&TypeOf<Object>(), true, false, false, false, false, false},
      {&TypeOf<Vec3>(), false, true, false, false, false, false},
      {&TypeOf<Mode>(), false, true, false, true, false, false},
      {&TypeOf<IShape>(), false, false, false, false, true, false},
      {&TypeOf<Animal>(), true, false, false, false, false, false},
      {&ArrayTypeOf(TypeOf<int>()), true, false, false, false, false, true},
      {&ListTypeOf(TypeOf<int>()), true, false, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type->FullName()));
    EXPECT_EQ(c.type->IsClass(), c.isClass);
    EXPECT_EQ(c.type->IsValueType(), c.isValue);
    EXPECT_EQ(c.type->IsPrimitive(), c.isPrimitive);
    EXPECT_EQ(c.type->IsEnum(), c.isEnum);
    EXPECT_EQ(c.type->IsInterface(), c.isInterface);
    EXPECT_EQ(c.type->IsArray(), c.isArray);
  }
  EXPECT_EQ(TypeOf<Mode>().EnumUnderlyingType(), &TypeOf<std::uint8_t>());
  EXPECT_EQ(TypeOf<fixture::Layer>().EnumUnderlyingType(), &TypeOf<std::int32_t>());
  EXPECT_EQ(TypeOf<Mode>().BaseType(), &EnumBase());
  EXPECT_EQ(EnumBase().BaseType(), &ValueTypeBase());
  EXPECT_EQ(ArrayTypeOf(TypeOf<Vec3>()).ElementType(), &TypeOf<Vec3>());
  EXPECT_EQ(TypeOf<Mode>().EnumName(5), "Jump");
  // No constant of Mode has the value 9, so the digits stand in for a name.
  EXPECT_EQ(TypeOf<Mode>().EnumName(9), "9");
}

TEST_F(TypeTest, AssignabilityFollowsBasesInterfacesAndTheRoot) {
  struct Case {
    const Type* to;
    const Type* from;
    bool expected;
  };
  const Type& listInt = ListTypeOf(TypeOf<int>());
  // Each row asks whether the first type accepts the second. Numbers do not widen, so Int32 and
  // Int64 refuse each other, while Object takes value types and interfaces as well as classes. A
  // constructed list of int is also accepted by its open definition List.
  const Case cases[] = {
      {&TypeOf<Animal>(), &TypeOf<Dog>(), true},
      {&TypeOf<Dog>(), &TypeOf<Animal>(), false},
      {&TypeOf<IShape>(), &TypeOf<Dog>(), true},
      {&TypeOf<IShape>(), &TypeOf<Animal>(), false},
      {&TypeOf<Object>(), &TypeOf<Dog>(), true},
      {&TypeOf<Object>(), &TypeOf<Vec3>(), true},
      {&TypeOf<Object>(), &TypeOf<int>(), true},
      {&TypeOf<Object>(), &TypeOf<IShape>(), true},
      {&TypeOf<int>(), &TypeOf<std::int64_t>(), false},
      {&TypeOf<std::int64_t>(), &TypeOf<int>(), false},
      {&TypeOf<IEnumerable>(), &listInt, true},
      {&TypeOf<IList>(), &ArrayTypeOf(TypeOf<int>()), true},
      {&TypeOf<IDictionary>(), &DictionaryTypeOf(TypeOf<std::string>(), TypeOf<int>()), true},
      {&TypeOf<IDictionary>(), &listInt, false},
      {&TypeOf<List>(), &listInt, true},
      {&ValueTypeBase(), &TypeOf<Vec3>(), true},
      {&EnumBase(), &TypeOf<Mode>(), true},
      {&EnumBase(), &TypeOf<int>(), false},
      {&TypeOf<Task>(), &TaskTypeOf(TypeOf<int>()), true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.to->IsAssignableFrom(*c.from), c.expected) << c.to->FullName() << " <- " << c.from->FullName();
}

TEST_F(TypeTest, ConstructedTypesAreStableAndCarryTheirArguments) {
  const Type& a = ListTypeOf(TypeOf<std::string>());
  // Repeated construction has to return the same descriptor, since type tests such as Value::Is
  // compare addresses.
  EXPECT_EQ(&a, &ListTypeOf(TypeOf<std::string>()));
  EXPECT_EQ(&a, &TypeOf<ListOf<std::string>>());
  EXPECT_TRUE(a.IsGenericType());
  EXPECT_FALSE(a.IsGenericTypeDefinition());
  EXPECT_EQ(a.GenericDefinition(), &TypeOf<List>());
  EXPECT_TRUE(TypeOf<List>().IsGenericTypeDefinition());
  ASSERT_EQ(a.GenericArguments().size(), 1u);
  EXPECT_EQ(a.GenericArguments()[0], &TypeOf<std::string>());
  EXPECT_EQ(a.FullName(), "System.Collections.Generic.List`1[System.String]");
  EXPECT_EQ(a.Name(), "List`1");

  const Type& d = TypeOf<DictionaryOf<std::string, Vec3>>();
  EXPECT_EQ(d.FullName(), "System.Collections.Generic.Dictionary`2[System.String,Fixture.Vec3]");
  ASSERT_EQ(d.GenericArguments().size(), 2u);
  EXPECT_EQ(d.GenericArguments()[1], &TypeOf<Vec3>());

  // One argument fits List and the task definition. Dictionary needs two, so the mismatch is
  // reported as null rather than by an exception.
  const Type* args[] = {&TypeOf<int>()};
  EXPECT_EQ(MakeGenericType(TypeOf<List>(), args), &TypeOf<ListOf<int>>());
  EXPECT_EQ(MakeGenericType(*TypeOf<TaskOf<int>>().GenericDefinition(), args), &TypeOf<TaskOf<int>>());
  EXPECT_EQ(MakeGenericType(TypeOf<Dictionary>(), args), nullptr);
  // A std::vector maps to the array type, not to List.
  EXPECT_EQ(&TypeOf<std::vector<int>>(), &ArrayTypeOf(TypeOf<int>()));
}

TEST_F(TypeTest, ConstructedNamesFollowLateRegistration) {
  struct Late {
    int v = 0;
  };
  // On the first run both descriptors are built while Late has no registered name. The references
  // are kept to show that the names appear later on these same objects.
  const Type& array = ArrayTypeOf(TypeOf<Late>());
  const Type& list = ListTypeOf(TypeOf<Late>());
  Module& m = *const_cast<Module*>(FindModule("Corvend.Fixture"));
  if (!TypeOf<Late>().IsRegistered()) {  // once per process (the test may be repeated)
    // The array descriptor already exists but cannot be found by name until its element type has
    // one.
    EXPECT_EQ(FindType("Fixture.Late[]"), nullptr);
    Register<Late>(m, "Fixture", "Late");
  }
  EXPECT_EQ(array.FullName(), "Fixture.Late[]");
  EXPECT_EQ(array.GetModule(), &m);
  EXPECT_EQ(list.FullName(), "System.Collections.Generic.List`1[Fixture.Late]");
  // The lookup must return the descriptor built earlier, not a second one.
  EXPECT_EQ(FindType("Fixture.Late[]"), &array);
}

TEST_F(TypeTest, DefaultValues) {
  EXPECT_EQ(TypeOf<Vec3>().DefaultValue(), Value(Vec3{}));
  EXPECT_EQ(TypeOf<int>().DefaultValue(), Value(0));
  EXPECT_EQ(TypeOf<Mode>().DefaultValue(), Value(Mode::Idle));
  EXPECT_EQ(TypeOf<std::string>().DefaultValue(), Value(std::string()));
  // Classes and interfaces default to null, whereas the string above, though a class, defaults to
  // an empty string.
  EXPECT_TRUE(TypeOf<Animal>().DefaultValue().IsNull());
  EXPECT_TRUE(TypeOf<IShape>().DefaultValue().IsNull());
  EXPECT_TRUE(TypeOf<fixture::Census>().IsStatic());
  EXPECT_TRUE(TypeOf<fixture::Census>().IsAbstract());
  EXPECT_TRUE(TypeOf<fixture::Census>().DefaultValue().IsNull());
  EXPECT_FALSE(TypeOf<Vec3>().IsStatic());
}

TEST_F(TypeTest, RegistrationMistakesAreRefused) {
  Module& m = *const_cast<Module*>(FindModule("Corvend.Fixture"));
  // A C++ type can be registered only once, so a fresh name does not help.
  EXPECT_THROW(Register<Animal>(m, "Fixture", "AnimalAgain"), std::logic_error);
  struct Unnamed {
    int v = 0;
  };
  // Here the C++ type is new, but the full name Fixture.Dog is already taken.
  EXPECT_THROW(Register<Unnamed>(m, "Fixture", "Dog"), std::logic_error);
  // More parameter declarations than parameters.
  EXPECT_THROW(Extend<Vec3>().Method<&Vec3::Scale>("Scale2", {Arg("a", 1), Arg("b", 2)}), std::logic_error);
  // A default of a type that cannot become the parameter's type.
  EXPECT_THROW(Extend<Vec3>().Method<&Vec3::Scale>("Scale3", {Arg("f", std::string("x"))}), std::logic_error);
}

TEST_F(TypeTest, AttributesAreInheritedFromBases) {
  // Passing false limits the search to the type itself; the default also walks the bases. Dog
  // therefore has no attribute of its own, yet the inherited search returns the very object stored
  // for Animal, not a copy.
  const auto* own = TypeOf<Animal>().GetAttribute<LuauAPIAttribute>(false);
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->AllowedContextsMask, 3);
  EXPECT_EQ(own->ContextOverrideMask, -1);
  EXPECT_FALSE(own->ContextOverrideList.has_value());
  EXPECT_EQ(TypeOf<Dog>().GetAttribute<LuauAPIAttribute>(false), nullptr);
  EXPECT_EQ(TypeOf<Dog>().GetAttribute<LuauAPIAttribute>(), own);
  EXPECT_EQ(LuauAPIAttribute(2).AllowedContextsMask, 2);
}

}  // namespace
}  // namespace corvend::object
