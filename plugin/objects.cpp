// Host objects in scripts: one userdata per object id per state, cached weakly, and the
// primitives through which scripts call, read, write and construct host members. A host
// callback may ask the thread to wait; the C primitive then answers MORE and the Lua side
// of the call yields (see prelude/host_calls.lua), since a C frame cannot be resumed.

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "plugin/runtime.h"

namespace corvend::plugin {
namespace {

char kHostYield;
char kHostError;
char kNoResult;     // NONE: the host answered no value
char kMoreResults;  // MORE: several values, or a wait, handed over by `stashed`

enum class Call { Method, Static, Constructor, Get, GetStatic, Set, SetStatic };

// Nested callbacks (a host call that runs script code that calls the host again) each
// need their own parameter storage; the first few levels are fixed.
constexpr int kFixedEncoders = 4;
ParameterEncoder g_fixedEncoders[kFixedEncoders];
std::vector<std::unique_ptr<ParameterEncoder>> g_deeperEncoders;
int g_callDepth = 0;

std::unordered_map<std::string, int32_t> g_atoms;

[[gnu::noinline]] int32_t LookUpAtom(const char* s, size_t len) {
    auto it = g_atoms.find(std::string(s, len));
    return it == g_atoms.end() ? -1 : it->second;
}

inline int32_t AtomOf(const char* s, size_t len) { return g_atoms.empty() ? -1 : LookUpAtom(s, len); }

// Leaves the error message on top of L; the primitive raises it once no C++ object of
// the call is alive any more.
int HostError(lua_State* L, const std::string& message) {
    lua_pushlstring(L, message.data(), message.size());
    return -1;
}

inline int32_t ObjectId(VmState& vm, lua_State* L, int idx) {
    int32_t id = -1;
    return ObjectIdAt(vm, L, idx, &id) ? id : -1;
}

// The answer of a call primitive: one value (see prelude/host_calls.lua). Several values move to
// the state's stash until `stashed` takes them.
[[gnu::noinline]] int StashAnswer(VmState& vm, lua_State* L, int n, bool wait) {
    lua_State* stash = vm.resultStash;
    lua_settop(stash, 0);
    vm.stashedWait = wait;
    if (!wait) {
        if (!lua_checkstack(stash, n)) return HostError(L, "too many results from a host call");
        lua_xmove(L, stash, n);
    }
    lua_pushlightuserdata(L, &kMoreResults);
    return 1;
}

inline int AnswerCall(VmState& vm, lua_State* L, int n, bool wait) {
    if (!wait) {
        if (n == 1) return 1;
        if (n == 0) {
            lua_pushlightuserdata(L, &kNoResult);
            return 1;
        }
    }
    return StashAnswer(vm, L, n, wait);
}

[[gnu::noinline]] ParameterEncoder& DeeperEncoder() {
    const auto level = static_cast<size_t>(g_callDepth - kFixedEncoders);
    while (g_deeperEncoders.size() <= level) g_deeperEncoders.push_back(std::make_unique<ParameterEncoder>());
    return *g_deeperEncoders[level];
}

inline ParameterEncoder& CurrentEncoder() {
    return g_callDepth < kFixedEncoders ? g_fixedEncoders[g_callDepth] : DeeperEncoder();
}

// The error of a host callback that answered failure.
[[gnu::noinline]] int CallFailed(lua_State* L, int base) {
    Plugin& p = P();
    lua_settop(L, base);
    if (p.hasPendingHostError) {
        p.hasPendingHostError = false;
        return HostError(L, p.pendingHostError);
    }
    return HostError(L, p.startup.callMethodCallback == nullptr ? "the host does not answer script calls"
                                                                : "host call failed");
}

[[gnu::noinline, gnu::cold]] int TimedOut(VmState& vm, lua_State* L, int base) {
    lua_settop(L, base);
    PushTimeout(vm, L);
    return -1;
}

// Shared body of every host-bound primitive, with the arguments in `enc`. Values the
// host pushes land above `base`, the current top of L (a C function has LUA_MINSTACK
// free slots above it, which the host's first pushes use unchecked). Answers the number
// of results, or -1 with an error message on top.
template <Call kind>
[[gnu::always_inline]] inline int Dispatch(lua_State* L, VmState* vm, int base, int32_t id, const char* cls, size_t clsLen, const char* name,
             size_t nameLen, const ParameterEncoder& enc) {
    constexpr bool isRead = kind == Call::Get || kind == Call::GetStatic;
    constexpr bool isWrite = kind == Call::Set || kind == Call::SetStatic;
    Plugin& p = P();
    ThreadRecord* record = nullptr;
    const uint64_t handle = HandleOf(*vm, L, &record);
    void* thread = reinterpret_cast<void*>(handle);
    const int32_t ctx = vm->context;
    const auto clsSize = static_cast<int32_t>(clsLen);
    const auto nSize = static_cast<int32_t>(nameLen);
    int32_t shouldYield = 0;
    int32_t n = -1;
    int pushed = -1;
    p.hasPendingHostError = false;

    const LuauPluginStartup& cb = p.startup;
    DeferredFlat& flat = p.flat;
    {
        LimitPause pause(*vm);  // host pushes must never fail half-way through host code
        // An outer read's deferred answer is made a table first: there is one at a time.
        if (flat.thread != nullptr) MaterializeFlat();
        if constexpr (isRead) {
            flat.thread = L;
            flat.vm = vm;
            flat.slot = base + 1;
            flat.armed = true;
        }
        ++g_callDepth;
        const CallbackThread outer = p.callback;
        p.callback = {record ? handle : 0, L, record, record ? kCallbackRoom : 0};
        if constexpr (kind == Call::Method || kind == Call::Static) {
            if (cb.callMethodCallback != nullptr)
                n = cb.callMethodCallback(ctx, thread, id, cls, clsSize, name, nSize, AtomOf(name, nameLen),
                                          enc.count, enc.types, enc.data, enc.sizes, enc.isTable, &shouldYield);
        } else if constexpr (kind == Call::Constructor) {
            if (cb.constructorCallback != nullptr)
                n = cb.constructorCallback(ctx, thread, cls, clsSize, AtomOf(cls, clsLen), enc.count, enc.types,
                                           enc.data, enc.sizes, enc.isTable);
        } else if constexpr (isRead) {
            if (cb.getPropertyCallback != nullptr)
                n = cb.getPropertyCallback(ctx, thread, id, cls, clsSize, name, nSize, AtomOf(name, nameLen));
        } else {
            static_assert(isWrite);
            if (cb.setPropertyCallback != nullptr)
                n = cb.setPropertyCallback(ctx, thread, id, cls, clsSize, name, nSize, AtomOf(name, nameLen),
                                           enc.types[0], enc.data[0], static_cast<uint64_t>(enc.sizes[0]),
                                           static_cast<uint8_t>(enc.isTable[0] != 0));
        }
        // Room left means the host made only unchecked pushes (see CallbackThread).
        const int room = p.callback.room;
        // What nested work did to the stack is not known: later pushes check for room.
        p.callback = outer;
        p.callback.room = 0;
        --g_callDepth;
        if (room > 0) pushed = kCallbackRoom - room;
    }
    bool deferred = false;
    int flatKind = 0;
    if constexpr (isRead) {
        // Still pending, the placeholder is the only value the host pushed.
        deferred = flat.pending && flat.thread == L;
        flatKind = flat.kind;
        flat.thread = nullptr;
        flat.armed = false;
        flat.pending = false;
    }

    // A script the host ran meanwhile (a listener, a module) used up the time of this one.
    if (vm->outOfTime) [[unlikely]]
        return TimedOut(*vm, L, base);
    if (n < 0) return CallFailed(L, base);
    if constexpr (isWrite) return 0;  // what the host pushed is dropped
    if (pushed < 0) pushed = lua_gettop(L) - base;
    if (n > pushed) n = pushed;
    if constexpr (isRead) {
        // A read answers the first of its results, as an __index metamethod would.
        if (n == 0) {
            lua_pushnil(L);
            return 1;
        }
        if (deferred) {
            const int floats = FlatFloats(flatKind);  // 2 to 4
            lua_pushnumber(L, flat.f[0]);
            lua_pushnumber(L, flat.f[1]);
            if (floats > 2) lua_pushnumber(L, flat.f[2]);
            if (floats > 3) lua_pushnumber(L, flat.f[3]);
            return 1 + floats;
        }
        if (n > 1) lua_settop(L, base + pushed - n + 1);
        return 1;
    } else {
        if (shouldYield != 0) {
            if (ThreadRecord* r = RecordOf(handle)) r->waitingOnHost = true;
            lua_settop(L, base);
            return AnswerCall(*vm, L, 0, true);
        }
        return AnswerCall(*vm, L, n, false);
    }
}

// Raises a primitive's error, or answers its results.
int Finish(lua_State* L, int results) { return results < 0 ? lua_error(L) : results; }

[[gnu::noinline]] int CheckNewName(VmState& vm, lua_State* L, int idx, const void* key, const char** name,
                                   size_t* len) {
    if (lua_type(L, idx) != LUA_TSTRING) return 0;
    *name = lua_tolstring(L, idx, len);
    if (key == nullptr || vm.names.pins == LUA_NOREF) return 1;
    NameCache& c = vm.names;
    const auto slot = static_cast<int>((reinterpret_cast<uintptr_t>(key) >> 4) % NameCache::kSlots);
    lua_rawgeti(L, LUA_REGISTRYINDEX, c.pins);
    lua_pushvalue(L, idx);
    lua_rawseti(L, -2, slot + 1);  // the table's array part is made at full size: no allocation
    lua_settop(L, -2);
    c.key[slot] = key;
    c.text[slot] = *name;
    c.len[slot] = *len;
    return 1;
}

// The member name at idx, which must be a string. Only a string held by the cache can be
// at a cached address (other values answer addresses of their own blocks, or of the
// plugin's static and stack data), so an address match needs no type check.
inline int CheckName(VmState& vm, lua_State* L, int idx, const char** name, size_t* len) {
    const void* key = lua_topointer(L, idx);
    const NameCache& c = vm.names;
    const auto slot = static_cast<int>((reinterpret_cast<uintptr_t>(key) >> 4) % NameCache::kSlots);
    if (key == nullptr || c.key[slot] != key) return CheckNewName(vm, L, idx, key, name, len);
    *name = c.text[slot];
    *len = c.len[slot];
    return 1;
}

// Longer names are left to getprop, which passes any length.
constexpr size_t kMaxFlatNameLength = 1 << 20;

// Room for any integral double in decimal ("%.0f" of the largest is 309 digits).
constexpr size_t kIntegralTextSize = 320;

// An integral number key of an object (`d[1]`) reaches the host as its decimal text: the
// host's reads and writes take member names as text and parse numeric ones themselves.
bool IntegralKey(lua_State* L, int idx, char (&buffer)[kIntegralTextSize], const char** name, size_t* len) {
    if (lua_type(L, idx) != LUA_TNUMBER) return false;
    const double d = lua_tonumber(L, idx);
    if (!std::isfinite(d) || d != std::floor(d)) return false;
    const int n = std::snprintf(buffer, sizeof buffer, "%.0f", d == 0 ? 0.0 : d);  // -0 reads as 0
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer) return false;
    *name = buffer;
    *len = static_cast<size_t>(n);
    return true;
}

// Calls: (target, method name, arguments...), the arguments from slot 3 to the top; with
// `numbers`, the prelude passes only numbers (at most three).
template <Call kind, bool numbers = false>
int CallPrim(lua_State* L) {
    VmState* vm = CallerVm(L);
    size_t clen = 0, len = 0;
    const char* cls = nullptr;
    const char* name = "new";
    int32_t id = -1;
    if constexpr (kind == Call::Method) id = ObjectId(*vm, L, 1);
    else cls = lua_tolstring(L, 1, &clen);
    if constexpr (kind == Call::Constructor) len = 3;
    else if (!CheckName(*vm, L, 2, &name, &len)) return Finish(L, HostError(L, "method name must be a string"));
    const int top = lua_gettop(L);
    const int count = top - 2;
    if (count > kMaxHostParameters) return Finish(L, HostError(L, TooManyArgumentsMessage()));
    ParameterEncoder& enc = CurrentEncoder();
    if constexpr (numbers) enc.EncodeNumbers(L, 3, count);
    else if (count == 0) enc.count = 0;
    else enc.Encode(*vm, L, 3, count);
    return Finish(L, Dispatch<kind>(L, vm, top, id, cls, clen, name, len, enc));
}

int HostCallPrim(lua_State* L) { return CallPrim<Call::Method>(L); }
int StaticCallPrim(lua_State* L) { return CallPrim<Call::Static>(L); }
int ConstructPrim(lua_State* L) { return CallPrim<Call::Constructor>(L); }  // (class, "new", arguments...)
int HostCallNumbersPrim(lua_State* L) { return CallPrim<Call::Method, true>(L); }
int StaticCallNumbersPrim(lua_State* L) { return CallPrim<Call::Static, true>(L); }
int ConstructNumbersPrim(lua_State* L) { return CallPrim<Call::Constructor, true>(L); }

// Member reads and writes: (object or class name, member name[, value]), from the
// prelude only, which passes exactly these.
template <Call kind>
int MemberPrim(lua_State* L) {
    VmState* vm = CallerVm(L);
    constexpr bool isStatic = kind == Call::GetStatic || kind == Call::SetStatic;
    constexpr bool isWrite = kind == Call::Set || kind == Call::SetStatic;
    size_t clen = 0, len = 0;
    const char* cls = "";
    int32_t id = -1;
    if constexpr (isStatic) cls = lua_tolstring(L, 1, &clen);
    else id = ObjectId(*vm, L, 1);
    const char* name = nullptr;
    char digits[kIntegralTextSize];
    if (!CheckName(*vm, L, 2, &name, &len) && (isStatic || !IntegralKey(L, 2, digits, &name, &len)))
        return Finish(L, HostError(L, "member name must be a string"));
    ParameterEncoder& enc = CurrentEncoder();
    if constexpr (isWrite) enc.Encode(*vm, L, 3, 1);
    else enc.count = 0;
    return Finish(L, Dispatch<kind>(L, vm, lua_gettop(L), id, cls, clen, name, len, enc));
}

// A 3-vector write: (object, member name, x, y, z), encoded as the vector would be.
int SetVector3Prim(lua_State* L) {
    VmState* vm = CallerVm(L);
    const int32_t id = ObjectId(*vm, L, 1);
    const char* name = nullptr;
    size_t len = 0;
    char digits[kIntegralTextSize];
    if (!CheckName(*vm, L, 2, &name, &len) && !IntegralKey(L, 2, digits, &name, &len))
        return Finish(L, HostError(L, "member name must be a string"));
    ParameterEncoder& enc = CurrentEncoder();
    enc.EncodeVector3(static_cast<float>(lua_tonumber(L, 3)), static_cast<float>(lua_tonumber(L, 4)),
                      static_cast<float>(lua_tonumber(L, 5)));
    return Finish(L, Dispatch<Call::Set>(L, vm, lua_gettop(L), id, "", 0, name, len, enc));
}

// A read the host answers with numbers alone, called by the prelude through the FFI so
// that compiled code makes the call without leaving its trace: (state, object box, member
// name, its length, room for four numbers). Answers the numbers' PODTYPE, or -1 for a read
// that getprop must make. Nothing here may touch the Lua state.
int32_t FlatReadEntry(void* state, const void* box, const char* name, size_t len, double* values) {
    const GetFlatPropertyCallback read = P().flatRead;
    if (read == nullptr || box == nullptr || len > kMaxFlatNameLength) return -1;
    const auto* vm = static_cast<const VmState*>(state);
    return read(vm->context, static_cast<const ObjectBox*>(box)->id, name, static_cast<int32_t>(len), values);
}

// A method call with numbers alone, the same way: (state, object box, method name, its
// length, argument count, the arguments, room for the result). Answers the result's
// PODTYPE (POD_NULL for none), or -1 for a call that hostcall must make.
int32_t FlatCallEntry(void* state, const void* box, const char* name, size_t len, int32_t count, double a, double b,
                      double c, double* result) {
    const CallFlatMethodCallback call = P().flatCall;
    if (call == nullptr || box == nullptr || len > kMaxFlatNameLength || count < 0 || count > 3) return -1;
    const auto* vm = static_cast<const VmState*>(state);
    const double arguments[3] = {a, b, c};
    return call(vm->context, static_cast<const ObjectBox*>(box)->id, name, static_cast<int32_t>(len), count, arguments,
                result);
}

int GetPropPrim(lua_State* L) { return MemberPrim<Call::Get>(L); }
int SetPropPrim(lua_State* L) { return MemberPrim<Call::Set>(L); }
int GetStaticPrim(lua_State* L) { return MemberPrim<Call::GetStatic>(L); }
int SetStaticPrim(lua_State* L) { return MemberPrim<Call::SetStatic>(L); }

// What a call primitive answered MORE for: its results, or HOSTYIELD for a wait.
int StashedPrim(lua_State* L) {
    VmState* vm = LiveVmOf(L);
    if (vm->stashedWait) {
        vm->stashedWait = false;
        lua_pushlightuserdata(L, &kHostYield);
        return 1;
    }
    const int n = lua_gettop(vm->resultStash);
    if (!lua_checkstack(L, n)) return luaL_error(L, "too many results from a host call");
    lua_xmove(vm->resultStash, L, n);
    return n;
}

int ObjectGc(lua_State* L) {
    VmState* vm = VmOf(L);
    auto* box = static_cast<ObjectBox*>(lua_touserdata(L, 1));
    if (vm != nullptr && box == vm->checkedObjectBox) vm->checkedObjectBox = nullptr;
    if (box == nullptr || vm == nullptr || vm->closing) return 0;
    auto it = vm->liveObjects.find(box->id);
    if (it == vm->liveObjects.end()) return 0;
    if (--it->second > 0) return 0;
    vm->liveObjects.erase(it);
    // Ids are process-wide: while the other context's state still holds this one, the
    // host must keep it (that state reports it when its own last reference goes).
    for (int c = 1; c < kContextCount; ++c) {
        const VmState* other = StateFor(c);
        if (other != nullptr && other != vm && !other->closing && other->liveObjects.count(box->id) != 0) return 0;
    }
    if (P().startup.objectGcCallback) P().startup.objectGcCallback(box->id, box);
    return 0;
}

int ObjectToString(lua_State* L) {
    VmState* vm = LiveVmOf(L);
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

void DeferFlatValue(lua_State* co, int32_t kind, const float* f) {
    DeferredFlat& flat = P().flat;
    flat.armed = false;
    CopyFlatFloats(flat.f, f, FlatFloats(kind));
    flat.kind = kind;
    flat.pending = true;
    lua_pushinteger(co, kind);  // holds the slot; the answer's first value
}

bool DeferFlatPush(lua_State* co, int32_t kind, const float* f) {
    DeferredFlat& flat = P().flat;
    if (!flat.armed || co != flat.thread) return false;
    flat.armed = false;
    if (lua_gettop(co) != flat.slot - 1) return false;
    DeferFlatValue(co, kind, f);
    return true;
}

void MaterializeFlat() {
    DeferredFlat& flat = P().flat;
    lua_State* co = flat.thread;
    flat.thread = nullptr;
    flat.armed = false;
    if (!flat.pending) return;
    flat.pending = false;
    // Pending means nothing touched the thread since the push: the placeholder is on top.
    if (lua_gettop(co) != flat.slot || lua_type(co, flat.slot) != LUA_TNUMBER) return;
    lua_pop(co, 1);
    PushFlatValue(*flat.vm, co, flat.kind, flat.f);
}

bool ObjectIdAtUncached(VmState& vm, lua_State* L, int idx, int32_t* id) {
    // Full userdata only: a light one has no metatable of its own.
    void* box = lua_touserdata(L, idx);
    if (box == nullptr || !lua_getmetatable(L, idx)) return false;
    const bool ours = lua_topointer(L, -1) == vm.objectMtPtr;
    lua_settop(L, -2);
    if (!ours) return false;
    vm.checkedObjectBox = box;
    *id = static_cast<ObjectBox*>(box)->id;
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

void RegisterObjectLibrary(VmState& vm, lua_State* L, int prim) {
    for (auto [field, marker] : {std::pair{"HOSTYIELD", &kHostYield}, std::pair{"HOSTERROR", &kHostError},
                                 std::pair{"NONE", &kNoResult}, std::pair{"MORE", &kMoreResults}}) {
        lua_pushlightuserdata(L, marker);
        lua_setfield(L, prim, field);
    }
    for (auto [field, kind] : {std::pair{"FLAT_VECTOR2", POD_VECTOR2}, std::pair{"FLAT_VECTOR3", POD_VECTOR3},
                               std::pair{"FLAT_VECTOR4", POD_VECTOR4}, std::pair{"FLAT_QUATERNION", POD_QUATERNION},
                               std::pair{"FLAT_COLOR", POD_COLOR}, std::pair{"FLAT_RECT", POD_RECT}}) {
        lua_pushinteger(L, kind);
        lua_setfield(L, prim, field);
    }
    for (auto [field, kind] : {std::pair{"FLAT_NUMBER", POD_DOUBLE}, std::pair{"FLAT_BOOL", POD_BOOL}}) {
        lua_pushinteger(L, kind);
        lua_setfield(L, prim, field);
    }
    // For the prelude's FFI call only: it keeps both out of every script's reach.
    lua_pushlightuserdata(L, reinterpret_cast<void*>(&FlatReadEntry));
    lua_setfield(L, prim, "flatread");
    lua_pushlightuserdata(L, reinterpret_cast<void*>(&FlatCallEntry));
    lua_setfield(L, prim, "flatcall");
    lua_pushlightuserdata(L, &vm);
    lua_setfield(L, prim, "VM");
    vm.resultStash = lua_newthread(L);
    luaL_ref(L, LUA_REGISTRYINDEX);  // anchored for the state's life
    static const luaL_Reg kPrims[] = {
        {"hostcall", HostCallPrim},   {"staticcall", StaticCallPrim}, {"construct", ConstructPrim},
        {"getprop", GetPropPrim},     {"setprop", SetPropPrim},       {"getstatic", GetStaticPrim},
        {"setstatic", SetStaticPrim}, {"stashed", StashedPrim},       {"setvector3", SetVector3Prim},
        {"hostcall_numbers", HostCallNumbersPrim}, {"staticcall_numbers", StaticCallNumbersPrim},
        {"construct_numbers", ConstructNumbersPrim}, {nullptr, nullptr},
    };
    for (const luaL_Reg* r = kPrims; r->name; ++r) {
        lua_pushcfunction(L, r->func);
        lua_setfield(L, prim, r->name);
    }
    lua_createtable(L, NameCache::kSlots, 0);
    vm.names.pins = luaL_ref(L, LUA_REGISTRYINDEX);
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
    auto [it, added] = g_atoms.emplace(std::string(s, static_cast<size_t>(len)), static_cast<int32_t>(g_atoms.size()));
    return it->second;
}

}  // namespace corvend::plugin
