#pragma once

// Internals of the script plugin shared by its source files. Nothing here is visible to
// the host; the host sees only luau_plugin.h.

#include <pthread.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "plugin/luau_plugin.h"

namespace corvend::plugin {

inline constexpr int kContextCount = 3;  // indexed by context code: 1 Game, 2 Protected
inline constexpr int kMaxHostParameters = 20;
inline constexpr size_t kDefaultMemoryLimitBytes = size_t{1} << 30;
inline constexpr double kDefaultScriptTimeoutSeconds = 10.0;

// Registry slots of one VM state (refs into LUA_REGISTRYINDEX).
struct StateRefs {
    int env = LUA_NOREF;          // the globals table scripts see
    int rt = LUA_NOREF;           // helper table handed to module bodies
    int internal = LUA_NOREF;     // privileged helper table built by the prelude
    int resumeDepth = LUA_NOREF;  // a prelude function whose one upvalue is the resume count
    int handleToThread = LUA_NOREF;  // weak values: handle number -> coroutine
    int threadToHandle = LUA_NOREF;  // weak keys: coroutine -> handle number
    int objectCache = LUA_NOREF;     // weak values: object id -> userdata
    int functionRefs = LUA_NOREF;    // function -> registry ref (stable handles)
    int chunkCache = LUA_NOREF;      // module name -> loaded chunk
    int timeoutMessage = LUA_NOREF;
    int threadChunks = LUA_NOREF;    // weak keys: coroutine -> chunk it was made from
    int threadOwners = LUA_NOREF;    // weak keys: coroutine -> its owner object, held for its life
    int objectMt = LUA_NOREF;
    int bufferMt = LUA_NOREF;
    int blobMt = LUA_NOREF;
    // Value-type metatables, indexed by kind code.
    int valueMt[20] = {LUA_NOREF, LUA_NOREF, LUA_NOREF, LUA_NOREF, LUA_NOREF,
                       LUA_NOREF, LUA_NOREF, LUA_NOREF, LUA_NOREF, LUA_NOREF,
                       LUA_NOREF, LUA_NOREF, LUA_NOREF, LUA_NOREF, LUA_NOREF,
                       LUA_NOREF, LUA_NOREF, LUA_NOREF, LUA_NOREF, LUA_NOREF};
};

inline constexpr std::string_view kTimeoutMessage = "script timed out: it ran for too long without yielding";

struct ThreadRecord;

// Freed small blocks of one state kept for reuse, one LIFO list per exact size. The VM's
// churn (a table and its hash part per value read) then costs a list pop instead of a
// trip through LuaJIT's allocator, on memory that is still in cache. Exact sizes keep it
// sound for blocks of any origin (a block is only ever reused at the size it had); the
// cap bounds what the state holds beyond its live memory, and keeps the cached blocks
// within a core's second-level cache (half of a 512 KiB one): past that they come
// back cold and scattered, and code that makes many objects of many sizes (a coroutine is
// seven) ran 15% slower with 1 MiB, where value reads gained 12%.
struct BlockCache {
    static constexpr size_t kMaxBlockSize = 512;
    static constexpr size_t kMaxCachedBytes = size_t{256} << 10;
    void* head[kMaxBlockSize + 1] = {};
    size_t cachedBytes = 0;
};

// Member names scripts used last, by the address of their string. The strings are held
// in a table of the state (`pins`), so an address stays theirs while it is cached.
struct NameCache {
    static constexpr int kSlots = 64;
    int pins = LUA_NOREF;
    const void* key[kSlots] = {};
    const char* text[kSlots] = {};
    size_t len[kSlots] = {};
};

struct VmState {
    int32_t context = 0;
    lua_State* L = nullptr;
    lua_Alloc baseAlloc = nullptr;  // LuaJIT's own allocator, which ours wraps
    void* baseAllocData = nullptr;
    BlockCache blocks;
    size_t memoryUsed = 0;
    size_t memoryLimit = kDefaultMemoryLimitBytes;
    bool memoryLimitHit = false;
    StateRefs refs;
    // The same metatables by address, for identity checks without a registry read.
    const void* objectMtPtr = nullptr;
    // The object box whose metatable was checked last. Its finalizer clears it, and a
    // box's memory cannot be reused before the box is finalized.
    const void* checkedObjectBox = nullptr;
    const void* bufferMtPtr = nullptr;
    const void* blobMtPtr = nullptr;
    const void* valueMtPtr[20] = {};
    NameCache names;
    std::unordered_map<int32_t, int32_t> liveObjects;  // object id -> live userdata count
    double now = 0;
    double unscaledNow = 0;
    bool fixedStep = false;
    bool enforceLimit = false;  // allocations fail over the limit only while scripts run
    bool closing = false;       // no collected-object callbacks while the state is torn down
    bool timeLimited = false;  // the profiler-based time limit applies to this state
    double deadline = 0;       // monotonic seconds; 0 = none armed
    int callDepth = 0;         // nested entries into script code from the host
    bool timeoutFired = false; // the profiler raised the time limit's error
    // The time limit fired during the current call from the host. It also ends the
    // scripts further out: a host call whose listener ran out of time raises it on return.
    bool outOfTime = false;
    // What each nested entry into scripts found: enforceLimit, and the prelude's count of
    // nested resumes, put back on the way out (a coroutine the host resumed took one off
    // when it yielded).
    struct Entry {
        bool enforceLimit;
        double resumeDepth;
    };
    std::vector<Entry> entries;
    // The C stack of the thread running scripts, for the prelude's check while coroutines nest.
    struct StackBounds {
        bool known = false;
        pthread_t thread{};
        const char* low = nullptr;
        size_t margin = 0;
    };
    StackBounds stack;
    bool profilerSignalOpen = false;  // SIGPROF unblocked on this thread for the current call
    std::vector<lua_State*> drivers;  // idle threads that host-driven resumes run under
    int driverDepth = 0;
    // The last coroutine asked for its handle. Freeing that coroutine (the allocator sees
    // its address) clears the entry, so a reused address never inherits the handle.
    lua_State* cachedThread = nullptr;
    uint64_t cachedHandle = 0;
    ThreadRecord* cachedRecord = nullptr;
    // Several results of the last host call, kept for the script's side of the call
    // (objects.cpp); `stashedWait` when the host asked the thread to wait instead.
    lua_State* resultStash = nullptr;
    bool stashedWait = false;
    // Parked worker coroutines (thread, registry ref) for host-driven component and
    // signal runs (components.cpp).
    std::vector<std::pair<lua_State*, int>> idleWorkers;
};

// The state's memory limit paused for host-side work: the host's pushes must never fail
// half-way through host code, and what is made outside any protected call must not be
// refused (LuaJIT would panic and end the process). Such work is a few bytes at most.
class LimitPause {
public:
    explicit LimitPause(VmState& vm) : vm_(vm), enforced_(vm.enforceLimit) { vm.enforceLimit = false; }
    ~LimitPause() { vm_.enforceLimit = enforced_; }
    LimitPause(const LimitPause&) = delete;
    LimitPause& operator=(const LimitPause&) = delete;

private:
    VmState& vm_;
    bool enforced_;
};

struct ThreadRecord {
    VmState* vm = nullptr;
    int strongRef = LUA_NOREF;  // set for threads the host created and owns
    int pins = 0;
    int32_t objectId = -1;
    bool errored = false;
    bool started = false;
    bool destroyed = false;
    bool waitingOnHost = false;  // yielded by a host call; ResumeThread[Error] continues it
    int pinRef = LUA_NOREF;
    std::string lastError;  // message of the error that stopped the thread
    bool pendingModule = false;  // a module that yielded while loading; requirers wait on it
    bool worker = false;  // runs component handlers: its owner changes with each handler
    std::string chunkName;
};

// A flat value (a vector, quaternion, colour or rect) the host answered a member read
// with. While no other entry point touches the reading thread, the value stays its
// numbers under a placeholder on the stack and the read's primitive hands the numbers
// to the prelude, which builds the table in compiled code (objects.cpp).
struct DeferredFlat {
    lua_State* thread = nullptr;  // the reading thread while armed or pending, else null
    VmState* vm = nullptr;
    int slot = 0;  // stack index of the read's first result
    int kind = 0;
    float f[4] = {};
    bool armed = false;    // the next push onto `thread` at `slot` may be deferred
    bool pending = false;  // `slot` holds the placeholder for `f`
};

// The thread of the host callback in progress, whose pushes skip the handle lookup.
// `room` counts the pushes that need no stack check: a C function starts with
// LUA_MINSTACK free slots, and every push asks for at most kPushRoom. Each such push
// takes one and pushes exactly one value; any other use of the thread ends them (sets
// 0), so room left at the end of the callback tells how many values the host pushed.
struct CallbackThread {
    uint64_t handle = 0;
    lua_State* thread = nullptr;
    ThreadRecord* record = nullptr;
    int room = 0;
};
inline constexpr int kPushRoom = 8;
inline constexpr int kCallbackRoom = LUA_MINSTACK / kPushRoom;

struct Plugin {
    LuauPluginStartup startup{};
    PrintCallback print = nullptr;
    ComponentSetEnabledCallback componentSetEnabled = nullptr;
    GetFlatPropertyCallback flatRead = nullptr;
    CallFlatMethodCallback flatCall = nullptr;
    std::vector<std::string> staticTypeNames;
    std::vector<std::string> mutableGlobals;
    VmState* states[kContextCount] = {};
    std::unordered_map<uint64_t, ThreadRecord> threads;
    uint64_t nextHandle = 1;
    std::string pendingHostError;
    CallbackThread callback;
    bool hasPendingHostError = false;
    DeferredFlat flat;
    double timeoutSeconds = kDefaultScriptTimeoutSeconds;
    bool paused = false;
    bool profilerEnabled = false;
    std::unordered_map<std::string, uint64_t> profileSamples;
    bool profilerRunning = false;
    int32_t gcState = LuauGCState_Step;
};

extern Plugin g_plugin;  // one per process, as the ABI is
inline Plugin& P() { return g_plugin; }

// ---- errors returned through the ABI -----------------------------------------------
PluginException* Fail(std::string message);

// ---- states (states.cpp) -------------------------------------------------------------
VmState* StateFor(int32_t context);
bool OpenVmState(int32_t context);
void CloseVmState(int32_t context);
void ResetVmState(int32_t context);
VmState* VmOf(lua_State* L);  // the state owning any coroutine of it; null while closing
// Raises the error of a primitive called while its state closes (only a finalizer run by
// lua_close could call one): the plugin's side of the state is already gone.
[[noreturn, gnu::cold, gnu::noinline]] void StateClosingError(lua_State* L);
// VmOf for a primitive, which raises instead of answering null.
inline VmState* LiveVmOf(lua_State* L) {
    VmState* vm = VmOf(L);
    if (vm == nullptr) [[unlikely]] StateClosingError(L);
    return vm;
}
// VmOf for a coroutine calling into the plugin: the one asked for its handle last in
// either state is known without asking LuaJIT (the entry is cleared when it is freed).
inline VmState* CallerVm(lua_State* L) {
    static_assert(kContextCount == 3);  // slot 0 is no context
    const Plugin& p = P();
    if (VmState* vm = p.states[1]; vm != nullptr && vm->cachedThread == L) return vm;
    if (VmState* vm = p.states[2]; vm != nullptr && vm->cachedThread == L) return vm;
    return LiveVmOf(L);
}
double MonotonicSeconds();
// Every entry into script code goes between these two, whoever calls: the scheduler, a
// host call, a host event, require, a handler. Inside, both limits hold, also where host
// code on the way in had paused the memory limit (LimitPause); the outermost entry sets
// the deadline, nested ones share it.
void ArmDeadline(VmState& vm);
// The time limit samples the Game state with LuaJIT's profiler in line mode, which costs
// a check per source line in compiled code; with no limit set it does not run.
void StartProfiler(VmState& vm);
void StopProfiler(VmState& vm);
// The script profiler samples the Game state's stack ("chunk:line") while on and prints
// the hottest lines through the print callback when turned off.
void SetScriptProfiling(bool enabled);
void DisarmDeadline(VmState& vm);
// Pushes the time limit's error onto L and notes that the limit fired; the caller raises it.
void PushTimeout(VmState& vm, lua_State* L);
// Blocks or lets through the profiler's timer signal on the calling thread.
void SetProfilerSignal(bool deliver);

// ---- threads (threads.cpp) -----------------------------------------------------------
// Resolves a handle to its record and live coroutine; nullptr with `error` set when stale.
lua_State* ResolveThread(void* handle, ThreadRecord** record, std::string* error);
// The handle of a coroutine, registering it on first use; `record` gets its record (null
// for the main thread). The last one asked for is cached.
uint64_t HandleOfUncached(VmState& vm, lua_State* co, ThreadRecord** record);
inline uint64_t HandleOf(VmState& vm, lua_State* co, ThreadRecord** record = nullptr) {
    if (co != vm.cachedThread) return HandleOfUncached(vm, co, record);
    if (record) *record = vm.cachedRecord;
    return vm.cachedHandle;
}
ThreadRecord* RecordOf(uint64_t handle);
void DropThreadsOf(VmState& vm);
// The owner object id of a thread now (a worker's follows the handler it runs).
int32_t OwnerNow(const ThreadRecord& r, uint64_t handle);
void PurgeCollectedThreads();
// Resumes `co` with `nargs` values on its stack; reports script errors through the print
// callback and returns the run status (0 done, 1 yielded, 2 failed, kRunRestarted).
int ResumeScript(VmState& vm, lua_State* co, int nargs, uint64_t handle);
void ReportScriptError(VmState& vm, lua_State* co, uint64_t handle, int32_t objectId);

// ---- values (values.cpp) -------------------------------------------------------------
// Pushes one host value of kind `type`; false with `error` when the kind cannot be sent.
bool PushHostValue(VmState& vm, lua_State* L, int32_t type, const void* data, int32_t size,
                   std::string* error);
void PushVector3(VmState& vm, lua_State* L, float x, float y, float z);
// The layout of a flat value kind: its float count, 0 for other kinds.
constexpr int FlatFloats(int32_t kind) {
    switch (kind) {
        case POD_VECTOR2: return 2;
        case POD_VECTOR3: return 3;
        case POD_VECTOR4:
        case POD_QUATERNION:
        case POD_COLOR:
        case POD_RECT: return 4;
        default: return 0;
    }
}
// Copies the floats of a flat value of `floats` (2 to 4) floats: fixed-size copies, as
// reading past a shorter value's bytes would overrun the host's buffer.
inline void CopyFlatFloats(float* out, const void* data, int floats) {
    switch (floats) {
        case 2: std::memcpy(out, data, 2 * sizeof(float)); break;
        case 3: std::memcpy(out, data, 3 * sizeof(float)); break;
        default: std::memcpy(out, data, 4 * sizeof(float)); break;
    }
}
// Pushes a flat value as its table.
void PushFlatValue(VmState& vm, lua_State* L, int32_t kind, const float* f);

// A host push of a flat value onto `co`: deferred (true) when it is the answer of the
// member read in progress on `co`.
bool DeferFlatPush(lua_State* co, int32_t kind, const float* f);
// The same once the caller knows the push is that answer, on `co` at its slot.
void DeferFlatValue(lua_State* co, int32_t kind, const float* f);
// Every entry point that uses a thread calls this first: a deferred answer on it becomes
// its table, since the host may now look at or move it. Ends the deferral for the read.
void MaterializeFlat();
inline void NoteThreadUse(lua_State* co) {
    if (P().flat.pending && co == P().flat.thread) MaterializeFlat();
}

// Script values turned into host parameters for one callback. Storage stays valid until
// the next Encode call on the same encoder.
class ParameterEncoder {
public:
    // Encodes stack slots [first, first+count) of L; count is at most kMaxHostParameters.
    void Encode(VmState& vm, lua_State* L, int first, int count);
    // The same for slots the caller knows to hold numbers.
    void EncodeNumbers(lua_State* L, int first, int count);
    // One 3-vector argument.
    void EncodeVector3(float x, float y, float z);
    int count = 0;
    int32_t types[kMaxHostParameters];
    const void* data[kMaxHostParameters];
    int32_t sizes[kMaxHostParameters];
    int32_t isTable[kMaxHostParameters];

private:
    [[gnu::noinline]] void EncodeOther(VmState& vm, lua_State* L, int idx, int type, int i);
    union Slot {
        double d;
        int32_t i[16];
        float f[16];
    } slots_[kMaxHostParameters];
};

// The error of a host call with more than kMaxHostParameters arguments.
const std::string& TooManyArgumentsMessage();

PluginException* CopyTable(lua_State* L, void* array, int32_t type, int32_t size, int32_t idx);

// ---- objects (objects.cpp) -----------------------------------------------------------
void PushObject(VmState& vm, lua_State* L, int32_t id);
void RegisterObjectLibrary(VmState& vm, lua_State* L, int primitives);
struct ObjectBox {
    int32_t id;
};
bool ObjectIdAtUncached(VmState& vm, lua_State* L, int idx, int32_t* id);
// The id of the host object at idx. The box checked last needs no metatable read, nor a
// type check: light userdata are the plugin's own markers (static or on the C stack),
// never the address of a block of the VM's heap.
inline bool ObjectIdAt(VmState& vm, lua_State* L, int idx, int32_t* id) {
    const void* box = lua_touserdata(L, idx);
    if (box == nullptr || box != vm.checkedObjectBox) return ObjectIdAtUncached(vm, L, idx, id);
    *id = static_cast<const ObjectBox*>(box)->id;
    return true;
}
void* HostYieldMarker();
void* PendingMarker();
void* HostErrorMarker();
int32_t RegisterAtom(const char* s, int32_t len);
std::vector<int32_t> LiveObjectIds(const VmState& vm);

// ---- library pieces installed into the prelude's primitive table --------------------
void RegisterBufferLibrary(lua_State* L, int primitives);
// Argument checks of the C library functions, in Luau's words ("invalid argument #2 to
// 'pack' (unsigned overflow)", "missing argument #1 to 'create' (number expected)"); the
// function's name is given, since a call through pcall carries none.
[[noreturn]] void LuauArgError(lua_State* L, int narg, const char* fname, const char* msg);
double LuauCheckNumber(lua_State* L, int narg, const char* fname);
// A number converted as C converts a double to int (toward zero; outside the int range,
// and NaN, to INT_MIN as this hardware does).
int LuauCheckInteger(lua_State* L, int narg, const char* fname);
int LuauOptInteger(lua_State* L, int narg, const char* fname, int def);
const char* LuauCheckString(lua_State* L, int narg, const char* fname, size_t* len);
void RegisterStringPack(lua_State* L, int primitives);
void RegisterStdlibPrimitives(VmState& vm, lua_State* L, int primitives);
void RegisterRequirePrimitives(VmState& vm, lua_State* L, int primitives);

// ---- components and signals (components.cpp) -----------------------------------------
// A worker run ends with this error value after a handler was stopped by the time limit
// (the handler's error is already reported); ResumeScript answers kRunRestarted.
void* WorkerRestartMarker();
inline constexpr int kRunRestarted = 3;
bool InstallComponents(VmState& vm, std::string* error);
size_t ComponentCount(VmState& vm);
size_t SignalCount(VmState& vm);
PluginException* ComponentPrewarm(VmState& vm, lua_State* co, uint64_t handle, int32_t objectId, int32_t sid,
                                  int32_t cid, int32_t transformId);
PluginException* ComponentInitialize(VmState& vm, int32_t sid, int32_t cid,
                                     const LuauMetadataPropertyMarshalDto* props, int32_t nProps);
PluginException* ComponentWrite(VmState& vm, int32_t sid, int32_t cid, const LuauMetadataPropertyMarshalDto& prop);
// Calls internal[fn](sid, cid[, extra]) on the main state leaving `nresults`; false on error.
bool ComponentQuery(VmState& vm, const char* fn, int32_t sid, int32_t cid, int extra, int nresults);
// Runs one event of one component; `objectArg` passes the object `objectId`, else `dt`.
PluginException* ComponentEvent(VmState& vm, const char* what, int32_t sid, int32_t cid, int32_t kind,
                                bool objectArg, double dt, int32_t objectId);
PluginException* ComponentUpdateAll(VmState& vm, int32_t kind, double dt);
PluginException* SignalPush(VmState& vm, lua_State* co, int32_t owner, uint64_t hash, int32_t* result);
PluginException* SignalEmit(VmState& vm, lua_State* co, int32_t owner, uint64_t hash, int32_t numParams,
                            int32_t* result);
PluginException* SignalsDestroy(VmState& vm, int32_t owner);

// ---- scheduler (scheduler.cpp) -------------------------------------------------------
PluginException* RunScheduler(VmState& vm, double now, double unscaledNow);
std::string SchedulerSummary(VmState& vm);

// Calls internal[name](args on top of L) on the main state under pcall; false on error
// with the message in `error`.
bool CallInternal(VmState& vm, const char* name, int nargs, int nresults, std::string* error);
// Pushes a traceback of co on the main stack, in LuaJIT's layout with the frames as
// scripts see them.
void PushTraceback(VmState& vm, lua_State* co);

// Formats a number the way scripts print it.
void PushNumberText(lua_State* L, double value);

// Prints a line through the host's print callback.
void HostPrint(VmState& vm, uint64_t handle, int32_t style, std::string_view text);

}  // namespace corvend::plugin
