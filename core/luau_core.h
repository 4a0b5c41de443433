#pragma once

// The value wire format between script threads and the host: every value crosses as a
// kind code (PODTYPE), a pointer to its bytes and a byte count. The readers turn callback
// parameters into host values and never fail on a wrong kind (each has a fixed fallback);
// the writers push exactly one value onto a thread, or nothing when they fail.
//
// Byte layouts (little-endian, 32-bit floats). Plugin to host: doubles for POD_DOUBLE,
// POD_INT32, POD_BOOL and POD_LUAFUNCTION; an int32 id for POD_OBJECT; matrices column by
// column. Host to plugin: int32 for POD_INT32 and POD_BOOL; matrices row by row.

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/base_lua_api_class.h"
#include "core/binary_blob.h"
#include "core/luau_context.h"
#include "core/string_pool.h"
#include "platform/engine/component.h"
#include "platform/engine/event.h"
#include "platform/engine/routine.h"
#include "plugin/luau_plugin.h"
#include "platform/object/containers.h"
#include "platform/object/type.h"
#include "platform/object/value.h"
#include "platform/engine/color.h"
#include "platform/engine/geometry.h"
#include "platform/engine/matrix4x4.h"
#include "platform/engine/quaternion.h"
#include "platform/engine/vector.h"

namespace corvend::core {

// The script host: one behaviour per process (it comes from the entry scene) that starts
// the plugin, hands it the callbacks and the API type names, opens the Protected and then
// the Game state, drives both each frame, resets a context on request and shuts the
// plugin down at the end. Its static half is the value wire format below.
class LuauCore final : public engine::Behaviour {
  CORVEND_OBJECT(LuauCore)

 public:
  using Thread = void*;

  static constexpr int32_t MaxParameters = 20;
  // The zero-terminated reader searches at most this many bytes.
  static constexpr size_t kMaxNullTerminatedLength = 1'048'576;
  // Normalising a plane normal or ray direction shorter than this gives the zero vector.
  static constexpr float kNormalizeEpsilon = 0.00001f;


  // ==== the script host ====
  static constexpr const char* kResetContextLog = "LuauCore.ResetContext()";
  // Assembly names the script type lookup tries, in order.
  static constexpr std::array<std::string_view, 6> kNamespaceModules{
      "Corvend.Engine", "Corvend.Engine.Physics", "Corvend.Engine.Core", "Corvend.Engine.Audio",
      "Corvend.NetFw.Objects", "Corvend.Engine.UI"};

  LuauCore() = default;
  ~LuauCore() override;

  // Not quitting, and a host exists that finished start-up.
  static bool IsReady();
  static LuauCore* Instance() { return _coreInstance; }
  // Pushes `text` as a host error onto the thread, marks the thread errored; returns -1.
  static int32_t LuauError(Thread thread, std::string_view text);
  // Counts LuauError calls: a caller can tell whether code it ran raised a script error
  // (an API override that answers -1 after raising one has failed the call, not passed).
  static uint64_t ScriptErrorsRaised() { return s_scriptErrorsRaised; }

  static inline engine::Event<> onSetupReflection;
  static inline engine::Event<LuauContext> onResetInstance;

  static std::string GetTidyPathNameForLuaFile(std::string_view path);
  static std::string GetRequirePath(std::string_view originalScriptPath, std::string_view fileNameStr);

  // The API registry, filled while onSetupReflection is raised. Every registration, and
  // the host instance coming or going, advance the BindingGeneration (callers keep API
  // objects they found by type).
  void RegisterBaseAPI(std::shared_ptr<BaseLuaAPIClass> api);
  void RegisterComponent(const object::Type& type);

  // Start-up; does nothing once done. Throws when the plugin's Startup or the opening of
  // a VM state fails (the host is then not ready).
  void CheckSetup();

  // Resets one context: subscribers of onResetInstance first, then the shared tables (only
  // the context's own entries), its thread data and its VM state.
  static void ResetContext(LuauContext context);
  static void ResetStaticFields(LuauContext context);
  // Start-up hooks.
  static void ResetOnReload();
  static void OnLoad() { didReflectionSetup = false; }

  // One host task a script thread waits on; resumed with the values it pushes once done.
  struct AwaitingTask {
    LuauContext context = LuauContext::Game;
    Thread thread = nullptr;
    std::function<bool()> isDone;
    std::function<int32_t(Thread)> pushResults;  // the number of values pushed
  };
  // One script function connected to a host event.
  struct EventConnection {
    LuauContext context = LuauContext::Game;
    std::function<void()> disconnect;
  };
  static void AddAwaitingTask(AwaitingTask task) { _awaitingTasks.push_back(std::move(task)); }
  static int32_t AddEventConnection(LuauContext context, std::function<void()> disconnect);
  static bool RemoveEventConnection(int32_t id);
  static size_t AwaitingTaskCount(LuauContext context);
  static size_t EventConnectionCount(LuauContext context);
  // Resumes every thread whose awaited task has finished.
  static void TryResumeAsyncTasks();

