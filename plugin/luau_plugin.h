#pragma once

// The C ABI of libLuauPlugin.so: every entry point, record and callback type the host
// binds by name. Nothing else of the plugin is visible to the host.
//
// Conventions: little-endian, 8-byte pointers. Contexts, kind codes, update types,
// optimisation levels and GC modes travel as int32. A truth value is an int32 (1/0 in,
// non-zero = true out). An entry point that can fail returns a PluginException* (0 on
// success); the record and its text belong to the plugin and stay valid until the next
// failing call. A script thread is an opaque pointer-sized handle; 0 means no thread.
//
// One deliberate difference from 32-bit times: RunTaskScheduler takes its two clock
// values as doubles, because a float second loses sub-frame precision after days of
// uptime.

#include <stddef.h>
#include <stdint.h>

#if defined(LUAU_PLUGIN_BUILDING)
#define LUAU_PLUGIN_API __attribute__((visibility("default")))
#else
#define LUAU_PLUGIN_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

// ---- enumerations (passed as int32) ---------------------------------------------------

enum LuauContext { LuauContext_Game = 1, LuauContext_Protected = 2 };

enum PODTYPE {
    POD_DOUBLE = 0,
    POD_OBJECT = 1,
    POD_STRING = 2,
    POD_INT32 = 3,
    POD_VECTOR3 = 4,
    POD_BOOL = 5,
    POD_NULL = 6,
    POD_RAY = 7,
    POD_MATRIX = 8,
    POD_QUATERNION = 9,
    POD_PLANE = 10,
    POD_COLOR = 11,
    POD_LUAFUNCTION = 12,
    POD_BINARYBLOB = 13,
    POD_VECTOR2 = 14,
    POD_VECTOR4 = 15,
    POD_FLOAT = 16,
    POD_CORVEND_COMPONENT = 17,
    POD_BUFFER = 18,
    POD_RECT = 19,
};

enum LuauOptimizationLevel {
    LuauOptimizationLevel_None = 0,
    LuauOptimizationLevel_Baseline = 1,
    LuauOptimizationLevel_Max = 2,
};

enum LuauGCState { LuauGCState_Off = 0, LuauGCState_Step = 1, LuauGCState_Full = 2 };

enum CorvendComponentUpdateType {
    CorvendUpdate = 0,
    CorvendEnabled = 1,
    CorvendDisabled = 2,
    CorvendLateUpdate = 3,
    CorvendFixedUpdate = 4,
    CorvendStart = 5,
    CorvendAwake = 6,
    CorvendDestroy = 7,
    CorvendCollisionEnter = 8,
    CorvendCollisionStay = 9,
    CorvendCollisionExit = 10,
    CorvendCollisionEnter2D = 11,
    CorvendCollisionStay2D = 12,
    CorvendCollisionExit2D = 13,
    CorvendTriggerEnter = 14,
    CorvendTriggerStay = 15,
    CorvendTriggerExit = 16,
    CorvendTriggerEnter2D = 17,
    CorvendTriggerStay2D = 18,
    CorvendTriggerExit2D = 19,
};

// ---- callback types -------------------------------------------------------------------

typedef void (*PrintCallback)(int32_t context, void* thread, int32_t style, int32_t sceneObjectId,
                              const char* buffer, int32_t length);

typedef int32_t (*GetPropertyCallback)(int32_t context, void* thread, int32_t instanceId,
                                       const char* classNamePtr, int32_t classNameSize,
                                       const char* propertyName, int32_t propertyNameSize,
                                       int32_t propertyNameAtom);

// A member read answered with numbers alone, asked before getPropertyCallback for each
// read of a host object's member by name. The host writes the value's numbers to `values`
// (room for four) and answers their PODTYPE (POD_DOUBLE for any number, POD_VECTOR3,
// POD_QUATERNION), or -1 to leave the read to getPropertyCallback, having then done
// nothing a script could see. It is called from the middle of a script's compiled code:
// it must not call into the plugin, and the plugin never calls it on a thread of its own.
typedef int32_t (*GetFlatPropertyCallback)(int32_t context, int32_t instanceId, const char* propertyName,
                                           int32_t propertyNameSize, double* values);

