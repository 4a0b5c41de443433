#pragma once

// The value wire format between script threads and the host: every value crosses as a
// kind code (PODTYPE), a pointer to its bytes and a byte count. The readers turn callback
// parameters into host values and never fail on a wrong kind (each has a fixed fallback);
// the writers push exactly one value onto a thread, or nothing when they fail.
//
// Byte layouts (little-endian, 32-bit floats). Plugin to host: doubles for POD_DOUBLE,
// POD_INT32, POD_BOOL and POD_LUAFUNCTION; an int32 id for POD_OBJECT; matrices column by
// column. Host to plugin: int32 for POD_INT32 and POD_BOOL; matrices row by row.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "core/binary_blob.h"
#include "core/string_pool.h"
#include "plugin/luau_plugin.h"
#include "platform/engine/color.h"
#include "platform/engine/geometry.h"
#include "platform/engine/matrix4x4.h"
#include "platform/engine/quaternion.h"
#include "platform/engine/vector.h"
#include "platform/object/containers.h"
#include "platform/object/type.h"
#include "platform/object/value.h"

namespace corvend::core::luau_values {

// A script thread's handle, as the plugin hands it out.
using Thread = void*;

// The most parameters one call hands the host.
constexpr int32_t MaxParameters = 20;
// The zero-terminated reader searches at most this many bytes.
constexpr size_t kMaxNullTerminatedLength = 1'048'576;
// Normalising a plane normal or ray direction shorter than this gives the zero vector.
constexpr float kNormalizeEpsilon = 0.00001f;

// The process-wide string pool, created with the standard budget on first use.
StringPool& stringPool();

// ---- strings ----
PooledString PtrToStringUTF8(const void* nativePtr, int32_t size);
PooledString PtrToStringUTF8(const void* nativePtr, int32_t size, uint64_t& hash);
// The bytes up to the first zero, reading no further than `available` bytes and never
// more than kMaxNullTerminatedLength; without a zero the text is all bytes read.
PooledString PtrToStringUTF8NullTerminated(const void* nativePtr,
                                           size_t available = kMaxNullTerminatedLength);

// ---- one value at a data pointer ----
// The 8-byte double every number (and truth value) crosses as.
inline double NumberAt(const void* data) {
  double value;
  std::memcpy(&value, data, sizeof value);
  return value;
}
// The double truncated toward zero; NaN gives 0 and out-of-range values saturate.
// (The number readers are inline: the direct-call stubs read every argument with them.)
inline int32_t NewInt32FromPointer(const void* data) {
  const double value = NumberAt(data);
  if (std::isnan(value)) return 0;
  if (value <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  if (value >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(value);  // truncates toward zero
}
inline float NewSingleFromPointer(const void* data) { return static_cast<float>(NumberAt(data)); }
inline bool NewBooleanFromPointer(const void* data) { return NumberAt(data) != 0.0; }
engine::Vector3 NewVector3FromPointer(const void* data);
engine::Vector2 NewVector2FromPointer(const void* data);
engine::Vector4 NewVector4FromPointer(const void* data);
engine::Quaternion NewQuaternionFromPointer(const void* data);
engine::Color NewColorFromPointer(const void* data);
engine::Rect NewRectFromPointer(const void* data);
// Normal normalised (zero when shorter than kNormalizeEpsilon), then the distance.
engine::Plane NewPlaneFromPointer(const void* data);
// Origin, then the direction normalised (zero when shorter than kNormalizeEpsilon).
engine::Ray NewRayFromPointer(const void* data);
engine::Matrix4x4 NewMatrixFromPointer(const void* data);
// The object for an object id (the missing-object log of ThreadDataManager applies);
// null for -1 or an unknown id.
object::Value NewObjectFromPointer(Thread thread, const void* data);
BinaryBlob NewBinaryBlobFromPointer(const void* data, int32_t size);
LuauBuffer NewLuauBufferFromPointer(const void* data, int32_t size);

// ---- parameter i of a call; fallbacks for an absent parameter or another kind ----
int32_t GetParameterAsInt32(int32_t paramIndex, int32_t numParameters,
                            const int32_t* types, const void* const* data,
                            const int32_t* sizes);
float GetParameterAsFloat(int32_t paramIndex, int32_t numParameters,
                          const int32_t* types, const void* const* data,
                          const int32_t* sizes);
bool GetParameterAsBool(int32_t paramIndex, int32_t numParameters, const int32_t* types,
                        const void* const* data, const int32_t* sizes, bool& exists);
// Null when absent.
PooledString GetParameterAsString(int32_t paramIndex, int32_t numParameters,
                                  const int32_t* types, const void* const* data,
                                  const int32_t* sizes);
PooledString GetParameterAsStringWithHash(int32_t paramIndex, int32_t numParameters,
                                          const int32_t* types, const void* const* data,
                                          const int32_t* sizes, uint64_t& hash);
engine::Vector3 GetParameterAsVector3(int32_t paramIndex, int32_t numParameters,
                                      const int32_t* types, const void* const* data,
                                      const int32_t* sizes);
engine::Vector2 GetParameterAsVector2(int32_t paramIndex, int32_t numParameters,
                                      const int32_t* types, const void* const* data,
                                      const int32_t* sizes);
// Null when absent.
object::Value GetParameterAsObject(int32_t paramIndex, int32_t numParameters,
                                   const int32_t* types, const void* const* data,
                                   const int32_t* sizes, Thread thread);
// Six zero floats when absent.
engine::Ray GetParameterAsRay(int32_t paramIndex, int32_t numParameters,
                              const int32_t* types, const void* const* data,
                              const int32_t* sizes);
// Opaque white when absent.
engine::Color GetParameterAsColor(int32_t paramIndex, int32_t numParameters,
                                  const int32_t* types, const void* const* data,
                                  const int32_t* sizes);
// The identity when absent.
engine::Quaternion GetParameterAsQuaternion(int32_t paramIndex, int32_t numParameters,
                                            const int32_t* types,
                                            const void* const* data,
                                            const int32_t* sizes);

// ---- writers: each pushes one value ----
void WritePropertyToThreadInt32(Thread thread, int32_t value);
void WritePropertyToThreadDouble(Thread thread, double value);
void WritePropertyToThreadSingle(Thread thread, float value);
void WritePropertyToThreadBoolean(Thread thread, bool value);
void WritePropertyToThreadString(Thread thread, std::string_view value);
void WritePropertyToThreadVector3(Thread thread, const engine::Vector3& value);
void WritePropertyToThreadVector2(Thread thread, const engine::Vector2& value);
void WritePropertyToThreadVector4(Thread thread, const engine::Vector4& value);
void WritePropertyToThreadQuaternion(Thread thread, const engine::Quaternion& value);
void WritePropertyToThreadRay(Thread thread, const engine::Ray& value);
void WritePropertyToThreadRect(Thread thread, const engine::Rect& value);
void WritePropertyToThreadColor(Thread thread, const engine::Color& value);
void WritePropertyToThreadPlane(Thread thread, const engine::Plane& value);
void WritePropertyToThreadMatrix(Thread thread, const engine::Matrix4x4& value);
void WritePropertyToThreadBinaryBlob(Thread thread, const BinaryBlob& value);
void WritePropertyToThreadBuffer(Thread thread, const LuauBuffer& value);
void WritePropertyToThreadNull(Thread thread);
// POD_NULL for null or a destroyed engine object, else POD_OBJECT with the object's id.
void WritePropertyToThreadObject(Thread thread, const object::Value& value);

// Pushes `value` as the declared type `t` (callers without a declared type pass the
// value's own): arrays and one-argument generic enumerables become tables, primitives,
// strings, enumerations and the engine's value types their kinds, anything else derived
// from the root object type an object reference. For a type it cannot write (an
// interface) nothing is pushed, the thread is marked errored, the error is logged and
// the result is false. A value that does not fit `t` throws object::BindingError.
bool WritePropertyToThread(Thread thread, const object::Value& value,
                           const object::Type& t);
// A new table of the elements written as `t`, sized for `knownSize`; when an element
// cannot be written the table is popped again and the result is false.
bool WriteArrayToThread(Thread thread, const object::IEnumerable& array,
                        const object::Type& t, int32_t knownSize);

// "thread: 0x" and the handle as 16 lower-case hexadecimal digits.
std::string LuaThreadToString(Thread thread);

}  // namespace corvend::core::luau_values
