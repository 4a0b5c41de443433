#pragma once

// The host's only way into libLuauPlugin.so. `LuauPluginNative` binds each entry point by
// name on its first call; `LuauPlugin` and `LuauPluginRaw` are the checked wrappers every
// other part of the host calls: they convert host values, turn the plugin's error records
// into LuauException and return out-values. Main thread only; callbacks may re-enter.

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/luau_context.h"
#include "plugin/luau_plugin.h"

namespace corvend::core {

// A failure reported by the plugin through an error record; the message is its text.
class LuauException : public std::runtime_error {
 public:
  explicit LuauException(const PluginException& record);
  explicit LuauException(const PluginException* record);
};

// The plugin library could not be loaded, or lacks an entry point.
class PluginLoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class LuauOptimizationLevel : int32_t { None = 0, Baseline = 1, Max = 2 };
enum class LuauGCState : int32_t { Off = 0, Step = 1, Full = 2 };

namespace detail {

// Loads the library on first need and resolves one symbol; throws PluginLoadError.
void* ResolvePluginSymbol(const char* name);

template <typename Fn>
class EntryPoint;

// One plugin entry point, bound on its first call and kept for every later call.
template <typename R, typename... A>
class EntryPoint<R (*)(A...)> {
 public:
  using Fn = R (*)(A...);
  constexpr explicit EntryPoint(const char* name) : name_(name) {}

  R operator()(A... args) const { return Get()(args...); }
  Fn Get() const {
    Fn fn = fn_.load(std::memory_order_acquire);
    if (fn == nullptr) {
      fn = reinterpret_cast<Fn>(ResolvePluginSymbol(name_));
      fn_.store(fn, std::memory_order_release);
    }
    return fn;
  }
  const char* name() const { return name_; }

