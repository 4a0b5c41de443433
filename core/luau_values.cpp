/*
 * Moves values between the script plugin's raw memory and host types. The pointer readers copy
 * packed bytes into host values; the parameter getters check index, type code and pointers first
 * and give a fallback when they do not fit; the typed writers push one value onto a thread.
 * WritePropertyToThread chooses a writer from the declared type, not from the value's own type,
 * and recurses through WriteArrayToThread for nested collections. Strings are read through one
 * shared pool, and objects cross as int32 ids kept by ThreadDataManager.
 */
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include <fmt/format.h>

#include "core/luau_values.h"
#include "core/core_log.h"
#include "core/luau_plugin.h"
#include "core/thread_data_manager.h"
#include "core/detail/engine_objects.h"

namespace corvend::core::luau_values {

namespace {

// Copies instead of casting the pointer, so data needs no alignment for T and no aliasing rule is
// broken. T has to be trivially copyable, and sizeof(T) bytes must be readable.
template <typename T>
T Read(const void* data) {
  T value;
  std::memcpy(&value, data, sizeof(T));
  return value;
}

void ReadFloats(const void* data, float* out, size_t count) {
  std::memcpy(out, data, count * sizeof(float));
}

// The four-float kinds: vector4, quaternion, colour, rect, in their member order.
template <typename T>
T FromFourFloats(const void* data) {
  float f[4];
  ReadFloats(data, f, 4);
  return {f[0], f[1], f[2], f[3]};
}

// A length at or below the epsilon gives the zero vector instead of a division by almost nothing.
// (0, 0, 0) stays zero, and (0, 3, 4), of length 5, becomes (0, 0.6, 0.8).
engine::Vector3 NormalizedOrZero(const engine::Vector3& v) {
  const float length = v.magnitude();
  if (length > kNormalizeEpsilon) return v / length;
  return {};
}

}  // namespace

StringPool& stringPool() {
  static StringPool pool(StringPool::kDefaultBudget);
  return pool;
}

// ---- strings ---------------------------------------------------------------------------

PooledString PtrToStringUTF8(const void* nativePtr, int32_t size) {
  uint64_t ignored = 0;
  return stringPool().GetString(nativePtr, size, ignored);
}

PooledString PtrToStringUTF8(const void* nativePtr, int32_t size, uint64_t& hash) {
  return stringPool().GetString(nativePtr, size, hash);
}

// The text ends at the first zero byte or at the limit, the smaller of available and the fixed
// cap. With 10 bytes available, "abc" followed by a zero gives length 3; with no zero inside the
// limit, the whole limit is taken as text.
PooledString PtrToStringUTF8NullTerminated(const void* nativePtr, size_t available) {
  if (nativePtr == nullptr) return PtrToStringUTF8(nullptr, 0);
  const size_t limit = std::min(available, kMaxNullTerminatedLength);
  const void* zero = std::memchr(nativePtr, 0, limit);
  const size_t length =
      zero == nullptr ? limit : static_cast<size_t>(static_cast<const char*>(zero) -
                                                    static_cast<const char*>(nativePtr));
  return PtrToStringUTF8(nativePtr, static_cast<int32_t>(length));
}

// ---- one value at a pointer ----------------------------------------------------------

engine::Vector3 NewVector3FromPointer(const void* data) {
  float f[3];
  ReadFloats(data, f, 3);
  return {f[0], f[1], f[2]};
}

engine::Vector2 NewVector2FromPointer(const void* data) {
  float f[2];
  ReadFloats(data, f, 2);
  return {f[0], f[1]};
}

engine::Vector4 NewVector4FromPointer(const void* data) {
  return FromFourFloats<engine::Vector4>(data);
}

engine::Quaternion NewQuaternionFromPointer(const void* data) {
  return FromFourFloats<engine::Quaternion>(data);
}

engine::Color NewColorFromPointer(const void* data) {
  return FromFourFloats<engine::Color>(data);
}

engine::Rect NewRectFromPointer(const void* data) {
  return FromFourFloats<engine::Rect>(data);
}

engine::Plane NewPlaneFromPointer(const void* data) {
  float f[4];
  ReadFloats(data, f, 4);
  engine::Plane plane;
  // The normal is brought to unit length; the fourth float is taken as the distance unchanged.
  plane.normal = NormalizedOrZero({f[0], f[1], f[2]});
  plane.distance = f[3];
  return plane;
}

// Six packed floats, origin first. The direction is normalised, and one too short for that comes
// out as zero, so callers can get a ray without a direction.
engine::Ray NewRayFromPointer(const void* data) {
  float f[6];
  ReadFloats(data, f, 6);
  engine::Ray ray;
  ray.origin = {f[0], f[1], f[2]};
  ray.direction = NormalizedOrZero({f[3], f[4], f[5]});
  return ray;
}

engine::Matrix4x4 NewMatrixFromPointer(const void* data) {
  // Arrives column by column, the engine's own storage order.
  engine::Matrix4x4 m;
  // Element i sits at byte 4 * i and fills columns first: i = 6 reads bytes 24 to 27, row 2 of
  // column 1.
  for (int i = 0; i < 16; ++i) m[i] = Read<float>(static_cast<const char*>(data) + 4 * i);
  return m;
}

// The bytes hold an int32 id, not an address. It is resolved for the given thread, the reverse of
// WritePropertyToThreadObject.
object::Value NewObjectFromPointer(Thread thread, const void* data) {
  return ThreadDataManager::GetObjectReference(thread, Read<int32_t>(data));
}

// The bytes are copied, so the blob does not depend on the plugin's memory afterwards. Null data
// or a size of 0 or less gives an empty blob.
BinaryBlob NewBinaryBlobFromPointer(const void* data, int32_t size) {
  if (data == nullptr || size <= 0) return BinaryBlob();
  const auto* bytes = static_cast<const uint8_t*>(data);
  return BinaryBlob(std::vector<uint8_t>(bytes, bytes + size));
}

LuauBuffer NewLuauBufferFromPointer(const void* data, int32_t size) {
  if (data == nullptr || size <= 0) return LuauBuffer();
  const auto* bytes = static_cast<const uint8_t*>(data);
  return LuauBuffer(std::vector<uint8_t>(bytes, bytes + size));
}

// ---- parameters -------------------------------------------------------------------------

namespace {

// The order matters: the index is checked before it is used, and each array before it is read.
// With two parameters, index 2 is refused without touching types or data. True promises a non-null
// data pointer.
bool Accepts(int32_t paramIndex, int32_t numParameters, const int32_t* types,
             const void* const* data, int32_t code) {
  return paramIndex >= 0 && paramIndex < numParameters && types != nullptr &&
         types[paramIndex] == code && data != nullptr && data[paramIndex] != nullptr;
}

}  // namespace

int32_t GetParameterAsInt32(int32_t paramIndex, int32_t numParameters,
                            const int32_t* types, const void* const* data,
                            const int32_t* /*sizes*/) {
  // Numbers, integers and function handles all arrive as doubles.
  for (int32_t code : {POD_DOUBLE, POD_INT32, POD_LUAFUNCTION}) {
    if (Accepts(paramIndex, numParameters, types, data, code)) {
      return NewInt32FromPointer(data[paramIndex]);
    }
  }
  // A missing argument, one of another type and a real 0 look the same to the caller.
  return 0;
}

float GetParameterAsFloat(int32_t paramIndex, int32_t numParameters,
                          const int32_t* types, const void* const* data,
                          const int32_t* /*sizes*/) {
  if (!Accepts(paramIndex, numParameters, types, data, POD_DOUBLE)) return 0.0f;
  return NewSingleFromPointer(data[paramIndex]);
}

bool GetParameterAsBool(int32_t paramIndex, int32_t numParameters,
                        const int32_t* types, const void* const* data,
                        const int32_t* /*sizes*/, bool& exists) {
  // exists tells a real false from an argument that is absent or of another type; the return value
  // is false for both.
  exists = Accepts(paramIndex, numParameters, types, data, POD_BOOL);
  return exists && NewBooleanFromPointer(data[paramIndex]);
}

PooledString GetParameterAsString(int32_t paramIndex, int32_t numParameters,
                                  const int32_t* types, const void* const* data,
                                  const int32_t* sizes) {
  uint64_t ignored = 0;
  return GetParameterAsStringWithHash(paramIndex, numParameters, types, data, sizes, ignored);
}

PooledString GetParameterAsStringWithHash(int32_t paramIndex, int32_t numParameters,
                                          const int32_t* types,
                                          const void* const* data,
                                          const int32_t* sizes, uint64_t& hash) {
  // Cleared first, so a refused argument leaves 0 and not the caller's old value.
  hash = 0;
  // Unlike Accepts, this test lets a null entry in data through to the pool, together with its
  // size; a wrong type or a missing array returns null.
  if (paramIndex < 0 || paramIndex >= numParameters || types == nullptr ||
      types[paramIndex] != POD_STRING || sizes == nullptr || data == nullptr) {
    return nullptr;
  }
  return PtrToStringUTF8(data[paramIndex], sizes[paramIndex], hash);
}

engine::Vector3 GetParameterAsVector3(int32_t paramIndex, int32_t numParameters,
                                      const int32_t* types, const void* const* data,
                                      const int32_t* /*sizes*/) {
  if (!Accepts(paramIndex, numParameters, types, data, POD_VECTOR3)) return {};
  return NewVector3FromPointer(data[paramIndex]);
}

engine::Vector2 GetParameterAsVector2(int32_t paramIndex, int32_t numParameters,
                                      const int32_t* types, const void* const* data,
                                      const int32_t* /*sizes*/) {
  if (!Accepts(paramIndex, numParameters, types, data, POD_VECTOR2)) return {};
  return NewVector2FromPointer(data[paramIndex]);
}

object::Value GetParameterAsObject(int32_t paramIndex, int32_t numParameters,
                                   const int32_t* types, const void* const* data,
                                   const int32_t* /*sizes*/, Thread thread) {
  if (!Accepts(paramIndex, numParameters, types, data, POD_OBJECT)) return nullptr;
  return NewObjectFromPointer(thread, data[paramIndex]);
}

engine::Ray GetParameterAsRay(int32_t paramIndex, int32_t numParameters,
                              const int32_t* types, const void* const* data,
                              const int32_t* /*sizes*/) {
  if (!Accepts(paramIndex, numParameters, types, data, POD_RAY)) {
    // The direction is cleared by hand, so the fallback has none whatever a default Ray carries.
    engine::Ray zero;
    zero.direction = {};
    return zero;
  }
  return NewRayFromPointer(data[paramIndex]);
}

engine::Color GetParameterAsColor(int32_t paramIndex, int32_t numParameters,
                                  const int32_t* types, const void* const* data,
                                  const int32_t* /*sizes*/) {
  // The fallback is opaque white, not zero, which would be a fully transparent black.
  if (!Accepts(paramIndex, numParameters, types, data, POD_COLOR)) return {1.0f, 1.0f, 1.0f, 1.0f};
  return NewColorFromPointer(data[paramIndex]);
}

engine::Quaternion GetParameterAsQuaternion(int32_t paramIndex, int32_t numParameters,
                                            const int32_t* types,
                                            const void* const* data,
                                            const int32_t* /*sizes*/) {
  // The fallback is the identity rotation; four zeros would not describe a rotation.
  if (!Accepts(paramIndex, numParameters, types, data, POD_QUATERNION)) {
    return {0.0f, 0.0f, 0.0f, 1.0f};
  }
  return NewQuaternionFromPointer(data[paramIndex]);
}

// ---- writers ------------------------------------------------------------------------------

void WritePropertyToThreadInt32(Thread thread, int32_t value) {
  // The last argument is a byte length, needed for strings, blobs and buffers; the writers of
  // fixed-size kinds pass 0.
  LuauPlugin::PushValueToThread(thread, POD_INT32, &value, 0);
}

void WritePropertyToThreadDouble(Thread thread, double value) {
  LuauPlugin::PushValueToThread(thread, POD_DOUBLE, &value, 0);
}

void WritePropertyToThreadSingle(Thread thread, float value) {
  // Widening is exact but shows the float's own rounding: 0.1f reaches the script as about
  // 0.10000000149.
  WritePropertyToThreadDouble(thread, static_cast<double>(value));
}

void WritePropertyToThreadBoolean(Thread thread, bool value) {
  const int32_t truth = value ? 1 : 0;
  LuauPlugin::PushValueToThread(thread, POD_BOOL, &truth, 0);
}

void WritePropertyToThreadString(Thread thread, std::string_view value) {
  // The plugin takes the length as int32_t, so a larger size would be changed by the cast below;
  // it is refused before anything is copied or pushed.
  if (value.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
    throw std::length_error("string value is longer than 2 GiB");
  }
  // The plugin takes a zero-terminated copy that lives only for the call.
  const std::string copy(value);
  LuauPlugin::PushValueToThread(thread, POD_STRING, copy.c_str(),
                                static_cast<int32_t>(copy.size()));
}

void WritePropertyToThreadVector3(Thread thread, const engine::Vector3& value) {
  LuauPlugin::PushVector3ToThread(thread, value.x, value.y, value.z);
}

void WritePropertyToThreadVector2(Thread thread, const engine::Vector2& value) {
  const float f[2] = {value.x, value.y};
  LuauPlugin::PushValueToThread(thread, POD_VECTOR2, f, 0);
}

void WritePropertyToThreadVector4(Thread thread, const engine::Vector4& value) {
  const float f[4] = {value.x, value.y, value.z, value.w};
  LuauPlugin::PushValueToThread(thread, POD_VECTOR4, f, 0);
}

void WritePropertyToThreadQuaternion(Thread thread, const engine::Quaternion& value) {
  const float f[4] = {value.x, value.y, value.z, value.w};
  LuauPlugin::PushValueToThread(thread, POD_QUATERNION, f, 0);
}

void WritePropertyToThreadRay(Thread thread, const engine::Ray& value) {
  const float f[6] = {value.origin.x,    value.origin.y,    value.origin.z,
                      value.direction.x, value.direction.y, value.direction.z};
  LuauPlugin::PushValueToThread(thread, POD_RAY, f, 0);
}

void WritePropertyToThreadRect(Thread thread, const engine::Rect& value) {
  const float f[4] = {value.x, value.y, value.width, value.height};
  LuauPlugin::PushValueToThread(thread, POD_RECT, f, 0);
}

void WritePropertyToThreadColor(Thread thread, const engine::Color& value) {
  const float f[4] = {value.r, value.g, value.b, value.a};
  LuauPlugin::PushValueToThread(thread, POD_COLOR, f, 0);
}

void WritePropertyToThreadPlane(Thread thread, const engine::Plane& value) {
  const float f[4] = {value.normal.x, value.normal.y, value.normal.z, value.distance};
  LuauPlugin::PushValueToThread(thread, POD_PLANE, f, 0);
}

void WritePropertyToThreadMatrix(Thread thread, const engine::Matrix4x4& value) {
  // Leaves the host row by row.
  float f[16];
  for (int row = 0; row < 4; ++row) {
    // value(1, 2) goes to f[6], whereas index 6 read by NewMatrixFromPointer is row 2 of column 1.
    // The two layouts are transposes, so one function's buffer cannot be passed to the other as it
    // stands.
    for (int column = 0; column < 4; ++column) f[row * 4 + column] = value(row, column);
  }
  LuauPlugin::PushValueToThread(thread, POD_MATRIX, f, 0);
}

void WritePropertyToThreadBinaryBlob(Thread thread, const BinaryBlob& value) {
  const auto& bytes = value.data();
  // An empty vector may return any pointer from data(), so null is passed explicitly.
  LuauPlugin::PushValueToThread(thread, POD_BINARYBLOB, bytes.empty() ? nullptr : bytes.data(),
                                value.dataSize());
}

void WritePropertyToThreadBuffer(Thread thread, const LuauBuffer& value) {
  if (value.Data.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
    throw std::length_error("buffer value is longer than 2 GiB");
  }
  LuauPlugin::PushValueToThread(thread, POD_BUFFER,
                                value.Data.empty() ? nullptr : value.Data.data(),
                                static_cast<int32_t>(value.Data.size()));
}

void WritePropertyToThreadNull(Thread thread) {
  LuauPlugin::PushValueToThread(thread, POD_NULL, nullptr, 0);
}

void WritePropertyToThreadObject(Thread thread, const object::Value& value) {
  if (value.IsNull()) return WritePropertyToThreadNull(thread);
  // A reference can outlive its engine object; such a value is pushed as nil, so the script is not
  // given an id for something destroyed.
  if (detail::IsDestroyedEngineObject(value.AsObject())) {
    return WritePropertyToThreadNull(thread);
  }
  // The id is taken for this thread, and the script receives that number alone;
  // NewObjectFromPointer turns it back.
  const int32_t id = ThreadDataManager::AddObjectReference(thread, value);
  LuauPlugin::PushValueToThread(thread, POD_OBJECT, &id, 0);
}

namespace {

using object::TypeOf;
using object::Value;

// Throws when the value has no integer form. The writers call this before they push, so a failed
// conversion leaves the stack alone.
int64_t IntegerOf(const Value& value, const object::Type& t) {
  int64_t n = 0;
  if (!value.TryGetInt64(n)) {
    throw object::BindingError("cannot write " + value.ToString() + " as " +
                               std::string(t.FullName()));
  }
  return n;
}

double NumberOf(const Value& value, const object::Type& t) {
  double d = 0;
  if (!value.TryGetDouble(d)) {
    throw object::BindingError("cannot write " + value.ToString() + " as " +
                               std::string(t.FullName()));
  }
  return d;
}

using Writer = void (*)(Thread, const Value&, const object::Type&);

// Declared type -> writer, for the types matched by identity.
const std::unordered_map<const object::Type*, Writer>& ExactWriters() {
  // Built once, on the first call. The key is the address of the Type object, so a lookup matches
  // the declared type itself and not its bases. The lambdas capture nothing, which lets them be
  // stored as plain function pointers.
  static const std::unordered_map<const object::Type*, Writer> writers = [] {
    std::unordered_map<const object::Type*, Writer> w;
    w[&TypeOf<std::string>()] = [](Thread th, const Value& v, const object::Type&) {
      WritePropertyToThreadString(th, v.Get<std::string>());
    };
    w[&TypeOf<int32_t>()] = [](Thread th, const Value& v, const object::Type& t) {
      WritePropertyToThreadInt32(th, static_cast<int32_t>(IntegerOf(v, t)));
    };
    w[&TypeOf<LuauBuffer>()] = [](Thread th, const Value& v, const object::Type&) {
      WritePropertyToThreadBuffer(th, v.Get<LuauBuffer>());
    };
    // A double holds every uint32 exactly: values of 2^31 and above stay positive.
    w[&TypeOf<uint32_t>()] = [](Thread th, const Value& v, const object::Type& t) {
      WritePropertyToThreadDouble(
          th, static_cast<double>(static_cast<uint32_t>(IntegerOf(v, t))));
    };
    // Has to follow the int32_t entry: looked up earlier, that slot would be created holding a
    // null function pointer.
    w[&TypeOf<uint8_t>()] = w[&TypeOf<int32_t>()];
    // As the number it is (exact up to 2^53): its low 32 bits alone would turn 2^32 + 1
    // into 1.
    w[&TypeOf<int64_t>()] = [](Thread th, const Value& v, const object::Type& t) {
      WritePropertyToThreadDouble(th, static_cast<double>(IntegerOf(v, t)));
    };
    w[&TypeOf<engine::Vector3>()] = [](Thread th, const Value& v, const object::Type&) {
      WritePropertyToThreadVector3(th, v.Get<engine::Vector3>());
    };
    w[&TypeOf<engine::Vector3Int>()] = [](Thread th, const Value& v,
                                         const object::Type&) {
      // Scripts get an ordinary vector. A float holds whole numbers exactly up to 2^24, so
      // 16777217 arrives as 16777216.
      const auto& i = v.Get<engine::Vector3Int>();
      LuauPlugin::PushVector3ToThread(th, static_cast<float>(i.x), static_cast<float>(i.y),
                                      static_cast<float>(i.z));
    };
    w[&TypeOf<bool>()] = [](Thread th, const Value& v, const object::Type&) {
      WritePropertyToThreadBoolean(th, v.Get<bool>());
    };
    auto number = [](Thread th, const Value& v, const object::Type& t) {
      WritePropertyToThreadDouble(th, NumberOf(v, t));
    };
    w[&TypeOf<double>()] = number;
    w[&TypeOf<float>()] = number;
    w[&TypeOf<uint16_t>()] = number;
    w[&TypeOf<engine::Ray>()] = [](Thread th, const Value& v, const object::Type&) {
      WritePropertyToThreadRay(th, v.Get<engine::Ray>());
    };
    w[&TypeOf<engine::Color>()] = [](Thread th, const Value& v, const object::Type&) {
      WritePropertyToThreadColor(th, v.Get<engine::Color>());
    };
    w[&TypeOf<BinaryBlob>()] = [](Thread th, const Value& v, const object::Type&) {
      WritePropertyToThreadBinaryBlob(th, v.Get<BinaryBlob>());
    };
    w[&TypeOf<engine::Quaternion>()] = [](Thread th, const Value& v,
                                         const object::Type&) {
      WritePropertyToThreadQuaternion(th, v.Get<engine::Quaternion>());
    };
    w[&TypeOf<engine::Vector2>()] = [](Thread th, const Value& v, const object::Type&) {
      WritePropertyToThreadVector2(th, v.Get<engine::Vector2>());
    };
    w[&TypeOf<engine::Vector2Int>()] = [](Thread th, const Value& v,
                                         const object::Type&) {
      const auto& i = v.Get<engine::Vector2Int>();
      WritePropertyToThreadVector2(
          th, engine::Vector2(static_cast<float>(i.x), static_cast<float>(i.y)));
    };
    w[&TypeOf<engine::Vector4>()] = [](Thread th, const Value& v, const object::Type&) {
      WritePropertyToThreadVector4(th, v.Get<engine::Vector4>());
    };
    w[&TypeOf<engine::Plane>()] = [](Thread th, const Value& v, const object::Type&) {
      WritePropertyToThreadPlane(th, v.Get<engine::Plane>());
    };
    w[&TypeOf<engine::Rect>()] = [](Thread th, const Value& v, const object::Type&) {
      WritePropertyToThreadRect(th, v.Get<engine::Rect>());
    };
    w[&TypeOf<engine::Matrix4x4>()] = [](Thread th, const Value& v,
                                        const object::Type&) {
      WritePropertyToThreadMatrix(th, v.Get<engine::Matrix4x4>());
    };
    return w;
  }();
  return writers;
}

// A null object fails the cast too and ends in the same error. The returned reference is good only
// while the value's object lives.
const object::IEnumerable& EnumerableOf(const Value& value, const object::Type& t) {
  const auto* enumerable = dynamic_cast<const object::IEnumerable*>(value.AsObject());
  if (enumerable == nullptr) {
    throw object::BindingError("cannot write " + value.ToString() + " as " +
                               std::string(t.FullName()));
  }
  return *enumerable;
}

// Clamped because the count only sizes the table in advance; a larger one could turn negative in a
// plain cast, while the loop in WriteArrayToThread counts for itself.
int32_t SizeHint(size_t count) {
  return static_cast<int32_t>(std::min<size_t>(count, std::numeric_limits<int32_t>::max()));
}

}  // namespace

// The order of the tests decides the result, as a type can fit several. True means one value was
// left on the stack, which WriteArrayToThread relies on; false means the type could not be written
// and the error was reported. A value that does not convert throws instead.
bool WritePropertyToThread(Thread thread, const object::Value& value,
                           const object::Type& t) {
  if (value.IsNull()) {
    WritePropertyToThreadNull(thread);
    return true;
  }
  if (t.IsArray()) {
    const object::IEnumerable& items = EnumerableOf(value, t);
    return WriteArrayToThread(thread, items, *t.ElementType(), SizeHint(items.Count()));
  }
  // One type argument and enumerable means a sequence. A type with two arguments, such as a key
  // and value map, goes on to the later branches.
  if (t.IsGenericType() && t.GenericArguments().size() == 1 &&
      TypeOf<object::IEnumerable>().IsAssignableFrom(t)) {
    const object::IEnumerable& items = EnumerableOf(value, t);
    const bool isList = TypeOf<object::IList>().IsAssignableFrom(t);
    return WriteArrayToThread(thread, items, *t.GenericArguments()[0],
                              isList ? SizeHint(items.Count()) : 0);
  }
  const auto& writers = ExactWriters();
  if (auto it = writers.find(&t); it != writers.end()) {
    it->second(thread, value, t);
    return true;
  }
  // Must come before the object branch, which would accept an enumeration and push it as a
  // reference.
  if (t.IsEnum()) {
    const object::Type* underlying = t.EnumUnderlyingType();
    // The value is pushed as int32, so an enumeration over another integer type is refused instead
    // of being narrowed.
    if (underlying != &TypeOf<int32_t>()) {
      throw object::BindingError("cannot write enumeration " + std::string(t.FullName()) +
                                 " as a 32-bit integer");
    }
    WritePropertyToThreadInt32(thread, static_cast<int32_t>(IntegerOf(value, t)));
    return true;
  }
  // A concrete type left over at this point crosses as an object id; just interfaces and void
  // reach the error below.
  if (!t.IsInterface() && !t.IsVoid()) {
    WritePropertyToThreadObject(thread, value);
    return true;
  }
  ThreadDataManager::Error(thread);
  detail::Log(detail::LogLevel::Error, "Attempted to write parameter of type " +
                                           std::string(t.FullName()) +
                                           " and can't currently handle it.");
  return false;
}

// Pushes the table first, then each element above it. t is the declared element type, and an
// element that is itself a collection comes back here through WritePropertyToThread. On success
// the table stays on top of the stack; on failure it is popped.
bool WriteArrayToThread(Thread thread, const object::IEnumerable& array,
                        const object::Type& t, int32_t knownSize) {
  LuauPluginRaw::NewTable(thread, knownSize, 0);
  const size_t count = array.Count();
  int32_t n = 0;
  for (size_t i = 0; i < count; ++i) {
    const object::Value element = array.GetAt(i);
    bool written = false;
    try {
      written = WritePropertyToThread(thread, element, t);
    } catch (...) {
      LuauPluginRaw::Pop(thread, 1);  // leave no partial table behind
      throw;
    }
    if (!written) {
      LuauPluginRaw::Pop(thread, 1);
      return false;
    }
    // Raised before use, because Lua tables count from 1: [5, null, 7] is stored as 5 at index 1
    // and 7 at index 3. The element lies on top, so the table is at -2, and the store pops the
    // element.
    ++n;
    // A null element was pushed as nil; setting it leaves a hole at its index.
    LuauPluginRaw::RawSetI(thread, -2, n);
  }
  return true;
}

std::string LuaThreadToString(Thread thread) {
  // Pads the address to 16 hex digits: 0x1234 prints as "thread: 0x0000000000001234".
  return fmt::format("thread: 0x{:016x}", reinterpret_cast<uintptr_t>(thread));
}

}  // namespace corvend::core::luau_values