// A method call on a host object whose arguments are all numbers (at most three), asked
// before callMethodCallback. `arguments` holds numParameters numbers; the host writes a
// number or boolean result to result[0] and answers POD_DOUBLE, POD_BOOL or POD_NULL (no
// result), or answers -1 to leave the call to callMethodCallback, having then run
// nothing. The same rules hold as for the flat read callback.
typedef int32_t (*CallFlatMethodCallback)(int32_t context, int32_t instanceId, const char* methodName,
                                          int32_t methodNameSize, int32_t numParameters, const double* arguments,
                                          double* result);

typedef int32_t (*SetPropertyCallback)(int32_t context, void* thread, int32_t instanceId,
                                       const char* classNamePtr, int32_t classNameSize,
                                       const char* propertyName, int32_t propertyNameSize,
                                       int32_t propertyNameAtom, int32_t type,
                                       const void* propertyData, uint64_t propertySize,
                                       uint8_t isTable);

typedef int32_t (*CallMethodCallback)(int32_t context, void* thread, int32_t instanceId,
                                      const char* className, int32_t classNameSize,
                                      const char* methodName, int32_t methodNameSize,
                                      int32_t methodNameAtom, int32_t numParameters,
                                      const int32_t* firstParameterType,
                                      const void* const* firstParameterData,
                                      const int32_t* firstParameterSize,
                                      const int32_t* firstParameterIsTable, int32_t* shouldYield);

typedef int32_t (*ConstructorCallback)(int32_t context, void* thread, const char* className,
                                       int32_t classNameSize, int32_t classNameAtom,
                                       int32_t numParameters, const int32_t* firstParameterType,
                                       const void* const* firstParameterData,
                                       const int32_t* firstParameterSize,
                                       const int32_t* firstParameterIsTable);

typedef int32_t (*ObjectGCCallback)(int32_t instanceId, void* objectDebugPointer);

typedef void* (*RequireCallback)(int32_t context, void* thread, const char* fileName,
                                 int32_t fileNameSize);

// Pushes exactly one string (the resolved path) onto `thread`.
typedef void (*RequirePathCallback)(int32_t context, void* thread, const char* scriptName,
                                    int32_t scriptNameLen, const char* fileName,
                                    int32_t fileNameLen);

typedef void (*ToStringCallback)(void* thread, int32_t instanceId, char* str, int32_t maxLen,
                                 int32_t* len);

typedef void (*ComponentSetEnabledCallback)(void* thread, int32_t instanceId, int32_t componentId,
                                            int32_t enabled);

typedef int32_t (*IsObjectDestroyedCallback)(int32_t instanceId);

typedef void (*GetEngineObjectName)(void* thread, int32_t instanceId, char* str, int32_t maxLen,
                                    int32_t* len);

// ---- records --------------------------------------------------------------------------

typedef struct PluginException {
    const char* Data;
    int32_t Len;
    int32_t reserved;
} PluginException;

typedef struct LuauPluginStartup {
    GetPropertyCallback getPropertyCallback;
    SetPropertyCallback setPropertyCallback;
    CallMethodCallback callMethodCallback;
    ObjectGCCallback objectGcCallback;
    RequireCallback requireCallback;
    RequirePathCallback requirePathCallback;
    ConstructorCallback constructorCallback;
    ToStringCallback toStringCallback;
    IsObjectDestroyedCallback isObjectDestroyedCallback;
    GetEngineObjectName getEngineObjectNameCallback;
    const char* const* staticList;   // staticCount zero-terminated UTF-8 type names
    const int32_t* staticListStrLen; // staticCount byte lengths
    int32_t staticCount;
    int32_t isServer;
    int32_t useEngineAllocator;
    int32_t reserved;
} LuauPluginStartup;

typedef struct LuauBytecodeVersion {
    int32_t Min;
    int32_t Max;
    int32_t Target;
} LuauBytecodeVersion;

typedef struct CompilationResult {
    const char* Data;  // bytecode when Compiled, else UTF-8 error text
    uint64_t DataSize;
    int32_t Compiled;
    int32_t reserved;
} CompilationResult;

typedef struct LuauMemoryCategoryDumpItemInternal {
    const char* NamePtr;
    uint64_t NameLen;
    uint64_t Bytes;
} LuauMemoryCategoryDumpItemInternal;

