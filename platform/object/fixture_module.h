// Test fixture module: a small class hierarchy registered the way engine and program
// types are, covering every member shape the reflection layer offers.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/object/containers.h"
#include "platform/object/event.h"
#include "platform/object/registration.h"
#include "platform/object/task.h"

namespace corvend::object::fixture {

inline constexpr std::string_view kModule = "Corvend.Fixture";
// Namespace of the registered types, except Layer.
inline constexpr std::string_view kNs = "Fixture";

// The components default to zero, so an empty initializer is the zero vector that Zero returns.
struct Vec3 {
  float x = 0, y = 0, z = 0;
  bool operator==(const Vec3&) const = default;
  float Length() const { return std::sqrt(x * x + y * y + z * z); }
  // Changes the vector in place. Through a boxed target the member receives the address of the
  // box's payload, so the box itself is scaled.
  void Scale(float f) {
    x *= f;
    y *= f;
    z *= f;
  }
  static Vec3 Zero() { return {}; }
};

// Large enough to be boxed on the heap.
struct Mat4 {
  float m[16] = {};
  bool operator==(const Mat4&) const = default;
};

// The values have a gap between 1 and 5, and the storage is one byte. A lenient conversion keeps
// the low byte, so 261 becomes 5, which is Jump.
enum class Mode : std::uint8_t { Idle = 0, Run = 1, Jump = 5 };
enum class Layer : std::int32_t { Default = 0, Water = 4 };

class IShape {
 public:
  virtual ~IShape() = default;
  virtual float Area() const = 0;
};

// The three constructors add to s_created and the destructor to s_destroyed, which lets Count
// report live instances. Subclass instances are included, because they run an Animal constructor
// too.
class Animal : public Object {
  CORVEND_OBJECT(Animal)

 public:
  struct Tag {
    int id = 0;
    bool operator==(const Tag&) const = default;
  };

  Animal() { ++s_created; }
  explicit Animal(std::string n) : name(std::move(n)) { ++s_created; }
  Animal(std::string n, int l) : name(std::move(n)), legs_(l) { ++s_created; }
  ~Animal() override { ++s_destroyed; }

  virtual std::string Speak() const { return "..."; }
  std::string ToString() const override { return "Animal " + name; }

  // Overloads in declaration order.
  std::string Feed(int amount) { return "int " + std::to_string(amount); }
  // std::to_string prints six decimals, so 1.5f gives "float 1.500000".
  std::string Feed(float amount) { return "float " + std::to_string(amount); }
  std::string Feed(const std::string& food) { return "string " + food; }
  std::string Feed(int a, int b) { return "two " + std::to_string(a + b); }

  // Writes age even when it returns false: an age of 0 yields 0 and false.
  bool TryGetAge(int& age) const {
    age = age_;
    return age_ > 0;
  }
  // Changes the caller's variable, not the animal. Method::Invoke copies the slot back into the
  // argument list, so a boxed 21 comes back as 42.
  void Double(int& v) const { v *= 2; }
  void SetLevel(std::uint8_t l) { level = l; }
  void SetMode(Mode m) { mode = m; }
  Mode GetMode() const { return mode; }
  // Returns a copy of the updated position. From the origin, delta (1, 0, 0) at speed 1.5 gives
  // (1.5, 0, 0).
  Vec3 Move(const Vec3& delta, float speed) {
    position = {position.x + delta.x * speed, position.y + delta.y * speed, position.z + delta.z * speed};
    return position;
  }
  // Method::Invoke reports this as an InvocationError with the text "boom", while CallFrame::Call
  // lets the runtime_error through as it is.
  void Explode() { throw std::runtime_error("boom"); }
  int Sum(std::vector<int> values) const {
    int s = 0;
    for (int v : values) s += v;
    return s;
  }
  std::vector<std::string> Words() const { return {"a", "b"}; }
  ListOf<std::string> Names() const {
    ListOf<std::string> l;
    l.Add(name);
    return l;
  }
  // With a function that adds one, 3 becomes 5. An empty function throws std::bad_function_call.
  int Twice(std::function<int(int)> fn, int x) const { return fn(fn(x)); }
  std::function<std::string(int)> Namer() const {
    // The returned function owns this copy, so it may outlive the animal and does not see later
    // renames.
    std::string n = name;
    return [n](int i) { return n + std::to_string(i); };
  }
  // The delegate must take exactly one parameter that accepts an int without numeric conversion.
  // One taking a float makes Invoke throw a BindingError.
  Value Apply(Ref<Delegate> fn, int x) const {
    Value args[] = {x};
    return fn->Invoke(args);
  }
  std::string Greet(Ref<Animal> other) const { return name + " greets " + (other ? other->name : "nobody"); }
  int Contextual(std::int32_t context, int x) const { return context * 100 + x; }
  bool HasName(std::string_view n) const { return n == name; }
  // Uses the run-time type, so a Dog passed as a plain Object is still reported as a Dog. Null
  // gives "none".
  std::string KindOf(const Object* o) const { return o ? std::string(o->GetType().Name()) : "none"; }
  Ref<Object> Self() { return Ref<Object>(this); }
  Value Echo(const Value& v) const { return v; }
  // The view points into name and becomes invalid when name is changed or the animal is destroyed.
  std::string_view NameView() const { return name; }

