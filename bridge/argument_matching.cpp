/*
 * Turns the arguments of a script call, which arrive as kind codes with raw pointers and sizes,
 * into boxed values for a reflected member. UnrollPodObjects runs first and resolves object and
 * component ids; MatchParameters then uses those results to test whether a parameter list accepts
 * the arguments, and ParseParameterData uses them again to build the values. Tables go their own
 * way: their kind describes the elements, and ParseTableParameter copies the contents from the
 * script thread into a list or array. Matching is looser than parsing, because nulls pass the
 * match and are refused later where a value type is needed. GetParamPodType answers the opposite
 * question, which kind a declared type is passed as.
 */
#include "bridge/argument_matching.h"

#include <cstring>
#include <limits>

#include "bridge/number_conversion.h"
#include "core/binary_blob.h"
#include "core/corvend_component.h"
#include "core/luau_values.h"
#include "core/luau_plugin.h"
#include "core/thread_data_manager.h"
#include "platform/engine/color.h"
#include "platform/engine/component.h"
#include "platform/engine/geometry.h"
#include "platform/engine/matrix4x4.h"
#include "platform/engine/quaternion.h"
#include "platform/engine/vector.h"
#include "platform/object/containers.h"

namespace corvend::bridge {

namespace luau_values = core::luau_values;
using object::Type;
using object::TypeOf;
using object::Value;

namespace {

// A script-component argument: int32 scene-object id, int32 component id.
constexpr int32_t kComponentRefSize = 8;

// The parameter type comes first and the type of the value second; swapping them would let a base
// object through where a derived one is required.
bool Fits(const Type& p, const Type& t) { return p.IsAssignableFrom(t); }

// The types a script number can become. It must accept the same set as NumberToParameter: a type
// listed only here would match a call and then fail to parse.
bool NumberFits(const Type& p) {
  if (Fits(p, TypeOf<double>()) || Fits(p, TypeOf<float>()) || Fits(p, TypeOf<uint16_t>()) ||
      Fits(p, TypeOf<uint8_t>()) || Fits(p, TypeOf<int32_t>()))
    return true;
  if (p.IsEnum()) return true;
  return Fits(p, TypeOf<uint32_t>()) || Fits(p, TypeOf<int64_t>()) || Fits(p, TypeOf<uint64_t>());
}

// Copies the bytes instead of casting the pointer, so the data need not be aligned. A null pointer
// reads as 0, which also makes a boolean without data false.
double ReadDouble(const void* data) {
  double d = 0;
  if (data != nullptr) std::memcpy(&d, data, sizeof d);
  return d;
}

// Component arguments are matched against this base type, not against the class of the component
// passed.
const Type& ComponentBase() { return TypeOf<engine::Component>(); }

// The script component a (scene-object id, component id) pair names; none when it is
// destroyed or the pair names nothing.
Value ResolveComponent(const int32_t* ids) {
  core::CorvendComponentRef ref;
  ref.engineInstanceId = ids[0];
  ref.corvendComponentId = ids[1];
  core::CorvendComponent* component = core::AsEngineComponent(ref);
  return component != nullptr ? Value(object::Ref<core::CorvendComponent>(component)) : Value();
}

// The id pairs of a table of script components, two int32 per element.
std::vector<int32_t> CopyComponentIds(void* thread, int32_t count, int32_t idx) {
  // The plugin counts int32 values, not elements: 3 components are requested as 6. The caller must
  // make sure that doubling the count does not overflow.
  return core::LuauPlugin::CopyTableToArray<int32_t>(thread, POD_CORVEND_COMPONENT, count * 2, idx);
}

// A boxed enumeration argument is its underlying integer, as the members expect.
Value EnumNumber(double d, const Type& p) {
  // Only a byte-backed enumeration gets a byte; one with any other underlying type gets an int32.
  const Type* u = p.EnumUnderlyingType();
  if (u == &TypeOf<uint8_t>()) return Value(NumberToByte(d));
  return Value(NumberToInt32(d));
}

template <class E>
Value MakeSequence(const Type& elem, bool asList, const std::vector<E>& items) {
  // A list starts empty and grows, while an array is created at its final length and filled by
  // index.
  if (asList) {
    object::Ref<object::List> list = object::List::Create(elem);
    for (const E& e : items) list->Add(Value(e));
    return Value(list);
  }
  object::Ref<object::Array> array = object::Array::Create(elem, items.size());
  for (size_t i = 0; i < items.size(); ++i) array->Set(i, Value(items[i]));
  return Value(array);
}

// A table of value types copied as N floats each; make builds one element from them.
template <class T, size_t N, class Make>
Value FloatSequence(void* thread, int32_t kind, const Type& elem, bool asList, int32_t size, int32_t idx,
                    Make make) {
  // The count is in floats, so a table of 2 three-float vectors asks for 6.
  const std::vector<float> f =
      core::LuauPlugin::CopyTableToArray<float>(thread, kind, size * static_cast<int32_t>(N), idx);
  std::vector<T> items;
  // Takes whole elements only. With N = 3, 7 floats give 2 elements and the last float is ignored;
  // an empty copy gives an empty sequence.
  for (size_t k = 0; k + N <= f.size(); k += N) items.push_back(make(&f[k]));
  return MakeSequence(elem, asList, items);
}

}  // namespace

// Resolves ids once, ahead of matching, so that KindFits can look at the real type of an object
// and ParseParameterData can pass on the same reference. Slots from args.count upwards are not
// touched and may hold values of an earlier call.
void ArgumentMatching::UnrollPodObjects(const CallArguments& args, ResolvedObjects& out) {
  for (int32_t i = 0; i < args.count && i < kMaxParameters; ++i) {
    out[i] = Value();
    // The elements of a table are resolved later, in ParseTableParameter. These slots stay null.
    if (args.IsTable(i) || args.data[i] == nullptr) continue;
    if (args.kinds[i] == POD_OBJECT) {
      int32_t id = 0;
      std::memcpy(&id, args.data[i], sizeof id);
      out[i] = core::ThreadDataManager::GetObjectReference(args.thread, id);
    } else if (args.kinds[i] == POD_CORVEND_COMPONENT &&
               (args.sizes == nullptr || args.sizes[i] == 0 || args.sizes[i] >= kComponentRefSize)) {
      // (scene-object id, component id); a record that says it is shorter is not read.
      int32_t ids[2];
      // A size of 0, or no sizes at all, counts as unstated and the full pair is read. A stated
      // size of 4 leaves the slot null.
      std::memcpy(ids, args.data[i], sizeof ids);
      out[i] = ResolveComponent(ids);
    }
  }
}

// Tests one argument, or the element kind of a table, against a type. It converts nothing, and a
// true result does not promise that parsing succeeds.
bool ArgumentMatching::KindFits(int32_t kind, const Type& p, const Value& obj) {
  switch (kind) {
    case POD_DOUBLE: return NumberFits(p);
    // An id that resolved to nothing fits every parameter here; ParseParameterData refuses it
    // later if the parameter is a value type.
    case POD_OBJECT: return obj.IsNull() || Fits(p, obj.GetType());
    case POD_STRING: return Fits(p, TypeOf<std::string>());
    case POD_VECTOR3: return Fits(p, TypeOf<engine::Vector3>()) || Fits(p, TypeOf<engine::Vector3Int>());
    case POD_BOOL: return Fits(p, TypeOf<bool>());
    case POD_NULL: return true;
    case POD_RAY: return Fits(p, TypeOf<engine::Ray>());
    case POD_MATRIX: return Fits(p, TypeOf<engine::Matrix4x4>());
    case POD_QUATERNION: return Fits(p, TypeOf<engine::Quaternion>());
    case POD_PLANE: return Fits(p, TypeOf<engine::Plane>());
    case POD_COLOR: return Fits(p, TypeOf<engine::Color>());
    case POD_BINARYBLOB: return Fits(p, TypeOf<core::BinaryBlob>());
    case POD_VECTOR2: return Fits(p, TypeOf<engine::Vector2>()) || Fits(p, TypeOf<engine::Vector2Int>());
    case POD_VECTOR4: return Fits(p, TypeOf<engine::Vector4>());
    // The resolved object is not consulted, so a parameter declared as a class derived from the
    // component base does not match, even if the component passed is of that class.
    case POD_CORVEND_COMPONENT: return Fits(p, ComponentBase());
    case POD_BUFFER: return Fits(p, TypeOf<core::LuauBuffer>());
    case POD_RECT: return Fits(p, TypeOf<engine::Rect>());
    default: return false;  // int32, float and function arguments fit no parameter
  }
}

// Gives the type a table's elements must have, or null if the parameter takes no table. Besides
// arrays, it accepts enumerable generics with exactly one type argument, so a container with
// separate key and value types is refused.
const Type* ArgumentMatching::TableElementType(const Type& p) {
  if (p.IsArray()) return p.ElementType();
  if (p.IsGenericType() && p.GenericArguments().size() == 1 &&
      p.Implements(TypeOf<object::IEnumerable>()))
    return p.GenericArguments()[0];
  return nullptr;
}

// Surplus parameters are not examined, so a call with fewer arguments than the member declares
// still matches. The objects must come from UnrollPodObjects for the same arguments.
bool ArgumentMatching::MatchParameters(const CallArguments& args,
                                       std::span<const object::Parameter> ps,
                                       const ResolvedObjects& objects, bool contextAttached) {
  // An attached context takes the first parameter and moves script arguments up by one: 2
  // arguments then need at least 3 parameters, and argument 0 is tested against parameter 1.
  const size_t offset = contextAttached ? 1 : 0;
  if (ps.size() < static_cast<size_t>(args.count) + offset) return false;
  for (int32_t i = 0; i < args.count; ++i) {
    const Type* p = ps[static_cast<size_t>(i) + offset].type;
    if (args.IsTable(i)) {
      p = TableElementType(*p);
      if (p == nullptr) return false;
    }
    // For a table the object slot is null, so a table of objects passes whatever its elements are;
    // their types are checked when it is parsed.
    if (!KindFits(args.kinds[i], *p, objects[i])) return false;
  }
  return true;
}

// The first type that fits wins, so the order matters: a parameter that accepts a double gets the
// number unchanged, and enumerations are handled before the plain int32 case. A null result means
// no numeric type fits, which the caller reports as an error.
Value ArgumentMatching::NumberToParameter(double d, const Type& p) {
  if (Fits(p, TypeOf<double>())) return Value(d);
  if (Fits(p, TypeOf<float>())) return Value(static_cast<float>(d));
  if (Fits(p, TypeOf<uint8_t>())) return Value(NumberToByte(d));
  if (p.IsEnum()) return EnumNumber(d, p);
  if (Fits(p, TypeOf<int32_t>())) return Value(NumberToInt32(d));
  if (Fits(p, TypeOf<uint32_t>())) return Value(NumberToUInt32(d));
  if (Fits(p, TypeOf<uint16_t>())) return Value(NumberToUInt16(d));
  if (Fits(p, TypeOf<int64_t>())) return Value(NumberToInt64(d));
  if (Fits(p, TypeOf<uint64_t>())) return Value(NumberToUInt64(d));
  return Value();
}

// Fills one value per argument. With an attached context, slot 0 is left null for the caller to
// set. On failure the error text is set and parsed may be partly filled, so it must not be used.
bool ArgumentMatching::ParseParameterData(const CallArguments& args,
                                          std::span<const object::Parameter> ps,
                                          const ResolvedObjects& objects,
                                          bool usingAttachedContext,
                                          std::vector<Value>& parsed, std::string& error) {
  const size_t o = usingAttachedContext ? 1 : 0;
  parsed.assign(static_cast<size_t>(args.count) + o, Value());
  // Parsed covers only the arguments passed; parameters beyond them get no entry here.
  if (ps.size() < parsed.size()) {
    error = "Too many arguments for this member.";
    return false;
  }
  for (int32_t i = 0; i < args.count; ++i) {
    const Type& p = *ps[static_cast<size_t>(i) + o].type;
    const int32_t kind = args.kinds[i];
    const void* data = args.data[i];
    Value& out = parsed[static_cast<size_t>(i) + o];
    if (args.IsTable(i)) {
      // The index counts back from the top of the script stack: of 3 arguments, the first is at -3
      // and the last at -1.
      if (!ParseTableParameter(args.thread, kind, p, args.sizes[i], i - args.count, out)) {
        error = "Param " + std::to_string(i) + " " + std::to_string(kind) +
                " not valid table type for this parameter/unhandled so far.";
        return false;
      }
      continue;
    }
    bool ok = true;
    switch (kind) {
      case POD_DOUBLE:
        // Conversions never give null for a type that fits, so null here can only mean a
        // non-numeric parameter.
        out = NumberToParameter(ReadDouble(data), p);
        ok = !out.IsNull();
        break;
      case POD_OBJECT: out = objects[i]; break;
      case POD_STRING: {
        core::PooledString text = luau_values::PtrToStringUTF8(data, args.sizes[i]);
        out = Value(text ? *text : std::string());
        break;
      }
      case POD_VECTOR3: out = Value(luau_values::NewVector3FromPointer(data)); break;
      case POD_RAY: out = Value(luau_values::NewRayFromPointer(data)); break;
      case POD_MATRIX: out = Value(luau_values::NewMatrixFromPointer(data)); break;
      case POD_QUATERNION: out = Value(luau_values::NewQuaternionFromPointer(data)); break;
      case POD_PLANE: out = Value(luau_values::NewPlaneFromPointer(data)); break;
      case POD_COLOR: out = Value(luau_values::NewColorFromPointer(data)); break;
      case POD_VECTOR2: out = Value(luau_values::NewVector2FromPointer(data)); break;
      case POD_VECTOR4: out = Value(luau_values::NewVector4FromPointer(data)); break;
      case POD_RECT: out = Value(luau_values::NewRectFromPointer(data)); break;
      // A single boolean arrives as a double, unlike the booleans in a table, which are copied as
      // int32.
      case POD_BOOL: out = Value(ReadDouble(data) != 0); break;
      case POD_BINARYBLOB: out = Value(luau_values::NewBinaryBlobFromPointer(data, args.sizes[i])); break;
      case POD_BUFFER: out = Value(luau_values::NewLuauBufferFromPointer(data, args.sizes[i])); break;
      // Null if the component was destroyed; a reference parameter then receives null.
      case POD_CORVEND_COMPONENT: out = objects[i]; break;
      case POD_NULL: out = Value(); break;
      default: ok = false; break;
    }
    if (!ok) {
      // The number includes the context offset: the first script argument is "Param 1" when a
      // context is attached and "Param 0" otherwise.
      error = "Param " + std::to_string(i + static_cast<int32_t>(o)) + " " +
              std::to_string(kind) + " not valid type for this parameter/unhandled so far.";
      return false;
    }
    // A missing value cannot stand for a number, vector or other value.
    if (out.IsNull() && p.IsValueType()) {
      error = "Param " + std::to_string(i + static_cast<int32_t>(o)) +
              " is nil, but the parameter takes a value of type " + std::string(p.Name()) + ".";
      return false;
    }
  }
  return true;
}

// Copies a table of the given element kind into a new sequence. False means the parameter takes no
// table or its element type does not suit the kind; value is then null, because it is cleared
// first and assigned only on success.
bool ArgumentMatching::ParseTableParameter(void* thread, int32_t kind, const Type& p,
                                           int32_t size, int32_t idx, Value& value) {
  value = Value();
  const Type* e = TableElementType(p);
  if (e == nullptr || size < 0) return false;
  // Every container that is not an array receives a list.
  const bool asList = !p.IsArray();
  // An empty table has no elements to disagree with the parameter, so it is accepted before the
  // kind is looked at.
  if (size == 0) {
    value = asList ? Value(object::List::Create(*e)) : Value(object::Array::Create(*e, 0));
    return true;
  }
  using core::LuauPlugin;
  switch (kind) {
    case POD_DOUBLE: {
      // For double and float elements the plugin copies in the target width, so nothing is
      // converted here.
      if (Fits(*e, TypeOf<double>()))
        value = MakeSequence(*e, asList, LuauPlugin::CopyTableToArray<double>(thread, POD_DOUBLE, size, idx));
      else if (Fits(*e, TypeOf<float>()))
        value = MakeSequence(*e, asList, LuauPlugin::CopyTableToArray<float>(thread, POD_FLOAT, size, idx));
      else {
        const Type* u = e->IsEnum() ? e->EnumUnderlyingType() : nullptr;
        // Byte-backed enumerations share the path of plain bytes; other enumerations leave through
        // the next branch.
        const bool byteLike = Fits(*e, TypeOf<uint8_t>()) || (u == &TypeOf<uint8_t>());
        if (!byteLike && e->IsEnum()) {
          // Other enumerations take the numbers as doubles, converted per element.
          std::vector<Value> v;
          for (double d : LuauPlugin::CopyTableToArray<double>(thread, POD_DOUBLE, size, idx))
            v.push_back(EnumNumber(d, *e));
          value = MakeSequence(*e, asList, v);
          return true;
        }
        // Refuses unsupported element types before copying, which lets the last branch below
        // assume uint64.
        if (!byteLike && !Fits(*e, TypeOf<int32_t>()) && !Fits(*e, TypeOf<uint32_t>()) &&
            !Fits(*e, TypeOf<uint16_t>()) && !Fits(*e, TypeOf<int64_t>()) &&
            !Fits(*e, TypeOf<uint64_t>()))
          return false;
        // All integer elements travel as int32 and are converted afterwards, so 64-bit sequences
        // also receive only values in the int32 range.
        std::vector<int32_t> ints = LuauPlugin::CopyTableToArray<int32_t>(thread, POD_INT32, size, idx);
        if (byteLike) {
          // Narrowing keeps the low 8 bits: 300 becomes 44 and -1 becomes 255.
          value = MakeSequence(*e, asList, std::vector<uint8_t>(ints.begin(), ints.end()));
        } else if (Fits(*e, TypeOf<int32_t>())) {
          value = MakeSequence(*e, asList, ints);
        } else if (Fits(*e, TypeOf<uint32_t>())) {
          value = MakeSequence(*e, asList, std::vector<uint32_t>(ints.begin(), ints.end()));
        } else if (Fits(*e, TypeOf<uint16_t>())) {
          value = MakeSequence(*e, asList, std::vector<uint16_t>(ints.begin(), ints.end()));
        } else if (Fits(*e, TypeOf<int64_t>())) {
          value = MakeSequence(*e, asList, std::vector<int64_t>(ints.begin(), ints.end()));
        } else {
          std::vector<uint64_t> u64;
          // Widens with the sign first, so -1 becomes 2^64 - 1.
          for (int32_t v : ints) u64.push_back(static_cast<uint64_t>(static_cast<int64_t>(v)));
          value = MakeSequence(*e, asList, u64);
        }
      }
      return true;
    }
    case POD_OBJECT: {
      std::vector<Value> v;
      for (int32_t id : LuauPlugin::CopyTableToArray<int32_t>(thread, POD_OBJECT, size, idx)) {
        v.push_back(core::ThreadDataManager::GetObjectReference(thread, id));
        // Null entries are kept, but a single object of the wrong type rejects the whole table.
        if (!v.back().IsNull() && !Fits(*e, v.back().GetType())) return false;
      }
      value = MakeSequence(*e, asList, v);
      return true;
    }
    case POD_CORVEND_COMPONENT: {
      // Elements fit as a single component argument does; a destroyed component, or an
      // element that is none, is a null entry.
      if (!Fits(*e, ComponentBase()) || size > std::numeric_limits<int32_t>::max() / 2) return false;
      // The size is at most 1073741823 here, so doubling it stays within int32.
      const std::vector<int32_t> ids = CopyComponentIds(thread, size, idx);
      std::vector<Value> v;
      // Steps over pairs and ignores an unpaired id at the end.
      for (size_t k = 0; k + 1 < ids.size(); k += 2) v.push_back(ResolveComponent(&ids[k]));
      value = MakeSequence(*e, asList, v);
      return true;
    }
    case POD_VECTOR3:
      // As table elements only types that accept Vector3 are taken; an integer vector is not built
      // here.
      if (!Fits(*e, TypeOf<engine::Vector3>())) return false;
      value = FloatSequence<engine::Vector3, 3>(thread, kind, *e, asList, size, idx,
                                                [](const float* f) { return engine::Vector3{f[0], f[1], f[2]}; });
      return true;
    case POD_BOOL: {
      if (!Fits(*e, TypeOf<bool>())) return false;
      std::vector<Value> v;
      for (int32_t b : LuauPlugin::CopyTableToArray<int32_t>(thread, POD_BOOL, size, idx)) v.push_back(Value(b != 0));
      value = MakeSequence(*e, asList, v);
      return true;
    }
    case POD_COLOR:
      // Alpha is 1, not the fourth number.
      if (!Fits(*e, TypeOf<engine::Color>())) return false;
      // Still reads four floats per element, since that is the stride of the copied data; with
      // three, every colour after the first would be shifted.
      value = FloatSequence<engine::Color, 4>(thread, kind, *e, asList, size, idx,
                                              [](const float* f) { return engine::Color(f[0], f[1], f[2], 1.0f); });
      return true;
    case POD_VECTOR2:
      if (!Fits(*e, TypeOf<engine::Vector2>())) return false;
      value = FloatSequence<engine::Vector2, 2>(thread, kind, *e, asList, size, idx,
                                                [](const float* f) { return engine::Vector2{f[0], f[1]}; });
      return true;
    case POD_VECTOR4:
      if (!Fits(*e, TypeOf<engine::Vector4>())) return false;
      value = FloatSequence<engine::Vector4, 4>(
          thread, kind, *e, asList, size, idx, [](const float* f) { return engine::Vector4{f[0], f[1], f[2], f[3]}; });
      return true;
    default: return false;
  }
}

// Picks the kind by declared type alone, with no argument at hand. The tests run in order and the
// first that fits decides.
int32_t ArgumentMatching::GetParamPodType(const Type* p) {
  if (p == nullptr) return POD_NULL;
  // Tested before the numbers, so a parameter declared as a plain Value is reported as an object
  // whatever NumberFits would say.
  if (p == &object::TypeOf<object::Value>()) return POD_OBJECT;
  // Integers and enumerations are reported as doubles too, the form in which single numbers are
  // passed.
  if (NumberFits(*p)) return POD_DOUBLE;
  if (Fits(*p, TypeOf<std::string>())) return POD_STRING;
  if (Fits(*p, TypeOf<engine::Vector3>()) || Fits(*p, TypeOf<engine::Vector3Int>())) return POD_VECTOR3;
  if (Fits(*p, TypeOf<bool>())) return POD_BOOL;
  if (Fits(*p, TypeOf<engine::Ray>())) return POD_RAY;
  if (Fits(*p, TypeOf<engine::Matrix4x4>())) return POD_MATRIX;
  if (Fits(*p, TypeOf<engine::Quaternion>())) return POD_QUATERNION;
  if (Fits(*p, TypeOf<engine::Plane>())) return POD_PLANE;
  if (Fits(*p, TypeOf<engine::Color>())) return POD_COLOR;
  if (Fits(*p, TypeOf<core::BinaryBlob>())) return POD_BINARYBLOB;
  if (Fits(*p, TypeOf<engine::Vector2>()) || Fits(*p, TypeOf<engine::Vector2Int>())) return POD_VECTOR2;
  if (Fits(*p, TypeOf<engine::Vector4>())) return POD_VECTOR4;
  if (Fits(*p, TypeOf<engine::Rect>())) return POD_RECT;
  // Everything else is an object, including arrays, lists, components and buffers, which have no
  // test of their own above.
  return POD_OBJECT;
}

}  // namespace corvend::bridge
