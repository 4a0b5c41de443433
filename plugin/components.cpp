// Script components and signals behind the C ABI: host records become script values
// here, and every run of script code goes through a worker coroutine (components.lua)
// so that handlers can yield and the time limit applies.

#include <cstring>
#include <string>

#include "plugin/embedded.h"
#include "plugin/runtime.h"

namespace corvend::plugin {
namespace {

char workerDoneMarker;
char workerRestartMarker;

constexpr int kMaxPropertyDepth = 4;
constexpr int32_t kMaxArrayElements = 1 << 24;

enum PropertyKind : int32_t {
    kUnknown = 0,
    kNil = 1,
    kBoolean = 2,
    kFloat = 3,
    kInt = 4,
    kVector3 = 5,
    kString = 6,
    kAnimationCurve = 7,
    kObject = 8,
    kArray = 9,
    kPod = 10,
    kComponent = 11,
};

// ---- primitives for components.lua -----------------------------------------------------

// component_error(thread handle, owner id, text): an error of one handler, printed on the
// component's own thread without marking that thread failed.
int ComponentErrorPrim(lua_State* L) {
    VmState* vm = LiveVmOf(L);
    auto handle = static_cast<uint64_t>(luaL_checknumber(L, 1));
    auto owner = static_cast<int32_t>(luaL_optinteger(L, 2, -1));
    size_t len = 0;
    const char* text = luaL_checklstring(L, 3, &len);
    Plugin& p = P();
    if (vm != nullptr && p.print != nullptr)
        p.print(vm->context, reinterpret_cast<void*>(handle), 2, owner, text, static_cast<int32_t>(len));
    return 0;
}

// set_enabled(scene-object id, component id, enabled): a script changed `enabled`.
int SetEnabledPrim(lua_State* L) {
    VmState* vm = LiveVmOf(L);
    auto sid = static_cast<int32_t>(luaL_checkinteger(L, 1));
    auto cid = static_cast<int32_t>(luaL_checkinteger(L, 2));
    bool on = lua_toboolean(L, 3) != 0;
    Plugin& p = P();
    if (vm != nullptr && p.componentSetEnabled != nullptr) {
        uint64_t handle = HandleOf(*vm, L);
        {
            LimitPause pause(*vm);
            p.componentSetEnabled(reinterpret_cast<void*>(handle), sid, cid, on ? 1 : 0);
        }
        // The handlers the host ran for the change (OnEnable, OnDisable) used up the time.
        if (vm->outOfTime) {
            PushTimeout(*vm, L);
            return lua_error(L);
        }
    }
    return 0;
}

// ---- workers -----------------------------------------------------------------------------

struct Worker {
    lua_State* co = nullptr;
    int ref = LUA_NOREF;
};

void PushInternal(VmState& vm, lua_State* L, const char* name) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, vm.refs.internal);
    lua_getfield(L, -1, name);
    lua_remove(L, -2);
}

// Whether the host holds a pin on the coroutine (it keeps a callback's thread): such a
// thread is the host's now and must not run unrelated later calls.
bool PinnedByHost(VmState& vm, lua_State* co) {
    ThreadRecord* r = RecordOf(HandleOf(vm, co));
    return r != nullptr && r->pins > 0;
}

void DropWorker(VmState& vm, Worker& w);

// An idle worker with `fn` pushed on it; the caller pushes the arguments.
Worker BeginWorker(VmState& vm, const char* fn) {
    Worker w;
    // A parked worker may have been pinned since (the host kept its handle).
    while (!vm.idleWorkers.empty() && PinnedByHost(vm, vm.idleWorkers.back().first)) {
        Worker pinned{vm.idleWorkers.back().first, vm.idleWorkers.back().second};
        vm.idleWorkers.pop_back();
        DropWorker(vm, pinned);
    }
    if (!vm.idleWorkers.empty()) {
        w.co = vm.idleWorkers.back().first;
        w.ref = vm.idleWorkers.back().second;
        vm.idleWorkers.pop_back();
    } else {
        w.co = lua_newthread(vm.L);
        w.ref = luaL_ref(vm.L, LUA_REGISTRYINDEX);
        PushInternal(vm, vm.L, "worker_main");
        lua_xmove(vm.L, w.co, 1);
    }
    PushInternal(vm, vm.L, fn);
    lua_xmove(vm.L, w.co, 1);
    return w;
}

void DropWorker(VmState& vm, Worker& w) {
    luaL_unref(vm.L, LUA_REGISTRYINDEX, w.ref);
    w.ref = LUA_NOREF;
}

