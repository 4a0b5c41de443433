// Direct-call stubs built from the same registration that reflection uses: typed
// argument readers write straight into a CallFrame's slots and a typed result writer
// reads its result slot, keyed by method name, argument kinds and the target type's
// full name. The wire here is a small model of the script plugin's: kind codes with
// pointers to raw bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <unordered_map>

#include "platform/object/fixture_module.h"
#include "platform/object/member.h"

namespace corvend::object {
namespace {

using fixture::Animal;
using fixture::Dog;
using fixture::Vec3;

// Kind codes of the model wire.
enum Kind : std::int32_t { kNumber = 0, kObject = 1, kString = 2, kInt32 = 3, kVector3 = 4, kBool = 5 };

// Objects travel as ids into this table.
struct ObjectTable {
  std::vector<Ref<Object>> objects;
  std::int32_t Add(Ref<Object> o) {
    objects.push_back(std::move(o));
    return static_cast<std::int32_t>(objects.size() - 1);
  }
  Object* Get(std::int32_t id) const {
    return id >= 0 && static_cast<std::size_t>(id) < objects.size() ? objects[id].get() : nullptr;
  }
};

struct Output {
  std::int32_t kind = -1;
  std::vector<unsigned char> bytes;
};

double ReadDouble(const void* p) {
  double d;
  std::memcpy(&d, p, sizeof d);
  return d;
}

using Reader = void (*)(const void* data, void* slot, const ObjectTable& objects);
using Writer = void (*)(const void* slot, Output& out);

struct Codec {
  std::int32_t kind;
  Reader read;
  Writer write;
};

template <class T>
void WriteRaw(std::int32_t kind, const T& v, Output& out) {
  out.kind = kind;
  out.bytes.resize(sizeof v);
  std::memcpy(out.bytes.data(), &v, sizeof v);
}

// One codec per parameter/result type; reference types share the object codec.
const Codec* CodecFor(const Type& t) {
  static const std::unordered_map<const Type*, Codec> codecs = {
      {&TypeOf<int>(),
       {kNumber, [](const void* d, void* s, const ObjectTable&) { *static_cast<int*>(s) = static_cast<int>(ReadDouble(d)); },
        [](const void* s, Output& o) { WriteRaw(kInt32, *static_cast<const int*>(s), o); }}},
      {&TypeOf<float>(),
       {kNumber, [](const void* d, void* s, const ObjectTable&) { *static_cast<float*>(s) = static_cast<float>(ReadDouble(d)); },
        [](const void* s, Output& o) { WriteRaw(kNumber, static_cast<double>(*static_cast<const float*>(s)), o); }}},
      {&TypeOf<bool>(),
       {kBool, [](const void* d, void* s, const ObjectTable&) { *static_cast<bool*>(s) = ReadDouble(d) != 0; },
        [](const void* s, Output& o) { WriteRaw(kBool, std::int32_t{*static_cast<const bool*>(s)}, o); }}},
      {&TypeOf<Vec3>(),
       {kVector3, [](const void* d, void* s, const ObjectTable&) { std::memcpy(s, d, 12); },
        [](const void* s, Output& o) { WriteRaw(kVector3, *static_cast<const Vec3*>(s), o); }}},
      {&TypeOf<std::string>(),
       {kString, nullptr,  // no stub takes a text parameter
        [](const void* s, Output& o) {
          const auto& str = *static_cast<const std::string*>(s);
          o.kind = kString;
          o.bytes.assign(str.begin(), str.end());
        }}},
  };
  static const Codec object{kObject,
                            [](const void* d, void* s, const ObjectTable& objects) {
                              std::int32_t id;
                              std::memcpy(&id, d, sizeof id);
                              *static_cast<Ref<Object>*>(s) = Ref<Object>(objects.Get(id));
                            },
                            nullptr};
  if (t.GetStorage() == Type::Storage::Reference) return &object;
  auto it = codecs.find(&t);
  return it == codecs.end() ? nullptr : &it->second;
}

std::uint64_t Extend(std::uint64_t h, unsigned char b) { return h * 33 + b; }

std::uint64_t Key(std::string_view method, const std::vector<std::int32_t>& kinds, std::string_view typeFullName) {
  std::uint64_t h = 5381;
  for (unsigned char c : method) h = Extend(h, c);
  for (std::int32_t k : kinds) h = Extend(h, static_cast<unsigned char>(k & 0xFF));
  for (unsigned char c : typeFullName) h = Extend(h, c);
  return h;
}

struct Stub {
  const Method* method;
  std::vector<Reader> readers;
  Writer writer;

