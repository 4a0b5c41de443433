/*
 * Builds stubs that take a script call's raw argument arrays straight to a registered method, and
 * keeps the table that finds them. Registration scans the modules, makes stubs for the eligible
 * methods and files them under a hash of method name, argument kinds and type name. A call
 * rebuilds that hash, and since different calls can share one, the stub found is compared with the
 * call before it runs. The stub then checks context and allow-list, reads the arguments into a
 * frame, calls the method and pushes its result. The lookup caches hold plain pointers to stubs
 * the map owns, so they are emptied whenever the map changes.
 */
#include "bridge/direct_call_table.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_set>

#include "bridge/bridge_services.h"
#include "bridge/reflection_list.h"
#include "core/binary_blob.h"
#include "core/luau_core.h"
#include "core/luau_values.h"
#include "platform/engine/color.h"
#include "platform/engine/geometry.h"
#include "platform/engine/quaternion.h"
#include "platform/engine/vector.h"

namespace corvend::bridge {

using core::LuauCore;
namespace luau_values = core::luau_values;
using core::LuauContext;
using object::Type;
using object::TypeOf;
using object::Value;

// With the start value 5381, "a" gives 5381 * 33 + 97 = 177670; an empty name gives 5381 itself.
uint64_t NameHash(std::string_view name) {
  uint64_t h = kHashStart;
  for (char c : name) h = ExtendByteHash(h, static_cast<uint8_t>(c));
  return h;
}

// Only the low byte of a kind enters the key, so kinds that differ higher up hash alike; Fits
// compares the whole values afterwards.
uint64_t ExtendKeyWithKinds(uint64_t h, const int32_t* kinds, int32_t count) {
  for (int32_t i = 0; i < count; ++i) h = ExtendByteHash(h, static_cast<uint8_t>(kinds[i] & 0xFF));
  return h;
}

uint64_t ExtendKeyWithTypeName(uint64_t h, std::string_view name) {
  // The key takes UTF-16 units; names are UTF-8, decoded here (invalid bytes count as
  // themselves, so any name still gives a key).
  const auto* s = reinterpret_cast<const unsigned char*>(name.data());
  const size_t n = name.size();
  for (size_t i = 0; i < n;) {
    const unsigned char b = s[i];
    uint32_t cp = b;
    size_t len = 1;
    // The test on i + 1 keeps the read inside the name: a lead byte cut off by the end stays a
    // single unit. For C3 A9 the result is (3 << 6) | 0x29 = 0xE9, which adds one step to the key,
    // not two.
    if (b >= 0xC0 && b < 0xE0 && i + 1 < n) {
      cp = ((b & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu);
      len = 2;
    } else if (b >= 0xE0 && b < 0xF0 && i + 2 < n) {
      cp = ((b & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu);
      len = 3;
    } else if (b >= 0xF0 && b < 0xF8 && i + 3 < n) {
      cp = ((b & 0x07u) << 18) | ((s[i + 1] & 0x3Fu) << 12) | ((s[i + 2] & 0x3Fu) << 6) |
           (s[i + 3] & 0x3Fu);
      len = 4;
    }
    i += len;
    // Code points beyond 16 bits are two UTF-16 units, so they take two steps. U+1F600 leaves
    // 0xF600 after the subtraction, giving the units D83D and DE00, whose low bytes 3D and 00 are
    // hashed.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      h = ExtendByteHash(h, static_cast<uint8_t>((0xD800 + (cp >> 10)) & 0xFF));
      h = ExtendByteHash(h, static_cast<uint8_t>((0xDC00 + (cp & 0x3FF)) & 0xFF));
    } else {
      h = ExtendByteHash(h, static_cast<uint8_t>(cp & 0xFF));
    }
  }
  return h;
}

uint64_t ExtendKeyWithType(uint64_t hash, const Type& t) {
  struct Entry {
    const Type* type = nullptr;
    uint64_t factor = 0;
    uint64_t part = 0;
  };
  // One cache per thread, so no lock is needed. Two types that land in the same slot only evict
  // each other and are computed again. An entry is recognised by the type's address alone, which
  // therefore has to keep standing for the same full name.
  static thread_local Entry cache[64];
  Entry& e = cache[(reinterpret_cast<uintptr_t>(&t) >> 4) & 63];
  if (e.type != &t) {
    // Hashing from 0 leaves the name's own part, and hashing from 1 adds the power of 33 to it.
    // For a name "AB" the results are 2211 and 3300, so the factor is 1089 = 33 * 33. Wrapping
    // does no harm, as both this and the key are taken modulo 2^64.
    e.part = ExtendKeyWithTypeName(0, t.FullName());
    e.factor = ExtendKeyWithTypeName(1, t.FullName()) - e.part;
    e.type = &t;
  }
  return hash * e.factor + e.part;
}

// The order name, kinds, type is part of the key. StubByKey chains the same steps with
// ExtendKeyWithType, so a change here must be made there too or calls stop finding their stubs.
uint64_t DirectCallKey(std::string_view methodName, const int32_t* kinds, int32_t count,
                       std::string_view typeFullName) {
  return ExtendKeyWithTypeName(ExtendKeyWithKinds(NameHash(methodName), kinds, count), typeFullName);
}

namespace {

template <class T, T (*Read)(const void*)>
void ReadInto(void*, const void* data, int32_t, void* slot) {
  *static_cast<T*>(slot) = Read(data);
}
// Separate from WriteScalar because the writer is a template argument and its signature must match
// exactly: this one takes its value by reference, the other by value.
template <class T, void (*Write)(void*, const T&)>
bool WriteFrom(void* thread, const void* slot) {
  Write(thread, *static_cast<const T*>(slot));
  return true;
}
template <class T, void (*Write)(void*, T)>
bool WriteScalar(void* thread, const void* slot) {
  Write(thread, *static_cast<const T*>(slot));
  return true;
}
bool WriteString(void* thread, const void* slot) {
  luau_values::WritePropertyToThreadString(thread, *static_cast<const std::string*>(slot));
  return true;
}
// Assigns to the slot, so unless the type is trivial an object must already live there. That is
// why the constructor rules out the flat frame, which is raw memory, for parameters that are not
// trivial.
void ReadBlob(void*, const void* data, int32_t size, void* slot) {
  *static_cast<core::BinaryBlob*>(slot) = luau_values::NewBinaryBlobFromPointer(data, size);
}
void ReadBuffer(void*, const void* data, int32_t size, void* slot) {
  *static_cast<core::LuauBuffer*>(slot) = luau_values::NewLuauBufferFromPointer(data, size);
}

// The object codec: its reader and writer need the slot's type and run in the stub.
const StubCodec kObjectCodec{POD_OBJECT, nullptr, nullptr};

// Goes by the name alone: a method of any type with one of these names takes the RunFramed path
// with its protected-object checks.
bool IsGuardedName(std::string_view name) {
  return name == "Instantiate" || name == "Destroy" || name == "DestroyImmediate" ||
         name == "SetParent";
}

// The members found to run script code: knowledge of the code, kept for the process.
std::unordered_set<const object::Method*>& RunsScripts() {
  static std::unordered_set<const object::Method*> members;
  return members;
}

}  // namespace

const StubCodec* StubCodecFor(const Type& t) {
  using engine::Color;
  using engine::Quaternion;
  using engine::Ray;
  using engine::Rect;
  using engine::Vector2;
  using engine::Vector3;
  using engine::Vector4;
  // A null reader makes a type usable only as a result (double, string), a null writer only as a
  // parameter (Color, BinaryBlob, LuauBuffer). The map is built once and not changed, so the
  // pointers handed out stay valid and stubs can keep them.
  static const std::unordered_map<const Type*, StubCodec> codecs = {
      {&TypeOf<int32_t>(), {POD_DOUBLE, &ReadInto<int32_t, &luau_values::NewInt32FromPointer>,
                            &WriteScalar<int32_t, &luau_values::WritePropertyToThreadInt32>}},
      {&TypeOf<float>(), {POD_DOUBLE, &ReadInto<float, &luau_values::NewSingleFromPointer>,
                          &WriteScalar<float, &luau_values::WritePropertyToThreadSingle>}},
      {&TypeOf<double>(), {POD_DOUBLE, nullptr, &WriteScalar<double, &luau_values::WritePropertyToThreadDouble>}},
      {&TypeOf<bool>(), {POD_BOOL, &ReadInto<bool, &luau_values::NewBooleanFromPointer>,
                         &WriteScalar<bool, &luau_values::WritePropertyToThreadBoolean>}},
      {&TypeOf<std::string>(), {POD_STRING, nullptr, &WriteString}},
      {&TypeOf<Vector3>(), {POD_VECTOR3, &ReadInto<Vector3, &luau_values::NewVector3FromPointer>,
                            &WriteFrom<Vector3, &luau_values::WritePropertyToThreadVector3>}},
      {&TypeOf<Vector2>(), {POD_VECTOR2, &ReadInto<Vector2, &luau_values::NewVector2FromPointer>,
                            &WriteFrom<Vector2, &luau_values::WritePropertyToThreadVector2>}},
      {&TypeOf<Vector4>(), {POD_VECTOR4, &ReadInto<Vector4, &luau_values::NewVector4FromPointer>,
                            &WriteFrom<Vector4, &luau_values::WritePropertyToThreadVector4>}},
      {&TypeOf<Quaternion>(), {POD_QUATERNION, &ReadInto<Quaternion, &luau_values::NewQuaternionFromPointer>,
                               &WriteFrom<Quaternion, &luau_values::WritePropertyToThreadQuaternion>}},
      {&TypeOf<Color>(), {POD_COLOR, &ReadInto<Color, &luau_values::NewColorFromPointer>, nullptr}},
      {&TypeOf<Rect>(), {POD_RECT, &ReadInto<Rect, &luau_values::NewRectFromPointer>,
                         &WriteFrom<Rect, &luau_values::WritePropertyToThreadRect>}},
      {&TypeOf<Ray>(), {POD_RAY, &ReadInto<Ray, &luau_values::NewRayFromPointer>,
                        &WriteFrom<Ray, &luau_values::WritePropertyToThreadRay>}},
      {&TypeOf<core::BinaryBlob>(), {POD_BINARYBLOB, &ReadBlob, nullptr}},
      {&TypeOf<core::LuauBuffer>(), {POD_BUFFER, &ReadBuffer, nullptr}},
  };
  auto it = codecs.find(&t);
  // The exact types are tried before the storage test below, so a listed type keeps its own codec
  // however it is stored.
  if (it != codecs.end()) return &it->second;
  if (t.GetStorage() == Type::Storage::Reference || t.GetStorage() == Type::Storage::Any) {
    // Containers and tasks need conversions of their own.
    if (t.IsArray() || t.IsGenericType() || t.IsInterface()) return nullptr;
    return &kObjectCodec;
  }
  return nullptr;
}

bool DirectCallStub::IsEligible(const Type& type, const object::Method& m) {
  (void)type;
  if (m.GetAttribute<object::AttachContext>() || m.GetAttribute<object::ExtensionMethod>()) return false;
  if (m.GetReturnKind() == object::ReturnKind::Task || m.GetReturnKind() == object::ReturnKind::TaskWithResult)
    return false;
  for (const object::Parameter& p : m.Parameters()) {
    if (p.isByRef || p.isOut) return false;
    const StubCodec* c = StubCodecFor(*p.type);
    // The object codec has no reader either but passes, since RunFramed reads objects itself. A
    // double parameter fails here, so its method gets no stub.
    if (c == nullptr || (c != &kObjectCodec && c->read == nullptr)) return false;
  }
  if (m.ReturnType().IsVoid()) return true;
  const StubCodec* w = StubCodecFor(m.ReturnType());
  return w != nullptr && (w == &kObjectCodec || w->write != nullptr);
}

void DirectCallStub::DeclineFlat() const {
  answersFlat_ = false;
  // Kept by method and not by stub, so that a stub built later, for instance when its type is
  // registered again, starts out declined.
  RunsScripts().insert(method_);
}

DirectCallStub::DirectCallStub(const Type& type, const object::Method& method)
    : type_(&type), method_(&method), name_(method.Name()) {
  // RegisterType filters by the same test first; this stops a direct caller from building a stub
  // with a missing codec, which a call would then dereference.
  if (!IsEligible(type, method))
    throw std::logic_error("no direct call for " + std::string(type.FullName()) + "." +
                           std::string(method.Name()));
  for (const object::Parameter& p : method.Parameters()) {
    const StubCodec* c = StubCodecFor(*p.type);
    readers_.push_back(c);
    kinds_.push_back(ArgumentMatching::GetParamPodType(p.type));
  }
  // A member of more parameters than a call may pass is served to no call.
  count_ = kinds_.size() <= kindArray_.size() ? static_cast<int32_t>(kinds_.size()) : -1;
  // Cut to the array's size so a longer list cannot write past it. kinds_ keeps the full list,
  // from which the key is made.
  std::copy_n(kinds_.begin(), std::min(kinds_.size(), kindArray_.size()), kindArray_.begin());
  // As IsEligible has passed, a null writer_ from here on means a void method and nothing else.
  if (!method.ReturnType().IsVoid()) writer_ = StubCodecFor(method.ReturnType());
  flat_ = true;
  size_t at = 0;
  const auto place = [&](const Type& t) {
    const object::detail::SlotOps& ops = t.Ops();
    if (ops.align > alignof(std::max_align_t)) flat_ = false;
    // Rounds up to the type's alignment. With a bool and then an int32, the bool sits at 0 and
    // leaves at = 1, and the int32 goes to (1 + 3) / 4 * 4 = 4, leaving at = 8.
    at = (at + ops.align - 1) / ops.align * ops.align;
    const size_t offset = at;
    at += ops.size;
    return static_cast<uint32_t>(offset);
  };
  const auto opOf = [](const Type& t) {
    if (&t == &TypeOf<int32_t>()) return Op::Int32;
    if (&t == &TypeOf<float>()) return Op::Single;
    if (&t == &TypeOf<double>()) return Op::Double;
    if (&t == &TypeOf<bool>()) return Op::Bool;
    return Op::Codec;
  };
  for (size_t i = 0; i < readers_.size(); ++i) {
    const Type& t = *method.Parameters()[i].type;
    // Objects need the checked cast of a CallFrame, and non-trivial values need construction and
    // clean-up that the flat frame does not give. The loop still goes on, as flat_ alone decides
    // whether the layout is used.
    if (readers_[i] == &kObjectCodec || t.GetStorage() != Type::Storage::Direct || !t.Ops().trivial) flat_ = false;
    const uint32_t offset = place(t);
    // Double parameters have no reader (IsEligible), so they never get here as one.
    if (i < flatArgs_.size()) flatArgs_[i] = FlatArg{offset, opOf(t) == Op::Double ? Op::Codec : opOf(t)};
  }
  // The result lies behind the arguments in the same frame. It need not be trivial: the method
  // constructs it there and WriteResult destroys it.
  resultOffset_ = method.ReturnType().IsVoid() ? static_cast<uint32_t>(at) : place(method.ReturnType());
  if (writer_ == nullptr) resultOp_ = Op::Void;
  else if (writer_ != &kObjectCodec) resultOp_ = opOf(method.ReturnType());
  // Tested once arguments and result are all placed, since InvokeFlat and RunFlat use a fixed
  // stack buffer of kFlatFrameSize bytes without checking again. plainFlat_ and answersFlat_ are
  // derived below and need the final flat_.
  if (at > kFlatFrameSize) flat_ = false;
  guardsProtectedObjects_ = IsGuardedName(method.Name());
  plainFlat_ = flat_ && !guardsProtectedObjects_;
  // Number arguments (the flat call passes nothing else) and a result of at most a scalar.
  answersFlat_ = plainFlat_ && count_ >= 0 && count_ <= 3 && resultOp_ != Op::Codec;
  // A method (int32, float) returning bool stays eligible; one with a bool or vector parameter
  // drops out here, though it may still run through InvokeFlat.
  for (int32_t i = 0; answersFlat_ && i < count_; ++i) {
    const Op op = flatArgs_[static_cast<size_t>(i)].op;
    answersFlat_ = op == Op::Int32 || op == Op::Single;
  }
  if (RunsScripts().contains(&method)) answersFlat_ = false;
  mask_ = BridgeServices::EffectiveMask(type, method);
  // Worked out once so that SelfFor need not walk the base types on each call whose target is of
  // the stub's own type.
  declaredOnType_ = method.DeclaringType().IsAssignableFrom(type);
  key_ = DirectCallKey(method.Name(), kinds_.data(), static_cast<int32_t>(kinds_.size()), type.FullName());
}

int32_t DirectCallStub::Invoke(LuauContext context, const Value& target,
                               const CallArguments& args) const {
  return Run(context, target, target.TypeOrNull(), args);
}

bool DirectCallStub::AskAllowList(LuauContext context) const {
  const BridgeServices& services = BridgeServices::Get();
  Verdict& v = verdicts_[VerdictSlot(context)];
  const bool kept = IsKept(context);
  if (!services.isMemberAllowed.IsDefault() || !kept) {
    // Verdicts of a replaced allow-list are not stored. Emptying the slot makes Admits come back
    // here on the next call instead of answering from an old verdict.
    if (kept) v = Verdict{};
    return services.isMemberAllowed(*type_, *method_, context);
  }
  // Stamped with the generation it is asked under.
  const uint64_t generation = core::BindingGeneration::Current();
  // The generation is read before the question: if the list changes while it is being asked, the
  // stored verdict already counts as outdated and is asked for again.
  const bool allowed = ReflectionList::IsMemberAllowed(*type_, *method_, context);
  v = Verdict{generation, allowed};
  return allowed;
}

int32_t DirectCallStub::Refuse(LuauContext context, void* thread) const {
  return LuauCore::LuauError(thread, "[Corvend] Access denied when trying to call " + std::string(type_->Name()) +
                                         "." + std::string(method_->Name()) + " from context " +
                                         core::ContextName(context));
}

int32_t DirectCallStub::RunFramed(LuauContext context, const Value& target, const Type* targetType,
                                  CallArguments args) const {
  BridgeServices& services = BridgeServices::Get();
  const std::string_view shortName = type_->Name();
  const bool guard = guardsProtectedObjects_ && context != LuauContext::Protected;
  auto refuseProtected = [&] {
    return LuauCore::LuauError(args.thread, "[Corvend] Access denied when trying to call " +
                                                std::string(shortName) + "." +
                                                std::string(method_->Name()) +
                                                " on a protected object.");
  };
  std::string scene;
  // SetParent changes its target, so the target is checked as well as the object arguments. This
  // has to stand before the flat branch, which returns without any further check.
  if (guard && method_->Name() == "SetParent" && !target.IsNull() &&
      services.isAccessBlocked(context, target, scene))
    return refuseProtected();

  // A flat stub has no object parameters, so for a guarded method nothing is left to check at this
  // point.
  if (flat_) return InvokeFlat(target, targetType, args);

  object::CallFrame frame(*method_);
  const auto params = method_->Parameters();
  for (int32_t i = 0; i < args.count; ++i) {
    const StubCodec* c = readers_[static_cast<size_t>(i)];
    void* slot = frame.Arg(static_cast<size_t>(i));
    if (c == &kObjectCodec) {
      Value obj = luau_values::NewObjectFromPointer(args.thread, args.data[i]);
      // Refusing here, while arguments are still being read, means the method has not run at all,
      // even if earlier arguments were already bound.
      if (guard && !obj.IsNull() && services.isAccessBlocked(context, obj, scene)) return refuseProtected();
      // A checked cast: an object of another type never reaches the member.
      if (!frame.Bind(static_cast<size_t>(i), obj)) {
        // The position in the message counts from 0, so a wrong first argument is reported as
        // parameter 0.
        return LuauCore::LuauError(
            args.thread, "Error: Method " + std::string(method_->Name()) + " on " +
                             std::string(shortName) + " takes a " +
                             std::string(params[static_cast<size_t>(i)].type->Name()) +
                             " as parameter " + std::to_string(i) + ", not a " +
                             std::string(obj.GetType().Name()));
      }
    } else {
      c->read(args.thread, args.data[i], args.sizes[i], slot);
    }
  }
  void* self = nullptr;
  // Comes after the arguments, so a call with both a wrong argument and no usable target reports
  // the argument.
  if (!SelfFor(target, targetType, self)) return NoTarget(args.thread);
  frame.Call(self);
  if (writer_ == nullptr) return 0;
  if (writer_ == &kObjectCodec) {
    luau_values::WritePropertyToThreadObject(args.thread, frame.TakeResult());
    return 1;
  }
  writer_->write(args.thread, frame.Result());
  return 1;
}

int32_t DirectCallStub::NoTarget(void* thread) const {
  return LuauCore::LuauError(thread, "Error: Method " + std::string(method_->Name()) + " on " +
                                         std::string(type_->Name()) + " needs an object to call it on");
}

int32_t DirectCallStub::WriteResult(void* thread, void* result) const {
  // The member constructed its result in the frame; it goes with the frame.
  struct Release {
    const Type& t;
    void* slot;
    // A destructor does the clean-up so that it also happens when the writer throws, and only
    // after the value has been written.
    ~Release() {
      if (!t.Ops().trivial) t.Ops().destroy(slot);
    }
  } release{method_->ReturnType(), result};
  if (writer_ == &kObjectCodec) {
    luau_values::WritePropertyToThreadObject(thread, Value::FromSlot(method_->ReturnType(), result));
    return 1;
  }
  writer_->write(thread, result);
  return 1;
}

void DirectCallTable::Register(uint64_t key, std::shared_ptr<const DirectCallStub> stub) {
  // The caches also remember misses: without this, a key looked up before its registration would
  // go on answering null, and a replaced stub would leave a dangling pointer.
  ForgetFront();
  auto [it, inserted] = map_.try_emplace(key, stub);
  if (inserted) return;
  const DirectCallStub& old = *it->second;
  // The same method on the same type with the same kinds counts as a repeated registration and
  // replaces the old stub. Anything else throws and leaves the old entry in place.
  if (&old.method() != &stub->method() || &old.type() != &stub->type() || old.kinds() != stub->kinds()) {
    throw std::logic_error("direct-call key " + std::to_string(key) + " of " +
                           std::string(stub->type().FullName()) + "." +
                           std::string(stub->method().Name()) + " collides with " +
                           std::string(old.type().FullName()) + "." +
                           std::string(old.method().Name()));
  }
  // The table's hold on the old stub ends here, so a plain pointer from Find or StubFor must not
  // be kept across a registration.
  it->second = std::move(stub);
}

void DirectCallTable::RegisterType(const Type& type) {
  // Overloads mapping to the same kinds would share a key: neither gets a stub, so the
  // call goes to overload matching, which picks the first as it always does.
  std::unordered_map<uint64_t, int> uses;
  std::vector<std::shared_ptr<const DirectCallStub>> stubs;
  for (const object::Method* m : type.GetMethods()) {
    if (!DirectCallStub::IsEligible(type, *m)) continue;
    auto stub = std::make_shared<const DirectCallStub>(type, *m);
    // Counting finishes before anything is registered, because a clash shows only at the second
    // overload. If f(int32) and f(float) both give the number kind, the count is 2 and both are
    // dropped.
    ++uses[stub->key()];
    stubs.push_back(std::move(stub));
  }
  for (auto& stub : stubs)
    if (uses[stub->key()] == 1) Register(std::move(stub));
}

void DirectCallTable::RegisterScriptVisibleTypes(const std::function<bool(const Type&)>& hasMemberOverride) {
  for (const object::Module* module : object::Modules()) {
    for (const Type* t : module->Types()) {
      if (!t->GetAttribute<object::LuauAPIAttribute>()) continue;
      // Without a predicate no type is left out.
      if (hasMemberOverride && hasMemberOverride(*t)) continue;
      RegisterType(*t);
    }
  }
}

bool DirectCallTable::CallMethodDirectly(uint64_t key, LuauContext context, const Type& targetType,
                                         std::string_view methodName, const Value& target,
                                         const CallArguments& args, int32_t& result) const {
  result = 0;
  const DirectCallStub* stub = Find(key);
  // The caller's key is only a hint; Serves decides. False means nothing has run and the call may
  // go another way. True means it was handled, even if result is -1 after a script error, so it
  // must not be tried again.
  if (stub == nullptr || !stub->Serves(targetType, methodName, args)) return false;
  // The target's type is the one the stub was just matched against.
  result = stub->Run(context, target, target.IsNull() ? nullptr : &targetType, args);
  return true;
}

const DirectCallStub* DirectCallTable::StubByKey(const Type& targetType, std::string_view methodName,
                                                 CallArguments args) const {
  const uint64_t key = ExtendKeyWithType(ExtendKeyWithKinds(NameHash(methodName), args.kinds, args.count), targetType);
  const DirectCallStub* stub = Find(key);
  if (stub == nullptr || !stub->Serves(targetType, methodName, args)) return nullptr;
  // Only hits are stored, so an entry whose type matches has a stub and StubFor can use it without
  // a null test. The name is kept as address and length, not copied.
  callFront_[CallSlot(targetType, methodName)] = CallFront{&targetType, methodName.data(), methodName.size(), stub};
  return stub;
}

}  // namespace corvend::bridge
