// VM states: one LuaJIT state per context with its own allocator (memory limit), the
// privileged prelude that builds the script globals, and the profiler-driven time limit.

#include <pthread.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <luajit.h>
#include <lualib.h>
}

#include "plugin/compiler/compiler.h"
#include "plugin/compiler/text_load.h"
#include "plugin/embedded.h"
#include "plugin/runtime.h"

namespace corvend::plugin {
namespace {

// A sample every 10 ms, checked where compiled code enters or leaves a Lua function; every
// loaded chunk's loops call a function of their own for it (AddTimeChecks). Line
// granularity (a check per source line, far costlier in compiled loops) only where the
// repair of failed allocations on traces cannot be made (RepairTraceBase).
constexpr const char* kFunctionProfilerMode = "fi10";
constexpr const char* kLineProfilerMode = "li10";

size_t MemoryLimitSetting() {
    // CORVEND_SCRIPT_MEMORY_LIMIT_MB: per-state limit in MiB (0 = none).
    const char* v = std::getenv("CORVEND_SCRIPT_MEMORY_LIMIT_MB");
    if (v == nullptr || *v == '\0') return kDefaultMemoryLimitBytes;
    char* end = nullptr;
    unsigned long long mb = std::strtoull(v, &end, 10);
    if (end == v || *end != '\0') return kDefaultMemoryLimitBytes;
    if (mb == 0) return SIZE_MAX;
    return static_cast<size_t>(mb) << 20;
}

void* TakeBlock(VmState& vm, size_t size) {
    BlockCache& c = vm.blocks;
    if (size <= BlockCache::kMaxBlockSize) {
        if (void* p = c.head[size]) {
            c.head[size] = *static_cast<void**>(p);
            c.cachedBytes -= size;
            return p;
        }
    }
    return vm.baseAlloc(vm.baseAllocData, nullptr, 0, size);
}

// A block must hold the list link; LuaJIT's smallest objects are larger.
inline bool Cacheable(const BlockCache& c, size_t size) {
    return size >= sizeof(void*) && size <= BlockCache::kMaxBlockSize &&
           c.cachedBytes + size <= BlockCache::kMaxCachedBytes;
}

inline bool OverLimit(const VmState& vm, size_t oldSize, size_t newSize) {
    return newSize > oldSize && vm.enforceLimit && vm.memoryUsed - oldSize + newSize > vm.memoryLimit;
}

// LuaJIT raises a failed allocation as an error of the function it finds at L->base.
// Compiled code does not keep L->base current: it is left where the interpreter last
// called out, often a frame that has returned since, whose slots the loop now uses. The
// error then reads a string or number as that function and the process crashes (later
// LuaJIT releases point L->base at the running trace's base first). Before a failure is
// returned on a trace, L->base is put there, the same repair. The fields are found at
// the offsets of the LuaJIT 2.1 build we run on, checked when the first state opens
// (LayoutCheck, a compiled loop included); where the check fails nothing is touched and
// the profiler stays in line mode, whose frequent checks rarely leave L->base stale.
constexpr size_t kStateBaseOffset = 32;      // lua_State: TValue* base
constexpr size_t kStateTopOffset = 40;       // lua_State: TValue* top
constexpr size_t kStateMaxStackOffset = 48;  // lua_State: last free slot
constexpr size_t kStateStackOffset = 56;     // lua_State: first slot
constexpr size_t kStateGlobalOffset = 16;    // lua_State: global_State*
constexpr size_t kGlobalCurrentOffset = 368; // global_State: running lua_State
constexpr size_t kGlobalJitBaseOffset = 376; // global_State: trace's base, null off trace

template <typename T>
T& FieldAt(void* object, size_t offset) {
    return *reinterpret_cast<T*>(static_cast<char*>(object) + offset);
}

bool g_stateLayoutKnown = false;

void RepairTraceBase(VmState& vm) {
    if (!g_stateLayoutKnown || vm.L == nullptr) return;
    void* g = FieldAt<void*>(vm.L, kStateGlobalOffset);
    void* base = FieldAt<void*>(g, kGlobalJitBaseOffset);
    if (base == nullptr) return;
    void* running = FieldAt<void*>(g, kGlobalCurrentOffset);
    if (running != nullptr) FieldAt<void*>(running, kStateBaseOffset) = base;
}

// Run on a state in the interpreter: the offsets read back what the API says.
int LayoutProbe(lua_State* L) {
    void* s = L;
    bool ok = lua_gettop(L) == 3;
    auto* base = FieldAt<char*>(s, kStateBaseOffset);
    auto* top = FieldAt<char*>(s, kStateTopOffset);
    auto* stack = FieldAt<char*>(s, kStateStackOffset);
    auto* maxStack = FieldAt<char*>(s, kStateMaxStackOffset);
    ok = ok && stack != nullptr && stack < base && base <= top && top <= maxStack && top - base == 3 * 8;
    void* g = FieldAt<void*>(s, kStateGlobalOffset);
    ok = ok && g != nullptr && FieldAt<void*>(g, kGlobalCurrentOffset) == s &&
         FieldAt<void*>(g, kGlobalJitBaseOffset) == nullptr;
    lua_pushboolean(L, ok);
    return 1;
}

// What the allocator saw of the trace base while a compiled loop allocated (TraceProbe).
struct TraceProbeState {
    lua_Alloc base = nullptr;
    void* baseData = nullptr;
    lua_State* L = nullptr;
    int onTrace = 0;
    bool consistent = true;
};

// Off a trace the base reads null; on one it lies in the running thread's stack.
void* TraceProbeAlloc(void* ud, void* ptr, size_t oldSize, size_t newSize) {
    auto* probe = static_cast<TraceProbeState*>(ud);
    void* g = FieldAt<void*>(probe->L, kStateGlobalOffset);
    if (auto* base = FieldAt<char*>(g, kGlobalJitBaseOffset)) {
        void* running = FieldAt<void*>(g, kGlobalCurrentOffset);
        auto* stack = running ? FieldAt<char*>(running, kStateStackOffset) : nullptr;
        auto* maxStack = running ? FieldAt<char*>(running, kStateMaxStackOffset) : nullptr;
        if (running == probe->L && stack < base && base <= maxStack) ++probe->onTrace;
        else probe->consistent = false;
    }
    return probe->base(probe->baseData, ptr, oldSize, newSize);
}

// The probe on a state's main thread and in a coroutine (the running thread changes),
// then a loop that the VM compiles and that allocates on its trace. On a state of its own.
bool LayoutCheckOn(lua_State* L) {
    const int top = lua_gettop(L);
    bool ok = false;
    lua_pushcfunction(L, LayoutProbe);
    for (int i = 0; i < 3; ++i) lua_pushinteger(L, i);
    if (lua_pcall(L, 3, 1, 0) == 0 && lua_toboolean(L, -1)) {
        lua_State* co = lua_newthread(L);
        lua_pushcfunction(co, LayoutProbe);
        for (int i = 0; i < 3; ++i) lua_pushinteger(co, i);
        ok = lua_resume(co, 3) == 0 && lua_toboolean(co, -1);
    }
    lua_settop(L, top);
    if (!ok) return false;
    TraceProbeState probe;
    probe.base = lua_getallocf(L, &probe.baseData);
    probe.L = L;
    lua_setallocf(L, TraceProbeAlloc, &probe);
    // The loop is compiled after some 60 iterations (the VM's default hotness): its
    // allocations from then on are on the trace.
    static constexpr char kLoop[] = "local t for i = 1, 1000 do t = { i } end";
    ok = luaL_loadbufferx(L, kLoop, sizeof kLoop - 1, "=probe", "t") == 0 && lua_pcall(L, 0, 0, 0) == 0;
    lua_setallocf(L, probe.base, probe.baseData);
    lua_settop(L, top);
    return ok && probe.consistent && probe.onTrace > 0;
}

bool LayoutCheck() {
    lua_State* L = luaL_newstate();
    if (L == nullptr) return false;
    luaL_openlibs(L);
    const bool ok = LayoutCheckOn(L);
    lua_close(L);
    return ok;
}

[[gnu::noinline]] void* AllocateSlow(VmState* vm, void* ptr, size_t oldSize, size_t newSize) {
    if (OverLimit(*vm, oldSize, newSize)) {
        vm->memoryLimitHit = true;
        RepairTraceBase(*vm);
        return nullptr;
    }
    void* p;
    if (ptr == nullptr) p = TakeBlock(*vm, newSize);
    else if (newSize == oldSize) p = ptr;
    else p = vm->baseAlloc(vm->baseAllocData, ptr, oldSize, newSize);
    if (p != nullptr) vm->memoryUsed = vm->memoryUsed - oldSize + newSize;
    else RepairTraceBase(*vm);
    return p;
}

[[gnu::noinline]] void* FreeSlow(VmState* vm, void* p, size_t size) {
    vm->baseAlloc(vm->baseAllocData, p, size, 0);
    return nullptr;
}

// Counts every allocation against the state's limit and hands it to LuaJIT's own (much
// faster than malloc for the VM's small objects) allocator, through the block cache. The
// cache's own paths are kept free of calls: the VM allocates and frees a small block for
// nearly every table it makes.
void* Allocate(void* ud, void* ptr, size_t oldSize, size_t newSize) {
    auto* vm = static_cast<VmState*>(ud);
    BlockCache& c = vm->blocks;
    if (newSize == 0) {
        vm->memoryUsed -= oldSize;
        if (ptr == vm->cachedThread) vm->cachedThread = nullptr;
        if (ptr == nullptr) return nullptr;
        if (!Cacheable(c, oldSize)) return FreeSlow(vm, ptr, oldSize);
        *static_cast<void**>(ptr) = c.head[oldSize];
        c.head[oldSize] = ptr;
        c.cachedBytes += oldSize;
        return nullptr;
    }
    if (ptr == nullptr && newSize <= BlockCache::kMaxBlockSize && !OverLimit(*vm, oldSize, newSize)) {
        if (void* p = c.head[newSize]) {
            c.head[newSize] = *static_cast<void**>(p);
            c.cachedBytes -= newSize;
            vm->memoryUsed = vm->memoryUsed - oldSize + newSize;
            return p;
        }
    }
    return AllocateSlow(vm, ptr, oldSize, newSize);
}

// Closing must free through LuaJIT's allocator so that it releases its arena (cached
// blocks included).
void CloseLua(VmState& vm) {
    vm.closing = true;
    lua_setallocf(vm.L, vm.baseAlloc, vm.baseAllocData);
    lua_close(vm.L);
    vm.L = nullptr;
}

void ProfilerTick(void* data, lua_State* L, int samples, int /*vmstate*/) {
    auto* vm = static_cast<VmState*>(data);
    Plugin& p = P();
    if (p.profilerEnabled && vm->callDepth > 0) {
        // A sample taken in a loop's time check belongs to the loop's line.
        lua_Debug ar;
        int level = 0;
        if (lua_getstack(L, 0, &ar) && lua_getinfo(L, "n", &ar) && ar.name != nullptr &&
            luau::kTimeCheckName == ar.name)
            level = 1;
        if (lua_getstack(L, level, &ar) && lua_getinfo(L, "Sl", &ar)) {
            std::string where = ar.short_src;
            if (ar.currentline > 0) where += ":" + std::to_string(ar.currentline);
            p.profileSamples[where] += static_cast<uint64_t>(samples);
        }
    }
    if (vm->deadline <= 0 || !vm->enforceLimit) return;
    if (MonotonicSeconds() < vm->deadline) return;
    PushTimeout(*vm, L);
    lua_error(L);
}

// The thread that runs scripts: the one that let the profiler's signal through last.
// Read by the signal handler, hence a plain lock-free atomic.
std::atomic<pid_t> g_scriptThread{0};
// LuaJIT's own handler of the profiler's signal, which ours forwards to.
std::atomic<void (*)(int)> g_profilerHandler{nullptr};

pid_t CurrentThreadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// Records the calling thread as the script thread; a system call only when it changes.
void NoteScriptThread() {
    static pthread_t last{};
    static bool known = false;
    const pthread_t self = pthread_self();
    if (known && pthread_equal(self, last)) return;
    last = self;
    known = true;
    g_scriptThread.store(CurrentThreadId(), std::memory_order_relaxed);
}

// The timer behind the profiler is process-wide: a tick goes to any thread that lets the
// signal through, and threads started before the profiler (or by such threads) do. There
// LuaJIT's handler would change the VM's state from a foreign thread and interrupt that
// thread's sleeps and waits on every tick. Such a thread blocks the signal from the moment
// of its first tick (the mask restored when the handler returns), and the tick goes on to
// the script thread, where it waits until scripts run.
void ProfilerSignal(int sig, siginfo_t*, void* context) {
    const int savedErrno = errno;
    const pid_t scripts = g_scriptThread.load(std::memory_order_relaxed);
    if (scripts == CurrentThreadId()) {
        if (auto handler = g_profilerHandler.load(std::memory_order_relaxed)) handler(sig);
    } else {
        sigaddset(&static_cast<ucontext_t*>(context)->uc_sigmask, SIGPROF);
        if (scripts != 0) syscall(SYS_tgkill, getpid(), scripts, SIGPROF);
    }
    errno = savedErrno;
}

// Puts ours in front of the handler LuaJIT just installed.
void InterposeProfilerHandler() {
    struct sigaction installed {};
    if (sigaction(SIGPROF, nullptr, &installed) != 0 || (installed.sa_flags & SA_SIGINFO) != 0 ||
        installed.sa_handler == SIG_DFL || installed.sa_handler == SIG_IGN)
        return;
    g_profilerHandler.store(installed.sa_handler);
    struct sigaction ours {};
    ours.sa_sigaction = ProfilerSignal;
    sigemptyset(&ours.sa_mask);
    ours.sa_flags = SA_SIGINFO | SA_RESTART;
    sigaction(SIGPROF, &ours, nullptr);
}

}  // namespace

void StartProfiler(VmState& vm) {
    Plugin& p = P();
    if (p.profilerRunning) return;
    // Stopping the profiler puts back the handler it found. A tick already on its way to a
    // thread that lets the signal through would then meet the default action, which ends
    // the process; a handler that does nothing takes such late ticks instead. A handler
    // the host installed itself is left alone.
    static const bool lateTicksHandled = [] {
        struct sigaction current {};
        if (sigaction(SIGPROF, nullptr, &current) != 0) return false;
        if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) return false;
        struct sigaction quiet {};
        quiet.sa_handler = [](int) {};
        sigemptyset(&quiet.sa_mask);
        quiet.sa_flags = SA_RESTART;
        return sigaction(SIGPROF, &quiet, nullptr) == 0;
    }();
    (void)lateTicksHandled;
    // The profiler's timer signal is process-wide; it is let through only while this
    // thread runs scripts (ArmDeadline), so that it interrupts no system call elsewhere.
    // Threads the host starts later inherit the blocked mask.
    SetProfilerSignal(false);
    NoteScriptThread();
    luaJIT_profile_start(vm.L, g_stateLayoutKnown ? kFunctionProfilerMode : kLineProfilerMode, ProfilerTick, &vm);
    InterposeProfilerHandler();
    p.profilerRunning = true;
    vm.timeLimited = true;
}