// Script-component property record and its value container (16 bytes; the third field is
// the string byte count, the array element count, the PODTYPE code, or zero).
typedef struct LuauMetadataValueContainerDto {
    const void* value;
    int32_t valueType;
    int32_t size;
} LuauMetadataValueContainerDto;

typedef struct LuauMetadataPropertyMarshalDto {
    const char* name;  // zero-terminated UTF-8
    const LuauMetadataValueContainerDto* valueContainer;
    int32_t modified;
    int32_t reserved;
} LuauMetadataPropertyMarshalDto;

// ---- library life and settings --------------------------------------------------------

LUAU_PLUGIN_API int32_t Startup(LuauPluginStartup pluginStartup);
LUAU_PLUGIN_API int32_t InitializePrintCallback(PrintCallback printCallback);
LUAU_PLUGIN_API int32_t InitializeComponentCallbacks(ComponentSetEnabledCallback setEnabledCallback);
// Optional: a host that never calls it has every read answered by getPropertyCallback.
LUAU_PLUGIN_API int32_t InitializeFlatReadCallback(GetFlatPropertyCallback flatReadCallback);
// Optional too: without it every call goes to callMethodCallback.
LUAU_PLUGIN_API int32_t InitializeFlatCallCallback(CallFlatMethodCallback flatCallCallback);
LUAU_PLUGIN_API void SubsystemRegistration(void);
LUAU_PLUGIN_API void SetProfilerEnabled(int32_t enabled);
LUAU_PLUGIN_API void Shutdown(void);
LUAU_PLUGIN_API int32_t GetLuauPluginVersion(const char** versionPtr);
LUAU_PLUGIN_API LuauBytecodeVersion GetBytecodeVersion(void);
LUAU_PLUGIN_API void SetGCState(int32_t state);
LUAU_PLUGIN_API uint64_t GetEngineObjectCount(void);

// ---- VM states and frames -------------------------------------------------------------

LUAU_PLUGIN_API int32_t OpenState(int32_t context);
LUAU_PLUGIN_API int32_t CloseState(int32_t context);
LUAU_PLUGIN_API void Reset(int32_t context);
LUAU_PLUGIN_API uint64_t GetUniqueInstanceIdCount(int32_t context);
LUAU_PLUGIN_API uint64_t GetUniqueInstanceIds(int32_t context, int32_t* arr, uint64_t arrSize);
LUAU_PLUGIN_API void RunBeginFrameLogic(void);
LUAU_PLUGIN_API PluginException* RunEndFrameLogic(void);
LUAU_PLUGIN_API PluginException* RunTaskScheduler(int32_t context, double now, double unscaledNow);
LUAU_PLUGIN_API void ResetTimeCache(int32_t context, int32_t fixedUpdate);
LUAU_PLUGIN_API int32_t CountGC(int32_t context);
LUAU_PLUGIN_API LuauMemoryCategoryDumpItemInternal* GetMemoryCategoryDump(int32_t context,
                                                                          uint64_t* count);
LUAU_PLUGIN_API int32_t DebugCountAllRegistryItems(int32_t context, const char** str);
LUAU_PLUGIN_API int32_t DebugGetAllTrackedInstanceIds(int32_t context, const int32_t** ids);

// ---- threads --------------------------------------------------------------------------

LUAU_PLUGIN_API void* CreateThread(int32_t context, const void* scriptBytecode, int32_t scriptLength,
                                   const char* filename, int32_t filenameLength,
                                   int32_t sceneObjectId, int32_t nativeCodegen);
LUAU_PLUGIN_API void* CreateThreadWithCachedModule(int32_t context, const char* filename,
                                                   int32_t sceneObjectId);
LUAU_PLUGIN_API PluginException* CacheModuleOnThread(void* thread, const char* filename);
LUAU_PLUGIN_API PluginException* RunThread(void* thread, int32_t nArgs, int32_t* result);
LUAU_PLUGIN_API PluginException* ResumeThread(void* thread, int32_t nArgs, int32_t* result);
LUAU_PLUGIN_API PluginException* ResumeThreadError(void* thread, int32_t* result);
LUAU_PLUGIN_API PluginException* CallMethodOnThread(void* thread, const void* methodName,
                                                    int32_t methodNameSize, int32_t numParameters,
                                                    int32_t* result);