  // Script errors (printed with the error style) since the process started.
  static int64_t ScriptErrorCount() { return s_scriptErrorCount; }
  static void CountScriptError() { ++s_scriptErrorCount; }

  // The routine that runs the end-of-frame clean-up after every frame.
  engine::Routine RunAtVeryEndOfFrame();

  bool initialized = false;
  engine::RoutineHandle endOfFrameRoutine;
  std::unordered_map<std::string, const object::Type*> shortTypeNames;
  std::vector<std::string> namespaces;
  // Short name -> API object, in registration order.
  std::vector<std::pair<std::string, std::shared_ptr<BaseLuaAPIClass>>> engineAPIClasses;
  std::unordered_map<const object::Type*, std::shared_ptr<BaseLuaAPIClass>> engineAPIClassesByType;
  // The API object registered under a short name (a served type's or a descendant's); null
  // when none.
  BaseLuaAPIClass* FindAPIClass(std::string_view name) const;
  // The type-name list handed to the plugin's Startup, as last built.
  const std::vector<std::string>& staticTypeNames() const { return staticTypeNames_; }

  static inline bool s_shutdown = false;
  static inline bool didReflectionSetup = false;

 protected:
  void Awake() override;
  void Start() override;
  void Update() override;
  void LateUpdate() override;
  void FixedUpdate() override;
  void OnDestroy() override;

 private:
  static inline uint64_t s_scriptErrorsRaised = 0;
  static void Quit();
  void BuildStaticTypeNames();
  void SetupReflection();

  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, size_t, NameHash, std::equal_to<>> engineAPIClassIndex_;
  std::vector<std::string> staticTypeNames_;
  engine::EventToken quitToken_ = 0;
  bool restartingEndOfFrame_ = false;

  static inline LuauCore* _coreInstance = nullptr;
  static inline std::vector<AwaitingTask> _awaitingTasks;
  static inline std::map<int32_t, EventConnection> eventConnections;
  static inline int32_t eventIdCounter = 0;
  static inline int64_t s_scriptErrorCount = 0;

 public:
  // ==== the value wire format ====
  // The process-wide string pool, created with the standard budget on first use.
  static StringPool& stringPool();

  // ---- strings ----
  static PooledString PtrToStringUTF8(const void* nativePtr, int32_t size);
  static PooledString PtrToStringUTF8(const void* nativePtr, int32_t size, uint64_t& hash);
  // The bytes up to the first zero, reading no further than `available` bytes and never
  // more than kMaxNullTerminatedLength; without a zero the text is all bytes read.
  static PooledString PtrToStringUTF8NullTerminated(const void* nativePtr,
                                                    size_t available = kMaxNullTerminatedLength);

