#pragma once

// Direct-call stubs: for the script-visible methods that need no conversion beyond a
// typed reader per argument and a typed writer for the result, a stub built from the
// registration reads the plugin's arrays straight into the method's argument frame,
// calls it and writes its result, with no overload matching. Stubs live under a 64-bit
// djb2 key of the method name, the argument kinds and the target type's full name.
//
// A method gets a stub when it is public and registered on a script-visible type (its
// own or inherited), every parameter has a direct reader (numbers as int32 or float,
// bool, objects, the engine's vectors, quaternion, colour, rect, ray, BinaryBlob,
// LuauBuffer; no text, no by-reference or out parameter), its result is void or has a
// direct writer, it does not return a task, it carries no AttachContext and its type has
// no member override object. Two different stubs under one key are a build error.

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bridge/argument_matching.h"
#include "bridge/plugin_text.h"
#include "core/binding_generation.h"
#include "core/luau_context.h"
#include "core/luau_values.h"
#include "platform/object/member.h"
#include "platform/object/type.h"
#include "platform/object/value.h"

namespace corvend::bridge {

// One step of the key: hash × 33 + b, wrapping.
constexpr uint64_t ExtendByteHash(uint64_t hash, uint8_t b) { return hash * 33 + b; }
constexpr uint64_t kHashStart = 5381;

// The name's hash (the string pool's), continued over the kinds' low bytes and the low
// bytes of the UTF-16 units of the type's full name.
uint64_t NameHash(std::string_view name);
uint64_t ExtendKeyWithKinds(uint64_t nameHash, const int32_t* kinds, int32_t count);
uint64_t ExtendKeyWithTypeName(uint64_t hash, std::string_view fullName);
// The same as ExtendKeyWithTypeName(hash, t.FullName()) in constant time: the key is linear
// in the hash before the name (h * 33^n + the name's own part), and both factors are kept
// per type in a small cache.
uint64_t ExtendKeyWithType(uint64_t hash, const object::Type& t);
uint64_t DirectCallKey(std::string_view methodName, const int32_t* kinds, int32_t count,
                       std::string_view typeFullName);

// The reader and writer a stub uses for one type; null when it has none.
struct StubCodec {
  int32_t kind;  // the kind code a reader expects
  void (*read)(void* thread, const void* data, int32_t size, void* slot);
  bool (*write)(void* thread, const void* slot);
};
const StubCodec* StubCodecFor(const object::Type& t);

class DirectCallStub {
 public:
  DirectCallStub(const object::Type& type, const object::Method& method);

  const object::Type& type() const { return *type_; }
  const object::Method& method() const { return *method_; }
  const std::vector<int32_t>& kinds() const { return kinds_; }
  uint64_t key() const { return key_; }

  // Whether this stub was made for exactly this call: the target's type, the method name
  // itself (not only its hash), the argument count and kinds, and no table argument.
  bool Serves(const object::Type& targetType, std::string_view methodName,
              const CallArguments& args) const {
    return &targetType == type_ && Fits(methodName, args);
  }
  // Serves, the target's type already matched.
  [[gnu::always_inline]] bool Fits(std::string_view methodName, const CallArguments& args) const {
    if (args.count != count_ || !detail::SameText(methodName, name_)) return false;
    const int32_t* tables = args.isTable;
    if (tables == nullptr) {
      for (int32_t i = 0; i < args.count; ++i)
        if (args.kinds[i] != kindArray_[static_cast<size_t>(i)]) return false;
      return true;
    }
    for (int32_t i = 0; i < args.count; ++i)
      if (((args.kinds[i] ^ kindArray_[static_cast<size_t>(i)]) | tables[i]) != 0) return false;
    return true;
  }
  // Runs the call; the number of values pushed, or -1 after a script error. The member's
  // own exceptions pass to the caller.
  int32_t Invoke(core::LuauContext context, const object::Value& target,
                 const CallArguments& args) const;

  // Invoke on a target that is an object of exactly the stub's type (as a stub found for
  // that type by DirectCallTable::StubFor).
  [[gnu::always_inline]] int32_t RunOnOwnType(core::LuauContext context, const object::Value& target,
                                              const CallArguments& args) const {
    return Run(context, target, type_, args);
  }