enum class WorkerResult { Done, Lost, Restart, Failed };

// Runs the call set up by BeginWorker with `nargs` arguments. Done: the results are at
// stack slots 2.. of the worker; the caller reads them, then calls ParkWorker.
WorkerResult RunWorker(VmState& vm, Worker& w, int nargs) {
    uint64_t handle = HandleOf(vm, w.co);
    if (ThreadRecord* r = RecordOf(handle)) r->worker = true;
    int status = ResumeScript(vm, w.co, nargs + 1, handle);
    if (status == 1 && lua_gettop(w.co) >= 1 && lua_touserdata(w.co, 1) == &workerDoneMarker)
        return WorkerResult::Done;
    // Yielded inside a handler (whoever resumes it holds it now), stopped after a timeout
    // or failed: not reused.
    DropWorker(vm, w);
    if (status == 1) return WorkerResult::Lost;
    return status == kRunRestarted ? WorkerResult::Restart : WorkerResult::Failed;
}

void ParkWorker(VmState& vm, Worker& w) {
    lua_settop(w.co, 0);
    // The pin keeps a pinned worker alive for its holder; the pool lets go of it.
    if (PinnedByHost(vm, w.co)) {
        DropWorker(vm, w);
        return;
    }
    vm.idleWorkers.emplace_back(w.co, w.ref);
}

// ---- property values -------------------------------------------------------------------

bool PushProperty(VmState& vm, lua_State* L, const LuauMetadataValueContainerDto* c, int depth,
                  std::string* error);

bool PushPod(VmState& vm, lua_State* L, int32_t pod, const void* data, std::string* error) {
    switch (pod) {
        case POD_VECTOR2:
        case POD_VECTOR3:
        case POD_VECTOR4:
        case POD_QUATERNION:
        case POD_COLOR:
        case POD_RECT:
        case POD_PLANE:
        case POD_RAY:
            return PushHostValue(vm, L, pod, data, 0, error);
        case POD_MATRIX: {
            // Stored column after column; the value path takes rows.
            float in[16], rows[16];
            std::memcpy(in, data, sizeof in);
            for (int r = 0; r < 4; ++r)
                for (int k = 0; k < 4; ++k) rows[r * 4 + k] = in[k * 4 + r];
            return PushHostValue(vm, L, POD_MATRIX, rows, 0, error);
        }
        default:
            *error = "unsupported value type " + std::to_string(pod);
            return false;
    }
}

bool PushProperty(VmState& vm, lua_State* L, const LuauMetadataValueContainerDto* c, int depth,
                  std::string* error) {
    if (c == nullptr) {
        *error = "no value container";
        return false;
    }
    if (!lua_checkstack(L, 8)) {
        *error = "too deeply nested";
        return false;
    }
    const int32_t kind = c->valueType;
    if (kind == kUnknown || kind == kNil) {
        lua_pushnil(L);
        return true;
    }
    if (c->value == nullptr) {
        *error = "no value for kind " + std::to_string(kind);
        return false;
    }
    switch (kind) {
        case kBoolean:
            lua_pushboolean(L, *static_cast<const uint8_t*>(c->value) != 0);
            return true;
        case kFloat: {
            float f;
            std::memcpy(&f, c->value, sizeof f);
            lua_pushnumber(L, f);
            return true;
        }
        case kInt: {
            int32_t i;
            std::memcpy(&i, c->value, sizeof i);
            lua_pushnumber(L, i);
            return true;
        }
        case kVector3:
            return PushHostValue(vm, L, POD_VECTOR3, c->value, 0, error);
        case kString:
            if (c->size < 0) {
                *error = "negative string size";
                return false;
            }
            lua_pushlstring(L, static_cast<const char*>(c->value), static_cast<size_t>(c->size));
            return true;
        case kAnimationCurve:
        case kObject: {
            int32_t id;
            std::memcpy(&id, c->value, sizeof id);
            if (id < 0) lua_pushnil(L);
            else PushObject(vm, L, id);
            return true;
        }
        case kArray: {
            if (depth >= kMaxPropertyDepth || c->size < 0 || c->size > kMaxArrayElements) {
                *error = depth >= kMaxPropertyDepth ? "arrays nested too deeply" : "invalid array size";
                return false;
            }
            const auto* items = static_cast<const LuauMetadataValueContainerDto* const*>(c->value);
            lua_createtable(L, c->size, 0);
            for (int32_t i = 0; i < c->size; ++i) {
                if (!PushProperty(vm, L, items[i], depth + 1, error)) {
                    lua_pop(L, 1);
                    *error = "element " + std::to_string(i + 1) + ": " + *error;
                    return false;
                }
                lua_rawseti(L, -2, i + 1);
            }
            return true;
        }
        case kPod:
            return PushPod(vm, L, c->size, c->value, error);
        case kComponent: {
            int32_t ids[2];
            std::memcpy(ids, c->value, sizeof ids);
            PushInternal(vm, L, "component_instance");
            lua_pushnumber(L, ids[0]);
            lua_pushnumber(L, ids[1]);
            // Protected: the host may be pushing from inside its own frames.
            if (lua_pcall(L, 2, 1, 0) != 0) {
                *error = lua_isstring(L, -1) ? lua_tostring(L, -1) : "component lookup failed";
                lua_pop(L, 1);
                return false;
            }
            return true;
        }
        default:
            *error = "unknown property kind " + std::to_string(kind);
            return false;
    }
}