void StopProfiler(VmState& vm) {
    Plugin& p = P();
    if (!vm.timeLimited) return;
    luaJIT_profile_stop(vm.L);
    p.profilerRunning = false;
    vm.timeLimited = false;
}

namespace {

// Whether the time limit has fired in the run in progress (the prelude's protected calls
// then let no error be caught).
int TimedOutPrim(lua_State* L) {
    VmState* vm = VmOf(L);
    lua_pushboolean(L, vm != nullptr && vm->timeoutFired);
    return 1;
}

// Whether the C stack of the calling thread is nearly used up: less than an eighth of it
// left, and at least 256 KiB (half, on stacks under 512 KiB). The prelude asks
// now and then while coroutines nest (each resume nests the VM on the C stack), a bound
// beside its count of them. It asks through the FFI: compiled code calls this without
// leaving its trace, where a C function called as a Lua function would cut the trace.
bool StackLowEntry(void* state) {
    auto* vm = static_cast<VmState*>(state);
    // The bounds of the thread that last asked, kept in the state (a thread_local of this
    // library would cost a call into the dynamic linker each time).
    VmState::StackBounds& b = vm->stack;
    if (!b.known || !pthread_equal(b.thread, pthread_self())) {
        b = {};
        b.thread = pthread_self();
        b.known = true;
        pthread_attr_t attr;
        void* addr = nullptr;
        size_t size = 0;
        if (pthread_getattr_np(b.thread, &attr) == 0) {
            if (pthread_attr_getstack(&attr, &addr, &size) == 0) {
                b.low = static_cast<const char*>(addr);
                b.margin = std::max(size / 8, std::min<size_t>(256 << 10, size / 2));
            }
            pthread_attr_destroy(&attr);
        }
    }
    const char* here = static_cast<const char*>(__builtin_frame_address(0));
    return b.low != nullptr && here < b.low + b.margin;
}

// Luau's os.clock: a monotonic clock in seconds at full resolution. C clock() advances in
// steps of the profiler's interval while the profiler runs.
int ClockPrim(lua_State* L) {
    lua_pushnumber(L, MonotonicSeconds());
    return 1;
}

int NumToStr(lua_State* L) {
    PushNumberText(L, luaL_checknumber(L, 1));
    return 1;
}

}  // namespace
int Noise(lua_State* L);
namespace {

int ReportError(lua_State* L) {
    VmState* vm = VmOf(L);
    lua_State* co = lua_tothread(L, 1);
    if (vm == nullptr || co == nullptr) return 0;
    lua_pushvalue(L, 2);
    lua_xmove(L, co, 1);
    uint64_t handle = HandleOf(*vm, co);
    ThreadRecord* r = RecordOf(handle);
    ReportScriptError(*vm, co, handle, r ? r->objectId : -1);
    return 0;
}

int PrintPrim(lua_State* L) {
    VmState* vm = LiveVmOf(L);
    int style = static_cast<int>(luaL_checkinteger(L, 1));
    size_t len = 0;
    const char* text = luaL_checklstring(L, 2, &len);
    HostPrint(*vm, HandleOf(*vm, L), style, std::string_view(text, len));
    return 0;
}

// The front end's syntax tree and output live in host memory, at most about this many
// bytes per source byte: a source is translated only while that much would still fit
// under the state's memory limit.
constexpr size_t kTranslateBytesPerSourceByte = 16;

int CompilePrim(lua_State* L) {
    size_t len = 0, nameLen = 0;
    const char* src = luaL_checklstring(L, 1, &len);
    const char* name = luaL_checklstring(L, 2, &nameLen);
    if (VmState* vm = VmOf(L); vm != nullptr && vm->enforceLimit) {
        const size_t room = vm->memoryLimit > vm->memoryUsed ? vm->memoryLimit - vm->memoryUsed : 0;
        if (len > room / kTranslateBytesPerSourceByte) {
            vm->memoryLimitHit = true;
            lua_pushliteral(L, "not enough memory");
            return lua_error(L);
        }
    }
    luau::TranslateResult r = luau::Translate(std::string_view(src, len), std::string_view(name, nameLen));
    if (!r.ok) {
        lua_pushnil(L);
        lua_pushlstring(L, r.error.data(), r.error.size());
        return 2;
    }
    lua_pushlstring(L, r.source.data(), r.source.size());
    return 1;
}

int LoadTextPrim(lua_State* L) {
    size_t len = 0;
    const char* src = luaL_checklstring(L, 1, &len);
    std::string name = std::string("=") + luaL_checkstring(L, 2);
    if (corvend::luau::LoadTranslated(L, std::string_view(src, len), name.c_str()) != 0) {
        lua_pushnil(L);
        lua_insert(L, -2);
        return 2;
    }
    if (VmState* vm = VmOf(L)) vm->memoryLimitHit = false;
    return 1;
}

// Runs an embedded chunk on the main state with the given arguments already pushed.
bool RunEmbedded(VmState& vm, EmbeddedChunk chunk, int nargs, int nresults, std::string* error) {
    lua_State* L = vm.L;
    if (LoadEmbedded(L, chunk) != 0) {
        *error = lua_tostring(L, -1) ? lua_tostring(L, -1) : "cannot load the library";
        lua_pop(L, 1 + nargs);
        return false;
    }
    lua_insert(L, -(nargs + 1));
    if (lua_pcall(L, nargs, nresults, 0) != 0) {
        *error = lua_tostring(L, -1) ? lua_tostring(L, -1) : "error in prelude";
        lua_pop(L, 1);
        return false;
    }
    return true;
}

int Ref(lua_State* L, int idx) {
    lua_pushvalue(L, idx);
    return luaL_ref(L, LUA_REGISTRYINDEX);
}

int NewWeakTable(lua_State* L, const char* mode) {
    lua_newtable(L);
    lua_newtable(L);
    lua_pushstring(L, mode);
    lua_setfield(L, -2, "__mode");
    lua_setmetatable(L, -2);
    return luaL_ref(L, LUA_REGISTRYINDEX);
}

bool BuildState(VmState& vm, std::string* error) {
    lua_State* L = vm.L;
    luaL_openlibs(L);
    StateRefs& refs = vm.refs;
    lua_pushlstring(L, kTimeoutMessage.data(), kTimeoutMessage.size());
    refs.timeoutMessage = luaL_ref(L, LUA_REGISTRYINDEX);
    refs.handleToThread = NewWeakTable(L, "v");
    refs.threadToHandle = NewWeakTable(L, "k");
    refs.objectCache = NewWeakTable(L, "v");
    refs.threadChunks = NewWeakTable(L, "k");
    refs.threadOwners = NewWeakTable(L, "k");
    lua_newtable(L);
    refs.functionRefs = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_newtable(L);
    refs.chunkCache = luaL_ref(L, LUA_REGISTRYINDEX);

    // Primitive table handed to the prelude.
    lua_newtable(L);
    int prim = lua_gettop(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, refs.timeoutMessage);
    lua_setfield(L, prim, "TIMEOUT");
    static const luaL_Reg kPrims[] = {
        {"numtostr", NumToStr}, {"noise", Noise},         {"report_error", ReportError},
        {"print", PrintPrim},   {"compile", CompilePrim}, {"loadtext", LoadTextPrim},
        {"timed_out", TimedOutPrim}, {"clock", ClockPrim},
        {nullptr, nullptr},
    };
    for (const luaL_Reg* r = kPrims; r->name; ++r) {
        lua_pushcfunction(L, r->func);
        lua_setfield(L, prim, r->name);
    }
    // For the prelude's FFI call only (as with the flat reads in objects.cpp).
    lua_pushlightuserdata(L, reinterpret_cast<void*>(&StackLowEntry));
    lua_setfield(L, prim, "stacklow");
    RegisterBufferLibrary(L, prim);
    RegisterStringPack(L, prim);
    RegisterStdlibPrimitives(vm, L, prim);
    RegisterRequirePrimitives(vm, L, prim);
    for (auto [field, ref] : {std::pair{"OBJECT_MT", &refs.objectMt}, std::pair{"BUFFER_MT", &refs.bufferMt},
                              std::pair{"BLOB_MT", &refs.blobMt}}) {
        lua_getfield(L, prim, field);
        *ref = luaL_ref(L, LUA_REGISTRYINDEX);
    }
    for (auto [ref, ptr] : {std::pair{refs.objectMt, &vm.objectMtPtr}, std::pair{refs.bufferMt, &vm.bufferMtPtr},
                            std::pair{refs.blobMt, &vm.blobMtPtr}}) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
        *ptr = lua_topointer(L, -1);
        lua_pop(L, 1);
    }

