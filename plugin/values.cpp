// Values between scripts and the host: kind code + bytes + size in both directions.

#include <array>
#include <cstring>
#include <string>

#include "plugin/runtime.h"

namespace corvend::plugin {
namespace {

// Converts values between a Lua stack and the host's form: a kind code, a byte pointer and a size.
// Towards scripts, PushHostValue checks the input and pushes one value, building value types as
// tables with a registered metatable. Towards the host, ParameterEncoder fills parallel arrays
// whose pointers lead into its own slots or into Lua's memory, so they last no longer than either.
// A plain table crosses in two steps: the encoder records its length and the kind of its first
// element, and CopyTable copies the contents out while the table is still on the stack. The
// layouts in kFlat serve both directions.
constexpr const char* kMatrixFields[16] = {"m00", "m01", "m02", "m03", "m10", "m11", "m12", "m13",
                                           "m20", "m21", "m22", "m23", "m30", "m31", "m32", "m33"};

// floats is the number of leading entries of fields in use; the rest stay null, so loops must stop
// at floats and not at 4.
struct ValueLayout {
    int kind;
    int floats;
    const char* fields[4];
};

// Flat value types: their fields in wire order.
constexpr ValueLayout kFlat[] = {
    {POD_VECTOR2, 2, {"x", "y"}},
    {POD_VECTOR3, 3, {"x", "y", "z"}},
    {POD_VECTOR4, 4, {"x", "y", "z", "w"}},
    {POD_QUATERNION, 4, {"x", "y", "z", "w"}},
    {POD_COLOR, 4, {"r", "g", "b", "a"}},
    {POD_RECT, 4, {"x", "y", "width", "height"}},
};

// Kind codes run from 0 to 19. PushHostValue repeats this bound as a literal 20 and as the length
// of kFixedSize, so a new kind has to change all of them together.
constexpr int kKindCount = 20;
// The layout of each kind code; null for kinds that are not flat.
constexpr auto kLayoutOfKind = [] {
    // Starts with every entry null, then fills in the flat kinds. This runs at compile time, so a
    // kind in kFlat outside the array stops the build.
    std::array<const ValueLayout*, kKindCount> layouts{};
    for (const ValueLayout& l : kFlat) layouts[static_cast<size_t>(l.kind)] = &l;
    return layouts;
}();

// FlatFloats gives float counts independently of this table; the build fails if the two disagree
// on a flat kind, as callers could then size a buffer differently from what PushFlat reads.
static_assert([] {
    for (const ValueLayout& l : kFlat)
        if (FlatFloats(l.kind) != l.floats) return false;
    return true;
}());

// Takes any int: a code out of range gives null just like a kind that is not flat, so callers test
// one result.
const ValueLayout* FlatLayout(int kind) {
    return kind >= 0 && kind < kKindCount ? kLayoutOfKind[static_cast<size_t>(kind)] : nullptr;
}

// Room for one key, then field by field: the history of a table constructor's template
// (the prelude's and the value types'), so that the fields iterate in the same order.
void PushFlat(VmState& vm, lua_State* L, const ValueLayout& layout, const float* f) {
    lua_createtable(L, 0, 1);
    for (int i = 0; i < layout.floats; ++i) {
        lua_pushnumber(L, f[i]);
        lua_setfield(L, -2, layout.fields[i]);
    }
    // The metatable goes on last, so the field writes above cannot run a __newindex. It is also
    // what marks the table as a value type rather than a plain table.
    lua_rawgeti(L, LUA_REGISTRYINDEX, vm.refs.valueMt[layout.kind]);
    lua_setmetatable(L, -2);
}

// A missing or non-numeric field reads as 0, and a numeric string is converted. lua_getfield
// honours __index, so a field may also come from the metatable. Leaves the stack as it was.
float FieldFloat(lua_State* L, int idx, const char* name) {
    lua_getfield(L, idx, name);
    float v = static_cast<float>(lua_tonumber(L, -1));
    lua_pop(L, 1);
    return v;
}

// out must have room for layout.floats values.
void ReadFlat(lua_State* L, int idx, const ValueLayout& layout, float* out) {
    for (int i = 0; i < layout.floats; ++i) out[i] = FieldFloat(L, idx, layout.fields[i]);
}

// For a vector nested in a ray or plane. A field that holds no table gives three zeros, so out is
// written in full either way.
void ReadVector3Field(lua_State* L, int idx, const char* name, float* out) {
    lua_getfield(L, idx, name);
    int v = lua_gettop(L);
    if (lua_istable(L, v)) {
        out[0] = FieldFloat(L, v, "x");
        out[1] = FieldFloat(L, v, "y");
        out[2] = FieldFloat(L, v, "z");
    } else {
        out[0] = out[1] = out[2] = 0;
    }
    lua_pop(L, 1);
}

// The value-type kind of the table at idx (by metatable), or -1 for a plain table.
int ValueKind(VmState& vm, lua_State* L, int idx) {
    // Identity decides: the metatable's address is compared with those kept in vm.valueMtPtr, and
    // the fields are not looked at. A table with some other metatable also gives -1, which is why
    // callers go on to try ComponentIdsAt.
    if (!lua_getmetatable(L, idx)) return -1;
    const void* mt = lua_topointer(L, -1);
    lua_settop(L, -2);
    for (int k : {POD_VECTOR3, POD_VECTOR2, POD_VECTOR4, POD_COLOR, POD_QUATERNION, POD_RAY, POD_PLANE,
                  POD_RECT, POD_MATRIX})
        if (mt == vm.valueMtPtr[k]) return k;
    return -1;
}

// The (scene-object id, component id) of a script component instance at idx. Only tables
// with a metatable can be one; components.lua keeps the instance -> record map.
bool ComponentIdsAt(VmState& vm, lua_State* L, int idx, int32_t ids[2]) {
    // A cheap way out for plain tables before any lookup in the registry.
    if (!lua_istable(L, idx) || !lua_getmetatable(L, idx)) return false;
    lua_pop(L, 1);
    // The pushes below would shift a relative index, so it is made absolute first: with 5 values
    // on the stack, -1 becomes 5. Pseudo-indices do not move and are left alone.
    if (idx < 0 && idx > LUA_REGISTRYINDEX) idx = lua_gettop(L) + idx + 1;
    if (!lua_checkstack(L, 3)) return false;
    lua_rawgeti(L, LUA_REGISTRYINDEX, vm.refs.internal);
    lua_pushliteral(L, "component_records");
    lua_rawget(L, -2);
    bool found = false;
    if (lua_istable(L, -1)) {
        lua_pushvalue(L, idx);
        lua_rawget(L, -2);
        if (lua_istable(L, -1)) {
            lua_getfield(L, -1, "sid");
            lua_getfield(L, -2, "cid");
            // ids is written only when both fields are numbers, so on failure the caller's own
            // values survive. CopyTable relies on this for its -1 pair.
            found = lua_isnumber(L, -2) && lua_isnumber(L, -1);
            if (found) {
                ids[0] = static_cast<int32_t>(lua_tointeger(L, -2));
                ids[1] = static_cast<int32_t>(lua_tointeger(L, -1));
            }
            lua_pop(L, 2);
        }
        lua_pop(L, 1);
    }
    lua_pop(L, 2);
    return found;
}

// The type test comes first because tables can have metatables too; only a full userdata with
// exactly this metatable matches.
bool IsUserdataOf(lua_State* L, int idx, const void* mt) {
    if (lua_type(L, idx) != LUA_TUSERDATA || !lua_getmetatable(L, idx)) return false;
    const bool eq = lua_topointer(L, -1) == mt;
    lua_settop(L, -2);
    return eq;
}

// Function handles are registry references, one per function per state.
int FunctionHandle(VmState& vm, lua_State* L, int idx) {
    // functionRefs maps a function to its reference, so sending the same function twice gives the
    // same handle. idx must be absolute, because it is used again after this push.
    lua_rawgeti(L, LUA_REGISTRYINDEX, vm.refs.functionRefs);
    lua_pushvalue(L, idx);
    lua_rawget(L, -2);
    if (lua_isnumber(L, -1)) {
        int ref = static_cast<int>(lua_tointeger(L, -1));
        lua_pop(L, 2);
        return ref;
    }
    lua_pop(L, 1);
    lua_pushvalue(L, idx);
    // The registry reference also keeps the function alive while the host holds only the number.
    // luaL_ref pops the copy, leaving functionRefs on top for the store below.
    int ref = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_pushvalue(L, idx);
    lua_pushinteger(L, ref);
    lua_rawset(L, -3);
    lua_pop(L, 1);
    return ref;
}

// Kind of a single (non-table) script value, as an element of a table parameter.
int ElementKind(VmState& vm, lua_State* L, int idx) {
    switch (lua_type(L, idx)) {
        case LUA_TNUMBER: return POD_DOUBLE;
        case LUA_TBOOLEAN: return POD_BOOL;
        case LUA_TSTRING: return POD_STRING;
        case LUA_TFUNCTION: return POD_LUAFUNCTION;
        case LUA_TUSERDATA: {
            int32_t id;
            if (ObjectIdAt(vm, L, idx, &id)) return POD_OBJECT;
            if (IsUserdataOf(L, idx, vm.bufferMtPtr)) return POD_BUFFER;
            if (IsUserdataOf(L, idx, vm.blobMtPtr)) return POD_BINARYBLOB;
            return POD_NULL;
        }
        case LUA_TTABLE: {
            // A nested table counts only as a value type or a component; a plain one gives
            // POD_NULL.
            int k = ValueKind(vm, L, idx);
            if (k >= 0) return k;
            int32_t ids[2];
            return ComponentIdsAt(vm, L, idx, ids) ? POD_CORVEND_COMPONENT : POD_NULL;
        }
        default: return POD_NULL;
    }
}

}  // namespace

size_t ByteContainerSize(lua_State* L, int idx);
void* ByteContainerData(lua_State* L, int idx);
void PushBuffer(VmState& vm, lua_State* L, const void* data, size_t size);
void PushBlob(VmState& vm, lua_State* L, const void* data, size_t size);

// kind must be one of the flat kinds, since the layout is dereferenced without a test, and f must
// hold as many floats as that layout has.
void PushFlatValue(VmState& vm, lua_State* L, int32_t kind, const float* f) {
    PushFlat(vm, L, *FlatLayout(kind), f);
}

void PushVector3(VmState& vm, lua_State* L, float x, float y, float z) {
    const float f[3] = {x, y, z};
    PushFlat(vm, L, *FlatLayout(POD_VECTOR3), f);
}

// Pushes exactly one value on success. On failure it pushes nothing and sets error. All checks
// come before the first push, so the caller has no stack to clean up.
bool PushHostValue(VmState& vm, lua_State* L, int32_t type, const void* data, int32_t size,
                   std::string* error) {
    // Indexed by kind code. An entry above 0 only means that data may not be null; size is not
    // compared with it, so the host must supply that many bytes. size itself matters only for
    // strings, blobs and buffers.
    static constexpr int32_t kFixedSize[20] = {8, 4, 0, 4, 12, 4, 0, 24, 64, 16, 16, 16, 0, 0, 8, 16, 0, 0, 0, 16};
    if (type < 0 || type >= 20) {
        *error = "unknown value kind " + std::to_string(type);
        return false;
    }
    if (data == nullptr && kFixedSize[type] > 0) {
        *error = "value of kind " + std::to_string(type) + " needs data";
        return false;
    }
    // Null data is accepted with size 0, which makes an empty string, blob or buffer.
    if ((type == POD_STRING || type == POD_BINARYBLOB || type == POD_BUFFER) && (size < 0 || (size > 0 && data == nullptr))) {
        *error = "invalid data size for value of kind " + std::to_string(type);
        return false;
    }
    const auto* f = static_cast<const float*>(data);
    switch (type) {
        case POD_DOUBLE: {
            double d;
            // Copied rather than read through a cast pointer, since the host's bytes come with no
            // promise of alignment. The other cases do the same.
            std::memcpy(&d, data, 8);
            lua_pushnumber(L, d);
            return true;
        }
        case POD_OBJECT: {
            int32_t id;
            std::memcpy(&id, data, 4);
            PushObject(vm, L, id);
            return true;
        }
        case POD_STRING:
            lua_pushlstring(L, size > 0 ? static_cast<const char*>(data) : "", static_cast<size_t>(size));
            return true;
        case POD_INT32: {
            int32_t i;
            std::memcpy(&i, data, 4);
            // A double holds every int32 exactly, so nothing is lost.
            lua_pushnumber(L, i);
            return true;
        }
        case POD_BOOL: {
            int32_t b;
            std::memcpy(&b, data, 4);
            lua_pushboolean(L, b != 0);
            return true;
        }
        case POD_NULL:
            lua_pushnil(L);
            return true;
        case POD_RAY: {
            float v[6];
            std::memcpy(v, f, sizeof v);
            PushVector3(vm, L, v[0], v[1], v[2]);
            PushVector3(vm, L, v[3], v[4], v[5]);
            lua_createtable(L, 0, 2);
            // Moves the table below the two vectors: origin, direction, table becomes table,
            // origin, direction. Each lua_setfield then takes the vector on top, so direction has
            // to be stored before origin.
            lua_insert(L, -3);
            lua_setfield(L, -3, "direction");
            lua_setfield(L, -2, "origin");
            lua_rawgeti(L, LUA_REGISTRYINDEX, vm.refs.valueMt[POD_RAY]);
            lua_setmetatable(L, -2);
            return true;
        }
        case POD_PLANE: {
            float v[4];
            std::memcpy(v, f, sizeof v);
            lua_createtable(L, 0, 2);
            PushVector3(vm, L, v[0], v[1], v[2]);
            lua_setfield(L, -2, "normal");
            lua_pushnumber(L, v[3]);
            lua_setfield(L, -2, "distance");
            lua_rawgeti(L, LUA_REGISTRYINDEX, vm.refs.valueMt[POD_PLANE]);
            lua_setmetatable(L, -2);
            return true;
        }
        case POD_MATRIX: {
            float v[16];  // row by row from the host
            std::memcpy(v, f, sizeof v);
            lua_createtable(L, 0, 16);
            for (int i = 0; i < 16; ++i) {
                lua_pushnumber(L, v[i]);
                lua_setfield(L, -2, kMatrixFields[i]);
            }
            lua_rawgeti(L, LUA_REGISTRYINDEX, vm.refs.valueMt[POD_MATRIX]);
            lua_setmetatable(L, -2);
            return true;
        }
        case POD_BINARYBLOB:
            PushBlob(vm, L, data, static_cast<size_t>(size));
            return true;
        case POD_BUFFER:
            PushBuffer(vm, L, data, static_cast<size_t>(size));
            return true;
        // Flat kinds are handled after the switch. What is left there, such as functions and
        // components, goes only from script to host and ends in the error.
        default:
            break;
    }
    if (const ValueLayout* layout = FlatLayout(type)) {
        float v[4];
        std::memcpy(v, f, sizeof(float) * static_cast<size_t>(layout->floats));
        PushFlat(vm, L, *layout, v);
        return true;
    }
    *error = "values of kind " + std::to_string(type) + " cannot be sent to a script";
    return false;
}

// Built once on first use and kept for the life of the process, so the returned reference stays
// valid.
const std::string& TooManyArgumentsMessage() {
    static const std::string text =
        "too many arguments to a host call (at most " + std::to_string(kMaxHostParameters) + ")";
    return text;
}

// n is not checked against the arrays' capacity here; the caller must do that first. first must be
// a positive index, since each argument is found at first + i.
void ParameterEncoder::Encode(VmState& vm, lua_State* L, int first, int n) {
    count = n;
    for (int i = 0; i < n; ++i) {
        const int idx = first + i;
        const int type = lua_type(L, idx);
        sizes[i] = 0;
        isTable[i] = 0;
        if (type == LUA_TNUMBER) {  // most arguments; the rest are kept out of this loop
            types[i] = POD_DOUBLE;
            slots_[i].d = lua_tonumber(L, idx);
            // The pointer leads into this encoder, so it goes stale when the encoder dies or is
            // filled again, and a copied encoder would still point into the first one.
            data[i] = &slots_[i].d;
        } else {
            EncodeOther(vm, L, idx, type, i);
        }
    }
}

// Leaves out the type test, so the caller must know that all n arguments are numbers; one that
// cannot be converted would go out as 0.
void ParameterEncoder::EncodeNumbers(lua_State* L, int first, int n) {
    count = n;
    for (int i = 0; i < n; ++i) {
        types[i] = POD_DOUBLE;
        slots_[i].d = lua_tonumber(L, first + i);
        data[i] = &slots_[i].d;
        sizes[i] = 0;
        isTable[i] = 0;
    }
}

void ParameterEncoder::EncodeOther(VmState& vm, lua_State* L, int idx, int type, int i) {
    Slot& s = slots_[i];
    // Nil is the starting answer, so a case that recognises nothing, such as an unknown userdata,
    // can simply break.
    types[i] = POD_NULL;
    data[i] = nullptr;
    switch (type) {
        case LUA_TNIL:
        case LUA_TNONE:
            break;
        case LUA_TBOOLEAN:
            types[i] = POD_BOOL;
            // Booleans go out as a double, 1.0 or 0.0, although PushHostValue and CopyTable use an
            // int32 for them.
            s.d = lua_toboolean(L, idx) ? 1.0 : 0.0;
            data[i] = &s.d;
            break;
        case LUA_TSTRING: {
            size_t len = 0;
            // Points at Lua's own bytes without a copy, so the string must stay reachable, here by
            // staying on the stack, until the host has read it. The size is needed because the
            // text may contain zero bytes.
            data[i] = lua_tolstring(L, idx, &len);
            types[i] = POD_STRING;
            sizes[i] = static_cast<int32_t>(len);
            break;
        }
        case LUA_TFUNCTION:
            types[i] = POD_LUAFUNCTION;
            // The handle is sent as a double, like a number; only the kind tells them apart.
            s.d = FunctionHandle(vm, L, idx);
            data[i] = &s.d;
            break;
        case LUA_TUSERDATA: {
            int32_t id;
            if (ObjectIdAt(vm, L, idx, &id)) {
                types[i] = POD_OBJECT;
                s.i[0] = id;
                data[i] = s.i;
            } else if (IsUserdataOf(L, idx, vm.bufferMtPtr) || IsUserdataOf(L, idx, vm.blobMtPtr)) {
                types[i] = IsUserdataOf(L, idx, vm.bufferMtPtr) ? POD_BUFFER : POD_BINARYBLOB;
                sizes[i] = static_cast<int32_t>(ByteContainerSize(L, idx));
                // An empty container sends null and size 0, which PushHostValue accepts in the
                // other direction.
                data[i] = sizes[i] > 0 ? ByteContainerData(L, idx) : nullptr;
            }
            break;
        }
        case LUA_TTABLE: {
            int kind = ValueKind(vm, L, idx);
            if (kind < 0 && ComponentIdsAt(vm, L, idx, s.i)) {
                types[i] = POD_CORVEND_COMPONENT;
                sizes[i] = 2 * sizeof(int32_t);
                data[i] = s.i;
                break;
            }
            if (kind < 0) {
                // A plain table stays on the stack; the host copies it out.
                isTable[i] = 1;
                // Only the first element decides the kind: {1, "a"} is reported as POD_DOUBLE with
                // size 2, and an empty table as POD_NULL with size 0. data stays null.
                sizes[i] = static_cast<int32_t>(lua_objlen(L, idx));
                lua_rawgeti(L, idx, 1);
                types[i] = sizes[i] > 0 ? ElementKind(vm, L, lua_gettop(L)) : POD_NULL;
                lua_pop(L, 1);
                break;
            }
            // The matrix is the largest kind here and needs 16 floats in the slot. Its fields are
            // transposed on the way: m03, at row 0 and column 3, lands in s.f[12].
            types[i] = kind;
            data[i] = s.f;
            if (const ValueLayout* layout = FlatLayout(kind)) {
                ReadFlat(L, idx, *layout, s.f);
            } else if (kind == POD_RAY) {
                ReadVector3Field(L, idx, "origin", s.f);
                ReadVector3Field(L, idx, "direction", s.f + 3);
            } else if (kind == POD_PLANE) {
                ReadVector3Field(L, idx, "normal", s.f);
                s.f[3] = FieldFloat(L, idx, "distance");
            } else if (kind == POD_MATRIX) {
                // Column by column to the host.
                for (int c = 0; c < 4; ++c)
                    for (int r = 0; r < 4; ++r) s.f[c * 4 + r] = FieldFloat(L, idx, kMatrixFields[r * 4 + c]);
            }
            break;
        }
        default:
            break;  // threads, light userdata: nil to the host
    }
}

// Encodes a single vector argument straight from floats, without a Lua table or a stack to read
// from.
void ParameterEncoder::EncodeVector3(float x, float y, float z) {
    count = 1;
    slots_[0].f[0] = x;
    slots_[0].f[1] = y;
    slots_[0].f[2] = z;
    types[0] = POD_VECTOR3;
    data[0] = slots_[0].f;
    sizes[0] = 0;
    isTable[0] = 0;
}

// size counts scalars, not table elements, for vectors, colours and components: three Vector3
// values need a size of 9. Returns null on success; all failures are found before anything is
// written to array.
PluginException* CopyTable(lua_State* L, void* array, int32_t type, int32_t size, int32_t idx) {
    if (size < 0) return Fail("CopyTableToArray: negative size");
    if (size > 0 && array == nullptr) return Fail("CopyTableToArray: no array for " + std::to_string(size) + " elements");
    if (!lua_istable(L, idx)) return Fail("CopyTableToArray: no table at stack index " + std::to_string(idx));
    // Made absolute because each element is pushed above the table during the loop.
    const int t = idx < 0 ? lua_gettop(L) + idx + 1 : idx;
    const int len = static_cast<int>(lua_objlen(L, t));
    auto* out = static_cast<unsigned char*>(array);
    int per = 1;
    const char* const* fields = nullptr;
    int width = 4;
    switch (type) {
        case POD_DOUBLE: width = 8; break;
        case POD_FLOAT:
        case POD_INT32:
        case POD_OBJECT:
        case POD_BOOL: break;
        case POD_VECTOR3: per = 3; fields = FlatLayout(POD_VECTOR3)->fields; break;
        case POD_VECTOR2: per = 2; fields = FlatLayout(POD_VECTOR2)->fields; break;
        case POD_VECTOR4: per = 4; fields = FlatLayout(POD_VECTOR4)->fields; break;
        case POD_COLOR: per = 4; fields = FlatLayout(POD_COLOR)->fields; break;
        case POD_CORVEND_COMPONENT: per = 2; break;  // (scene object id, component id) each
        default: return Fail("CopyTableToArray: tables of kind " + std::to_string(type) + " cannot be copied");
    }
    VmState* vm = VmOf(L);
    int written = 0;
    // Stops at the shorter of table and array; a longer table is cut off without an error.
    for (int e = 1; e <= len && written < size; ++e) {
        lua_rawgeti(L, t, e);
        const int v = lua_gettop(L);
        if (fields != nullptr) {
            // The limit is tested per float, so the last vector may be cut: with size 7 and three
            // Vector3 values, the third gives only its x. An element that is not a table gives
            // zeros.
            for (int k = 0; k < per && written < size; ++k, ++written) {
                float f = lua_istable(L, v) ? FieldFloat(L, v, fields[k]) : 0.0f;
                std::memcpy(out + written * 4, &f, 4);
            }
        } else if (type == POD_CORVEND_COMPONENT) {
            int32_t ids[2] = {-1, -1};  // stay so for an element that is not a component
            ComponentIdsAt(*vm, L, v, ids);
            for (int k = 0; k < per && written < size; ++k, ++written) std::memcpy(out + written * 4, &ids[k], 4);
        } else {
            unsigned char* dst = out + static_cast<size_t>(written) * width;
            if (type == POD_DOUBLE) {
                double d = lua_tonumber(L, v);
                std::memcpy(dst, &d, 8);
            } else if (type == POD_FLOAT) {
                float f = static_cast<float>(lua_tonumber(L, v));
                std::memcpy(dst, &f, 4);
            } else if (type == POD_INT32) {
                double d = lua_tonumber(L, v);
                // Fractions are dropped, so 3.9 gives 3. Converting a double that does not fit is
                // undefined in C++, so 3e9 gives 0 instead, and so does NaN, which fails both
                // comparisons.
                int32_t i = (d > -2147483649.0 && d < 2147483648.0) ? static_cast<int32_t>(d) : 0;
                std::memcpy(dst, &i, 4);
            } else if (type == POD_BOOL) {
                int32_t b = lua_toboolean(L, v) ? 1 : 0;
                std::memcpy(dst, &b, 4);
            } else {
                // Set beforehand because the result of ObjectIdAt is not tested.
                int32_t id = -1;
                ObjectIdAt(*vm, L, v, &id);
                std::memcpy(dst, &id, 4);
            }
            ++written;
        }
        lua_pop(L, 1);
    }
    // Entries past the table's end read as zero rather than leaving stale memory.
    if (written < size) {
        // written and size are in scalars, so they are scaled to bytes here: two Vector3 values
        // with size 8 fill 6 floats, and the last 8 bytes are cleared.
        std::memset(out + static_cast<size_t>(written) * (type == POD_DOUBLE ? 8 : 4), 0,
                    static_cast<size_t>(size - written) * (type == POD_DOUBLE ? 8 : 4));
    }
    return nullptr;
}

}  // namespace corvend::plugin
