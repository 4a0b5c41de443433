// Script threads behind opaque handles. A handle is a number from a process-wide counter,
// never a VM pointer and never reused. Each state maps handles to coroutines through a
// weak table, so a handle whose coroutine was collected, destroyed or dropped by a reset
// resolves to a clean error instead of a dangling pointer.

#include <string>

#include "plugin/runtime.h"

namespace corvend::plugin {
namespace {

void RegisterHandle(VmState& vm, lua_State* co, uint64_t handle) {
    lua_State* L = vm.L;
    lua_rawgeti(L, LUA_REGISTRYINDEX, vm.refs.handleToThread);
    lua_pushthread(co);
    lua_xmove(co, L, 1);
    lua_rawseti(L, -2, static_cast<int>(handle));
    lua_rawgeti(L, LUA_REGISTRYINDEX, vm.refs.threadToHandle);
    lua_pushthread(co);
    lua_xmove(co, L, 1);
    lua_pushnumber(L, static_cast<lua_Number>(handle));
    lua_rawset(L, -3);
    lua_pop(L, 2);
}

// The owner the host gave a thread it started, else the one of the coroutine's line.
int32_t OwnerOf(VmState& vm, lua_State* co) {
    lua_State* L = vm.L;
    const int top = lua_gettop(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, vm.refs.internal);
    const int internal = lua_gettop(L);
    lua_pushthread(co);
    lua_xmove(co, L, 1);
    const int thread = lua_gettop(L);
    lua_getfield(L, internal, "script_threads");
    lua_pushvalue(L, thread);
    lua_rawget(L, -2);
    if (!lua_isnumber(L, -1)) {
        lua_getfield(L, internal, "line_of");
        lua_pushvalue(L, thread);
        lua_rawget(L, -2);
        if (lua_istable(L, -1)) lua_getfield(L, -1, "owner");
    }
    int32_t id = lua_isnumber(L, -1) ? static_cast<int32_t>(lua_tointeger(L, -1)) : -1;
    lua_settop(L, top);
    return id;
}

}  // namespace

ThreadRecord* RecordOf(uint64_t handle) {
    auto& threads = P().threads;
    auto it = threads.find(handle);
    return it == threads.end() ? nullptr : &it->second;
}

uint64_t HandleOfUncached(VmState& vm, lua_State* co, ThreadRecord** record) {
    lua_State* L = vm.L;
    if (record) *record = nullptr;
    if (co == L) return 0;  // the main thread runs only the plugin's own code
    lua_rawgeti(L, LUA_REGISTRYINDEX, vm.refs.threadToHandle);
    lua_pushthread(co);
    lua_xmove(co, L, 1);
    lua_rawget(L, -2);
    uint64_t handle = lua_isnumber(L, -1) ? static_cast<uint64_t>(lua_tonumber(L, -1)) : 0;
    lua_pop(L, 2);
    ThreadRecord* r = handle != 0 ? RecordOf(handle) : nullptr;
    if (r == nullptr) {
        Plugin& p = P();
        handle = p.nextHandle++;
        r = &p.threads[handle];
        r->vm = &vm;
        r->objectId = OwnerOf(vm, co);
        r->started = true;
        RegisterHandle(vm, co, handle);
    }
    // Records stay where they are until erased, and every erase forgets the cache.
    vm.cachedThread = co;
    vm.cachedHandle = handle;
    vm.cachedRecord = r;
    if (record) *record = r;
    return handle;
}

namespace {

void ForgetThread(uint64_t handle) {
    auto& threads = P().threads;
    auto it = threads.find(handle);
    if (it == threads.end()) return;
    if (VmState* vm = it->second.vm; vm && vm->cachedHandle == handle) vm->cachedThread = nullptr;
    threads.erase(it);
}

}  // namespace

lua_State* ResolveThread(void* handle, ThreadRecord** record, std::string* error) {
    uint64_t h = reinterpret_cast<uint64_t>(handle);
    Plugin& p = P();
    if (h != 0 && h == p.callback.handle && !p.callback.record->destroyed) {
        p.callback.room = 0;  // the caller may use the stack as it likes
        if (record) *record = p.callback.record;
        return p.callback.thread;
    }
    ThreadRecord* r = RecordOf(h);
    if (r == nullptr || r->destroyed || r->vm == nullptr) {
        *error = "invalid thread handle (unknown, destroyed or from a reset state)";
        return nullptr;
    }
    VmState& vm = *r->vm;
    lua_State* L = vm.L;
    lua_rawgeti(L, LUA_REGISTRYINDEX, vm.refs.handleToThread);
    lua_rawgeti(L, -1, static_cast<int>(h));
    lua_State* co = lua_tothread(L, -1);
    lua_pop(L, 2);
    if (co == nullptr) {
        ForgetThread(h);
        *error = "invalid thread handle (the thread has been collected)";
        return nullptr;
    }
    if (record) *record = r;
    return co;
}

int32_t OwnerNow(const ThreadRecord& r, uint64_t handle) {
    if (!r.worker || r.vm == nullptr) return r.objectId;
    ThreadRecord* record = nullptr;
    std::string error;
    lua_State* co = ResolveThread(reinterpret_cast<void*>(handle), &record, &error);
    return co ? OwnerOf(*r.vm, co) : r.objectId;
}

void DropThreadsOf(VmState& vm) {
    vm.cachedThread = nullptr;
    auto& threads = P().threads;
    for (auto it = threads.begin(); it != threads.end();) {
        if (it->second.vm == &vm) it = threads.erase(it);
        else ++it;
    }
}

void PurgeCollectedThreads() {
    auto& threads = P().threads;
    for (auto it = threads.begin(); it != threads.end();) {
        ThreadRecord& r = it->second;
        bool drop = r.destroyed && it->first != P().callback.handle;
        if (!drop && r.strongRef == LUA_NOREF && r.pinRef == LUA_NOREF) {
            lua_State* L = r.vm->L;
            lua_rawgeti(L, LUA_REGISTRYINDEX, r.vm->refs.handleToThread);
            lua_rawgeti(L, -1, static_cast<int>(it->first));
            drop = lua_isnil(L, -1);
            lua_pop(L, 2);
        }
        if (drop && r.vm && r.vm->cachedHandle == it->first) r.vm->cachedThread = nullptr;
        if (drop) it = threads.erase(it);
        else ++it;
    }
}

void PushTraceback(VmState& vm, lua_State* co) {
    // The prelude's traceback shows the library's own frames as C frames; LuaJIT's is the
    // fallback when that cannot run (no memory left).
    lua_State* L = vm.L;
    const int top = lua_gettop(L);
    if (lua_checkstack(co, 1)) {
        lua_pushthread(co);
        lua_xmove(co, L, 1);
        if (CallInternal(vm, "traceback", 1, 1, nullptr) && lua_isstring(L, -1)) return;
    }
    lua_settop(L, top);
    luaL_traceback(L, co, nullptr, 0);
}

void ReportScriptError(VmState& vm, lua_State* co, uint64_t handle, int32_t /*objectId*/) {
    // Error value on top of co; the dead coroutine still holds its frames.
    std::string message;
    if (lua_isstring(co, -1)) {
        size_t len = 0;
        const char* s = lua_tolstring(co, -1, &len);
        message.assign(s, len);
        // The limit's error comes out of a wrapped coroutine with its caller's position.
        if (message.ends_with(kTimeoutMessage)) message = kTimeoutMessage;
    } else if (lua_isnil(co, -1)) {
        message = "nil";
    } else {
        message = std::string("(error object is a ") + luaL_typename(co, -1) + " value)";
    }
    if (ThreadRecord* r = RecordOf(handle)) r->lastError = message;
    lua_State* L = vm.L;
    PushTraceback(vm, co);
    size_t len = 0;
    const char* trace = lua_tolstring(L, -1, &len);
    std::string text = message;
    if (trace && len > 0) {
        text += "\n";
        text.append(trace, len);
    }
    lua_pop(L, 1);
    lua_pop(co, 1);
    HostPrint(vm, handle, 2, text);
}

namespace {

struct ResumeCall {
    VmState* vm;
    lua_State* co;
    int nargs;
    int status;
    uint64_t handle;
};

// Wakes the scripts waiting in require for this module thread (prelude/require.lua).
void FinishModule(lua_State* D, ResumeCall& call) {
    ThreadRecord* r = RecordOf(call.handle);
    if (r == nullptr || !r->pendingModule) return;
    r->pendingModule = false;
    lua_rawgeti(D, LUA_REGISTRYINDEX, call.vm->refs.internal);
    lua_getfield(D, -1, "module_done");
    lua_pushthread(call.co);
    lua_xmove(call.co, D, 1);
    lua_pushboolean(D, call.status == 0);
    if (call.status == 0 && lua_gettop(call.co) >= 1) {
        lua_pushvalue(call.co, 1);
        lua_xmove(call.co, D, 1);
    } else if (call.status != 0 && lua_gettop(call.co) >= 1) {
        lua_pushvalue(call.co, -1);
        lua_xmove(call.co, D, 1);
    } else {
        lua_pushnil(D);
    }
    lua_call(D, 3, 0);
    lua_pop(D, 1);
}

// Runs under lua_pcall on a driver thread. LuaJIT's profiler leaves its hook disabled
// when its callback raises an error that a script frame catches; lua_pcall puts the hook
// state back when it catches an error, so after a timeout this raises one for it to catch,
// however the run ended.
int ResumeTrampoline(lua_State* D) {
    auto* call = static_cast<ResumeCall*>(lua_touserdata(D, 1));
    call->status = lua_resume(call->co, call->nargs);
    if (call->status != LUA_YIELD) FinishModule(D, *call);
    if (call->vm->timeoutFired) {
        lua_pushboolean(D, 0);
        return lua_error(D);
    }
    return 0;
}

// An idle thread per nesting level of host-driven resumes, for the trampoline's pcall.
lua_State* Driver(VmState& vm) {
    auto level = static_cast<size_t>(vm.driverDepth);
    while (vm.drivers.size() <= level) {
        lua_State* d = lua_newthread(vm.L);
        luaL_ref(vm.L, LUA_REGISTRYINDEX);  // anchored for the state's life
        vm.drivers.push_back(d);
    }
    return vm.drivers[level];
}

}  // namespace

int ResumeScript(VmState& vm, lua_State* co, int nargs, uint64_t handle) {
    // The driver and the trampoline's closure are made outside any protected call; the
    // script's own allocations stay held to the limit inside the call.
    ResumeCall call{&vm, co, nargs, LUA_ERRRUN, handle};
    lua_State* D = nullptr;
    {
        LimitPause pause(vm);
        D = Driver(vm);
        lua_pushcfunction(D, ResumeTrampoline);
        lua_pushlightuserdata(D, &call);
    }
    ArmDeadline(vm);
    ++vm.driverDepth;
    if (lua_pcall(D, 1, 0, 0) != 0) {
        lua_settop(D, 0);
        vm.timeoutFired = false;
    }
    --vm.driverDepth;
    DisarmDeadline(vm);
    int status = call.status;
    if (ThreadRecord* r = RecordOf(handle)) r->started = true;
    if (status == 0) return 0;
    if (status == LUA_YIELD) return 1;
    if (lua_touserdata(co, -1) == WorkerRestartMarker()) {
        lua_settop(co, 0);
        return kRunRestarted;
    }
    if (vm.memoryLimitHit && status == LUA_ERRMEM) {
        lua_pushfstring(co, "not enough memory: the script exceeded the state's limit of %d MiB",
                        static_cast<int>(vm.memoryLimit >> 20));
        lua_remove(co, -2);
    }
    const bool outOfMemory = vm.memoryLimitHit || status == LUA_ERRMEM;
    vm.memoryLimitHit = false;
    ReportScriptError(vm, co, handle, -1);
    if (ThreadRecord* r = RecordOf(handle)) r->errored = true;
    // A dead thread's stack holds nothing anyone can use; free it so the state recovers.
    // Its frames stay after the error (lua_settop would keep everything below the frame
    // that raised it: a loop's table filled up to the limit): the whole stack is reset.
    lua_resetthread(vm.L, co);
    if (outOfMemory) lua_gc(vm.L, LUA_GCCOLLECT, 0);
    return 2;
}

}  // namespace corvend::plugin