LUAU_PLUGIN_API PluginException* DestroyThread(void* thread);
LUAU_PLUGIN_API PluginException* PinThread(void* thread);
LUAU_PLUGIN_API PluginException* UnpinThread(void* thread);
LUAU_PLUGIN_API PluginException* GetDebugTrace(void* thread, int32_t* result);

// ---- values ---------------------------------------------------------------------------

LUAU_PLUGIN_API PluginException* PushValueToThread(void* thread, int32_t type, const void* data,
                                                   int32_t dataSize, int32_t arraySize);
LUAU_PLUGIN_API PluginException* PushVector3ToThread(void* thread, float x, float y, float z);
LUAU_PLUGIN_API PluginException* PushTableToThread(void* thread, int32_t initialSize);
LUAU_PLUGIN_API PluginException* CopyTableToArray(void* thread, void* array, int32_t type,
                                                  int32_t size, int32_t idx);
LUAU_PLUGIN_API void PushCsError(const char* errPtr, int32_t errLen);

// ---- script components ----------------------------------------------------------------

LUAU_PLUGIN_API PluginException* InitializeCorvendComponent(
    int32_t context, void* thread, int32_t engineInstanceId, int32_t componentId,
    const LuauMetadataPropertyMarshalDto* props, int32_t nProps);
LUAU_PLUGIN_API PluginException* PrewarmCorvendComponent(int32_t context, void* thread,
                                                         int32_t engineInstanceId,
                                                         int32_t componentId,
                                                         int32_t transformComponentId);
LUAU_PLUGIN_API PluginException* RemoveCorvendComponent(int32_t context, void* thread,
                                                        int32_t engineInstanceId,
                                                        int32_t componentId);
LUAU_PLUGIN_API PluginException* WriteToCorvendComponent(int32_t context, void* thread,
                                                         int32_t engineInstanceId,
                                                         int32_t componentId,
                                                         LuauMetadataPropertyMarshalDto prop);
LUAU_PLUGIN_API PluginException* PushCorvendComponent(int32_t context, void* thread,
                                                      int32_t engineInstanceId,
                                                      int32_t componentId);
LUAU_PLUGIN_API PluginException* PushCorvendComponents(int32_t context, void* thread,
                                                       int32_t engineInstanceId,
                                                       int32_t componentId,
                                                       const int32_t* componentIds,
                                                       int32_t nComponents,
                                                       int32_t appendToTable);
LUAU_PLUGIN_API PluginException* UpdateIndividualCorvendComponent(int32_t context, void* thread,
                                                                  int32_t engineInstanceId,
                                                                  int32_t componentId,
                                                                  int32_t updateType, float dt,
                                                                  int32_t safe);
LUAU_PLUGIN_API PluginException* UpdateCollisionCorvendComponent(int32_t context, void* thread,
                                                                 int32_t engineInstanceId,
                                                                 int32_t componentId,
                                                                 int32_t updateType,
                                                                 int32_t collisionObjId);
LUAU_PLUGIN_API PluginException* SetCorvendComponentEnabled(int32_t context, void* thread,
                                                            int32_t engineInstanceId,
                                                            int32_t componentId, int32_t enabled);
LUAU_PLUGIN_API PluginException* HasCorvendMethod(int32_t context, void* thread,
                                                  int32_t engineInstanceId, int32_t componentId,
                                                  int32_t updateType, int32_t* result);
LUAU_PLUGIN_API PluginException* UpdateAllCorvendComponents(int32_t context, int32_t updateType,
                                                            float dt);

// ---- signals --------------------------------------------------------------------------

LUAU_PLUGIN_API PluginException* PushSignal(int32_t context, void* thread,
                                            int32_t engineInstanceId, uint64_t propNameHash,
                                            int32_t* result);
LUAU_PLUGIN_API PluginException* EmitSignal(int32_t context, void* thread,
                                            int32_t engineInstanceId, uint64_t propNameHash,
                                            int32_t numParams, int32_t* result);
LUAU_PLUGIN_API PluginException* DestroySignals(int32_t context, void* thread,
                                                int32_t engineInstanceId);

// ---- compilation ----------------------------------------------------------------------

LUAU_PLUGIN_API PluginException* SetMutableGlobals(const char* const* strings,
                                                   const int32_t* stringLengths,
                                                   int32_t numStrings);
