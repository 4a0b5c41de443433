// The exported C entry points. Each checks its arguments, turns stale handles and misuse
// into error records, and forwards to the runtime.

#include <zstd.h>

#include <cstring>
#include <string>
#include <vector>

#include "plugin/compiler/compiler.h"
#include "plugin/compiler/text_load.h"
#include "plugin/runtime.h"

using namespace corvend::plugin;

namespace {

// The string is built on the first call and then kept for the life of the process, so
// GetLuauPluginVersion can hand its character pointer to the host without a copy.
const std::string& PluginVersion() {
    static const std::string text =
        std::string("corvend-luau-plugin 1.0 (LuaJIT 2.1, zstd ") + ZSTD_versionString() + ")";
    return text;
}

// Resolves a handle for an entry point; on failure `fail` holds the record to return.
struct Target {
    // Test `fail`, not `co`, to find out whether resolving worked: ResolveForPush sets `fail` for
    // a full stack while `co` still points at the thread.
    lua_State* co = nullptr;
    ThreadRecord* record = nullptr;
    PluginException* fail = nullptr;
};

// The slow path of Resolve, kept out of line so that the inlined fast path stays small. The entry
// point's name goes in front of the lookup's message, as in "LuaPop: ...".
[[gnu::noinline]] Target ResolveStored(void* thread, const char* what) {
    Target t;
    std::string error;
    t.co = ResolveThread(thread, &t.record, &error);
    if (t.co == nullptr) t.fail = Fail(std::string(what) + ": " + error);
    return t;
}

// Most calls name the thread of the host callback in progress; that one needs no lookup.
// Its unchecked pushes end here (see CallbackThread).
inline Target Resolve(void* thread, const char* what) {
    // Besides finding the thread, this has a side effect the push shortcuts depend on: an access
    // to the callback's thread through here puts `callback.room` at zero, so later pushes of the
    // same callback take the checked path. A new entry point that touches a thread's stack has to
    // come through here too, or the shortcuts would work on a stack that has changed.
    Plugin& p = P();
    const auto h = reinterpret_cast<uint64_t>(thread);
    Target t;
    // A null handle goes to the lookup even if the callback's handle is zero as well. The
    // `destroyed` test covers a host that destroys the thread during its own callback and then
    // goes on using the handle.
    if (h != 0 && h == p.callback.handle && !p.callback.record->destroyed) {
        t.co = p.callback.thread;
        t.record = p.callback.record;
        // After a LuaPop, for example, the stack no longer holds just the arguments plus counted
        // pushes. With room at 0, UncheckedPushTarget returns null and DeferFirstFlat refuses.
        p.callback.room = 0;
    } else {
        t = ResolveStored(thread, what);
    }
    // Runs on both paths, and with a null thread when the lookup failed.
    NoteThreadUse(t.co);
    return t;
}

[[gnu::noinline]] PluginException* StackFull(const char* what) {
    return Fail(std::string(what) + ": the thread's stack is full");
}

// The C API does not grow a stack by itself; every host push makes room first.
inline Target ResolveForPush(void* thread, const char* what) {
    // Makes room for kPushRoom slots, so an entry point may push a few values and temporaries
    // after one call. Code that needs more than that has to ask lua_checkstack itself, as
    // CallMethodOnThread does for its parameters.
    Target t = Resolve(thread, what);
    if (t.fail == nullptr && !lua_checkstack(t.co, kPushRoom)) t.fail = StackFull(what);
    return t;
}

// The thread of the callback in progress while it has unchecked pushes left, else null.
// Nothing but such pushes has touched it since the call began.
inline lua_State* UncheckedPushTarget(void* thread) {
    // The order of the tests matters: `record` is read only once `room` is positive and the handle
    // matches, that is, while the callback data is current. A pending flat value also ends the
    // shortcut, because it is not on the stack yet and a plain push would land in its place.
    const CallbackThread& c = P().callback;
    if (c.room <= 0 || reinterpret_cast<uint64_t>(thread) != c.handle || c.record->destroyed || P().flat.pending)
        return nullptr;
    return c.thread;
}

// A flat value as the first answer of the member read in progress: deferred without
// asking the stack, which holds exactly the read's arguments.
inline bool DeferFirstFlat(void* thread, int32_t kind, const float* f) {
    // Room still equal to kCallbackRoom means that nothing was pushed and no other entry point
    // touched the thread since the call began. If the host pushes a double first, room is one
    // lower and a vector after it takes the checked path.
    const DeferredFlat& flat = P().flat;
    if (!flat.armed || P().callback.room != kCallbackRoom) return false;
    // The host may push onto a different thread while it answers a read, such as an argument for a
    // script it is about to start. Such a value is not the read's answer, so it must not be
    // deferred.
    lua_State* co = UncheckedPushTarget(thread);
    if (co == nullptr || co != flat.thread) return false;
    // Uses up the "first push" state. With pushes of (1, 2, 3) and then (4, 5, 6), the first is
    // deferred and the second finds room one lower and is refused here.
    --P().callback.room;
    DeferFlatValue(co, kind, f);
    return true;
}

// The count comes from the host, so a negative one is refused as well; it would otherwise reach
// lua_pop or lua_xmove.
bool StackHas(lua_State* co, int n) { return n >= 0 && lua_gettop(co) >= n; }

// RunThread and Resume report the status as it is. CallMethodOnThread does not use this: it turns
// 2 into -1.
int StatusResult(int status) { return status; }

PluginException* ContextClosed(const char* what, int32_t context) {
    return Fail(std::string(what) + ": context " + std::to_string(context) + " is not open");
}

// For queries that ran without error but answered nil or false, which is how the Lua side says
// that the pair of ids names no component.
PluginException* NoComponent(const char* what, int32_t sid, int32_t cid) {
    return Fail(std::string(what) + ": no component " + std::to_string(cid) + " on scene object " +
                std::to_string(sid));
}

// Creates a thread running `chunk` (on top of the main stack) with the module contract.
void* ThreadFromChunk(VmState& vm, int32_t sceneObjectId, const std::string& chunkName) {
    // Takes the chunk off the main stack on success and on failure alike, so callers must not pop
    // it. On success the result is a handle whose coroutine has the entry function at index 1,
    // ready for arguments to be pushed above it.
    lua_State* L = vm.L;
    int chunk = lua_gettop(L);
    // A copy is passed because the call consumes its argument, while the chunk itself is needed
    // again below for the `threadChunks` table. The result then sits just above the chunk.
    lua_pushvalue(L, chunk);
    std::string error;
    if (!CallInternal(vm, "make_entry", 1, 1, &error)) {
        // Drops whatever the failed call left along with the chunk. The caller sees only null; the
        // reason goes to the host's print callback, with 0 as the thread handle since no thread
        // exists yet.
        lua_settop(L, chunk - 1);
        std::string text = chunkName + ": " + error;
        HostPrint(vm, 0, 2, text);
        return nullptr;
    }
    lua_State* co = lua_newthread(L);
    int coIdx = lua_gettop(L);
    lua_pushvalue(L, coIdx - 1);  // entry
    // The entry function becomes the lowest value on the new thread. RunThread counts on this when
    // it asks for `nArgs + 1` values.
    lua_xmove(L, co, 1);
    // Owner object id, seen by coroutines and tasks this thread starts.
    lua_rawgeti(L, LUA_REGISTRYINDEX, vm.refs.internal);
    // Sets script_threads[coroutine] = id in the internal table, also for a negative id, which
    // stands for no owner. The pop of two removes this table and the internal one.
    lua_getfield(L, -1, "script_threads");
    lua_pushvalue(L, coIdx);
    lua_pushinteger(L, sceneObjectId);
    lua_rawset(L, -3);
    lua_pop(L, 2);
    // Chunk kept for CacheModuleOnThread.
    lua_rawgeti(L, LUA_REGISTRYINDEX, vm.refs.threadChunks);
    // threadChunks[coroutine] gets the plain chunk, not the entry made from it, so that a cached
    // module can be wrapped in a fresh entry for each new thread.
    lua_pushvalue(L, coIdx);
    lua_pushvalue(L, chunk);
    lua_rawset(L, -3);
    lua_pop(L, 1);
    // The owner's id names the thread's prints and host calls for as long as it lives: the
    // thread holds the object itself, so that the script letting go of its own reference
    // does not make the host forget the id.
    if (sceneObjectId >= 0) {
        // threadOwners[coroutine] = the object itself. Negative ids have no object to hold and
        // leave no row here.
        lua_rawgeti(L, LUA_REGISTRYINDEX, vm.refs.threadOwners);
        lua_pushvalue(L, coIdx);
        PushObject(vm, L, sceneObjectId);
        lua_rawset(L, -3);
        lua_pop(L, 1);
    }
    lua_pushvalue(L, coIdx);
    // This reference keeps the coroutine from being collected until ReleaseRefs drops it. It has
    // to be taken before the next line clears the stack, which is the other place holding the new
    // coroutine strongly.
    int ref = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_settop(L, chunk - 1);
    uint64_t handle = HandleOf(vm, co);
    // HandleOf comes first: it gives the coroutine its handle, and the record fetched here belongs
    // to that handle.
    ThreadRecord* r = RecordOf(handle);
    r->strongRef = ref;
    r->objectId = sceneObjectId;
    // lua_status gives 0 both for a thread that has not run and for one that has finished. This
    // flag is what lets RunThread and CacheModuleOnThread tell the two apart.
    r->started = false;
    r->chunkName = chunkName;
    return reinterpret_cast<void*>(handle);
}

// Can be called again on the same record: both fields go back to LUA_NOREF, so a second call
// releases nothing. Releasing a number twice could free a registry slot that meanwhile belongs to
// another value.
void ReleaseRefs(ThreadRecord& r) {
    if (r.vm == nullptr) return;
    if (r.strongRef != LUA_NOREF) luaL_unref(r.vm->L, LUA_REGISTRYINDEX, r.strongRef);
    if (r.pinRef != LUA_NOREF) luaL_unref(r.vm->L, LUA_REGISTRYINDEX, r.pinRef);
    r.strongRef = r.pinRef = LUA_NOREF;
}

// Shared by ResumeThread and ResumeThreadError. With `asError` the value on top of the thread is
// the error, and it is either raised inside the host call the thread is waiting in, or, if there
// is no such call, reported as the thread's own failure.
PluginException* Resume(void* thread, int nArgs, int32_t* result, bool asError) {
    Target t = Resolve(thread, asError ? "ResumeThreadError" : "ResumeThread");
    if (t.fail) return t.fail;
    if (lua_status(t.co) != LUA_YIELD) return Fail("ResumeThread: the thread is not suspended");
    // An error resume needs its one error value on the stack; a normal one needs the number of
    // results the host claims to have pushed.
    if (!StackHas(t.co, asError ? 1 : nArgs)) return Fail("ResumeThread: fewer values on the thread than given");
    VmState& vm = *t.record->vm;
    auto handle = reinterpret_cast<uint64_t>(thread);
    const bool hostWait = t.record->waitingOnHost;
    // Cleared before the thread runs, because the script may enter another waiting host call
    // during this very resume, and clearing afterwards would wipe out that new state.
    t.record->waitingOnHost = false;
    if (asError) {
        if (!hostWait) {
            // Not inside a host call: the thread cannot raise there, so it fails here.
            ReportScriptError(vm, t.co, handle, t.record->objectId);
            lua_settop(t.co, 0);
            // The record is fetched again by handle instead of using `t.record`, so this does not
            // rely on the record still being there once the error has been reported.
            if (ThreadRecord* r = RecordOf(handle)) r->destroyed = true;
            // The call itself succeeded, so the host gets no exception record: the script's
            // failure is told through the result, as with a thread that fails while running.
            if (result) *result = 2;
            return nullptr;
        }
        lua_pushlightuserdata(t.co, HostErrorMarker());
        // Moves the marker below the error, so the resumed code receives two values, first the
        // marker and then the error. The marker's address tells a host error apart from ordinary
        // results.
        lua_insert(t.co, -2);
        nArgs = 2;
    }
    int status = ResumeScript(vm, t.co, nArgs, handle);
    if (result) *result = StatusResult(status);
    return nullptr;
}

}  // namespace