  // The same call made from the middle of a script's compiled code (the plugin's flat call
  // callback), for a target of the stub's own type whose protected-scene check passed: a
  // member whose arguments are numbers read inline and whose result is void or a scalar
  // runs, its result goes to result[0] and its PODTYPE is answered (POD_NULL for none).
  // Answers -1, having run nothing, where the call must take the general way (a refusal,
  // no verdict kept, a target that does not fit, any other member). What the member
  // throws passes on.
  [[gnu::always_inline]] int32_t RunFlat(core::LuauContext context, const object::Value& target,
                                         const CallArguments& args, double* result) const;

  // The member ran script code (a listener, a component callback): RunFlat declines it
  // from now on, on this stub and on every stub made for it later, since the host must
  // not enter the VM from inside a flat call.
  void DeclineFlat() const;
  bool AnswersFlat() const { return answersFlat_; }

  // Whether a stub can be made for `method` reached on `type`.
  static bool IsEligible(const object::Type& type, const object::Method& method);

 private:
  static constexpr size_t kFlatFrameSize = 512;
  friend class DirectCallTable;
  // Invoke with the target's type already known (null without a target).
  [[gnu::always_inline]] int32_t Run(core::LuauContext context, const object::Value& target,
                                     const object::Type* targetType, const CallArguments& args) const {
    if (!Admits(context)) return Refuse(context, args.thread);
    if (plainFlat_) return InvokeFlat(target, targetType, args);
    return RunFramed(context, target, targetType, args);
  }
  // The member's mask and the allow-list. The default allow-list's verdict is kept per
  // context under the BindingGeneration (which every change to the list moves); a
  // replaced one is asked every time.
  bool Admits(core::LuauContext context) const {
    if ((mask_ & core::ToInt(context)) == 0) return false;
    const Verdict& v = verdicts_[VerdictSlot(context)];
    if (v.generation == core::BindingGeneration::Current() && IsKept(context)) return v.allowed;
    return AskAllowList(context);
  }
  // The same without asking anything: only a kept verdict of the current generation admits.
  bool AdmitsAsKept(core::LuauContext context) const {
    if ((mask_ & core::ToInt(context)) == 0 || !IsKept(context)) return false;
    const Verdict& v = verdicts_[VerdictSlot(context)];
    return v.generation == core::BindingGeneration::Current() && v.allowed;
  }
  // The contexts whose verdicts are kept: each has a slot of its own.
  static bool IsKept(core::LuauContext context) {
    return context == core::LuauContext::Game || context == core::LuauContext::Protected;
  }
  bool AskAllowList(core::LuauContext context) const;
  static size_t VerdictSlot(core::LuauContext context) { return static_cast<size_t>(core::ToInt(context) & 1); }
  [[gnu::noinline]] int32_t Refuse(core::LuauContext context, void* thread) const;
  // The guarded members, and those whose arguments need a frame of their own.
  // (The arguments by value: a caller that inlines Run keeps its own in registers.)
  int32_t RunFramed(core::LuauContext context, const object::Value& target, const object::Type* targetType,
                    CallArguments args) const;
  [[gnu::always_inline]] int32_t InvokeFlat(const object::Value& target, const object::Type* targetType,
                                            const CallArguments& args) const;
  // Reads each argument into its slot of a flat frame and points argv at the slots.
  [[gnu::always_inline]] void FillFlatFrame(unsigned char* frame, void** argv, const CallArguments& args) const;
  // The object the member runs on (null for a static member); false when the target
  // does not fit the member.
  bool SelfFor(const object::Value& target, const object::Type* targetType, void*& self) const {
    self = nullptr;
    if (method_->IsStatic()) return true;
    self = object::Member::TargetPointer(target);
    if (self == nullptr || targetType == nullptr) return false;
    return targetType == type_ ? declaredOnType_ : method_->DeclaringType().IsAssignableFrom(*targetType);
  }
  [[gnu::noinline]] int32_t NoTarget(void* thread) const;
  // A result its codec writes (and the frame then destroys).
  [[gnu::noinline]] int32_t WriteResult(void* thread, void* result) const;