    lua_pushvalue(L, prim);
    if (!RunEmbedded(vm, EmbeddedChunk::Prelude, 1, 1, error)) return false;
    int internal = lua_gettop(L);
    refs.internal = Ref(L, internal);
    lua_getfield(L, internal, "resume_depth");
    if (!lua_isfunction(L, -1)) {
        *error = "the prelude gives no resume_depth";
        return false;
    }
    refs.resumeDepth = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_getfield(L, internal, "env");
    refs.env = luaL_ref(L, LUA_REGISTRYINDEX);
    // Module helpers of the front end, with method calls routed through namecall so that
    // host objects reach the host.
    lua_getfield(L, internal, "helper_primitives");
    if (!RunEmbedded(vm, EmbeddedChunk::Helpers, 1, 1, error)) return false;
    lua_getfield(L, internal, "namecall");
    lua_setfield(L, -2, "mc");
    lua_getfield(L, internal, "namecall");
    lua_setfield(L, -2, "namecall");
    lua_pushvalue(L, -1);
    lua_setfield(L, internal, "rt");
    refs.rt = luaL_ref(L, LUA_REGISTRYINDEX);

    lua_getfield(L, internal, "env");
    lua_pushvalue(L, internal);
    lua_getfield(L, prim, "numtostr");
    if (!RunEmbedded(vm, EmbeddedChunk::ValueTypes, 3, 0, error)) return false;