 private:
  const char* name_;
  mutable std::atomic<Fn> fn_{nullptr};
};

}  // namespace detail

#define CORVEND_PLUGIN_ENTRY(name) \
  static inline const detail::EntryPoint<decltype(&::name)> name { #name }

// Every entry point of the plugin, by name.
struct LuauPluginNative {
  // Where the library is loaded from, in order: the path set here (a setting of the
  // program; must be set before the first call), the environment variable
  // CORVEND_LUAU_PLUGIN, then "libLuauPlugin.so" next to the executable.
  static constexpr const char* kLibraryFileName = "libLuauPlugin.so";
  static constexpr const char* kLibraryPathVariable = "CORVEND_LUAU_PLUGIN";
  static void SetLibraryPath(std::string path);
  // The path the library was (or would be) loaded from.
  static std::string LibraryPath();
  // The loaded library's handle, for the zstd functions the content layer binds by name.
  static void* LibraryHandle();

  CORVEND_PLUGIN_ENTRY(Startup);
  CORVEND_PLUGIN_ENTRY(InitializePrintCallback);
  CORVEND_PLUGIN_ENTRY(InitializeComponentCallbacks);
  CORVEND_PLUGIN_ENTRY(InitializeFlatReadCallback);  // optional
  CORVEND_PLUGIN_ENTRY(InitializeFlatCallCallback);  // optional
  CORVEND_PLUGIN_ENTRY(SubsystemRegistration);
  CORVEND_PLUGIN_ENTRY(SetProfilerEnabled);
  CORVEND_PLUGIN_ENTRY(Shutdown);
  CORVEND_PLUGIN_ENTRY(GetLuauPluginVersion);
  CORVEND_PLUGIN_ENTRY(GetBytecodeVersion);
  CORVEND_PLUGIN_ENTRY(SetGCState);
  CORVEND_PLUGIN_ENTRY(GetEngineObjectCount);

  CORVEND_PLUGIN_ENTRY(OpenState);
  CORVEND_PLUGIN_ENTRY(CloseState);
  CORVEND_PLUGIN_ENTRY(Reset);
  CORVEND_PLUGIN_ENTRY(GetUniqueInstanceIdCount);
  CORVEND_PLUGIN_ENTRY(GetUniqueInstanceIds);
  CORVEND_PLUGIN_ENTRY(RunBeginFrameLogic);
  CORVEND_PLUGIN_ENTRY(RunEndFrameLogic);
  CORVEND_PLUGIN_ENTRY(RunTaskScheduler);
  CORVEND_PLUGIN_ENTRY(ResetTimeCache);
  CORVEND_PLUGIN_ENTRY(CountGC);
  CORVEND_PLUGIN_ENTRY(GetMemoryCategoryDump);
  CORVEND_PLUGIN_ENTRY(DebugCountAllRegistryItems);
  CORVEND_PLUGIN_ENTRY(DebugGetAllTrackedInstanceIds);

  CORVEND_PLUGIN_ENTRY(CreateThread);
  CORVEND_PLUGIN_ENTRY(CreateThreadWithCachedModule);
  CORVEND_PLUGIN_ENTRY(CacheModuleOnThread);
  CORVEND_PLUGIN_ENTRY(RunThread);
  CORVEND_PLUGIN_ENTRY(ResumeThread);
  CORVEND_PLUGIN_ENTRY(ResumeThreadError);
  CORVEND_PLUGIN_ENTRY(CallMethodOnThread);
  CORVEND_PLUGIN_ENTRY(DestroyThread);
  CORVEND_PLUGIN_ENTRY(PinThread);
  CORVEND_PLUGIN_ENTRY(UnpinThread);
  CORVEND_PLUGIN_ENTRY(GetDebugTrace);

  CORVEND_PLUGIN_ENTRY(PushValueToThread);
  CORVEND_PLUGIN_ENTRY(PushVector3ToThread);
  CORVEND_PLUGIN_ENTRY(PushTableToThread);
  CORVEND_PLUGIN_ENTRY(CopyTableToArray);
  CORVEND_PLUGIN_ENTRY(PushCsError);

  CORVEND_PLUGIN_ENTRY(InitializeCorvendComponent);
  CORVEND_PLUGIN_ENTRY(PrewarmCorvendComponent);
  CORVEND_PLUGIN_ENTRY(RemoveCorvendComponent);
  CORVEND_PLUGIN_ENTRY(WriteToCorvendComponent);
  CORVEND_PLUGIN_ENTRY(PushCorvendComponent);
  CORVEND_PLUGIN_ENTRY(PushCorvendComponents);
  CORVEND_PLUGIN_ENTRY(UpdateIndividualCorvendComponent);
  CORVEND_PLUGIN_ENTRY(UpdateCollisionCorvendComponent);
  CORVEND_PLUGIN_ENTRY(SetCorvendComponentEnabled);
  CORVEND_PLUGIN_ENTRY(HasCorvendMethod);
  CORVEND_PLUGIN_ENTRY(UpdateAllCorvendComponents);

  CORVEND_PLUGIN_ENTRY(PushSignal);
  CORVEND_PLUGIN_ENTRY(EmitSignal);
  CORVEND_PLUGIN_ENTRY(DestroySignals);

  CORVEND_PLUGIN_ENTRY(SetMutableGlobals);
  CORVEND_PLUGIN_ENTRY(CompileCode);

  CORVEND_PLUGIN_ENTRY(LuaNewTable);
  CORVEND_PLUGIN_ENTRY(LuaPushString);
  CORVEND_PLUGIN_ENTRY(LuaPushThread);
  CORVEND_PLUGIN_ENTRY(LuaRawSetI);
  CORVEND_PLUGIN_ENTRY(LuaPop);
  CORVEND_PLUGIN_ENTRY(LuaRef);
  CORVEND_PLUGIN_ENTRY(LuaUnref);

  // Exported and declared; the host does not call these.
  CORVEND_PLUGIN_ENTRY(GetContextFromThread);
  CORVEND_PLUGIN_ENTRY(SetThreadDestroyed);
  CORVEND_PLUGIN_ENTRY(ErrorThread);
  CORVEND_PLUGIN_ENTRY(GetCorvendComponentEnabled);
  CORVEND_PLUGIN_ENTRY(SetScriptTimeoutDuration);
  CORVEND_PLUGIN_ENTRY(SetIsPaused);
  CORVEND_PLUGIN_ENTRY(DebugPrintStack);
  CORVEND_PLUGIN_ENTRY(RegisterStringAtom);
  CORVEND_PLUGIN_ENTRY(LuaPushNil);
  CORVEND_PLUGIN_ENTRY(LuaPushInteger);
  CORVEND_PLUGIN_ENTRY(LuaPushUnsignedInteger);
  CORVEND_PLUGIN_ENTRY(LuaPushVector);
  CORVEND_PLUGIN_ENTRY(LuaPushBoolean);
  CORVEND_PLUGIN_ENTRY(LuaSetReadonly);
  CORVEND_PLUGIN_ENTRY(LuaGetRef);
  CORVEND_PLUGIN_ENTRY(LuaGetTop);
};

#undef CORVEND_PLUGIN_ENTRY

// One memory category of a VM state, as kept by the diagnostics.
class LuauMemoryCategoryDumpItem {
 public:
  LuauMemoryCategoryDumpItem(std::string name, uint64_t bytes)
      : Name(std::move(name)), Bytes(bytes) {}

  std::string Name;
  uint64_t Bytes = 0;

  // Per ","-separated part: the text after its last "/" and before its last "."; the
  // parts joined by ",". "lua/shared/foo.lua,vm/gc.heap" gives "foo,gc". Computed once.
  const std::string& ShortName() const;

  // The same category with the same count (the short name follows from the name).
  bool operator==(const LuauMemoryCategoryDumpItem& other) const {
    return Name == other.Name && Bytes == other.Bytes;
  }

 private:
  mutable std::optional<std::string> _shortName;
};

// The byte width the plugin writes per element of a copied table of this kind (vector
// kinds count floats, script components their two int32 ids); 0 for kinds that cannot be
// copied into an array.
constexpr int32_t TableElementWidth(int32_t podType) {
  switch (podType) {
    case POD_DOUBLE: return 8;
    case POD_FLOAT:
    case POD_INT32:
    case POD_OBJECT:
    case POD_BOOL:
    case POD_CORVEND_COMPONENT:
    case POD_VECTOR3:
    case POD_VECTOR2:
    case POD_VECTOR4:
    case POD_COLOR: return 4;
    default: return 0;
  }
}

// The checked wrappers. Each throws LuauException when its entry point returns an error
// record and then changes nothing on the host side.
struct LuauPlugin {
  using Thread = void*;

  // Library life and settings.
  static bool Startup(const LuauPluginStartup& pluginStartup);
  static bool InitializePrintCallback(PrintCallback printCallback);
  static bool InitializeComponentCallbacks(ComponentSetEnabledCallback setEnabledCallback);
  // False when the plugin has no such entry point: it then answers every read through
  // the getter callback.
  static bool InitializeFlatReadCallback(GetFlatPropertyCallback flatReadCallback);
  // The same for calls, which then all go through the method callback.
  static bool InitializeFlatCallCallback(CallFlatMethodCallback flatCallCallback);
  static void SubsystemRegistration();
  static void SetProfilerEnabled(bool enabled);
  static void Shutdown();
  static std::string GetLuauPluginVersion();
  static LuauBytecodeVersion GetBytecodeVersion();
  static void SetGCState(LuauGCState state);
  static uint64_t GetEngineObjectCount();

  // VM states and frames.
  static bool OpenState(LuauContext context);
  static void CloseState(LuauContext context);
  static void Reset(LuauContext context);
  // The object ids the context's state still references.
  static std::vector<int32_t> GetUniqueInstanceIds(LuauContext context);
  static void RunBeginFrameLogic();
  static void RunEndFrameLogic();
  // Runs the context's task scheduler at the engine's scaled and unscaled time since
  // start-up, in seconds (doubles: a float second is too coarse after days of uptime).
  static void RunTaskScheduler(LuauContext context);
  static void RunTaskScheduler(LuauContext context, double now, double unscaledNow);
  static void ResetTimeCache(LuauContext context, bool fixedUpdate);
  static int32_t CountGC(LuauContext context);
  // Refreshes `items` in place: existing items keep their names and get new byte counts,
  // new categories are appended, the list never shrinks.
  static void GetMemoryCategoryDump(LuauContext context,
                                    std::vector<LuauMemoryCategoryDumpItem>& items);
  static std::string DebugCountAllRegistryItems(LuauContext context);
  static std::vector<int32_t> DebugGetAllTrackedInstanceIds(LuauContext context);

  // Threads. A null thread from the creators means none was made; it is no exception.
  static Thread CreateThread(LuauContext context, std::span<const uint8_t> scriptBytecode,
                             std::string_view filename, int32_t sceneObjectId,
                             bool nativeCodegen);
  static Thread CreateThreadWithCachedModule(LuauContext context, std::string_view filename,
                                             int32_t sceneObjectId);
  static void CacheModuleOnThread(Thread thread, std::string_view filename);
  // 0 ran to its end, 1 yielded, other values failed.
  static int32_t RunThread(Thread thread, int32_t nArgs);
  static int32_t ResumeThread(Thread thread, int32_t nArgs);
  static int32_t ResumeThreadError(Thread thread);
  // Calls a script function by its handle with `numParameters` values already pushed;
  // a negative result means the call failed.
  static int32_t CallMethodOnThread(Thread thread, const int32_t& functionHandle,
                                    int32_t numParameters);
  static void DestroyThread(Thread thread);
  static void PinThread(Thread thread);
  static void UnpinThread(Thread thread);
  static void GetDebugTrace(Thread thread);

  // Values.
  static void PushValueToThread(Thread thread, int32_t type, const void* data, int32_t dataSize);
  static void PushVector3ToThread(Thread thread, float x, float y, float z);
  static void PushTableToThread(Thread thread, int32_t initialSize);
  // Copies the script table at stack index `idx` into `size` elements of M. M must match
  // what the plugin writes for the kind (checked): the same width, floating point for
  // numbers and vector kinds, an integer for int32, object ids and truth values.
  template <typename M>
  static std::vector<M> CopyTableToArray(Thread thread, int32_t type, int32_t size, int32_t idx);
  static void PushCsError(std::string_view error);

  // Script components.
  static void InitializeCorvendComponent(LuauContext context, Thread thread,
                                         int32_t engineInstanceId, int32_t componentId,
                                         std::span<const LuauMetadataPropertyMarshalDto> props);
  static void PrewarmCorvendComponent(LuauContext context, Thread thread,
                                      int32_t engineInstanceId, int32_t componentId,
                                      int32_t transformComponentId);
  static void RemoveCorvendComponent(LuauContext context, Thread thread,
                                     int32_t engineInstanceId, int32_t componentId);
  static void WriteToCorvendComponent(LuauContext context, Thread thread,
                                      int32_t engineInstanceId, int32_t componentId,
                                      const LuauMetadataPropertyMarshalDto& prop);
  static void PushCorvendComponent(LuauContext context, Thread thread, int32_t engineInstanceId,
                                   int32_t componentId);
  static void PushCorvendComponents(LuauContext context, Thread thread, int32_t engineInstanceId,
                                    int32_t componentId, std::span<const int32_t> componentIds,
                                    bool appendToTable);
  // Always runs in the plugin's safe mode, whatever `safe` says.
  static void UpdateIndividualCorvendComponent(LuauContext context, Thread thread,
                                               int32_t engineInstanceId, int32_t componentId,
                                               CorvendComponentUpdateType updateType, float dt,
                                               bool safe = true);
  static void UpdateCollisionCorvendComponent(LuauContext context, Thread thread,
                                              int32_t engineInstanceId, int32_t componentId,
                                              CorvendComponentUpdateType updateType,
                                              int32_t collisionObjId);
  static void SetCorvendComponentEnabled(LuauContext context, Thread thread,
                                         int32_t engineInstanceId, int32_t componentId,
                                         bool enabled);
  static bool HasCorvendMethod(LuauContext context, Thread thread, int32_t engineInstanceId,
                               int32_t componentId, CorvendComponentUpdateType updateType);
  static void UpdateAllCorvendComponents(LuauContext context,
                                         CorvendComponentUpdateType updateType, float dt);

  // Signals. PushSignal: true when the plugin made a new signal; EmitSignal: false when no
  // script listener is left.
  static bool PushSignal(LuauContext context, Thread thread, int32_t engineInstanceId,
                         uint64_t propNameHash);
  static bool EmitSignal(LuauContext context, Thread thread, int32_t engineInstanceId,
                         uint64_t propNameHash, int32_t numParams);
  static void DestroySignals(LuauContext context, Thread thread, int32_t engineInstanceId);

  // Compilation. The result record belongs to the plugin; copy it at once.
  static void SetMutableGlobals(std::span<const std::string> mutableGlobals);
  static const CompilationResult* CompileCode(std::string_view script, std::string_view filename,
                                              LuauOptimizationLevel optimizationLevel);

 private:
  static void CopyTableToArrayRaw(Thread thread, void* array, size_t elementWidth,
                                  bool floatingElements, int32_t type, int32_t size, int32_t idx);
};

template <typename M>
std::vector<M> LuauPlugin::CopyTableToArray(Thread thread, int32_t type, int32_t size,
                                            int32_t idx) {
  static_assert(std::is_trivially_copyable_v<M>, "table elements are copied as raw bytes");
  if (size < 0) throw std::invalid_argument("CopyTableToArray: negative size");
  std::vector<M> array(static_cast<size_t>(size));
  CopyTableToArrayRaw(thread, size == 0 ? nullptr : array.data(), sizeof(M),
                      std::is_floating_point_v<M>, type, size, idx);
  return array;
}

// Checked wrappers of the raw stack operations.
struct LuauPluginRaw {
  using Thread = void*;
  static void NewTable(Thread thread, int32_t nArray, int32_t nRecord);
  static void PushString(Thread thread, std::string_view str);
  static void PushThread(Thread thread);
  static void RawSetI(Thread thread, int32_t idx, int32_t n);
  static void Pop(Thread thread, int32_t n);
  static int32_t Ref(Thread thread, int32_t idx);
  static void Unref(Thread thread, int32_t refVal);
};

}  // namespace corvend::core