  const object::Type* type_;
  const object::Method* method_;
  std::string_view name_;  // the method's, kept by its registration
  std::vector<int32_t> kinds_;
  // The kinds again where a call compares them.
  int32_t count_ = 0;
  std::array<int32_t, kMaxParameters> kindArray_{};
  // Only the default allow-list's verdicts are kept (a replaced one is asked each time).
  struct Verdict {
    uint64_t generation = 0;  // the BindingGeneration it was asked under; 0: none
    bool allowed = false;
  };
  mutable std::array<Verdict, 2> verdicts_{};
  std::vector<const StubCodec*> readers_;
  const StubCodec* writer_ = nullptr;
  // Every parameter is read straight into a trivially copyable slot of a frame of our
  // own (no default construction, no clean-up); the layout of that frame.
  bool flat_ = false;
  // The slot of each argument in the frame, and how it is read: the scalars inline, the
  // rest by their codec.
  enum class Op : uint8_t { Codec, Void, Int32, Single, Double, Bool };
  struct FlatArg {
    uint32_t offset = 0;
    Op op = Op::Codec;
  };
  std::array<FlatArg, kMaxParameters> flatArgs_{};
  uint32_t resultOffset_ = 0;
  Op resultOp_ = Op::Codec;
  bool guardsProtectedObjects_ = false;
  bool plainFlat_ = false;  // flat and not guarded: InvokeFlat alone
  mutable bool answersFlat_ = false;  // RunFlat serves it (DeclineFlat clears it)
  // The member's registered context mask (metadata: fixed once registered).
  int32_t mask_ = 0;
  // The member is declared on the stub's type or a base of it.
  bool declaredOnType_ = false;
  uint64_t key_ = 0;
};

inline void DirectCallStub::FillFlatFrame(unsigned char* frame, void** argv, const CallArguments& args) const {
  namespace luau_values = core::luau_values;
  for (int32_t i = 0; i < args.count; ++i) {
    const auto n = static_cast<size_t>(i);
    void* slot = frame + flatArgs_[n].offset;
    argv[n] = slot;
    const void* at = args.data[i];
    switch (flatArgs_[n].op) {
      case Op::Int32: *static_cast<int32_t*>(slot) = luau_values::NewInt32FromPointer(at); break;
      case Op::Single: *static_cast<float*>(slot) = luau_values::NewSingleFromPointer(at); break;
      case Op::Bool: *static_cast<bool*>(slot) = luau_values::NewBooleanFromPointer(at); break;
      default: readers_[n]->read(args.thread, at, args.sizes[i], slot); break;
    }
  }
}

inline int32_t DirectCallStub::InvokeFlat(const object::Value& target, const object::Type* targetType,
                                          const CallArguments& args) const {
  namespace luau_values = core::luau_values;
  alignas(std::max_align_t) unsigned char frame[kFlatFrameSize];
  void* argv[kMaxParameters];
  FillFlatFrame(frame, argv, args);
  void* self = nullptr;
  if (!SelfFor(target, targetType, self)) return NoTarget(args.thread);
  void* result = frame + resultOffset_;
  method_->GetRawInvoker()(self, argv, result);
  // Scalars are written as their codecs write them.
  switch (resultOp_) {
    case Op::Void: return 0;
    case Op::Int32: luau_values::WritePropertyToThreadInt32(args.thread, *static_cast<const int32_t*>(result)); return 1;
    case Op::Single:
      luau_values::WritePropertyToThreadDouble(args.thread, static_cast<double>(*static_cast<const float*>(result)));
      return 1;
    case Op::Double: luau_values::WritePropertyToThreadDouble(args.thread, *static_cast<const double*>(result)); return 1;
    case Op::Bool: luau_values::WritePropertyToThreadBoolean(args.thread, *static_cast<const bool*>(result)); return 1;
    case Op::Codec: break;
  }
  return WriteResult(args.thread, result);
}

inline int32_t DirectCallStub::RunFlat(core::LuauContext context, const object::Value& target,
                                       const CallArguments& args, double* result) const {
  // Asks no service: a call the allow-list must be asked about takes the general way.
  if (!answersFlat_ || args.count != count_ || !AdmitsAsKept(context)) return -1;
  void* self = nullptr;
  if (!SelfFor(target, type_, self)) return -1;
  alignas(std::max_align_t) unsigned char frame[kFlatFrameSize];
  void* argv[kMaxParameters];
  FillFlatFrame(frame, argv, args);  // inline reads only (answersFlat_)
  void* out = frame + resultOffset_;
  method_->GetRawInvoker()(self, argv, out);
  switch (resultOp_) {
    case Op::Int32: result[0] = *static_cast<const int32_t*>(out); return POD_DOUBLE;
    case Op::Single: result[0] = *static_cast<const float*>(out); return POD_DOUBLE;
    case Op::Double: result[0] = *static_cast<const double*>(out); return POD_DOUBLE;
    case Op::Bool: result[0] = *static_cast<const bool*>(out) ? 1 : 0; return POD_BOOL;
    default: return POD_NULL;  // only a void member gets here (answersFlat_)
  }
}

class DirectCallTable {
 public:
  // Inline: every call asks.
  static DirectCallTable& Get() {
    static DirectCallTable table;
    return table;
  }