    static const struct {
        int kind;
        const char* field;
    } kValueMts[] = {
        {POD_VECTOR3, "Vector3_mt"}, {POD_VECTOR2, "Vector2_mt"}, {POD_VECTOR4, "Vector4_mt"},
        {POD_COLOR, "Color_mt"},     {POD_QUATERNION, "Quaternion_mt"}, {POD_RAY, "Ray_mt"},
        {POD_PLANE, "Plane_mt"},     {POD_RECT, "Rect_mt"},       {POD_MATRIX, "Matrix4x4_mt"},
    };
    for (const auto& m : kValueMts) {
        lua_getfield(L, internal, m.field);
        vm.valueMtPtr[m.kind] = lua_topointer(L, -1);
        refs.valueMt[m.kind] = luaL_ref(L, LUA_REGISTRYINDEX);
    }

    if (!InstallComponents(vm, error)) return false;
    if (!CallInternal(vm, "seal_libraries", 0, 0, error)) return false;

    // One global per static type name routes static reads, calls and constructors.
    lua_getfield(L, internal, "add_class");
    int addClass = lua_gettop(L);
    for (const std::string& name : P().staticTypeNames) {
        lua_pushvalue(L, addClass);
        lua_pushlstring(L, name.data(), name.size());
        if (lua_pcall(L, 1, 0, 0) != 0) lua_pop(L, 1);
    }
    if (!CallInternal(vm, "name_library", 0, 0, error)) return false;
    lua_settop(L, 0);
    return true;
}

}  // namespace

