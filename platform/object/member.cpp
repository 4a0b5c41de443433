/*
 * Implements boxed access to registered members: calls, property and field access, event handlers
 * and delegates. A call checks its target, fills the slots of a CallFrame from boxed values, runs
 * the raw entry and boxes the result. A write converts the value first and then passes a slot
 * pointer to the raw setter. ConvertValue holds the type rules for writes, delegates and declared
 * defaults, while CallFrame::Bind applies similar strict rules directly to a slot. Rethrow wraps
 * what a method, constructor, getter or setter throws, so callers can tell it from a value or
 * target that did not fit.
 */
#include "platform/object/member.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

#include "platform/object/event.h"
#include "platform/object/registration.h"

namespace corvend::object {

namespace {

// Names a value's type for error messages. A null value has no type, hence the fallback text.
std::string Describe(const Value& v) {
  const Type* t = v.TypeOrNull();
  return t ? std::string(t->FullName()) : std::string("null");
}

std::string QualifiedName(const Member& m) {
  return std::string(m.DeclaringType().Name()) + "." + std::string(m.Name());
}

// Numeric conversion for the lenient path: integers wrap, floating values truncate
// toward zero (non-finite values become 0).
std::uint64_t IntegerBits(double d) {
  // Casting NaN or infinity to an integer is undefined in C++, so they are filtered out before the
  // casts below.
  if (!std::isfinite(d)) return 0;
  d = std::trunc(d);
  if (d >= 0) {
    // The constant is 2^64, the first double too large for the type, so larger values are clamped.
    // 300.7 passes and becomes 300.
    if (d >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(d);
  }
  // Negative values go through int64 to get their two's complement bits: -1.9 truncates to -1,
  // which sets all 64 bits. Narrowing that later gives -1 for int8 and 255 for uint8. Values below
  // -2^63 are clamped to the minimum.
  if (d < -9223372036854775808.0) return static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::min());
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(d));
}

// bool is left out, so a number does not convert to a flag or back.
bool IsNumeric(const Type& t) {
  return t.IsEnum() || (t.IsPrimitive() && &t != &TypeOf<bool>());
}

bool ConvertNumber(const Value& in, const Type& to, Value& out) {
  // The source is read into two forms, a double for floating targets and 64 raw bits for integer
  // targets, and the target type picks one. When it returns false, out is unchanged.
  const Type* src = in.TypeOrNull();
  if (!src || !IsNumeric(*src) || !IsNumeric(to)) return false;
  const bool fromFloat = src == &TypeOf<float>() || src == &TypeOf<double>();
  double d = 0;
  std::uint64_t bits = 0;
  if (fromFloat) {
    in.TryGetDouble(d);
    bits = IntegerBits(d);
  } else if (const auto* u = in.TryGet<std::uint64_t>()) {
    // An unsigned 64-bit source is read as itself, because values above the int64 maximum have no
    // signed form.
    bits = *u;
    d = static_cast<double>(*u);
  } else {
    std::int64_t i = 0;
    in.TryGetInt64(i);
    // The cast keeps the sign in the high bits, so a later narrowing of -1 still yields -1 for
    // signed targets.
    bits = static_cast<std::uint64_t>(i);
    d = static_cast<double>(i);
  }
  // An enumeration is computed as its underlying integer and relabelled at the end. Integer casts
  // keep the low bits, so 300 becomes 44 in a uint8.
  const Type& target = to.IsEnum() ? *to.EnumUnderlyingType() : to;
  Value num;
  if (&target == &TypeOf<double>()) num = d;
  else if (&target == &TypeOf<float>()) num = static_cast<float>(d);
  else if (&target == &TypeOf<std::int8_t>()) num = static_cast<std::int8_t>(bits);
  else if (&target == &TypeOf<std::uint8_t>()) num = static_cast<std::uint8_t>(bits);
  else if (&target == &TypeOf<std::int16_t>()) num = static_cast<std::int16_t>(bits);
  else if (&target == &TypeOf<std::uint16_t>()) num = static_cast<std::uint16_t>(bits);
  else if (&target == &TypeOf<std::int32_t>()) num = static_cast<std::int32_t>(bits);
  else if (&target == &TypeOf<std::uint32_t>()) num = static_cast<std::uint32_t>(bits);
  else if (&target == &TypeOf<std::int64_t>()) num = static_cast<std::int64_t>(bits);
  else if (&target == &TypeOf<std::uint64_t>()) num = bits;
  else return false;
  out = to.IsEnum() ? Value::FromSlot(to, num.Payload()) : std::move(num);
  return true;
}

// Same representation: an enumeration and its underlying integer.
bool SameRepresentation(const Type* from, const Type& to) {
  // Two different enumerations do not match, even over the same integer type. A null source type
  // gives false.
  return from == &to || (to.IsEnum() && from == to.EnumUnderlyingType()) ||
         (from && from->IsEnum() && from->EnumUnderlyingType() == &to);
}

// A view of `v` as a slot of type t; `holder` keeps a reference slot alive.
const void* SlotView(const Value& v, const Type& t, Ref<Object>& holder) {
  // The returned pointer leads into v or holder, so both must outlive its use.
  switch (t.GetStorage()) {
    case Type::Storage::Any:
      return &v;
    case Type::Storage::Reference:
      holder = Ref<Object>(v.AsObject());
      return &holder;
    case Type::Storage::Direct:
      break;
  }
  return v.Payload();
}

}  // namespace

