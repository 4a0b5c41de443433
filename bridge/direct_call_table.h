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
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bridge/argument_matching.h"
#include "core/luau_context.h"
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
              const CallArguments& args) const;
  // Runs the call; the number of values pushed, or -1 after a script error. The member's
  // own exceptions pass to the caller.
  int32_t Invoke(core::LuauContext context, const object::Value& target,
                 const CallArguments& args) const;

  // Whether a stub can be made for `method` reached on `type`.
  static bool IsEligible(const object::Type& type, const object::Method& method);

 private:
  static constexpr size_t kFlatFrameSize = 512;
  friend class DirectCallTable;
  // Invoke with the target's type already known (null without a target).
  int32_t Run(core::LuauContext context, const object::Value& target, const object::Type* targetType,
              const CallArguments& args) const;
  int32_t InvokeFlat(const object::Value& target, const object::Type* targetType, const CallArguments& args) const;
  // The object the member runs on (null for a static member); false when the target
  // does not fit the member.
  bool SelfFor(const object::Value& target, const object::Type* targetType, void*& self) const;
  int32_t NoTarget(void* thread) const;

  const object::Type* type_;
  const object::Method* method_;
  std::vector<int32_t> kinds_;
  std::vector<const StubCodec*> readers_;
  const StubCodec* writer_ = nullptr;
  // Every parameter is read straight into a trivially copyable slot of a frame of our
  // own (no default construction, no clean-up); the layout of that frame.
  bool flat_ = false;
  std::vector<uint32_t> offsets_;
  uint32_t resultOffset_ = 0;
  bool guardsProtectedObjects_ = false;
  // The member's registered context mask (metadata: fixed once registered).
  int32_t mask_ = 0;
  // The member is declared on the stub's type or a base of it.
  bool declaredOnType_ = false;
  uint64_t key_ = 0;
};

class DirectCallTable {
 public:
  static DirectCallTable& Get();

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
                          const object::Value& target, const CallArguments& args, int32_t& result) const;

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
  void ForgetFront() const {
    for (Front& f : front_) f = Front{};
    for (CallFront& f : callFront_) f = CallFront{};
  }

  std::unordered_map<uint64_t, std::shared_ptr<const DirectCallStub>> map_;
  mutable std::array<Front, kFrontSize> front_{};
  mutable std::array<CallFront, kFrontSize> callFront_{};
};

}  // namespace corvend::bridge