Plugin g_plugin;

PluginException* Fail(std::string message) {
    // One record per process: the host copies the text before the next call.
    static PluginException record;
    static std::string text;
    text = std::move(message);
    record.Data = text.data();
    record.Len = static_cast<int32_t>(text.size());
    return &record;
}

double MonotonicSeconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void SetProfilerSignal(bool deliver) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPROF);
    pthread_sigmask(deliver ? SIG_UNBLOCK : SIG_BLOCK, &set, nullptr);
}

namespace {

double ResumeDepth(VmState& vm) {
    if (vm.refs.resumeDepth == LUA_NOREF) return 0;  // the prelude has not run yet
    lua_rawgeti(vm.L, LUA_REGISTRYINDEX, vm.refs.resumeDepth);
    lua_getupvalue(vm.L, -1, 1);
    double depth = lua_tonumber(vm.L, -1);
    lua_pop(vm.L, 2);
    return depth;
}

void SetResumeDepth(VmState& vm, double depth) {
    if (vm.refs.resumeDepth == LUA_NOREF) return;
    lua_rawgeti(vm.L, LUA_REGISTRYINDEX, vm.refs.resumeDepth);
    lua_pushnumber(vm.L, depth);
    lua_setupvalue(vm.L, -2, 1);
    lua_pop(vm.L, 1);
}

}  // namespace