namespace detail {
// Null passes through as a null pointer. A boxed value type throws, since it has no Object to
// point to.
Object* RootSlotObject(const Value& v) {
  if (v.IsNull()) return nullptr;
  if (Object* o = v.AsObject()) return o;
  throw BindingError("a boxed " + std::string(v.GetType().FullName()) + " is not an object");
}

void ThrowCast(const Object* o, const Type& wanted) {
  throw BindingError(std::string(o->GetType().FullName()) + " is not a " + std::string(wanted.FullName()));
}
}  // namespace detail

// The storage kind of the target type decides which rules apply. On a false return out has not
// been touched, so callers may test the result before using it.
bool ConvertValue(const Value& in, const Type& to, Value& out, bool lenient) {
  switch (to.GetStorage()) {
    case Type::Storage::Any:
      out = in;
      return true;
    case Type::Storage::Reference:
      // The check uses the object's run-time type: a Dog fits an Animal target, a boxed Vec3 does
      // not.
      if (in.IsNull() || (in.IsObject() && to.IsAssignableFrom(in.AsObject()->GetType()))) {
        out = in;
        return true;
      }
      return false;
    case Type::Storage::Direct:
      break;
  }
  if (in.IsNull()) {
    // Strings are held by value; null arrives as the empty string.
    if (&to != &TypeOf<std::string>()) return false;
    out = std::string();
    return true;
  }
  const Type* from = in.TypeOrNull();
  if (from == &to) {
    out = in;
    return true;
  }
  // Relabels the payload without changing its bits. A uint8 of 5 becomes Mode::Jump, but an int of
  // 5 has another representation and needs the lenient path.
  if (SameRepresentation(from, to) && !in.IsObject()) {
    out = Value::FromSlot(to, in.Payload());
    return true;
  }
  return lenient && ConvertNumber(in, to, out);
}

// ---- members --------------------------------------------------------------------

Member::~Member() = default;

// "Fixture.IShape.Name" gives "Name", and a name without dots is returned whole. The view points
// into name_, so it is valid while the member lives.
std::string_view Member::ShortName() const {
  std::string_view n = name_;
  std::size_t dot = n.rfind('.');
  return dot == std::string_view::npos ? n : n.substr(dot + 1);
}

void* Member::CheckTarget(const Value& target) const {
  const Type* t = target.TypeOrNull();
  if (!t) throw BindingError("no target object for instance member " + QualifiedName(*this));
  // The second test matters when the declaring type is not stored directly: the raw entry then
  // expects an Object address, and a boxed value would give it the address of its payload.
  if (!declaring_->IsAssignableFrom(*t) || (declaring_->GetStorage() != Type::Storage::Direct && !target.IsObject()))
    throw BindingError("target of " + QualifiedName(*this) + " is a " + std::string(t->FullName()));
  return TargetPointer(target);
}

// Must be called from a catch block, because a bare throw with no active exception ends the
// program. The original exception is kept inside the new one.
void Member::Rethrow() const {
  try {
    throw;
  } catch (const std::exception& e) {
    throw InvocationError(e.what(), std::current_exception(), this);
  } catch (...) {
    throw InvocationError("unknown exception", std::current_exception(), this);
  }
}

// ---- call frames ----------------------------------------------------------------