  // Returns the number of values written (0 or 1).
  int operator()(Object* target, const void* const* data, std::size_t count, const ObjectTable& objects,
                 Output& out) const {
    CallFrame frame(*method);
    for (std::size_t i = 0; i < count; ++i) readers[i](data[i], frame.Arg(i), objects);
    for (std::size_t i = count; i < readers.size(); ++i) frame.BindDefault(i);
    frame.Call(target);
    if (!writer) return 0;
    writer(frame.Result(), out);
    return 1;
  }
};

// Stubs are registered under the key of the full parameter list, for each given type
// that has the method (inherited ones included).
std::unordered_map<std::uint64_t, Stub> BuildStubs(std::initializer_list<const Type*> types) {
  std::unordered_map<std::uint64_t, Stub> table;
  for (const Type* t : types) {
    for (const Method* m : t->GetMethods()) {
      Stub stub{m, {}, nullptr};
      std::vector<std::int32_t> kinds;
      bool ok = !m->IsStatic();
      for (const Parameter& p : m->Parameters()) {
        const Codec* c = CodecFor(*p.type);
        ok = ok && c && c->read && !p.isByRef;
        if (!ok) break;
        stub.readers.push_back(c->read);
        kinds.push_back(c->kind);
      }
      if (!m->ReturnType().IsVoid()) {
        const Codec* c = CodecFor(m->ReturnType());
        ok = ok && c && c->write;
        if (ok) stub.writer = c->write;
      }
      if (ok) table[Key(m->Name(), kinds, t->FullName())] = stub;
    }
  }
  return table;
}

class DirectCallTest : public ::testing::Test {
 protected:
  void SetUp() override { fixture::RegisterFixture(); }
};

TEST_F(DirectCallTest, KeyFollowsNameKindsAndTypeName) {
  EXPECT_EQ(Key("Init", {}, ""), 6384187673u);
  EXPECT_EQ(Key("Init", {}, "A"), 210678193274u);
  EXPECT_EQ(Key("Move", {4}, "A"), 6952538554433u);
  EXPECT_NE(Key("Init", {}, "B"), Key("Init", {}, "A"));
}

TEST_F(DirectCallTest, StubsFromTheRegistrationCallMembersWithoutBoxing) {
  auto stubs = BuildStubs({&TypeOf<Animal>(), &TypeOf<Dog>()});
  ObjectTable objects;
  Ref<Dog> dog = MakeRef<Dog>();
  Ref<Animal> cat = MakeRef<Animal>("cat");
  const std::int32_t catId = objects.Add(cat);

  // Move(Vec3, float): a vector and a number.
  const Vec3 delta{1, 2, 3};
  const double speed = 2;
  const void* moveArgs[] = {&delta, &speed};
  auto move = stubs.find(Key("Move", {kVector3, kNumber}, "Fixture.Animal"));
  ASSERT_NE(move, stubs.end());
  Output out;
  EXPECT_EQ(move->second(cat.get(), moveArgs, 2, objects, out), 1);
  ASSERT_EQ(out.kind, kVector3);
  Vec3 written;
  std::memcpy(&written, out.bytes.data(), sizeof written);
  EXPECT_EQ(written, (Vec3{2, 4, 6}));
  EXPECT_EQ(cat->position, (Vec3{2, 4, 6}));

  // The optional trailing parameter has no stub of its own: that key misses.
  EXPECT_EQ(stubs.count(Key("Move", {kVector3}, "Fixture.Animal")), 0u);

  // Inherited members are keyed by the subclass's own name, and dispatch virtually.
  auto speakOnDog = stubs.find(Key("Speak", {}, "Fixture.Dog"));
  ASSERT_NE(speakOnDog, stubs.end());
  EXPECT_EQ(speakOnDog->second(dog.get(), nullptr, 0, objects, out), 1);
  EXPECT_EQ(out.kind, kString);
  EXPECT_EQ(std::string(out.bytes.begin(), out.bytes.end()), "woof");

  // Object arguments arrive as ids; int and float overloads share kind 0 and thus a key.
  const void* fetchArgs[] = {&catId};
  auto fetch = stubs.find(Key("Fetch", {kObject}, "Fixture.Dog"));
  ASSERT_NE(fetch, stubs.end());
  fetch->second(dog.get(), fetchArgs, 1, objects, out);
  EXPECT_EQ(std::string(out.bytes.begin(), out.bytes.end()), "fetched cat");
  EXPECT_EQ(stubs.count(Key("Fetch", {kObject}, "Fixture.Animal")), 0u);

  const double amount = 7.9;
  const void* feedArgs[] = {&amount};
  auto feed = stubs.find(Key("Feed", {kNumber}, "Fixture.Animal"));
  ASSERT_NE(feed, stubs.end());
  feed->second(cat.get(), feedArgs, 1, objects, out);
  EXPECT_EQ(std::string(out.bytes.begin(), out.bytes.end()), "float 7.900000");  // the later one wins

  // A member's exception passes through the stub unwrapped.
  auto explode = stubs.find(Key("Explode", {}, "Fixture.Animal"));
  ASSERT_NE(explode, stubs.end());
  EXPECT_THROW(explode->second(cat.get(), nullptr, 0, objects, out), std::runtime_error);
}

}  // namespace
}  // namespace corvend::object