void ArmDeadline(VmState& vm) {
    vm.entries.push_back({vm.enforceLimit, ResumeDepth(vm)});
    vm.enforceLimit = true;
    if (vm.callDepth++ == 0) {
        vm.timeoutFired = false;  // a new run: nothing of an earlier one's time-out is left
        double limit = P().timeoutSeconds;
        vm.deadline = (vm.timeLimited && limit > 0) ? MonotonicSeconds() + limit : 0;
        vm.outOfTime = false;
        vm.profilerSignalOpen = vm.timeLimited;
        if (vm.profilerSignalOpen) {
            NoteScriptThread();
            SetProfilerSignal(true);
        }
    }
}

void DisarmDeadline(VmState& vm) {
    // The lua_pcall that caught the limit's error puts back the hook mask it found, which
    // may hold a profiler sample that arrived just before it, without redoing the VM's
    // dispatch: that sample would then never be taken, and no later one either (the
    // profiler waits for it). Setting the (absent) debug hook redoes the dispatch.
    if (vm.outOfTime) lua_sethook(vm.L, nullptr, 0, 0);
    if (--vm.callDepth == 0) {
        vm.deadline = 0;
        vm.outOfTime = false;
        if (vm.profilerSignalOpen) SetProfilerSignal(false);
        vm.profilerSignalOpen = false;
    }
    vm.enforceLimit = vm.entries.back().enforceLimit;
    SetResumeDepth(vm, vm.entries.back().resumeDepth);
    vm.entries.pop_back();
}