  // An asynchronous member: completed by a worker thread.
  Ref<TaskOf<int>> ComputeLater(int x) const;
  Ref<Task> Rest() const;

  static int Count() { return s_created - s_destroyed; }

  int GetLegs() const { return legs_; }
  void SetLegs(int l) { legs_ = l; }
  Vec3 GetPosition() const { return position; }
  void SetPosition(const Vec3& p) { position = p; }
  const Vec3& PositionRef() const { return position; }
  // Gives direct access to the stored position, so writes through the reference bypass
  // SetPosition. The reference is valid while the animal lives.
  Vec3& PositionMut() { return position; }
  DictionaryOf<std::string, int> GetScores() const { return scores; }
  static int GetPopulationLimit() { return s_limit; }
  static void SetPopulationLimit(int v) { s_limit = v; }

  std::string name;
  std::uint8_t level = 0;
  Mode mode = Mode::Idle;
  Vec3 position;
  std::uint32_t flags = 0;
  const int id = 7;
  int age_ = 0;
  DictionaryOf<std::string, int> scores;

  Event<> Born;
  Event<std::string> Renamed;
  Event<int, float> Fed;
  Event<int, std::string, bool> Three;
  Event<int, int, int, int> Four;
  Event<Vec3> Moved;
  // One event shared by the whole class, unlike the events above, which belong to an instance.
  static inline Event<int> Census;

  static inline int s_created = 0;
  static inline int s_destroyed = 0;
  static inline int s_limit = 10;

 private:
  // Stays 4 unless the two-argument constructor or SetLegs changes it.
  int legs_ = 4;
};

// The IShape part has its own address inside the object, so going from an Animal pointer to IShape
// needs a real cast, not a reinterpretation.
class Dog final : public Animal, public IShape {
  CORVEND_OBJECT(Dog)

 public:
  Dog() : Animal("dog") {}
  std::string Speak() const override { return "woof"; }
  float Area() const override { return 2.5f; }
  std::string Fetch(Ref<Animal> what) const { return "fetched " + (what ? what->name : std::string("nothing")); }
  std::string ShapeName() const { return "dog shape"; }
};

// A holder of static members only.
struct Census {
  static int Total() { return Animal::Count(); }
};

// Accessors written outside the class, taking the instance first.
inline int LegPairs(const Animal& a) { return a.GetLegs() / 2; }
// Stores an even leg count. LegPairs divides by two and drops a remainder: 5 legs read as 2 pairs,
// and writing 2 back leaves 4 legs.
inline void SetLegPairs(Animal& a, int pairs) { a.SetLegs(pairs * 2); }
// A times of zero or less gives an empty string, and "dog" with 2 gives "dogdog".
inline std::string Describe(const Animal& a, int times) {
  std::string s;
  for (int i = 0; i < times; ++i) s += a.name;
  return s;
}

// Registers the fixture module once per process.
void RegisterFixture();

}  // namespace corvend::object::fixture