  // ---- one value at a data pointer ----
  // The 8-byte double every number (and truth value) crosses as.
  static double NumberAt(const void* data) {
    double value;
    std::memcpy(&value, data, sizeof value);
    return value;
  }
  // The double truncated toward zero; NaN gives 0 and out-of-range values saturate.
  // (The number readers are inline: the direct-call stubs read every argument with them.)
  static int32_t NewInt32FromPointer(const void* data) {
    const double value = NumberAt(data);
    if (std::isnan(value)) return 0;
    if (value <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
    if (value >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(value);  // truncates toward zero
  }
  static float NewSingleFromPointer(const void* data) { return static_cast<float>(NumberAt(data)); }
  static bool NewBooleanFromPointer(const void* data) { return NumberAt(data) != 0.0; }
  static engine::Vector3 NewVector3FromPointer(const void* data);
  static engine::Vector2 NewVector2FromPointer(const void* data);
  static engine::Vector4 NewVector4FromPointer(const void* data);
  static engine::Quaternion NewQuaternionFromPointer(const void* data);
  static engine::Color NewColorFromPointer(const void* data);
  static engine::Rect NewRectFromPointer(const void* data);
  // Normal normalised (zero when shorter than kNormalizeEpsilon), then the distance.
  static engine::Plane NewPlaneFromPointer(const void* data);
  // Origin, then the direction normalised (zero when shorter than kNormalizeEpsilon).
  static engine::Ray NewRayFromPointer(const void* data);
  static engine::Matrix4x4 NewMatrixFromPointer(const void* data);
  // The object for an object id (the missing-object log of ThreadDataManager applies);
  // null for -1 or an unknown id.
  static object::Value NewObjectFromPointer(Thread thread, const void* data);
  static BinaryBlob NewBinaryBlobFromPointer(const void* data, int32_t size);
  static LuauBuffer NewLuauBufferFromPointer(const void* data, int32_t size);

  // ---- parameter i of a call; fallbacks for an absent parameter or another kind ----
  static int32_t GetParameterAsInt32(int32_t paramIndex, int32_t numParameters,
                                     const int32_t* types, const void* const* data,
                                     const int32_t* sizes);
  static float GetParameterAsFloat(int32_t paramIndex, int32_t numParameters,
                                   const int32_t* types, const void* const* data,
                                   const int32_t* sizes);
  static bool GetParameterAsBool(int32_t paramIndex, int32_t numParameters, const int32_t* types,
                                 const void* const* data, const int32_t* sizes, bool& exists);
  // Null when absent.
  static PooledString GetParameterAsString(int32_t paramIndex, int32_t numParameters,
                                           const int32_t* types, const void* const* data,
                                           const int32_t* sizes);
  static PooledString GetParameterAsStringWithHash(int32_t paramIndex, int32_t numParameters,
                                                   const int32_t* types, const void* const* data,
                                                   const int32_t* sizes, uint64_t& hash);
  static engine::Vector3 GetParameterAsVector3(int32_t paramIndex, int32_t numParameters,
                                               const int32_t* types, const void* const* data,
                                               const int32_t* sizes);
  static engine::Vector2 GetParameterAsVector2(int32_t paramIndex, int32_t numParameters,
                                               const int32_t* types, const void* const* data,
                                               const int32_t* sizes);
  // Null when absent.
  static object::Value GetParameterAsObject(int32_t paramIndex, int32_t numParameters,
                                            const int32_t* types, const void* const* data,
                                            const int32_t* sizes, Thread thread);
  // Six zero floats when absent.
  static engine::Ray GetParameterAsRay(int32_t paramIndex, int32_t numParameters,
                                       const int32_t* types, const void* const* data,
                                       const int32_t* sizes);
  // Opaque white when absent.
  static engine::Color GetParameterAsColor(int32_t paramIndex, int32_t numParameters,
                                           const int32_t* types, const void* const* data,
                                           const int32_t* sizes);
  // The identity when absent.
  static engine::Quaternion GetParameterAsQuaternion(int32_t paramIndex, int32_t numParameters,
                                                     const int32_t* types,
                                                     const void* const* data,
                                                     const int32_t* sizes);

  // ---- writers: each pushes one value ----
  static void WritePropertyToThreadInt32(Thread thread, int32_t value);
  static void WritePropertyToThreadDouble(Thread thread, double value);
  static void WritePropertyToThreadSingle(Thread thread, float value);
  static void WritePropertyToThreadBoolean(Thread thread, bool value);
  static void WritePropertyToThreadString(Thread thread, std::string_view value);
  static void WritePropertyToThreadVector3(Thread thread, const engine::Vector3& value);
  static void WritePropertyToThreadVector2(Thread thread, const engine::Vector2& value);
  static void WritePropertyToThreadVector4(Thread thread, const engine::Vector4& value);
  static void WritePropertyToThreadQuaternion(Thread thread, const engine::Quaternion& value);
  static void WritePropertyToThreadRay(Thread thread, const engine::Ray& value);
  static void WritePropertyToThreadRect(Thread thread, const engine::Rect& value);
  static void WritePropertyToThreadColor(Thread thread, const engine::Color& value);
  static void WritePropertyToThreadPlane(Thread thread, const engine::Plane& value);
  static void WritePropertyToThreadMatrix(Thread thread, const engine::Matrix4x4& value);
  static void WritePropertyToThreadBinaryBlob(Thread thread, const BinaryBlob& value);
  static void WritePropertyToThreadBuffer(Thread thread, const LuauBuffer& value);
  static void WritePropertyToThreadNull(Thread thread);
  // POD_NULL for null or a destroyed engine object, else POD_OBJECT with the object's id.
  static void WritePropertyToThreadObject(Thread thread, const object::Value& value);

  // Pushes `value` as the declared type `t` (callers without a declared type pass the
  // value's own): arrays and one-argument generic enumerables become tables, primitives,
  // strings, enumerations and the engine's value types their kinds, anything else derived
  // from the root object type an object reference. For a type it cannot write (an
  // interface) nothing is pushed, the thread is marked errored, the error is logged and
  // the result is false. A value that does not fit `t` throws object::BindingError.
  static bool WritePropertyToThread(Thread thread, const object::Value& value,
                                    const object::Type& t);
  // A new table of the elements written as `t`, sized for `knownSize`; when an element
  // cannot be written the table is popped again and the result is false.
  static bool WriteArrayToThread(Thread thread, const object::IEnumerable& array,
                                 const object::Type& t, int32_t knownSize);

  // "thread: 0x" and the handle as 16 lower-case hexadecimal digits.
  static std::string LuaThreadToString(Thread thread);

 private:
  static bool Accepts(int32_t paramIndex, int32_t numParameters, const int32_t* types,
                      const void* const* data, int32_t code);
};

}  // namespace corvend::core