void PushTimeout(VmState& vm, lua_State* L) {
    // A preallocated message: raising must not allocate when memory is short.
    vm.timeoutFired = true;
    vm.outOfTime = true;
    lua_rawgeti(L, LUA_REGISTRYINDEX, vm.refs.timeoutMessage);
}

void StateClosingError(lua_State* L) {
    lua_pushliteral(L, "the script state is closing");
    lua_error(L);
    std::abort();  // lua_error does not return
}

VmState* StateFor(int32_t context) {
    if (context <= 0 || context >= kContextCount) return nullptr;
    return P().states[context];
}

VmState* VmOf(lua_State* L) {
    void* ud = nullptr;
    if (lua_getallocf(L, &ud) != Allocate) return nullptr;
    return static_cast<VmState*>(ud);
}

bool OpenVmState(int32_t context) {
    if (context != LuauContext_Game && context != LuauContext_Protected) return false;
    Plugin& p = P();
    if (p.states[context] != nullptr) return true;
    auto* vm = new VmState();
    vm->context = context;
    vm->memoryLimit = MemoryLimitSetting();
    vm->L = luaL_newstate();
    if (vm->L == nullptr) {
        delete vm;
        return false;
    }
    static const bool layoutKnown = LayoutCheck();
    g_stateLayoutKnown = layoutKnown;
    vm->baseAlloc = lua_getallocf(vm->L, &vm->baseAllocData);
    vm->memoryUsed = static_cast<size_t>(lua_gc(vm->L, LUA_GCCOUNT, 0)) * 1024 +
                     static_cast<size_t>(lua_gc(vm->L, LUA_GCCOUNTB, 0));
    lua_setallocf(vm->L, Allocate, vm);
    std::string error;
    if (!BuildState(*vm, &error)) {
        if (p.print) {
            std::string text = "script state set-up failed: " + error;
            p.print(context, nullptr, 2, -1, text.data(), static_cast<int32_t>(text.size()));
        }
        CloseLua(*vm);
        delete vm;
        return false;
    }
    p.states[context] = vm;
    // Untrusted creator code runs in Game; the time limit guards that state.
    if (context == LuauContext_Game && (P().timeoutSeconds > 0 || P().profilerEnabled)) StartProfiler(*vm);
    return true;
}