// Pushes the record's name and value onto L; false with `error` (stack unchanged).
bool PushRecord(VmState& vm, lua_State* L, const LuauMetadataPropertyMarshalDto& prop, std::string* error) {
    if (prop.name == nullptr) {
        *error = "a property without a name";
        return false;
    }
    lua_pushstring(L, prop.name);
    if (!PushProperty(vm, L, prop.valueContainer, 0, error)) {
        lua_pop(L, 1);
        *error = std::string("property \"") + prop.name + "\": " + *error;
        return false;
    }
    return true;
}

}  // namespace

void* WorkerRestartMarker() { return &workerRestartMarker; }

bool InstallComponents(VmState& vm, std::string* error) {
    lua_State* L = vm.L;
    // Its loops run under the time limit like every other loaded chunk's.
    if (LoadEmbedded(L, EmbeddedChunk::Components) != 0) {
        *error = lua_tostring(L, -1);
        lua_pop(L, 1);
        return false;
    }
    lua_rawgeti(L, LUA_REGISTRYINDEX, vm.refs.internal);
    lua_newtable(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, vm.refs.timeoutMessage);
    lua_setfield(L, -2, "TIMEOUT");
    lua_pushlightuserdata(L, &workerDoneMarker);
    lua_setfield(L, -2, "WORKER_DONE");
    lua_pushlightuserdata(L, &workerRestartMarker);
    lua_setfield(L, -2, "WORKER_RESTART");
    lua_pushcfunction(L, ComponentErrorPrim);
    lua_setfield(L, -2, "component_error");
    lua_pushcfunction(L, SetEnabledPrim);
    lua_setfield(L, -2, "set_enabled");
    if (lua_pcall(L, 2, 0, 0) != 0) {
        *error = lua_tostring(L, -1) ? lua_tostring(L, -1) : "error in components";
        lua_pop(L, 1);
        return false;
    }
    return true;
}

namespace {
size_t CountOf(VmState& vm, const char* fn) {
    lua_State* L = vm.L;
    PushInternal(vm, L, fn);
    if (lua_pcall(L, 0, 1, 0) != 0) {
        lua_pop(L, 1);
        return 0;
    }
    auto n = static_cast<size_t>(lua_tonumber(L, -1));
    lua_pop(L, 1);
    return n;
}
}  // namespace

size_t ComponentCount(VmState& vm) { return CountOf(vm, "component_count"); }
size_t SignalCount(VmState& vm) { return CountOf(vm, "signal_count"); }

// ---- component entry points ---------------------------------------------------------------

PluginException* ComponentPrewarm(VmState& vm, lua_State* co, uint64_t handle, int32_t objectId, int32_t sid,
                                  int32_t cid, int32_t transformId) {
    if (lua_status(co) != 0 || lua_gettop(co) < 1)
        return Fail("PrewarmCorvendComponent: the component's thread has not returned its class");
    lua_State* L = vm.L;
    PushInternal(vm, L, "component_prewarm");
    lua_pushnumber(L, sid);
    lua_pushnumber(L, cid);
    lua_pushvalue(co, 1);
    lua_xmove(co, L, 1);
    lua_pushnumber(L, static_cast<lua_Number>(handle));
    lua_pushnumber(L, objectId);
    if (transformId >= 0) PushObject(vm, L, transformId);
    else lua_pushnil(L);
    std::string error;
    if (lua_pcall(L, 6, 1, 0) != 0 || lua_isstring(L, -1)) {
        error = lua_tostring(L, -1);
        lua_pop(L, 1);
        return Fail("PrewarmCorvendComponent: " + error);
    }
    lua_pop(L, 1);
    return nullptr;
}

