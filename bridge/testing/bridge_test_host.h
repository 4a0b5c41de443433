#pragma once

// Test support: starts the real libLuauPlugin.so once per test process with the bridge's
// method and constructor callbacks, registers a small module of script-visible program
// types, and runs Luau scripts in either context.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/luau_context.h"
#include "platform/engine/vector.h"
#include "platform/object/containers.h"
#include "platform/object/event.h"
#include "platform/object/registration.h"
#include "platform/object/task.h"

namespace corvend::bridge::calltest {

enum class Shade : int32_t { Red = 0, Green = 1, Blue = 2 };

// A script-visible program class covering each argument kind and member shape.
class Counter : public object::Object {
  CORVEND_OBJECT(Counter)

 public:
  Counter() = default;
  explicit Counter(int32_t start) : value(start) { last = this; }

  int32_t Add(int32_t n) { return value += n; }
  float Scale(float f) const { return static_cast<float>(value) * f; }
  float Blend(float a, float b) const { return a * 0.25f + b * 0.75f; }
  bool Negate(bool b) const { return !b; }
  engine::Vector3 Offset(engine::Vector3 v) const { return {v.x + value, v.y, v.z}; }
  std::string Describe(const std::string& prefix) const { return prefix + std::to_string(value); }
  std::string Feed(int32_t n) const { return "int " + std::to_string(n); }
  std::string Feed(const std::string& s) const { return "text " + s; }
  std::string Feed(int32_t a, int32_t b) const { return "two " + std::to_string(a + b); }
  int32_t Sum(std::vector<int32_t> xs) const {
    int32_t s = 0;
    for (int32_t x : xs) s += x;
    return s;
  }
  double SumList(object::ListOf<double> xs) const {
    double s = 0;
    for (size_t i = 0; i < xs.Count(); ++i) s += xs.Get(i);
    return s;
  }
  int32_t Pick(Shade s) const { return static_cast<int32_t>(s) * 10; }
  uint8_t Low(uint8_t b) const { return b; }
  bool Split(int32_t total, int32_t& half, int32_t& rest) const {
    half = total / 2;
    rest = total - half;
    return total % 2 == 0;
  }
  bool Same(object::Ref<Counter> other) const { return other.get() == this; }
  // Named like the engine's re-parenting, so calls of it are guarded like one.
  void SetParent(object::Ref<Counter> parent) { parentValue = parent ? parent->value : -1; }
  int32_t parentValue = 0;
  std::string Weigh(int32_t n) const { return "int " + std::to_string(n); }
  std::string Weigh(float f) const { return "float " + std::to_string(f); }
  std::string Greet(const std::string& who, int32_t times) const {
    std::string out;
    for (int32_t i = 0; i < times; ++i) out += "hi " + who + ";";
    return out;
  }
  int32_t Secret() const { return 42; }
  std::string Whisper(const std::string& s) const { return s; }
  std::string WhoCalls(core::LuauContext context, int32_t x) const {
    return std::string(core::ContextName(context)) + " " + std::to_string(x);
  }
  object::Ref<object::TaskOf<int32_t>> DoubleLater(int32_t x) const;
  object::Ref<object::TaskOf<int32_t>> DoubleNow(int32_t x) const;
  object::Ref<object::Task> FailLater() const;
  object::Ref<object::Task> CancelLater() const;
  void Throw() const {
    ++throws;
    throw std::runtime_error("counter broke");
  }
  // Purges its own object id, as a context reset purges ids, then reads its own state.
  int32_t PurgeOwnId();
  void Fire(int32_t n) { Changed.Raise(n); }
  static int32_t Twice(int32_t x) { return 2 * x; }
  static double Half(double x) { return x / 2; }

  int32_t value = 0;
  mutable int32_t throws = 0;
  object::Event<int32_t> Changed;
  // The last one made with a start value (tests raise its event from the host side).
  static inline Counter* last = nullptr;
};

// A plain value type with no constructor: "new" gives its default.
struct Pair {
  int32_t a = 7;
  int32_t b = 8;
  bool operator==(const Pair&) const = default;
};

// A type scripts cannot see in Game.
class Vault : public object::Object {
  CORVEND_OBJECT(Vault)

 public:
  int32_t Open() const { return 1; }
};

void RegisterTestModule();
// Enters the module's types and Protected-only members in the allow-list.
void AllowTestTypes();
// Gates the worker-side completion of DoubleLater and friends.
void ReleaseWorkers();
void WaitForWorkers();

struct BridgeTestHost {
  static BridgeTestHost& Get();

  // Compiles `source` and runs it on a new thread of `context`; the result of the first
  // run (0 done, 1 yielded, other failed).
  int32_t Run(std::string_view source, core::LuauContext context = core::LuauContext::Game);
  // Resumes waiting threads as the frame loop does.
  void Frame();

  std::vector<std::string> prints;
  std::string Printed() const {
    std::string s;
    for (const auto& p : prints) s += p + "\n";
    return s;
  }
  // The same with print's tabs shown as spaces, for readable expectations.
  std::string PrintedSpaced() const {
    std::string s = Printed();
    for (char& ch : s)
      if (ch == '\t') ch = ' ';
    return s;
  }
  void* lastThread = nullptr;
  // Reads that reached the getter callback (those the flat read callback left to it).
  int64_t getterCallbackReads = 0;
  // Calls that reached the method callback (those the flat call callback left to it).
  int64_t methodCallbackCalls = 0;

 private:
  BridgeTestHost();
};

}  // namespace corvend::bridge::calltest