void CloseVmState(int32_t context) {
    VmState* vm = StateFor(context);
    if (vm == nullptr) return;
    if (vm->callDepth > 0) {
        // Closing a state from inside its own script call would free the running stack.
        HostPrint(*vm, 0, 2, "a script state cannot be closed or reset while its scripts are running");
        return;
    }
    StopProfiler(*vm);
    DropThreadsOf(*vm);
    CloseLua(*vm);
    P().states[context] = nullptr;
    delete vm;
}

void ResetVmState(int32_t context) {
    VmState* vm = StateFor(context);
    if (vm == nullptr) return;
    CloseVmState(context);
    if (StateFor(context) == nullptr) OpenVmState(context);
}

void SetScriptProfiling(bool enabled) {
    Plugin& p = P();
    VmState* game = StateFor(LuauContext_Game);
    if (enabled) {
        p.profilerEnabled = true;
        if (game) StartProfiler(*game);
        return;
    }
    if (!p.profilerEnabled) return;
    p.profilerEnabled = false;
    std::vector<std::pair<uint64_t, std::string>> hot;
    for (auto& [where, n] : p.profileSamples) hot.emplace_back(n, where);
    p.profileSamples.clear();
    std::sort(hot.begin(), hot.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    if (hot.size() > 20) hot.resize(20);
    std::string text = "script profile (samples every 10 ms):";
    for (const auto& [n, where] : hot) text += "\n  " + std::to_string(n) + "  " + where;
    if (game) {
        HostPrint(*game, 0, 0, text);
        if (p.timeoutSeconds <= 0) StopProfiler(*game);
    }
}

bool CallInternal(VmState& vm, const char* name, int nargs, int nresults, std::string* error) {
    lua_State* L = vm.L;
    lua_rawgeti(L, LUA_REGISTRYINDEX, vm.refs.internal);
    lua_getfield(L, -1, name);
    lua_remove(L, -2);
    lua_insert(L, -(nargs + 1));
    if (lua_pcall(L, nargs, nresults, 0) != 0) {
        if (error) *error = lua_tostring(L, -1) ? lua_tostring(L, -1) : "error";
        lua_pop(L, 1);
        return false;
    }
    return true;
}

void PushNumberText(lua_State* L, double value) {
    std::string text = luau::FormatNumber(value);
    lua_pushlstring(L, text.data(), text.size());
}

void HostPrint(VmState& vm, uint64_t handle, int32_t style, std::string_view text) {
    Plugin& p = P();
    int32_t objectId = -1;
    if (ThreadRecord* r = RecordOf(handle)) {
        objectId = OwnerNow(*r, handle);
        if (style == 2) r->errored = true;
    }
    if (p.print == nullptr) return;
    p.print(vm.context, reinterpret_cast<void*>(handle), style, objectId, text.data(),
            static_cast<int32_t>(text.size()));
}

}  // namespace corvend::plugin