PluginException* ComponentInitialize(VmState& vm, int32_t sid, int32_t cid, const LuauMetadataPropertyMarshalDto* props,
                                     int32_t nProps) {
    if (nProps < 0 || (nProps > 0 && props == nullptr))
        return Fail("InitializeCorvendComponent: invalid property list");
    lua_State* L = vm.L;
    int base = lua_gettop(L);
    lua_createtable(L, nProps, 0);
    lua_createtable(L, nProps, 0);
    std::string error;
    for (int32_t i = 0; i < nProps; ++i) {
        if (!PushRecord(vm, L, props[i], &error)) {
            lua_settop(L, base);
            return Fail("InitializeCorvendComponent: " + error);
        }
        lua_rawseti(L, base + 2, i + 1);
        lua_rawseti(L, base + 1, i + 1);
    }
    Worker w = BeginWorker(vm, "component_initialize");
    lua_pushnumber(w.co, sid);
    lua_pushnumber(w.co, cid);
    lua_pushnumber(w.co, nProps);
    lua_xmove(L, w.co, 2);
    WorkerResult r = RunWorker(vm, w, 5);
    if (r == WorkerResult::Lost || r == WorkerResult::Restart) CallInternal(vm, "worker_lost", 0, 0, nullptr);
    if (r != WorkerResult::Done) return nullptr;  // yielded or failed: reported by the run
    bool found = lua_toboolean(w.co, 2) != 0;
    ParkWorker(vm, w);
    if (!found)
        return Fail("InitializeCorvendComponent: no component " + std::to_string(cid) + " on scene object " +
                    std::to_string(sid) + " (not prewarmed)");
    return nullptr;
}

PluginException* ComponentWrite(VmState& vm, int32_t sid, int32_t cid, const LuauMetadataPropertyMarshalDto& prop) {
    lua_State* L = vm.L;
    PushInternal(vm, L, "component_write");
    lua_pushnumber(L, sid);
    lua_pushnumber(L, cid);
    std::string error;
    if (!PushRecord(vm, L, prop, &error)) {
        lua_pop(L, 3);
        return Fail("WriteToCorvendComponent: " + error);
    }
    // A write to `enabled` may call the host; the rest are plain stores.
    ArmDeadline(vm);
    int rc = lua_pcall(L, 4, 1, 0);
    DisarmDeadline(vm);
    if (rc != 0) {
        error = lua_tostring(L, -1) ? lua_tostring(L, -1) : "error";
        lua_pop(L, 1);
        return Fail("WriteToCorvendComponent: " + error);
    }
    bool found = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
    if (!found) return Fail("WriteToCorvendComponent: no component " + std::to_string(cid) + " on scene object " +
                            std::to_string(sid));
    return nullptr;
}

// Calls internal[fn](sid, cid[, extra]) on the main state for a plain answer.
bool ComponentQuery(VmState& vm, const char* fn, int32_t sid, int32_t cid, int extra, int nresults) {
    lua_State* L = vm.L;
    PushInternal(vm, L, fn);
    lua_pushnumber(L, sid);
    lua_pushnumber(L, cid);
    if (extra != INT32_MIN) lua_pushnumber(L, extra);
    if (lua_pcall(L, extra != INT32_MIN ? 3 : 2, nresults, 0) != 0) {
        lua_pop(L, 1);
        return false;
    }
    return true;
}

PluginException* ComponentEvent(VmState& vm, const char* what, int32_t sid, int32_t cid, int32_t kind,
                                bool objectArg, double dt, int32_t objectId) {
    if (kind < CorvendUpdate || kind > CorvendTriggerExit2D)
        return Fail(std::string(what) + ": unknown update type " + std::to_string(kind));
    Worker w = BeginWorker(vm, "component_event");
    lua_pushnumber(w.co, sid);
    lua_pushnumber(w.co, cid);
    lua_pushnumber(w.co, kind);
    if (objectArg) {
        if (objectId >= 0) PushObject(vm, w.co, objectId);
        else lua_pushnil(w.co);
    } else {
        lua_pushnumber(w.co, dt);
    }
    WorkerResult r = RunWorker(vm, w, 4);
    if (r == WorkerResult::Lost || r == WorkerResult::Restart) CallInternal(vm, "worker_lost", 0, 0, nullptr);
    if (r != WorkerResult::Done) return nullptr;
    bool found = lua_toboolean(w.co, 2) != 0;
    ParkWorker(vm, w);
    if (!found)
        return Fail(std::string(what) + ": no component " + std::to_string(cid) + " on scene object " +
                    std::to_string(sid));
    return nullptr;
}