extern "C" {

// ---- library life and settings --------------------------------------------------------

LUAU_PLUGIN_API int32_t Startup(LuauPluginStartup s) {
    // Replaces the settings as a whole and rebuilds the name list, so calling it again does not
    // pile up names. The callbacks set by the Initialize functions below live outside `startup`
    // and are not affected.
    Plugin& p = P();
    // Host threads started from here on do not take the script profiler's timer signal.
    SetProfilerSignal(false);
    p.startup = s;
    p.staticTypeNames.clear();
    for (int32_t i = 0; i < s.staticCount && s.staticList != nullptr; ++i) {
        const char* name = s.staticList[i];
        if (name == nullptr) continue;
        // With a length array the names need no terminating zero; without one they are measured
        // with strlen. Null names were skipped above, so the list can end up shorter than
        // `staticCount`.
        size_t len = s.staticListStrLen ? static_cast<size_t>(s.staticListStrLen[i]) : std::strlen(name);
        p.staticTypeNames.emplace_back(name, len);
    }
    p.startup.staticList = nullptr;  // copied; the host frees its arrays
    p.startup.staticListStrLen = nullptr;
    return 1;
}

// Stored apart from `startup`, so this may be called before or after Startup.
LUAU_PLUGIN_API int32_t InitializePrintCallback(PrintCallback cb) {
    P().print = cb;
    return 1;
}

LUAU_PLUGIN_API int32_t InitializeComponentCallbacks(ComponentSetEnabledCallback cb) {
    P().componentSetEnabled = cb;
    return 1;
}

LUAU_PLUGIN_API int32_t InitializeFlatReadCallback(GetFlatPropertyCallback cb) {
    P().flatRead = cb;
    return 1;
}

LUAU_PLUGIN_API int32_t InitializeFlatCallCallback(CallFlatMethodCallback cb) {
    P().flatCall = cb;
    return 1;
}

LUAU_PLUGIN_API void SubsystemRegistration(void) {
    SetProfilerSignal(false);  // as early as the host calls in: threads it starts inherit this
    // Contexts count from 1; 0 means "no context", which is also what GetContextFromThread answers
    // for an unusable handle. The thread records refer to their states, so they are dropped only
    // after the states are closed.
    for (int c = 1; c < kContextCount; ++c) CloseVmState(c);
    Plugin& p = P();
    p.threads.clear();
    // An error the host raised before the reset must not show up in the first host call made
    // afterwards. The startup data and the callbacks stay as they are, so the host need not
    // register them again for this.
    p.pendingHostError.clear();
    p.hasPendingHostError = false;
    p.paused = false;
}

LUAU_PLUGIN_API void SetProfilerEnabled(int32_t enabled) { SetScriptProfiling(enabled != 0); }

// Closes the states and forgets the threads, as SubsystemRegistration does, but leaves the pending
// host error and the pause flag alone.
LUAU_PLUGIN_API void Shutdown(void) {
    for (int c = 1; c < kContextCount; ++c) CloseVmState(c);
    P().threads.clear();
}

// The length is returned even when `versionPtr` is null. The text belongs to the plugin and the
// host must not free it.
LUAU_PLUGIN_API int32_t GetLuauPluginVersion(const char** versionPtr) {
    if (versionPtr) *versionPtr = PluginVersion().c_str();
    return static_cast<int32_t>(PluginVersion().size());
}

LUAU_PLUGIN_API LuauBytecodeVersion GetBytecodeVersion(void) {
    corvend::luau::BytecodeVersion v = corvend::luau::ContainerVersions();
    return LuauBytecodeVersion{v.min, v.max, v.target};
}

// Only stored here; RunEndFrameLogic acts on it. A value other than Step or Full adds no
// collection of its own and leaves the pace to Lua's automatic collector.
LUAU_PLUGIN_API void SetGCState(int32_t state) { P().gcState = state; }

// Adds up the open states, so an object that is alive in two contexts is counted twice.
LUAU_PLUGIN_API uint64_t GetEngineObjectCount(void) {
    uint64_t n = 0;
    for (int c = 1; c < kContextCount; ++c)
        if (VmState* vm = StateFor(c)) n += vm->liveObjects.size();
    return n;
}

// ---- VM states and frames -------------------------------------------------------------

LUAU_PLUGIN_API int32_t OpenState(int32_t context) { return OpenVmState(context) ? 1 : 0; }

LUAU_PLUGIN_API int32_t CloseState(int32_t context) {
    if (StateFor(context) == nullptr) return 0;
    CloseVmState(context);
    return 1;
}

LUAU_PLUGIN_API void Reset(int32_t context) { ResetVmState(context); }

LUAU_PLUGIN_API uint64_t GetUniqueInstanceIdCount(int32_t context) {
    VmState* vm = StateFor(context);
    return vm ? vm->liveObjects.size() : 0;
}

// Writes at most `arrSize` ids and returns how many it wrote: with five live objects and room for
// three, the answer is 3. GetUniqueInstanceIdCount gives the size needed for all of them. The ids
// come in the container's own order.
LUAU_PLUGIN_API uint64_t GetUniqueInstanceIds(int32_t context, int32_t* arr, uint64_t arrSize) {
    VmState* vm = StateFor(context);
    if (vm == nullptr || arr == nullptr) return 0;
    uint64_t n = 0;
    for (const auto& [id, count] : vm->liveObjects) {
        if (n >= arrSize) break;
        arr[n++] = id;
    }
    return n;
}

// No work is due at the start of a frame; collection and the clean-up of thread records happen in
// RunEndFrameLogic.
LUAU_PLUGIN_API void RunBeginFrameLogic(void) {}

LUAU_PLUGIN_API PluginException* RunEndFrameLogic(void) {
    Plugin& p = P();
    for (int c = 1; c < kContextCount; ++c) {
        VmState* vm = StateFor(c);
        if (vm == nullptr) continue;
        // A step with argument 0 does one basic step of the incremental collector, while Full runs
        // a complete cycle in each open state on every frame.
        if (p.gcState == LuauGCState_Step) lua_gc(vm->L, LUA_GCSTEP, 0);
        else if (p.gcState == LuauGCState_Full) lua_gc(vm->L, LUA_GCCOLLECT, 0);
    }
    // Comes after the collection so that records of threads collected just now can go in the same
    // frame. It runs whatever the GC setting is, since Lua also collects by itself.
    PurgeCollectedThreads();
    return nullptr;
}

LUAU_PLUGIN_API PluginException* RunTaskScheduler(int32_t context, double now, double unscaledNow) {
    VmState* vm = StateFor(context);
    if (vm == nullptr) return Fail("RunTaskScheduler: context " + std::to_string(context) + " is not open");
    return RunScheduler(*vm, now, unscaledNow);
}

// Only notes whether the state is in a fixed update; a context that is not open is ignored.
LUAU_PLUGIN_API void ResetTimeCache(int32_t context, int32_t fixedUpdate) {
    if (VmState* vm = StateFor(context)) vm->fixedStep = fixedUpdate != 0;
}

// Lua reports this in kilobytes, whereas the memory dump below gives bytes. A closed context
// answers 0.
LUAU_PLUGIN_API int32_t CountGC(int32_t context) {
    VmState* vm = StateFor(context);
    return vm ? lua_gc(vm->L, LUA_GCCOUNT, 0) : 0;
}

LUAU_PLUGIN_API LuauMemoryCategoryDumpItemInternal* GetMemoryCategoryDump(int32_t context, uint64_t* count) {
    // One category per state: its allocator counts every byte, but frees cannot be traced
    // back to the module that allocated, so there is no finer split that would stay true.
    static const std::string kNames[kContextCount] = {"", "lua/game/heap", "lua/protected/heap"};
    // The host gets a pointer to this one item, so the next call, for whichever context,
    // overwrites what an earlier call returned.
    static LuauMemoryCategoryDumpItemInternal item;
    VmState* vm = StateFor(context);
    if (vm == nullptr || count == nullptr) return nullptr;
    item.NamePtr = kNames[context].data();
    item.NameLen = kNames[context].size();
    item.Bytes = vm->memoryUsed;
    *count = 1;
    return &item;
}

LUAU_PLUGIN_API int32_t DebugCountAllRegistryItems(int32_t context, const char** str) {
    // Owned by the plugin: the pointer handed out is good until the next call, which rebuilds the
    // text.
    static std::string text;
    VmState* vm = StateFor(context);
    if (vm == nullptr || str == nullptr) return 0;
    // The records of all states share one map, so those of this state are picked out by their
    // `vm`. Records marked destroyed count too, for as long as they are in the map.
    uint64_t threads = 0;
    for (const auto& [h, r] : P().threads)
        if (r.vm == vm) ++threads;
    text = "threads=" + std::to_string(threads) + "\nobjects=" + std::to_string(vm->liveObjects.size()) +
           "\ncomponents=" + std::to_string(ComponentCount(*vm)) + "\nsignals=" + std::to_string(SignalCount(*vm)) +
           "\n" + SchedulerSummary(*vm);
    *str = text.data();
    return static_cast<int32_t>(text.size());
}

LUAU_PLUGIN_API int32_t DebugGetAllTrackedInstanceIds(int32_t context, const int32_t** ids) {
    // Holds the returned ids after the function ends. The host has to read them before it calls
    // again, because the next call replaces the list.
    static std::vector<int32_t> list;
    VmState* vm = StateFor(context);
    if (vm == nullptr || ids == nullptr) return 0;
    list = LiveObjectIds(*vm);
    *ids = list.data();
    return static_cast<int32_t>(list.size());
}

// ---- threads --------------------------------------------------------------------------

LUAU_PLUGIN_API void* CreateThread(int32_t context, const void* scriptBytecode, int32_t scriptLength,
                                   const char* filename, int32_t filenameLength, int32_t sceneObjectId,
                                   int32_t /*nativeCodegen*/) {
    // The bytes pass through three stages: the container is unpacked, the source in it is loaded
    // as a Lua function, and ThreadFromChunk wraps that in a thread. A failure in one of these
    // gives null and a printed message; a closed context or empty input gives null silently.
    VmState* vm = StateFor(context);
    if (vm == nullptr || scriptBytecode == nullptr || scriptLength <= 0) return nullptr;
    corvend::luau::Container container;
    std::string error;
    std::string name = filename && filenameLength > 0 ? std::string(filename, static_cast<size_t>(filenameLength)) : "";
    if (!corvend::luau::ReadContainer(
            std::string_view(static_cast<const char*>(scriptBytecode), static_cast<size_t>(scriptLength)), container,
            error)) {
        HostPrint(*vm, 0, 2, (name.empty() ? std::string("script") : name) + ": " + error);
        return nullptr;
    }
    // The host's file name wins over the name stored in the container. An error while reading the
    // container cannot use the stored name, so it falls back to "script" above.
    if (name.empty()) name = container.chunkName;
    lua_State* L = vm->L;
    // The leading "=" makes Lua show the name as it stands in messages and tracebacks, instead of
    // wrapping it as [string "..."]. The thread's record keeps the name without it.
    std::string chunkName = "=" + name;
    if (corvend::luau::LoadTranslated(L, container.source, chunkName.c_str()) != 0) {
        // The message is copied before the pop, since Lua may free the string once it is off the
        // stack. lua_tostring gives null for an error value that is neither a string nor a number,
        // hence the fallback.
        std::string msg = lua_tostring(L, -1) ? lua_tostring(L, -1) : "load failed";
        lua_pop(L, 1);
        HostPrint(*vm, 0, 2, msg);
        return nullptr;
    }
    // A first try that ran short of memory and passed after a collection is no failure.
    vm->memoryLimitHit = false;
    return ThreadFromChunk(*vm, sceneObjectId, name);
}

LUAU_PLUGIN_API void* CreateThreadWithCachedModule(int32_t context, const char* filename, int32_t sceneObjectId) {
    VmState* vm = StateFor(context);
    if (vm == nullptr || filename == nullptr) return nullptr;
    lua_State* L = vm->L;
    lua_rawgeti(L, LUA_REGISTRYINDEX, vm->refs.chunkCache);
    lua_getfield(L, -1, filename);
    // Leaves just the function on the stack, on top, which is where ThreadFromChunk expects the
    // chunk. An unknown name leaves nil there and the host gets null.
    lua_remove(L, -2);
    if (!lua_isfunction(L, -1)) {
        lua_pop(L, 1);
        return nullptr;
    }
    void* thread = ThreadFromChunk(*vm, sceneObjectId, filename);
    if (thread == nullptr) return nullptr;
    // A module that already ran is not run again: the thread holds its value as if it had
    // just returned it (the host does not run such a thread).
    lua_pushstring(L, filename);
    // Two results come back: at -2 whether the module has already run, at -1 its value. If the
    // call itself fails, the thread is still good and is returned as one that has yet to run.
    if (!CallInternal(*vm, "cached_module", 1, 2, nullptr)) return thread;
    if (lua_toboolean(L, -2)) {
        ThreadRecord* r = nullptr;
        std::string error;
        lua_State* co = ResolveThread(thread, &r, &error);
        if (co == nullptr) {
            lua_pop(L, 2);
            return thread;
        }
        // Throws away the entry function so that the module's value lands at index 1, the place
        // where CacheModuleOnThread looks for the value of a finished module.
        lua_settop(co, 0);
        lua_xmove(L, co, 1);
        // Makes RunThread refuse the thread with "already run".
        r->started = true;
        lua_pop(L, 1);
    } else {
        lua_pop(L, 2);
    }
    return thread;
}

LUAU_PLUGIN_API PluginException* CacheModuleOnThread(void* thread, const char* filename) {
    if (filename == nullptr) return Fail("CacheModuleOnThread: no name");
    Target t = Resolve(thread, "CacheModuleOnThread");
    if (t.fail) return t.fail;
    VmState& vm = *t.record->vm;
    lua_State* L = vm.L;
    lua_rawgeti(L, LUA_REGISTRYINDEX, vm.refs.threadChunks);
    // lua_pushthread can only push a thread onto its own stack, so the coroutine is pushed there
    // and then moved to the main stack, where it serves as the key into `threadChunks`.
    lua_pushthread(t.co);
    lua_xmove(t.co, L, 1);
    lua_rawget(L, -2);
    // Only ThreadFromChunk adds rows to the table in this file; the coroutines CallMethodOnThread
    // makes, for example, get none and are refused here.
    if (!lua_isfunction(L, -1)) {
        lua_pop(L, 2);
        return Fail("CacheModuleOnThread: the thread was not made from a script");
    }
    lua_rawgeti(L, LUA_REGISTRYINDEX, vm.refs.chunkCache);
    lua_pushvalue(L, -2);
    // Replaces an earlier chunk of the same name. The pop of three then removes the cache, the
    // chunk and the `threadChunks` table.
    lua_setfield(L, -2, filename);
    lua_pop(L, 3);
    // A finished module also answers later requires of the same name.
    if (t.record->started && lua_status(t.co) == 0 && lua_gettop(t.co) >= 1 && !t.record->errored) {
        lua_pushstring(L, filename);
        lua_pushvalue(t.co, 1);
        lua_xmove(t.co, L, 1);
        CallInternal(vm, "cache_module", 2, 0, nullptr);
    }
    return nullptr;
}

LUAU_PLUGIN_API PluginException* RunThread(void* thread, int32_t nArgs, int32_t* result) {
    Target t = Resolve(thread, "RunThread");
    if (t.fail) return t.fail;
    if (t.record->started || lua_status(t.co) != 0) return Fail("RunThread: the thread has already run");
    // One more than the arguments, for the entry function below them: with two arguments the
    // thread must hold at least three values.
    if (!StackHas(t.co, nArgs + 1)) return Fail("RunThread: fewer values on the thread than given");
    int status = ResumeScript(*t.record->vm, t.co, nArgs, reinterpret_cast<uint64_t>(thread));
    if (result) *result = StatusResult(status);
    return nullptr;
}

LUAU_PLUGIN_API PluginException* ResumeThread(void* thread, int32_t nArgs, int32_t* result) {
    return Resume(thread, nArgs, result, false);
}

LUAU_PLUGIN_API PluginException* ResumeThreadError(void* thread, int32_t* result) {
    return Resume(thread, 1, result, true);
}

LUAU_PLUGIN_API PluginException* CallMethodOnThread(void* thread, const void* methodName, int32_t methodNameSize,
                                                    int32_t numParameters, int32_t* result) {
    // The thread behind the handle supplies the parameters and the owner, but the function runs on
    // a new coroutine. The parameters are taken from the top of the handle's stack and whatever
    // lies below them stays.
    Target t = Resolve(thread, "CallMethodOnThread");
    if (t.fail) return t.fail;
    if (methodName == nullptr) return Fail("CallMethodOnThread: no function handle");
    if (!StackHas(t.co, numParameters)) return Fail("CallMethodOnThread: fewer values on the thread than given");
    VmState& vm = *t.record->vm;
    lua_State* L = vm.L;
    // Size 0 means that `methodName` points at a 32-bit registry reference, such as one from
    // LuaRef. It is copied with memcpy because the pointer comes without an alignment promise. Any
    // other size means a global function's name, looked up in the scripts' environment without
    // metamethods.
    if (methodNameSize == 0) {
        int32_t ref;
        std::memcpy(&ref, methodName, sizeof ref);
        lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
    } else {
        lua_rawgeti(L, LUA_REGISTRYINDEX, vm.refs.env);
        lua_pushlstring(L, static_cast<const char*>(methodName), static_cast<size_t>(methodNameSize));
        lua_rawget(L, -2);
        lua_remove(L, -2);
    }
    if (!lua_isfunction(L, -1)) {
        lua_pop(L, 1);
        // The parameters are consumed here as well, so the handle's stack ends up as it would
        // after a successful call.
        lua_pop(t.co, numParameters);
        if (result) *result = -1;
        return Fail("CallMethodOnThread: the handle does not name a function");
    }
    // A fresh coroutine: the handle's own thread may be suspended.
    lua_State* co = lua_newthread(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, vm.refs.internal);
    lua_getfield(L, -1, "script_threads");
    lua_pushvalue(L, -3);
    // A worker's owner is that of the handler it ran last (for a pinned one, the handler
    // that kept it), not the one its handle was first made for.
    lua_pushinteger(L, OwnerNow(*t.record, reinterpret_cast<uint64_t>(thread)));
    lua_rawset(L, -3);
    lua_pop(L, 2);
    // The main stack holds the function and, above it, the coroutine, so -2 is the function. A
    // copy of it is moved over and becomes the lowest value there, with the parameters moved on
    // top of it later.
    lua_pushvalue(L, -2);
    lua_xmove(L, co, 1);
    // The new coroutine starts with a small stack, and lua_xmove does not grow the receiving one.
    if (!lua_checkstack(co, numParameters + 4)) {
        lua_pop(L, 2);
        return Fail("CallMethodOnThread: too many parameters");
    }
    lua_xmove(t.co, co, numParameters);
    uint64_t handle = HandleOf(vm, co);
    lua_pop(L, 2);  // coroutine stays reachable through the handle while it runs
    // Keep the coroutine alive while it runs: anchor it for the call.
    lua_pushthread(co);
    lua_xmove(co, L, 1);
    int anchor = luaL_ref(L, LUA_REGISTRYINDEX);
    int status = ResumeScript(vm, co, numParameters, handle);
    luaL_unref(L, LUA_REGISTRYINDEX, anchor);
    // Status 2, a script error, reaches the host as -1, the same result as for a handle that names
    // no function; finished and suspended calls keep their own status. The returned record is null
    // even so, because the error belongs to the script.
    if (result) *result = status == 2 ? -1 : status;
    return nullptr;
}

LUAU_PLUGIN_API PluginException* DestroyThread(void* thread) {
    Target t = Resolve(thread, "DestroyThread");
    if (t.fail) return t.fail;
    // Drops the registry references that kept the coroutine alive, both the original one and a
    // pin. The coroutine is not stopped by this: Lua frees it once nothing else refers to it.
    ReleaseRefs(*t.record);
    t.record->destroyed = true;
    VmState& vm = *t.record->vm;
    // Otherwise the state could hand out this thread again from its one-entry cache although its
    // handle is now dead.
    if (vm.cachedThread == t.co) vm.cachedThread = nullptr;
    lua_rawgeti(vm.L, LUA_REGISTRYINDEX, vm.refs.handleToThread);
    lua_pushnil(vm.L);
    // Clears the row that leads from the handle to its coroutine. The table is indexed by the
    // handle's number, so the handle is narrowed to an int here.
    lua_rawseti(vm.L, -2, static_cast<int>(reinterpret_cast<uint64_t>(thread)));
    lua_pop(vm.L, 1);
    return nullptr;
}

LUAU_PLUGIN_API PluginException* PinThread(void* thread) {
    Target t = Resolve(thread, "PinThread");
    if (t.fail) return t.fail;
    // Pins are counted and only the first takes a registry reference: two PinThread calls need two
    // UnpinThread calls before the thread can be collected. This reference is separate from
    // `strongRef`, so it also holds threads that have no strong one.
    if (t.record->pins++ == 0) {
        lua_State* L = t.record->vm->L;
        lua_pushthread(t.co);
        lua_xmove(t.co, L, 1);
        t.record->pinRef = luaL_ref(L, LUA_REGISTRYINDEX);
        // A worker pinned while it runs handlers is the host's from now on: the loop that
        // runs on it hands the remaining handlers to another worker (components.lua).
        if (t.record->worker) {
            // luaL_ref above took the first copy off the stack, so the coroutine is pushed once
            // more as the argument of the call.
            lua_pushthread(t.co);
            lua_xmove(t.co, L, 1);
            CallInternal(*t.record->vm, "worker_pinned", 1, 0, nullptr);
        }
    }
    return nullptr;
}

LUAU_PLUGIN_API PluginException* UnpinThread(void* thread) {
    Target t = Resolve(thread, "UnpinThread");
    if (t.fail) return t.fail;
    // Keeps the count from going below zero, after which the next PinThread would no longer see a
    // count of 0 and would take no reference.
    if (t.record->pins <= 0) return Fail("UnpinThread: the thread is not pinned");
    if (--t.record->pins == 0) {
        luaL_unref(t.record->vm->L, LUA_REGISTRYINDEX, t.record->pinRef);
        t.record->pinRef = LUA_NOREF;
    }
    return nullptr;
}

LUAU_PLUGIN_API PluginException* GetDebugTrace(void* thread, int32_t* result) {
    Target t = Resolve(thread, "GetDebugTrace");
    if (t.fail) return t.fail;
    VmState& vm = *t.record->vm;
    // The traceback is left as a string on the main stack, not on the thread looked at. It is
    // popped only after printing, because the view passed to HostPrint points into it.
    PushTraceback(vm, t.co);
    size_t len = 0;
    const char* s = lua_tolstring(vm.L, -1, &len);
    HostPrint(vm, reinterpret_cast<uint64_t>(thread), 0, std::string_view(s, len));
    lua_pop(vm.L, 1);
    if (result) *result = 0;
    return nullptr;
}

// ---- values ---------------------------------------------------------------------------

[[gnu::noinline]] PluginException* PushValueChecked(void* thread, int32_t type, const void* data, int32_t dataSize) {
    // The general route of PushValueToThread: for values without a shortcut, for null data, and
    // for threads other than the callback's. A number is pushed at once, a flat value is deferred
    // if possible, and PushHostValue deals with the rest.
    Target t = ResolveForPush(thread, "PushValueToThread");
    if (t.fail) return t.fail;
    // The type alone fixes how many bytes are read, so `dataSize` is not looked at and may be 0.
    if (type == POD_DOUBLE && data != nullptr) {  // the most common answer
        double d;
        std::memcpy(&d, data, sizeof d);
        lua_pushnumber(t.co, d);
        return nullptr;
    }
    // A positive count marks a flat type and says how many floats it has; the buffer fits the
    // largest, with four. If the value cannot be deferred, it goes on to PushHostValue from the
    // original data.
    if (const int floats = FlatFloats(type); floats > 0 && data != nullptr) {
        float f[4];
        CopyFlatFloats(f, data, floats);
        if (DeferFlatPush(t.co, type, f)) return nullptr;
    }
    std::string error;
    if (!PushHostValue(*t.record->vm, t.co, type, data, dataSize, &error)) return Fail("PushValueToThread: " + error);
    return nullptr;
}

LUAU_PLUGIN_API PluginException* PushValueToThread(void* thread, int32_t type, const void* data, int32_t dataSize,
                                                   int32_t /*arraySize*/) {
    // The common answers of a callback: a number, a flat value read.
    if (data != nullptr) {
        if (type == POD_DOUBLE) {
            if (lua_State* co = UncheckedPushTarget(thread)) {
                // Each unchecked push uses up one of the stack slots set aside when the callback
                // began. At zero the pushes go through PushValueChecked, which asks Lua for room
                // again.
                --P().callback.room;
                double d;
                std::memcpy(&d, data, sizeof d);
                lua_pushnumber(co, d);
                return nullptr;
            }
        } else if (const int floats = FlatFloats(type); floats > 0) {
            float f[4];
            CopyFlatFloats(f, data, floats);
            // Copying the floats first costs little and changes nothing: when this refuses, the
            // checked route starts over from `data`.
            if (DeferFirstFlat(thread, type, f)) return nullptr;
        }
    }
    return PushValueChecked(thread, type, data, dataSize);
}

LUAU_PLUGIN_API PluginException* PushVector3ToThread(void* thread, float x, float y, float z) {
    const float f[3] = {x, y, z};
    // Three attempts in falling order of speed: defer without looking at the stack, defer after
    // resolving the thread, and finally build the vector on the stack at once.
    if (DeferFirstFlat(thread, POD_VECTOR3, f)) return nullptr;
    Target t = ResolveForPush(thread, "PushVector3ToThread");
    if (t.fail) return t.fail;
    if (!DeferFlatPush(t.co, POD_VECTOR3, f)) PushFlatValue(*t.record->vm, t.co, POD_VECTOR3, f);
    return nullptr;
}

LUAU_PLUGIN_API PluginException* PushTableToThread(void* thread, int32_t initialSize) {
    Target t = ResolveForPush(thread, "PushTableToThread");
    if (t.fail) return t.fail;
    // The size is only a hint for preallocation. A negative one, or one from 16777216 (1 << 24)
    // up, counts as 0, and the table then grows as it is filled.
    lua_createtable(t.co, initialSize > 0 && initialSize < (1 << 24) ? initialSize : 0, 0);
    return nullptr;
}

LUAU_PLUGIN_API PluginException* CopyTableToArray(void* thread, void* array, int32_t type, int32_t size, int32_t idx) {
    Target t = Resolve(thread, "CopyTableToArray");
    if (t.fail) return t.fail;
    return CopyTable(t.co, array, type, size, idx);
}

LUAU_PLUGIN_API void PushCsError(const char* errPtr, int32_t errLen) {
    Plugin& p = P();
    // The text is copied, so the host may free its buffer on return. A null pointer or a length of
    // 0 gives an empty message that still counts as an error, which is why there is a flag beside
    // the string. The error is raised in the script once the callback returns its failure code.
    p.pendingHostError.assign(errPtr ? errPtr : "", errPtr && errLen > 0 ? static_cast<size_t>(errLen) : 0);
    p.hasPendingHostError = true;
}

// ---- script components ----------------------------------------------------------------

LUAU_PLUGIN_API PluginException* InitializeCorvendComponent(int32_t context, void*, int32_t engineInstanceId,
                                                            int32_t componentId,
                                                            const LuauMetadataPropertyMarshalDto* props,
                                                            int32_t nProps) {
    VmState* vm = StateFor(context);
    if (vm == nullptr) return ContextClosed("InitializeCorvendComponent", context);
    return ComponentInitialize(*vm, engineInstanceId, componentId, props, nProps);
}

LUAU_PLUGIN_API PluginException* PrewarmCorvendComponent(int32_t context, void* thread, int32_t engineInstanceId,
                                                         int32_t componentId, int32_t transformComponentId) {
    VmState* vm = StateFor(context);
    if (vm == nullptr) return ContextClosed("PrewarmCorvendComponent", context);
    Target t = Resolve(thread, "PrewarmCorvendComponent");
    if (t.fail) return t.fail;
    // Each context is a Lua state of its own, and values of one must not get onto a stack of
    // another. The other component and signal calls that take both a context and a thread make the
    // same check.
    if (t.record->vm != vm) return Fail("PrewarmCorvendComponent: the thread belongs to another context");
    return ComponentPrewarm(*vm, t.co, reinterpret_cast<uint64_t>(thread), t.record->objectId, engineInstanceId,
                            componentId, transformComponentId);
}

LUAU_PLUGIN_API PluginException* RemoveCorvendComponent(int32_t context, void*, int32_t engineInstanceId,
                                                        int32_t componentId) {
    VmState* vm = StateFor(context);
    if (vm == nullptr) return ContextClosed("RemoveCorvendComponent", context);
    // Leaves one result on the main stack, which must be popped on each way out. INT32_MIN is
    // passed where a query has no update type; HasCorvendMethod passes a real one in that place.
    if (!ComponentQuery(*vm, "component_remove", engineInstanceId, componentId, INT32_MIN, 1))
        return Fail("RemoveCorvendComponent: internal error");
    bool found = lua_toboolean(vm->L, -1) != 0;
    lua_pop(vm->L, 1);
    return found ? nullptr : NoComponent("RemoveCorvendComponent", engineInstanceId, componentId);
}

LUAU_PLUGIN_API PluginException* WriteToCorvendComponent(int32_t context, void*, int32_t engineInstanceId,
                                                         int32_t componentId, LuauMetadataPropertyMarshalDto prop) {
    VmState* vm = StateFor(context);
    if (vm == nullptr) return ContextClosed("WriteToCorvendComponent", context);
    return ComponentWrite(*vm, engineInstanceId, componentId, prop);
}

LUAU_PLUGIN_API PluginException* PushCorvendComponent(int32_t context, void* thread, int32_t engineInstanceId,
                                                      int32_t componentId) {
    VmState* vm = StateFor(context);
    if (vm == nullptr) return ContextClosed("PushCorvendComponent", context);
    // The thread is resolved and given room before the query, so once an instance is on the main
    // stack it can be moved over without a further check.
    Target t = ResolveForPush(thread, "PushCorvendComponent");
    if (t.fail) return t.fail;
    if (t.record->vm != vm) return Fail("PushCorvendComponent: the thread belongs to another context");
    if (!ComponentQuery(*vm, "component_instance", engineInstanceId, componentId, INT32_MIN, 1))
        return Fail("PushCorvendComponent: internal error");
    if (lua_isnil(vm->L, -1)) {
        lua_pop(vm->L, 1);
        return NoComponent("PushCorvendComponent", engineInstanceId, componentId);
    }
    lua_xmove(vm->L, t.co, 1);
    return nullptr;
}

LUAU_PLUGIN_API PluginException* PushCorvendComponents(int32_t context, void* thread, int32_t engineInstanceId,
                                                       int32_t /*componentId*/, const int32_t* componentIds,
                                                       int32_t nComponents, int32_t appendToTable) {
    VmState* vm = StateFor(context);
    if (vm == nullptr) return ContextClosed("PushCorvendComponents", context);
    if (nComponents < 0 || (nComponents > 0 && componentIds == nullptr))
        return Fail("PushCorvendComponents: invalid component id list");
    Target t = ResolveForPush(thread, "PushCorvendComponents");
    if (t.fail) return t.fail;
    if (t.record->vm != vm) return Fail("PushCorvendComponents: the thread belongs to another context");
    if (appendToTable) {
        // The count is tested first because index -1 does not exist on an empty stack. In this
        // mode the host's own table stays on top and no new value is pushed.
        if (lua_gettop(t.co) < 1 || !lua_istable(t.co, -1))
            return Fail("PushCorvendComponents: no table on top of the thread to append to");
    } else {
        lua_createtable(t.co, nComponents, 0);
    }
    // New entries follow those already in the table. Appending three ids to a table of two, with
    // the second id unknown, fills indices 3 and 4.
    auto n = static_cast<int>(lua_objlen(t.co, -1));
    for (int32_t i = 0; i < nComponents; ++i) {
        if (!ComponentQuery(*vm, "component_instance", engineInstanceId, componentIds[i], INT32_MIN, 1)) continue;
        // Ids without a component are passed over without an error, and since `n` grows only for
        // instances found, they leave no holes in the list.
        if (lua_isnil(vm->L, -1)) {
            lua_pop(vm->L, 1);
            continue;
        }
        lua_xmove(vm->L, t.co, 1);
        lua_rawseti(t.co, -2, ++n);
    }
    return nullptr;
}

LUAU_PLUGIN_API PluginException* UpdateIndividualCorvendComponent(int32_t context, void*, int32_t engineInstanceId,
                                                                  int32_t componentId, int32_t updateType, float dt,
                                                                  int32_t /*safe: always protected*/) {
    VmState* vm = StateFor(context);
    if (vm == nullptr) return ContextClosed("UpdateIndividualCorvendComponent", context);
    // The flag and the -1 say that this event carries no collision object;
    // UpdateCollisionCorvendComponent passes true and the object's id instead, with a time step of
    // 0.
    return ComponentEvent(*vm, "UpdateIndividualCorvendComponent", engineInstanceId, componentId, updateType, false,
                          dt, -1);
}

LUAU_PLUGIN_API PluginException* UpdateCollisionCorvendComponent(int32_t context, void*, int32_t engineInstanceId,
                                                                 int32_t componentId, int32_t updateType,
                                                                 int32_t collisionObjId) {
    VmState* vm = StateFor(context);
    if (vm == nullptr) return ContextClosed("UpdateCollisionCorvendComponent", context);
    // One range test covers both 2D and 3D events, so the collision and trigger constants have to
    // stay next to each other in the enum, between these two.
    if (updateType < CorvendCollisionEnter || updateType > CorvendTriggerExit2D)
        return Fail("UpdateCollisionCorvendComponent: " + std::to_string(updateType) +
                    " is not a collision or trigger event");
    return ComponentEvent(*vm, "UpdateCollisionCorvendComponent", engineInstanceId, componentId, updateType, true, 0,
                          collisionObjId);
}

LUAU_PLUGIN_API PluginException* SetCorvendComponentEnabled(int32_t context, void*, int32_t engineInstanceId,
                                                            int32_t componentId, int32_t enabled) {
    VmState* vm = StateFor(context);
    if (vm == nullptr) return ContextClosed("SetCorvendComponentEnabled", context);
    lua_State* L = vm->L;
    lua_rawgeti(L, LUA_REGISTRYINDEX, vm->refs.internal);
    lua_getfield(L, -1, "component_set_enabled");
    lua_remove(L, -2);
    lua_pushnumber(L, engineInstanceId);
    lua_pushnumber(L, componentId);
    lua_pushboolean(L, enabled != 0);
    // The three arguments and the function are consumed, leaving one result or one error value;
    // both branches pop it, so the main stack stays level. The host gets a general message in
    // place of the Lua error.
    if (lua_pcall(L, 3, 1, 0) != 0) {
        lua_pop(L, 1);
        return Fail("SetCorvendComponentEnabled: internal error");
    }
    bool found = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
    return found ? nullptr : NoComponent("SetCorvendComponentEnabled", engineInstanceId, componentId);
}

LUAU_PLUGIN_API PluginException* HasCorvendMethod(int32_t context, void*, int32_t engineInstanceId,
                                                  int32_t componentId, int32_t updateType, int32_t* result) {
    // Set before the checks so that the host reads 0, not an old value, when one of them fails.
    if (result) *result = 0;
    VmState* vm = StateFor(context);
    if (vm == nullptr) return ContextClosed("HasCorvendMethod", context);
    if (updateType < CorvendUpdate || updateType > CorvendTriggerExit2D)
        return Fail("HasCorvendMethod: unknown update type " + std::to_string(updateType));
    if (!ComponentQuery(*vm, "component_has_method", engineInstanceId, componentId, updateType, 1))
        return Fail("HasCorvendMethod: internal error");
    // Three answers are possible: nil for no such component, false for a component without this
    // method, true for one that has it. lua_toboolean cannot tell the first two apart, so nil is
    // tested separately.
    bool known = !lua_isnil(vm->L, -1);
    if (result) *result = lua_toboolean(vm->L, -1) ? 1 : 0;
    lua_pop(vm->L, 1);
    return known ? nullptr : NoComponent("HasCorvendMethod", engineInstanceId, componentId);
}

LUAU_PLUGIN_API PluginException* UpdateAllCorvendComponents(int32_t context, int32_t updateType, float dt) {
    VmState* vm = StateFor(context);
    if (vm == nullptr) return ContextClosed("UpdateAllCorvendComponents", context);
    return ComponentUpdateAll(*vm, updateType, dt);
}

LUAU_PLUGIN_API PluginException* GetCorvendComponentEnabled(int32_t context, void*, int32_t engineInstanceId,
                                                            int32_t componentId, int32_t* result) {
    if (result) *result = 0;
    VmState* vm = StateFor(context);
    if (vm == nullptr) return ContextClosed("GetCorvendComponentEnabled", context);
    if (!ComponentQuery(*vm, "component_enabled", engineInstanceId, componentId, INT32_MIN, 1))
        return Fail("GetCorvendComponentEnabled: internal error");
    // As in HasCorvendMethod, nil means no such component, while false is the valid answer
    // "disabled".
    bool known = !lua_isnil(vm->L, -1);
    if (result) *result = lua_toboolean(vm->L, -1) ? 1 : 0;
    lua_pop(vm->L, 1);
    return known ? nullptr : NoComponent("GetCorvendComponentEnabled", engineInstanceId, componentId);
}

// ---- signals --------------------------------------------------------------------------

LUAU_PLUGIN_API PluginException* PushSignal(int32_t context, void* thread, int32_t engineInstanceId,
                                            uint64_t propNameHash, int32_t* result) {
    if (result) *result = 0;
    VmState* vm = StateFor(context);
    if (vm == nullptr) return ContextClosed("PushSignal", context);
    Target t = ResolveForPush(thread, "PushSignal");
    if (t.fail) return t.fail;
    if (t.record->vm != vm) return Fail("PushSignal: the thread belongs to another context");
    return SignalPush(*vm, t.co, engineInstanceId, propNameHash, result);
}

LUAU_PLUGIN_API PluginException* EmitSignal(int32_t context, void* thread, int32_t engineInstanceId,
                                            uint64_t propNameHash, int32_t numParams, int32_t* result) {
    if (result) *result = 0;
    VmState* vm = StateFor(context);
    if (vm == nullptr) return ContextClosed("EmitSignal", context);
    Target t = Resolve(thread, "EmitSignal");
    if (t.fail) return t.fail;
    if (t.record->vm != vm) return Fail("EmitSignal: the thread belongs to another context");
    return SignalEmit(*vm, t.co, engineInstanceId, propNameHash, numParams, result);
}

LUAU_PLUGIN_API PluginException* DestroySignals(int32_t context, void*, int32_t engineInstanceId) {
    VmState* vm = StateFor(context);
    if (vm == nullptr) return ContextClosed("DestroySignals", context);
    return SignalsDestroy(*vm, engineInstanceId);
}

// ---- compilation ----------------------------------------------------------------------

LUAU_PLUGIN_API PluginException* SetMutableGlobals(const char* const* strings, const int32_t* lengths,
                                                   int32_t numStrings) {
    if (numStrings < 0 || (numStrings > 0 && (strings == nullptr || lengths == nullptr)))
        return Fail("SetMutableGlobals: invalid name list");
    Plugin& p = P();
    // The list given replaces the old one, so an empty list clears it. A list refused by the check
    // above leaves the old names in place.
    p.mutableGlobals.clear();
    for (int32_t i = 0; i < numStrings; ++i)
        if (strings[i] && lengths[i] >= 0) p.mutableGlobals.emplace_back(strings[i], static_cast<size_t>(lengths[i]));
    return nullptr;
}

LUAU_PLUGIN_API CompilationResult* CompileCode(const char* script, int32_t scriptLength, const char* filename,
                                               int32_t filenameLength, int32_t optimizationLevel) {
    // Record and bytes are both static: the result is good until the next CompileCode call, and
    // the host must not free it. Calls from two threads at once would overwrite each other's
    // result.
    static CompilationResult record;
    static std::string bytes;
    std::string_view source(script ? script : "", script && scriptLength > 0 ? static_cast<size_t>(scriptLength) : 0);
    std::string_view name(filename ? filename : "",
                          filename && filenameLength > 0 ? static_cast<size_t>(filenameLength) : 0);
    // Levels outside 0 to 2 are brought to the nearest end: -1 becomes 0 and 5 becomes 2.
    auto level = static_cast<corvend::luau::OptimizationLevel>(
        optimizationLevel < 0 ? 0 : (optimizationLevel > 2 ? 2 : optimizationLevel));
    corvend::luau::TranslateResult r = corvend::luau::Compile(source, name, level);
    // The same buffer carries the compiled output or the error text, and `Compiled` says which.
    // The pointer and size are taken after this assignment, because it can replace the buffer.
    bytes = r.ok ? std::move(r.source) : std::move(r.error);
    record.Data = bytes.data();
    record.DataSize = bytes.size();
    record.Compiled = r.ok ? 1 : 0;
    return &record;
}

// ---- raw stack operations -------------------------------------------------------------

LUAU_PLUGIN_API PluginException* LuaNewTable(void* thread, int32_t nArray, int32_t nRecord) {
    Target t = ResolveForPush(thread, "LuaNewTable");
    if (t.fail) return t.fail;
    auto clamp = [](int32_t n) { return n > 0 && n < (1 << 24) ? n : 0; };
    lua_createtable(t.co, clamp(nArray), clamp(nRecord));
    return nullptr;
}

LUAU_PLUGIN_API PluginException* LuaPushString(void* thread, const char* str, int32_t len) {
    Target t = ResolveForPush(thread, "LuaPushString");
    if (t.fail) return t.fail;
    // A null pointer is accepted with length 0 and gives an empty string. The length decides where
    // the string ends, so zero bytes inside it are kept.
    if (len < 0 || (len > 0 && str == nullptr)) return Fail("LuaPushString: invalid string");
    lua_pushlstring(t.co, len > 0 ? str : "", static_cast<size_t>(len));
    return nullptr;
}

LUAU_PLUGIN_API PluginException* LuaPushThread(void* thread) {
    Target t = ResolveForPush(thread, "LuaPushThread");
    if (t.fail) return t.fail;
    lua_pushthread(t.co);
    return nullptr;
}

LUAU_PLUGIN_API PluginException* LuaRawSetI(void* thread, int32_t idx, int32_t n) {
    Target t = Resolve(thread, "LuaRawSetI");
    if (t.fail) return t.fail;
    if (lua_gettop(t.co) < 2 || !lua_istable(t.co, idx)) return Fail("LuaRawSetI: no table at that index");
    // Turns a negative index into a position counted from the bottom: with three values, -2
    // becomes 3 - 2 + 1 = 2. This is needed to compare it with the top.
    int abs = idx < 0 ? lua_gettop(t.co) + idx + 1 : idx;
    // The value to store is the one on top, and lua_rawseti pops it. An index that means the top
    // itself would store the table in itself.
    if (abs == lua_gettop(t.co)) return Fail("LuaRawSetI: the table is the value");
    lua_rawseti(t.co, abs, n);
    return nullptr;
}

LUAU_PLUGIN_API PluginException* LuaPop(void* thread, int32_t n) {
    Target t = Resolve(thread, "LuaPop");
    if (t.fail) return t.fail;
    // Lua does not check the count itself, and popping more than there is would put the top below
    // the thread's base.
    if (n < 0 || n > lua_gettop(t.co)) return Fail("LuaPop: not that many values on the thread");
    lua_pop(t.co, n);
    return nullptr;
}

LUAU_PLUGIN_API PluginException* LuaRef(void* thread, int32_t idx, int32_t* refVal) {
    // Needs push room although the stack ends as it began: the value is copied to the top first,
    // and luaL_ref then consumes the copy, so the original stays where it was.
    Target t = ResolveForPush(thread, "LuaRef");
    if (t.fail) return t.fail;
    int top = lua_gettop(t.co);
    // With two values, 1, 2, -1 and -2 are accepted. Lua's pseudo-indices, being large negative
    // numbers, are refused too, so the host cannot reach the registry this way.
    if (idx == 0 || (idx > 0 ? idx > top : -idx > top)) return Fail("LuaRef: invalid stack index");
    lua_pushvalue(t.co, idx);
    int ref = luaL_ref(t.co, LUA_REGISTRYINDEX);
    if (refVal) *refVal = ref;
    return nullptr;
}

LUAU_PLUGIN_API PluginException* LuaUnref(void* thread, int32_t refVal) {
    Target t = Resolve(thread, "LuaUnref");
    if (t.fail) return t.fail;
    // LUA_NOREF and LUA_REFNIL are negative and need no release. Index 0 is left out because
    // luaL_ref keeps its list of free slots there, and releasing it would damage that list.
    if (refVal > 0) luaL_unref(t.co, LUA_REGISTRYINDEX, refVal);
    return nullptr;
}

// ---- declared, not called by the host ----------------------------------------------------

LUAU_PLUGIN_API int32_t GetContextFromThread(void* thread) {
    // Reads the record directly instead of through Resolve, so it makes no error record and leaves
    // the unchecked pushes of a running callback intact. A stale or destroyed handle gives 0.
    ThreadRecord* r = RecordOf(reinterpret_cast<uint64_t>(thread));
    return r && r->vm && !r->destroyed ? r->vm->context : 0;
}

LUAU_PLUGIN_API PluginException* SetThreadDestroyed(void* thread) { return DestroyThread(thread); }

LUAU_PLUGIN_API PluginException* ErrorThread(void* thread, const char* message, int32_t length) {
    Target t = Resolve(thread, "ErrorThread");
    if (t.fail) return t.fail;
    // Set even without a message. It stops CacheModuleOnThread from storing the thread's value as
    // that of a finished module.
    t.record->errored = true;
    if (message && length > 0) {
        lua_pushlstring(t.co, message, static_cast<size_t>(length));
        ReportScriptError(*t.record->vm, t.co, reinterpret_cast<uint64_t>(thread), t.record->objectId);
    }
    return nullptr;
}

LUAU_PLUGIN_API void SetScriptTimeoutDuration(double seconds) {
    P().timeoutSeconds = seconds;
    if (VmState* game = StateFor(LuauContext_Game)) {
        // The time limit needs the profiler running, so a positive limit starts it. Without a
        // limit it is stopped only if script profiling was not switched on for its own sake. While
        // the Game state is closed, only the number is stored.
        if (seconds > 0) StartProfiler(*game);
        else if (!P().profilerEnabled) StopProfiler(*game);
    }
}

LUAU_PLUGIN_API void SetIsPaused(int32_t paused) { P().paused = paused != 0; }

LUAU_PLUGIN_API PluginException* DebugPrintStack(void* thread) {
    Target t = Resolve(thread, "DebugPrintStack");
    if (t.fail) return t.fail;
    VmState& vm = *t.record->vm;
    lua_State* L = vm.L;
    int n = lua_gettop(t.co);
    std::string text;
    lua_rawgeti(L, LUA_REGISTRYINDEX, vm.refs.env);
    lua_getfield(L, -1, "tostring");
    // Kept as an absolute index, because the loop pushes and pops above it.
    int tostr = lua_gettop(L);
    // A value's __tostring is script code: it runs under the limits, and once one has
    // run out of time the rest are not asked.
    ArmDeadline(vm);
    for (int i = 1; i <= n; ++i) {
        if (vm.outOfTime) {
            lua_pushstring(L, "?");
        } else {
            lua_pushvalue(L, tostr);
            // The copy is made on the thread and moved over, so the thread's own values stay in
            // place and in order.
            lua_pushvalue(t.co, i);
            lua_xmove(t.co, L, 1);
            // Either way one value is on top: the error, or a result that is no string. Replacing
            // it by "?" keeps one string per round for the code below.
            if (lua_pcall(L, 1, 1, 0) != 0 || !lua_isstring(L, -1)) {
                lua_pop(L, 1);
                lua_pushstring(L, "?");
            }
        }
        if (i > 1) text += '\t';
        size_t len = 0;
        const char* s = lua_tolstring(L, -1, &len);
        text.append(s, len);
        lua_pop(L, 1);
    }
    DisarmDeadline(vm);
    lua_pop(L, 2);
    HostPrint(vm, reinterpret_cast<uint64_t>(thread), 0, text);
    return nullptr;
}

LUAU_PLUGIN_API int32_t RegisterStringAtom(const char* str, int32_t len) { return RegisterAtom(str, len); }

LUAU_PLUGIN_API PluginException* LuaPushNil(void* thread) {
    Target t = ResolveForPush(thread, "LuaPushNil");
    if (t.fail) return t.fail;
    lua_pushnil(t.co);
    return nullptr;
}

LUAU_PLUGIN_API PluginException* LuaPushInteger(void* thread, int32_t value) {
    Target t = ResolveForPush(thread, "LuaPushInteger");
    if (t.fail) return t.fail;
    lua_pushnumber(t.co, value);
    return nullptr;
}

LUAU_PLUGIN_API PluginException* LuaPushUnsignedInteger(void* thread, uint32_t value) {
    Target t = ResolveForPush(thread, "LuaPushUnsignedInteger");
    if (t.fail) return t.fail;
    // Pushed as a double, which holds all 32-bit values exactly: 4294967295 arrives as that number
    // and not as -1.
    lua_pushnumber(t.co, value);
    return nullptr;
}

LUAU_PLUGIN_API PluginException* LuaPushVector(void* thread, float x, float y, float z) {
    return PushVector3ToThread(thread, x, y, z);
}

LUAU_PLUGIN_API PluginException* LuaPushBoolean(void* thread, int32_t value) {
    Target t = ResolveForPush(thread, "LuaPushBoolean");
    if (t.fail) return t.fail;
    lua_pushboolean(t.co, value != 0);
    return nullptr;
}

LUAU_PLUGIN_API PluginException* LuaSetReadonly(void* thread, int32_t idx, int32_t enabled) {
    Target t = Resolve(thread, "LuaSetReadonly");
    if (t.fail) return t.fail;
    if (!lua_istable(t.co, idx)) return Fail("LuaSetReadonly: no table at that index");
    // Freezing works in one direction only, so a request to undo it is answered with an error
    // instead of being ignored.
    if (!enabled) return Fail("LuaSetReadonly: a frozen table cannot be made writable again");
    VmState& vm = *t.record->vm;
    lua_State* L = vm.L;
    lua_rawgeti(L, LUA_REGISTRYINDEX, vm.refs.env);
    lua_getfield(L, -1, "table");
    lua_getfield(L, -1, "freeze");
    // Only a reference to the table is copied, so freezing through the main stack freezes the very
    // table the thread holds.
    lua_pushvalue(t.co, idx);
    lua_xmove(t.co, L, 1);
    // The library table is the scripts' too: what it holds runs as their code.
    ArmDeadline(vm);
    int rc = lua_pcall(L, 1, 0, 0);
    DisarmDeadline(vm);
    if (rc != 0) {
        std::string msg = lua_tostring(L, -1) ? lua_tostring(L, -1) : "freeze failed";
        // On failure the stack holds the environment, the library table and the error, so three
        // go; on success `freeze` leaves nothing and two are enough.
        lua_pop(L, 3);
        return Fail("LuaSetReadonly: " + msg);
    }
    lua_pop(L, 2);
    return nullptr;
}

LUAU_PLUGIN_API PluginException* LuaGetRef(void* thread, int32_t refVal) {
    Target t = ResolveForPush(thread, "LuaGetRef");
    if (t.fail) return t.fail;
    lua_rawgeti(t.co, LUA_REGISTRYINDEX, refVal);
    return nullptr;
}

LUAU_PLUGIN_API PluginException* LuaGetTop(void* thread, int32_t* top) {
    Target t = Resolve(thread, "LuaGetTop");
    if (t.fail) return t.fail;
    if (top) *top = lua_gettop(t.co);
    return nullptr;
}

}  // extern "C"
