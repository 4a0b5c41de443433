// Host objects in scripts: one userdata per object id per state, cached weakly, and the
// primitives through which scripts call, read, write and construct host members. A host
// callback may ask the thread to wait; the C primitive then answers HOSTYIELD and the
// Lua side of the call yields (see prelude.lua), since a C frame cannot be resumed.

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "plugin/runtime.h"

namespace corvend::plugin {
namespace {

struct ObjectBox {
    int32_t id;
};

char kHostYield;
char kHostError;

enum class Call { Method, Static, Constructor, Get, GetStatic, Set, SetStatic };

// Nested callbacks (a host call that runs script code that calls the host again) each
// need their own parameter storage.
std::vector<std::unique_ptr<ParameterEncoder>>& EncoderPool() {
    static std::vector<std::unique_ptr<ParameterEncoder>> pool;
    return pool;
}
int g_callDepth = 0;

std::unordered_map<std::string, int32_t>& Atoms() {
    static std::unordered_map<std::string, int32_t> atoms;
    return atoms;
}

int32_t AtomOf(const char* s, size_t len) {
    auto& atoms = Atoms();
    if (atoms.empty()) return -1;
    auto it = atoms.find(std::string(s, len));
    return it == atoms.end() ? -1 : it->second;
}

int HostError(lua_State* L, const std::string& message) {
    lua_pushlightuserdata(L, &kHostError);
    lua_pushlstring(L, message.data(), message.size());
    return 2;
}

int32_t ObjectId(VmState& vm, lua_State* L, int idx) {
    int32_t id = -1;
    return ObjectIdAt(vm, L, idx, &id) ? id : -1;
}

// Shared body of every host-bound primitive. Arguments to encode are stack slots
// [first, first + count) and must be the topmost values of L.
int Dispatch(lua_State* L, Call kind, int32_t id, const char* cls, size_t clsLen, const char* name,
             size_t nameLen, int first, int count) {
    VmState* vm = VmOf(L);
    Plugin& p = P();
    auto& pool = EncoderPool();
    if (static_cast<int>(pool.size()) <= g_callDepth) pool.push_back(std::make_unique<ParameterEncoder>());
    ParameterEncoder& enc = *pool[g_callDepth];
    std::string error;
    if (!enc.Encode(*vm, L, first, count, &error)) return HostError(L, error);

    uint64_t handle = HandleOf(*vm, L);
    void* thread = reinterpret_cast<void*>(handle);
    const int base = lua_gettop(L);
    const int32_t ctx = vm->context;
    const int32_t atom = AtomOf(name, nameLen);
    const auto clsSize = static_cast<int32_t>(clsLen);
    const auto nSize = static_cast<int32_t>(nameLen);
    int32_t shouldYield = 0;
    int32_t n = -1;
    p.hasPendingHostError = false;

    const bool enforce = vm->enforceLimit;
    vm->enforceLimit = false;  // host pushes must never fail half-way through host code
    ++g_callDepth;
    const uint64_t outerHandle = p.callbackHandle;
    lua_State* const outerThread = p.callbackThread;
    ThreadRecord* const outerRecord = p.callbackRecord;
    p.callbackRecord = RecordOf(handle);
    p.callbackHandle = p.callbackRecord ? handle : 0;
    p.callbackThread = L;
    const LuauPluginStartup& cb = p.startup;
    switch (kind) {
        case Call::Method:
        case Call::Static:
            if (cb.callMethodCallback == nullptr) break;
            n = cb.callMethodCallback(ctx, thread, id, cls, clsSize, name, nSize, atom, enc.count,
                                      enc.types, enc.data, enc.sizes, enc.isTable, &shouldYield);
            break;
        case Call::Constructor:
            if (cb.constructorCallback == nullptr) break;
            n = cb.constructorCallback(ctx, thread, cls, clsSize, AtomOf(cls, clsLen), enc.count,
                                       enc.types, enc.data, enc.sizes, enc.isTable);
            break;
        case Call::Get:
        case Call::GetStatic:
            if (cb.getPropertyCallback == nullptr) break;
            n = cb.getPropertyCallback(ctx, thread, id, cls, clsSize, name, nSize, atom);
            break;
        case Call::Set:
        case Call::SetStatic:
            if (cb.setPropertyCallback == nullptr) break;
            n = cb.setPropertyCallback(ctx, thread, id, cls, clsSize, name, nSize, atom, enc.types[0],
                                       enc.data[0], static_cast<uint64_t>(enc.sizes[0]),
                                       static_cast<uint8_t>(enc.isTable[0] != 0));
            break;
    }
    p.callbackHandle = outerHandle;
    p.callbackThread = outerThread;
    p.callbackRecord = outerRecord;
    --g_callDepth;
    vm->enforceLimit = enforce;

    if (n < 0) {
        std::string message = p.hasPendingHostError ? p.pendingHostError
                              : (cb.callMethodCallback == nullptr ? "the host does not answer script calls"
                                                                  : "host call failed");
        p.hasPendingHostError = false;
        lua_settop(L, base);
        return HostError(L, message);
    }
    const int pushed = lua_gettop(L) - base;
    if (shouldYield != 0) {
        if (ThreadRecord* r = RecordOf(handle)) r->waitingOnHost = true;
        lua_settop(L, base);
        lua_pushlightuserdata(L, &kHostYield);
        return 1;
    }
    if (n > pushed) n = pushed;
    return n;
}

int CheckName(lua_State* L, int idx, const char** name, size_t* len) {
    if (lua_type(L, idx) != LUA_TSTRING) return 0;
    *name = lua_tolstring(L, idx, len);
    return 1;
}

int HostCallPrim(lua_State* L) {
    VmState* vm = VmOf(L);
    int32_t id = ObjectId(*vm, L, 1);
    const char* name = nullptr;
    size_t len = 0;
    if (!CheckName(L, 2, &name, &len)) return HostError(L, "method name must be a string");
    return Dispatch(L, Call::Method, id, nullptr, 0, name, len, 3, lua_gettop(L) - 2);
}

int StaticCallPrim(lua_State* L) {
    size_t clen = 0, len = 0;
    const char* cls = lua_tolstring(L, 1, &clen);
    const char* name = nullptr;
    if (!CheckName(L, 2, &name, &len)) return HostError(L, "method name must be a string");
    return Dispatch(L, Call::Static, -1, cls, clen, name, len, 3, lua_gettop(L) - 2);
}

int ConstructPrim(lua_State* L) {
    size_t clen = 0;
    const char* cls = lua_tolstring(L, 1, &clen);
    return Dispatch(L, Call::Constructor, -1, cls, clen, "new", 3, 2, lua_gettop(L) - 1);
}

// Member reads and writes: (object or class name, member name[, value]).
int MemberPrim(lua_State* L, Call kind) {
    const bool isStatic = kind == Call::GetStatic || kind == Call::SetStatic;
    const bool isWrite = kind == Call::Set || kind == Call::SetStatic;
    size_t clen = 0, len = 0;
    const char* cls = "";
    int32_t id = -1;
    if (isStatic) cls = lua_tolstring(L, 1, &clen);
    else id = ObjectId(*VmOf(L), L, 1);
    const char* name = nullptr;
    if (!CheckName(L, 2, &name, &len)) return HostError(L, "member name must be a string");
    lua_settop(L, isWrite ? 3 : 2);
    return Dispatch(L, kind, id, cls, clen, name, len, 3, isWrite ? 1 : 0);
}

int GetPropPrim(lua_State* L) { return MemberPrim(L, Call::Get); }
int SetPropPrim(lua_State* L) { return MemberPrim(L, Call::Set); }
int GetStaticPrim(lua_State* L) { return MemberPrim(L, Call::GetStatic); }
int SetStaticPrim(lua_State* L) { return MemberPrim(L, Call::SetStatic); }

int ObjectGc(lua_State* L) {
    VmState* vm = VmOf(L);
    auto* box = static_cast<ObjectBox*>(lua_touserdata(L, 1));
    if (box == nullptr || vm == nullptr || vm->closing) return 0;
    auto it = vm->liveObjects.find(box->id);
    if (it == vm->liveObjects.end()) return 0;
    if (--it->second > 0) return 0;
    vm->liveObjects.erase(it);
    if (P().startup.objectGcCallback) P().startup.objectGcCallback(box->id, box);
    return 0;
}

int ObjectToString(lua_State* L) {
    VmState* vm = VmOf(L);
    int32_t id = ObjectId(*vm, L, 1);
    char buffer[1024];
    int32_t len = 0;
    void* thread = reinterpret_cast<void*>(HandleOf(*vm, L));
    const LuauPluginStartup& cb = P().startup;
    if (cb.toStringCallback) cb.toStringCallback(thread, id, buffer, sizeof buffer, &len);
    if (len <= 0 && cb.getEngineObjectNameCallback)
        cb.getEngineObjectNameCallback(thread, id, buffer, sizeof buffer, &len);
    if (len <= 0 || len > static_cast<int32_t>(sizeof buffer)) {
        lua_pushfstring(L, "Object(%d)", id);
        return 1;
    }
    lua_pushlstring(L, buffer, static_cast<size_t>(len));
    return 1;
}

}  // namespace

bool ObjectIdAt(VmState& vm, lua_State* L, int idx, int32_t* id) {
    if (lua_type(L, idx) != LUA_TUSERDATA || !lua_getmetatable(L, idx)) return false;
    lua_rawgeti(L, LUA_REGISTRYINDEX, vm.refs.objectMt);
    bool ours = lua_rawequal(L, -1, -2);
    lua_pop(L, 2);
    if (!ours) return false;
    *id = static_cast<ObjectBox*>(lua_touserdata(L, idx))->id;
    return true;
}

void PushObject(VmState& vm, lua_State* L, int32_t id) {
    if (id < 0) {
        lua_pushnil(L);
        return;
    }
    lua_rawgeti(L, LUA_REGISTRYINDEX, vm.refs.objectCache);
    lua_rawgeti(L, -1, id);
    if (!lua_isnil(L, -1)) {
        lua_remove(L, -2);
        return;
    }
    lua_pop(L, 1);
    auto* box = static_cast<ObjectBox*>(lua_newuserdata(L, sizeof(ObjectBox)));
    box->id = id;
    lua_rawgeti(L, LUA_REGISTRYINDEX, vm.refs.objectMt);
    lua_setmetatable(L, -2);
    lua_pushvalue(L, -1);
    lua_rawseti(L, -3, id);
    lua_remove(L, -2);
    ++vm.liveObjects[id];
}

std::vector<int32_t> LiveObjectIds(const VmState& vm) {
    std::vector<int32_t> ids;
    ids.reserve(vm.liveObjects.size());
    for (const auto& [id, count] : vm.liveObjects) ids.push_back(id);
    return ids;
}

void RegisterObjectLibrary(VmState& /*vm*/, lua_State* L, int prim) {
    lua_pushlightuserdata(L, &kHostYield);
    lua_setfield(L, prim, "HOSTYIELD");
    lua_pushlightuserdata(L, &kHostError);
    lua_setfield(L, prim, "HOSTERROR");
    static const luaL_Reg kPrims[] = {
        {"hostcall", HostCallPrim},   {"staticcall", StaticCallPrim}, {"construct", ConstructPrim},
        {"getprop", GetPropPrim},     {"setprop", SetPropPrim},       {"getstatic", GetStaticPrim},
        {"setstatic", SetStaticPrim}, {nullptr, nullptr},
    };
    for (const luaL_Reg* r = kPrims; r->name; ++r) {
        lua_pushcfunction(L, r->func);
        lua_setfield(L, prim, r->name);
    }
    lua_newtable(L);  // the object metatable; the prelude adds __index and friends
    lua_pushcfunction(L, ObjectGc);
    lua_setfield(L, -2, "__gc");
    lua_pushcfunction(L, ObjectToString);
    lua_setfield(L, -2, "__tostring");
    lua_setfield(L, prim, "OBJECT_MT");
}

void* HostYieldMarker() { return &kHostYield; }
void* HostErrorMarker() { return &kHostError; }

int32_t RegisterAtom(const char* s, int32_t len) {
    if (s == nullptr || len < 0) return -1;
    auto& atoms = Atoms();
    auto [it, added] = atoms.emplace(std::string(s, static_cast<size_t>(len)), static_cast<int32_t>(atoms.size()));
    return it->second;
}

}  // namespace corvend::plugin
