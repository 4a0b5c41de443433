/*
 * Implements the parts of Value that depend on the run-time type: numeric views, boxing from typed
 * slots, comparison, hashing and text. The methods look at the storage mode first, because only
 * inline and heap payloads have type_ set, and then go through the type's operation table or
 * VisitInteger. Boxing takes storage from Allocate and constructs in it; where construction may
 * throw, Abandon gives the storage back without running a destructor.
 */
#include "platform/object/value.h"

#include <charconv>
#include <cstring>

namespace corvend::object {

namespace detail {

void ThrowUnbox(const Value& v, const Type& wanted) {
  const Type* t = v.TypeOrNull();
  throw BindingError("cannot unbox " + (t ? std::string(t->FullName()) : std::string("null")) + " as " +
                     std::string(wanted.FullName()));
}

}  // namespace detail

namespace {

// Calls f with the payload in its exact integer type and returns whether it did. Bool is not in
// the list, so it has no integer view and ToString handles it separately.
template <class F>
bool VisitInteger(const Type& t, const void* p, F&& f) {
  // Enumerations are read at their underlying width, so one based on uint8_t is read as a single
  // byte.
  const Type& u = t.IsEnum() ? *t.EnumUnderlyingType() : t;
  if (&u == &TypeOf<std::int8_t>()) return f(*static_cast<const std::int8_t*>(p)), true;
  if (&u == &TypeOf<std::uint8_t>()) return f(*static_cast<const std::uint8_t*>(p)), true;
  if (&u == &TypeOf<std::int16_t>()) return f(*static_cast<const std::int16_t*>(p)), true;
  if (&u == &TypeOf<std::uint16_t>()) return f(*static_cast<const std::uint16_t*>(p)), true;
  if (&u == &TypeOf<std::int32_t>()) return f(*static_cast<const std::int32_t*>(p)), true;
  if (&u == &TypeOf<std::uint32_t>()) return f(*static_cast<const std::uint32_t*>(p)), true;
  if (&u == &TypeOf<std::int64_t>()) return f(*static_cast<const std::int64_t*>(p)), true;
  if (&u == &TypeOf<std::uint64_t>()) return f(*static_cast<const std::uint64_t*>(p)), true;
  return false;
}

template <class T>
std::string ShortestText(T v) {
  // The shortest form of a double needs at most 24 characters, so the buffer suffices and the
  // error code is not consulted.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

}  // namespace

const Type& Value::GetType() const {
  const Type* t = TypeOrNull();
  if (!t) throw BindingError("null value has no type");
  return *t;
}

bool Value::TryGetInt64(std::int64_t& out) const noexcept {
  if (mode_ != Mode::Inline && mode_ != Mode::Heap) return false;
  // Unsigned values above the signed range wrap: 1ull << 63 comes out as the smallest int64_t.
  return VisitInteger(*type_, Payload(), [&](auto v) { out = static_cast<std::int64_t>(v); });
}

bool Value::TryGetDouble(double& out) const noexcept {
  if (mode_ != Mode::Inline && mode_ != Mode::Heap) return false;
  if (type_ == &TypeOf<double>()) return out = *static_cast<const double*>(Payload()), true;
  if (type_ == &TypeOf<float>()) return out = *static_cast<const float*>(Payload()), true;
  // Integers beyond 2^53 may be rounded, for example 9007199254740993 to 9007199254740992.
  return VisitInteger(*type_, Payload(), [&](auto v) { out = static_cast<double>(v); });
}

Value Value::DefaultOf(const Type& t) {
  Value v;
  // Void, types without a construct operation and types whose slots hold a reference or a Value
  // leave the box null.
  if (t.GetStorage() != Type::Storage::Direct || t.IsVoid() || !t.Ops().construct) return v;
  void* p = v.Allocate(t);
  try {
    t.Ops().construct(p);
  } catch (...) {
    v.Abandon(p);
    throw;
  }
  return v;
}

Value Value::FromSlot(const Type& t, const void* slot) {
  switch (t.GetStorage()) {
    case Type::Storage::Any:
      return *static_cast<const Value*>(slot);
    case Type::Storage::Reference: {
      Value v;
      // SetObject adds a reference of its own and leaves the box null for an empty Ref.
      v.SetObject(static_cast<const Ref<Object>*>(slot)->get());
      return v;
    }
    case Type::Storage::Direct:
      break;
  }
  Value v;
  void* p = v.Allocate(t);
  try {
    t.Ops().copy(p, slot);
  } catch (...) {
    v.Abandon(p);
    throw;
  }
  return v;
}

Value Value::FromSlotMove(const Type& t, void* slot) {
  switch (t.GetStorage()) {
    case Type::Storage::Any:
      return std::move(*static_cast<Value*>(slot));
    case Type::Storage::Reference: {
      Value v;
      // The reference is shared, not taken over: the slot keeps its own and must still release it.
      v.SetObject(static_cast<Ref<Object>*>(slot)->get());
      return v;
    }
    case Type::Storage::Direct:
      break;
  }
  Value v;
  void* p = v.Allocate(t);
  if (t.Ops().trivial)
    detail::CopyTrivial(p, slot, t.Ops().size);
  else
    t.Ops().move(p, slot);  // moves of registered value types do not throw in practice
  return v;
}

bool Value::operator==(const Value& o) const noexcept {
  if (mode_ == Mode::Null || o.mode_ == Mode::Null) return mode_ == o.mode_;
  if (mode_ == Mode::Object || o.mode_ == Mode::Object) return mode_ == o.mode_ && ObjectPtr() == o.ObjectPtr();
  // Types are compared before equals runs, since it reads both payloads as the same type.
  return type_ == o.type_ && type_->Ops().equals(Payload(), o.Payload());
}

std::size_t Value::Hash() const noexcept {
  switch (mode_) {
    case Mode::Null:
      return 0;
    case Mode::Object:
      return ObjectPtr()->GetHashCode();
    default:
      // Equal values share a type, so mixing in its address cannot give them different hashes.
      return type_->Ops().hash(Payload()) ^ (std::hash<const void*>{}(type_) * 31);
  }
}

std::string Value::ToString() const {
  if (mode_ == Mode::Null) return "null";
  if (mode_ == Mode::Object) return ObjectPtr()->ToString();
  const Type& t = *type_;
  if (&t == &TypeOf<std::string>()) return *static_cast<const std::string*>(Payload());
  if (&t == &TypeOf<bool>()) return *static_cast<const bool*>(Payload()) ? "True" : "False";
  if (&t == &TypeOf<double>()) return ShortestText(*static_cast<const double*>(Payload()));
  if (&t == &TypeOf<float>()) return ShortestText(*static_cast<const float*>(Payload()));
  std::string text;
  if (VisitInteger(t, Payload(), [&](auto v) { text = std::to_string(v); })) {
    if (t.IsEnum()) {
      std::int64_t i = 0;
      // Cannot fail here, because VisitInteger has just accepted the same type.
      TryGetInt64(i);
      return t.EnumName(i);
    }
    return text;
  }
  if (Type::TextForm text = t.GetTextForm()) return text(Payload());
  return std::string(t.FullName());
}

}  // namespace corvend::object