CallFrame::CallFrame(const Callable& callable) : callable_(callable) {
  // Frames of up to 256 bytes live inside the CallFrame, larger ones on the heap. The destructor
  // tells them apart by comparing base_ with local_.
  base_ = callable.frameSize_ <= sizeof local_
              ? local_
              : static_cast<unsigned char*>(::operator new(callable.frameSize_, std::align_val_t(alignof(std::max_align_t))));
  for (std::size_t i = 0; i < callable.params_.size(); ++i) {
    const detail::SlotOps& ops = callable.params_[i].type->Ops();
    // For types whose default is all zero bytes, clearing the slot replaces the constructor call.
    if (ops.zeroInit)
      std::memset(Arg(i), 0, ops.size);
    else
      ops.construct(Arg(i));
  }
}

CallFrame::~CallFrame() {
  // Parameter slots hold live values from construction on, but the result slot holds one only
  // while resultLive_ is set. The values must be destroyed before their storage is released.
  for (std::size_t i = 0; i < callable_.params_.size(); ++i) {
    const detail::SlotOps& ops = callable_.params_[i].type->Ops();
    if (!ops.trivial) ops.destroy(Arg(i));
  }
  if (resultLive_) callable_.returnType_->Ops().destroy(Result());
  if (base_ != local_) ::operator delete(base_, std::align_val_t(alignof(std::max_align_t)));
}

// Returns false when the value does not fit, leaving the slot's earlier value in place. Numbers
// are not converted: an int does not bind to a float parameter.
bool CallFrame::Bind(std::size_t i, const Value& v) {
  const Parameter& param = callable_.params_[i];
  const Type& p = *param.type;
  void* slot = Arg(i);
  switch (p.GetStorage()) {
    case Type::Storage::Any:
      // Such a parameter is typed to accept anything, so a boxed value has to be refused here.
      if (param.objectsOnly && !v.IsNull() && !v.IsObject()) return false;
      *static_cast<Value*>(slot) = v;
      return true;
    case Type::Storage::Reference: {
      if (v.IsNull()) {
        static_cast<Ref<Object>*>(slot)->reset();
        return true;
      }
      Object* o = v.AsObject();
      if (!o || !p.IsAssignableFrom(o->GetType())) return false;
      *static_cast<Ref<Object>*>(slot) = Ref<Object>(o);
      return true;
    }
    case Type::Storage::Direct:
      break;
  }
  const detail::SlotOps& ops = p.Ops();
  if (v.IsNull()) {
    // Among directly stored types, std::string is the one that accepts null, which becomes empty
    // text.
    if (&p != &TypeOf<std::string>()) return false;
    static_cast<std::string*>(slot)->clear();
    return true;
  }
  if (v.IsObject() || !SameRepresentation(v.TypeOrNull(), p)) return false;
  if (ops.trivial) {
    detail::CopyTrivial(slot, v.Payload(), ops.size);
  } else {
    // The slot already holds a value, which must end before the copy is constructed in its place.
    ops.destroy(slot);
    try {
      ops.copy(slot, v.Payload());
    } catch (...) {
      // A failed copy leaves raw storage. Building the default again gives the frame's destructor
      // a live value to destroy.
      ops.construct(slot);
      throw;
    }
  }
  return true;
}

void CallFrame::BindDefault(std::size_t i) {
  const Parameter& p = callable_.params_[i];
  if (!Bind(i, p.defaultValue))
    throw BindingError("parameter " + p.name + " of " + QualifiedName(callable_) + " has no usable default");
}

void CallFrame::Call(void* target) {
  // Up to 24 argument pointers fit on the stack, and longer lists use the vector.
  void* local[24];
  std::vector<void*> heap;
  void** argv = local;
  const std::size_t n = callable_.params_.size();
  if (n > std::size(local)) {
    heap.resize(n);
    argv = heap.data();
  }
  for (std::size_t i = 0; i < n; ++i) argv[i] = Arg(i);
  // A frame may be called more than once. The entry constructs its result in raw storage, so an
  // earlier result is destroyed first. Clearing the flag before the call keeps the destructor away
  // from the slot if the entry throws.
  if (resultLive_) {
    callable_.returnType_->Ops().destroy(Result());
    resultLive_ = false;
  }
  callable_.invoker_(target, argv, Result());
  resultLive_ = !callable_.returnType_->IsVoid();
}