LUAU_PLUGIN_API CompilationResult* CompileCode(const char* script, int32_t scriptLength,
                                               const char* filename, int32_t filenameLength,
                                               int32_t optimizationLevel);

// ---- raw stack operations -------------------------------------------------------------

LUAU_PLUGIN_API PluginException* LuaNewTable(void* thread, int32_t nArray, int32_t nRecord);
LUAU_PLUGIN_API PluginException* LuaPushString(void* thread, const char* str, int32_t len);
LUAU_PLUGIN_API PluginException* LuaPushThread(void* thread);
LUAU_PLUGIN_API PluginException* LuaRawSetI(void* thread, int32_t idx, int32_t n);
LUAU_PLUGIN_API PluginException* LuaPop(void* thread, int32_t n);
LUAU_PLUGIN_API PluginException* LuaRef(void* thread, int32_t idx, int32_t* refVal);
LUAU_PLUGIN_API PluginException* LuaUnref(void* thread, int32_t refVal);

// ---- declared for completeness; the host does not call these ---------------------------

// The context of a live thread, or 0 for an unknown handle.
LUAU_PLUGIN_API int32_t GetContextFromThread(void* thread);
// Marks the thread as destroyed: it never runs again and its handle goes stale.
LUAU_PLUGIN_API PluginException* SetThreadDestroyed(void* thread);
// Marks the thread errored with the given text; a suspended thread is not resumed again.
LUAU_PLUGIN_API PluginException* ErrorThread(void* thread, const char* message, int32_t length);
LUAU_PLUGIN_API PluginException* GetCorvendComponentEnabled(int32_t context, void* thread,
                                                            int32_t engineInstanceId,
                                                            int32_t componentId, int32_t* result);
// Longest uninterrupted run of one script call before it is stopped with an error;
// 0 or less turns the limit off.
LUAU_PLUGIN_API void SetScriptTimeoutDuration(double seconds);
// While paused, RunTaskScheduler resumes nothing.
LUAU_PLUGIN_API void SetIsPaused(int32_t paused);
// Prints the thread's stack (values, top first) through the print callback.
LUAU_PLUGIN_API PluginException* DebugPrintStack(void* thread);
// A stable small integer for the text (the atom passed to callbacks), or -1.
LUAU_PLUGIN_API int32_t RegisterStringAtom(const char* str, int32_t len);
LUAU_PLUGIN_API PluginException* LuaPushNil(void* thread);
LUAU_PLUGIN_API PluginException* LuaPushInteger(void* thread, int32_t value);
LUAU_PLUGIN_API PluginException* LuaPushUnsignedInteger(void* thread, uint32_t value);
LUAU_PLUGIN_API PluginException* LuaPushVector(void* thread, float x, float y, float z);
LUAU_PLUGIN_API PluginException* LuaPushBoolean(void* thread, int32_t value);
LUAU_PLUGIN_API PluginException* LuaSetReadonly(void* thread, int32_t idx, int32_t enabled);
LUAU_PLUGIN_API PluginException* LuaGetRef(void* thread, int32_t refVal);
LUAU_PLUGIN_API PluginException* LuaGetTop(void* thread, int32_t* top);

#ifdef __cplusplus
}  // extern "C"

static_assert(sizeof(PluginException) == 16, "PluginException layout");
static_assert(sizeof(LuauPluginStartup) == 112, "LuauPluginStartup layout");
static_assert(offsetof(LuauPluginStartup, staticList) == 80, "LuauPluginStartup layout");
static_assert(offsetof(LuauPluginStartup, staticCount) == 96, "LuauPluginStartup layout");
static_assert(offsetof(LuauPluginStartup, useEngineAllocator) == 104, "LuauPluginStartup layout");
static_assert(sizeof(LuauBytecodeVersion) == 12, "LuauBytecodeVersion layout");
static_assert(sizeof(CompilationResult) == 24, "CompilationResult layout");
static_assert(sizeof(LuauMemoryCategoryDumpItemInternal) == 24, "memory record layout");
static_assert(sizeof(LuauMetadataValueContainerDto) == 16, "value container layout");
static_assert(sizeof(LuauMetadataPropertyMarshalDto) == 24, "property record layout");
#endif

// The zstd functions (ZSTD_compressBound, ZSTD_compressCCtx, ZSTD_decompressStream, ...) are
// reachable by their zstd names through the plugin's library handle as well.