PluginException* ComponentUpdateAll(VmState& vm, int32_t kind, double dt) {
    if (kind < CorvendUpdate || kind > CorvendTriggerExit2D)
        return Fail("UpdateAllCorvendComponents: unknown update type " + std::to_string(kind));
    int start = 0, end = 0;
    for (;;) {
        Worker w = BeginWorker(vm, "component_update_all");
        lua_pushnumber(w.co, kind);
        lua_pushnumber(w.co, dt);
        int nargs = 2;
        if (start > 0) {
            lua_pushnumber(w.co, start);
            lua_pushnumber(w.co, end);
            nargs = 4;
        }
        WorkerResult r = RunWorker(vm, w, nargs);
        if (r == WorkerResult::Done) {
            // (0, n) when done; (next, n) when the host pinned the worker mid-way.
            const int next = lua_gettop(w.co) >= 3 ? static_cast<int>(lua_tonumber(w.co, 2)) : 0;
            const int last = lua_gettop(w.co) >= 3 ? static_cast<int>(lua_tonumber(w.co, 3)) : 0;
            ParkWorker(vm, w);
            if (next <= 0 || next > last) return nullptr;
            start = next;
            end = last;
            continue;
        }
        if (r == WorkerResult::Failed) return nullptr;  // reported by the run
        // A handler yielded and kept the worker, or ran out of time: the rest go on with
        // another worker.
        if (!CallInternal(vm, "worker_lost", 0, 2, nullptr)) return nullptr;
        start = static_cast<int>(lua_tonumber(vm.L, -2));
        end = static_cast<int>(lua_tonumber(vm.L, -1));
        lua_pop(vm.L, 2);
        if (start <= 0 || start > end) return nullptr;
    }
}

// ---- signals --------------------------------------------------------------------------------

namespace {
void PushSignalKey(lua_State* L, int32_t owner, uint64_t hash) {
    lua_pushnumber(L, owner);
    char key[8];
    std::memcpy(key, &hash, sizeof key);
    lua_pushlstring(L, key, sizeof key);
}
}  // namespace

PluginException* SignalPush(VmState& vm, lua_State* co, int32_t owner, uint64_t hash, int32_t* result) {
    lua_State* L = vm.L;
    PushInternal(vm, L, "signal_push");
    PushSignalKey(L, owner, hash);
    if (lua_pcall(L, 2, 2, 0) != 0) {
        std::string error = lua_tostring(L, -1) ? lua_tostring(L, -1) : "error";
        lua_pop(L, 1);
        return Fail("PushSignal: " + error);
    }
    if (result) *result = lua_toboolean(L, -1) ? 1 : 0;
    lua_pop(L, 1);
    lua_xmove(L, co, 1);
    return nullptr;
}

PluginException* SignalEmit(VmState& vm, lua_State* co, int32_t owner, uint64_t hash, int32_t numParams,
                            int32_t* result) {
    if (numParams < 0 || lua_gettop(co) < numParams)
        return Fail("EmitSignal: fewer values on the thread than given");
    if (!lua_checkstack(vm.L, numParams + 8)) return Fail("EmitSignal: too many values");
    // The values wait on the main stack: `co` may itself be the idle worker picked below
    // (a handler's worker that read the event), whose stack the set-up would write over.
    lua_xmove(co, vm.L, numParams);
    Worker w = BeginWorker(vm, "signal_emit");
    if (!lua_checkstack(w.co, numParams + 8)) {
        lua_pop(vm.L, numParams);
        DropWorker(vm, w);
        return Fail("EmitSignal: too many values");
    }
    PushSignalKey(w.co, owner, hash);
    lua_xmove(vm.L, w.co, numParams);
    WorkerResult r = RunWorker(vm, w, numParams + 2);
    // Cut short (a listener waited on the host or ran out of time): the listeners are
    // still there, so the host keeps the event bound.
    if (result) *result = 1;
    if (r == WorkerResult::Lost || r == WorkerResult::Restart) CallInternal(vm, "worker_lost", 0, 0, nullptr);
    if (r != WorkerResult::Done) return nullptr;
    if (result) *result = lua_toboolean(w.co, 2) ? 1 : 0;
    ParkWorker(vm, w);
    return nullptr;
}

PluginException* SignalsDestroy(VmState& vm, int32_t owner) {
    lua_State* L = vm.L;
    lua_pushnumber(L, owner);
    std::string error;
    if (!CallInternal(vm, "signal_destroy", 1, 0, &error)) return Fail("DestroySignals: " + error);
    return nullptr;
}

}  // namespace corvend::plugin