// Moves the result out and ends the slot's value, so a second call returns an empty Value, as a
// void result does.
Value CallFrame::TakeResult() {
  if (!resultLive_) return Value();
  const Type& t = *callable_.returnType_;
  Value v = Value::FromSlotMove(t, Result());
  if (!t.Ops().trivial) t.Ops().destroy(Result());
  resultLive_ = false;
  return v;
}

namespace {

void BindArguments(const Callable& c, CallFrame& frame, std::span<Value> args) {
  const auto params = c.Parameters();
  // Optional parameters may be missing, but extra arguments are refused. Move has two parameters,
  // one of them optional, so it takes one or two arguments, and none or three throw.
  if (args.size() > params.size() || args.size() < c.RequiredParameterCount())
    throw BindingError(QualifiedName(c) + " takes " + std::to_string(params.size()) + " arguments, " +
                       std::to_string(args.size()) + " given");
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (params[i].isOut && args[i].IsNull()) continue;  // out: starts as the default
    if (!frame.Bind(i, args[i]))
      throw BindingError("argument " + std::to_string(i) + " (" + params[i].name + ") of " + QualifiedName(c) +
                         ": expected " + std::string(params[i].type->FullName()) + ", got " + Describe(args[i]));
  }
  for (std::size_t i = args.size(); i < params.size(); ++i) frame.BindDefault(i);
}

}  // namespace

Value Method::Invoke(const Value& target, std::span<Value> args) const {
  // The target is checked before the frame is built, so a wrong target is reported ahead of wrong
  // arguments.
  void* self = IsStatic() ? nullptr : CheckTarget(target);
  CallFrame frame(*this);
  BindArguments(*this, frame, args);
  // Just the call is inside the try block, so binding errors leave unwrapped.
  try {
    frame.Call(self);
  } catch (...) {
    Rethrow();
  }
  const auto params = Parameters();
  // Runs after a successful call, so a throwing member leaves args as they were. Parameters filled
  // from defaults have no entry in args to write to.
  for (std::size_t i = 0; i < args.size(); ++i)
    if (params[i].isByRef) args[i] = Value::FromSlot(*params[i].type, frame.Arg(i));
  return frame.TakeResult();
}

// There is no target: the entry builds the new object or value in the result slot. Unlike
// Method::Invoke, this does not write by-reference arguments back.
Value Constructor::Invoke(std::span<Value> args) const {
  CallFrame frame(*this);
  BindArguments(*this, frame, args);
  try {
    frame.Call(nullptr);
  } catch (...) {
    Rethrow();
  }
  return frame.TakeResult();
}

// ---- properties and fields ------------------------------------------------------

Value DataMember::GetValue(const Value& target) const {
  if (!getter_) throw NotSupportedError(QualifiedName(*this) + " cannot be read");
  if (!boxedRead_) throw NotSupportedError(QualifiedName(*this) + " returns a reference and cannot be read boxed");
  void* self = IsStatic() ? nullptr : CheckTarget(target);
  const detail::SlotOps& ops = valueType_->Ops();
  alignas(std::max_align_t) unsigned char local[128];
  void* slot = ops.size <= sizeof local ? local : ::operator new(ops.size, std::align_val_t(alignof(std::max_align_t)));
  // Releases heap storage on each way out, including a throwing getter. It frees memory alone; the
  // value in it is destroyed separately below.
  struct Free {
    void* p;
    void* local;
    ~Free() {
      if (p != local) ::operator delete(p, std::align_val_t(alignof(std::max_align_t)));
    }
  } free{slot, local};
  try {
    getter_(self, slot);
  } catch (...) {
    Rethrow();
  }
  // Reached after the getter has constructed the slot. If the getter throws, there is no value to
  // destroy, and Rethrow leaves the function first.
  Value v = Value::FromSlotMove(*valueType_, slot);
  ops.destroy(slot);
  return v;
}

// slot must point to a value laid out as ValueType stores it, because the raw setter reads it
// without checking.
void DataMember::StoreSlot(const Value& target, const void* slot) const {
  if (!setter_) throw NotSupportedError(QualifiedName(*this) + " cannot be written");
  void* self = IsStatic() ? nullptr : CheckTarget(target);
  try {
    setter_(self, slot);
  } catch (...) {
    Rethrow();
  }
}