  // Replaces a stub of the same member under its key; throws std::logic_error when the
  // key already holds a stub of another member.
  void Register(std::shared_ptr<const DirectCallStub> stub) {
    const uint64_t key = stub->key();
    Register(key, std::move(stub));
  }
  void Register(uint64_t key, std::shared_ptr<const DirectCallStub> stub);
  // Stubs for every eligible method of `type`, inherited ones included, under the type's
  // own full name. `hasMemberOverride` types get none.
  void RegisterType(const object::Type& type);
  // Every registered type marked script-visible, after registration finished.
  void RegisterScriptVisibleTypes(const std::function<bool(const object::Type&)>& hasMemberOverride = {});

  const DirectCallStub* Find(uint64_t key) const {
    // Calls repeat: a direct-mapped front of the last answers (misses too) before the map.
    Front& f = front_[(key ^ (key >> 29)) & (kFrontSize - 1)];
    if (f.filled && f.key == key) return f.stub;
    auto it = map_.find(key);
    f = Front{key, it == map_.end() ? nullptr : it->second.get(), true};
    return f.stub;
  }
  size_t size() const { return map_.size(); }
  void Clear() {
    map_.clear();
    ForgetFront();
  }

  // Runs the stub under `key` when one serves this call; false otherwise (`result` 0).
  bool CallMethodDirectly(uint64_t key, core::LuauContext context, const object::Type& targetType,
                          std::string_view methodName, const object::Value& target,
                          const CallArguments& args, int32_t& result) const;
  // The same for a call as the plugin makes it, the key made from the call itself. A call
  // site's name text is remembered with the stub that served it; a stub found that way
  // still checks the whole call (type, name, kinds, table flags) before it runs.
  bool CallMethodDirectly(core::LuauContext context, const object::Type& targetType, std::string_view methodName,
                          const object::Value& target, const CallArguments& args, int32_t& result) const {
    result = 0;
    const DirectCallStub* stub = StubFor(targetType, methodName, args);
    if (stub == nullptr) return false;
    result = stub->Run(context, target, target.IsNull() ? nullptr : &targetType, args);
    return true;
  }
  // The stub serving exactly this call, or null. A call site's name text is remembered
  // with the stub that served it; a stub found that way still confirms the name's bytes
  // (a freed name's address may come back holding another), the argument kinds and the
  // table flags.
  [[gnu::always_inline]] const DirectCallStub* StubFor(const object::Type& targetType, std::string_view methodName,
                                                      const CallArguments& args) const {
    const CallFront& f = callFront_[CallSlot(targetType, methodName)];
    if (f.type == &targetType && f.name == methodName.data() && f.size == methodName.size() &&
        f.stub->Fits(methodName, args))
      return f.stub;
    return StubByKey(targetType, methodName, args);
  }

 private:
  struct Front {
    uint64_t key = 0;
    const DirectCallStub* stub = nullptr;
    bool filled = false;
  };
  static constexpr size_t kFrontSize = 256;
  struct CallFront {
    const object::Type* type = nullptr;
    const char* name = nullptr;
    size_t size = 0;
    const DirectCallStub* stub = nullptr;
  };
  static size_t CallSlot(const object::Type& targetType, std::string_view methodName) {
    const auto spread =
        (reinterpret_cast<uintptr_t>(&targetType) >> 4) ^ reinterpret_cast<uintptr_t>(methodName.data());
    return (spread ^ (spread >> 9)) & (kFrontSize - 1);
  }
  const DirectCallStub* StubByKey(const object::Type& targetType, std::string_view methodName,
                                  CallArguments args) const;
  void ForgetFront() const {
    for (Front& f : front_) f = Front{};
    for (CallFront& f : callFront_) f = CallFront{};
  }

  std::unordered_map<uint64_t, std::shared_ptr<const DirectCallStub>> map_;
  mutable std::array<Front, kFrontSize> front_{};
  mutable std::array<CallFront, kFrontSize> callFront_{};
};

}  // namespace corvend::bridge