void DataMember::SetConverted(const Value& target, const Value& value, bool lenient) const {
  // converted and holder stay alive until StoreSlot returns, since the slot pointer leads into one
  // of them. Conversion comes first, so a value that does not fit is reported before a missing
  // setter.
  Value converted;
  if (!ConvertValue(value, ValueType(), converted, lenient))
    throw BindingError("cannot set " + QualifiedName(*this) + " of type " + std::string(ValueType().FullName()) +
                       " to " + Describe(value));
  Ref<Object> holder;
  StoreSlot(target, SlotView(converted, ValueType(), holder));
}

// Properties convert strictly and fields leniently. Setting the property legs to 2.5 throws a
// BindingError, while setting the field level to 300 stores 44.
void Property::SetValue(const Value& target, const Value& value) const { SetConverted(target, value, false); }
void Field::SetValue(const Value& target, const Value& value) const { SetConverted(target, value, true); }

// ---- events and delegates -------------------------------------------------------

EventToken EventMember::AddHandler(const Value& target, BoxedHandler handler) const {
  // An empty std::function is refused here, at registration, instead of failing when the event is
  // raised.
  if (!handler) throw BindingError("null handler for event " + QualifiedName(*this));
  return add_(IsStatic() ? nullptr : CheckTarget(target), std::move(handler));
}

bool EventMember::RemoveHandler(const Value& target, EventToken token) const {
  return remove_(IsStatic() ? nullptr : CheckTarget(target), token);
}

// Needs the exact argument count, as delegates have no optional parameters. The converted values
// go into a separate vector, so the caller's args are unchanged. Exceptions from the function
// itself pass through unwrapped.
Value Delegate::Invoke(std::span<Value> args) const {
  if (args.size() != params_.size())
    throw BindingError("delegate takes " + std::to_string(params_.size()) + " arguments, " +
                       std::to_string(args.size()) + " given");
  std::vector<Value> converted(args.size());
  for (std::size_t i = 0; i < args.size(); ++i)
    if (!ConvertValue(args[i], *params_[i], converted[i], false))
      throw BindingError("delegate argument " + std::to_string(i) + ": expected " +
                         std::string(params_[i]->FullName()) + ", got " + Describe(args[i]));
  return fn_(converted);
}

// ---- registration of members -------------------------------------------------------

namespace detail {

// Matches declarations to parameters by position. There may be fewer declarations than parameters
// but not more, and mistakes throw std::logic_error.
std::vector<Parameter> FinishParameters(std::vector<Parameter> params, std::initializer_list<Arg> args,
                                        std::string_view member) {
  if (args.size() > params.size())
    throw std::logic_error(std::string(member) + ": more parameter declarations than parameters");
  bool sawDefault = false;
  std::size_t i = 0;
  for (const Arg& a : args) {
    Parameter& p = params[i];
    p.name = a.name;
    if (a.inOut) {
      if (!p.isByRef) throw std::logic_error(std::string(member) + ": RefArg on a by-value parameter " + a.name);
      // The caller's value counts for an in/out parameter. With isOut left set, BindArguments
      // would accept null and start from the type's default.
      p.isOut = false;
    }
    if (a.defaultValue) {
      Value def;
      // Lenient conversion lets a default be written as a plain literal: the double 1.5 becomes a
      // float for a float parameter.
      if (!ConvertValue(*a.defaultValue, *p.type, def, true))
        throw std::logic_error(std::string(member) + ": default of " + a.name + " does not fit " +
                               std::string(p.type->FullName()));
      p.isOptional = true;
      p.defaultValue = std::move(def);
      sawDefault = true;
    } else if (sawDefault) {
      // Arguments are left out from the end, so a required parameter after an optional one could
      // not be reached by position.
      throw std::logic_error(std::string(member) + ": parameter " + a.name + " follows an optional one");
    }
    ++i;
  }
  for (; i < params.size(); ++i) {
    // The same rule covers parameters without a declaration, which are required too.
    if (sawDefault) throw std::logic_error(std::string(member) + ": optional parameters must be trailing");
    // The number is the position in the full list, so a third parameter without a declaration is
    // named "arg2".
    params[i].name = "arg" + std::to_string(i);
  }
  // CallFrame default-constructs a slot per parameter before binding, so a type without a default
  // is rejected at registration.
  for (const Parameter& p : params)
    if (!p.type->Ops().construct)
      throw std::logic_error(std::string(member) + ": parameter type " + std::string(p.type->FullName()) +
                             " has no default value");
  return params;
}

}  // namespace detail

}  // namespace corvend::object
