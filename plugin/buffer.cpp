// Luau's buffer type and library, and binary blobs: fixed-size byte containers as userdata.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "plugin/runtime.h"

namespace corvend::plugin {
namespace {

constexpr size_t kMaxBufferSize = size_t{1} << 30;

struct Bytes {
    size_t size;
    unsigned char data[1];
};

char kBufferMtKey;
char kBlobMtKey;

Bytes* NewBytes(lua_State* L, size_t size, void* mtKey) {
    auto* b = static_cast<Bytes*>(lua_newuserdata(L, offsetof(Bytes, data) + (size ? size : 1)));
    b->size = size;
    std::memset(b->data, 0, size ? size : 1);
    lua_pushlightuserdata(L, mtKey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    lua_setmetatable(L, -2);
    return b;
}

Bytes* CheckBuffer(lua_State* L, int idx) {
    if (lua_type(L, idx) == LUA_TUSERDATA && lua_getmetatable(L, idx)) {
        lua_pushlightuserdata(L, &kBufferMtKey);
        lua_rawget(L, LUA_REGISTRYINDEX);
        bool ok = lua_rawequal(L, -1, -2);
        lua_pop(L, 2);
        if (ok) return static_cast<Bytes*>(lua_touserdata(L, idx));
    }
    luaL_typerror(L, idx, "buffer");
    return nullptr;
}

size_t CheckOffset(lua_State* L, Bytes* b, int idx, size_t width) {
    double d = luaL_checknumber(L, idx);
    if (!(d >= 0) || d != std::floor(d) || d + static_cast<double>(width) > static_cast<double>(b->size))
        luaL_error(L, "buffer access out of bounds");
    return static_cast<size_t>(d);
}

size_t CheckCount(lua_State* L, int idx) {
    double d = luaL_checknumber(L, idx);
    if (!(d >= 0) || d > static_cast<double>(kMaxBufferSize)) luaL_error(L, "buffer size out of range");
    return static_cast<size_t>(d);
}

// Numbers written to integer fields wrap modulo 2^64 first, as an integer conversion would.
uint64_t ToBits(double d) {
    if (!std::isfinite(d)) return 0;
    if (d >= 0) return d < 18446744073709551616.0 ? static_cast<uint64_t>(d) : static_cast<uint64_t>(std::fmod(d, 18446744073709551616.0));
    if (d > -9223372036854775808.0) return static_cast<uint64_t>(static_cast<int64_t>(d));
    return 0;
}

int Create(lua_State* L) {
    NewBytes(L, CheckCount(L, 1), &kBufferMtKey);
    return 1;
}

int FromString(lua_State* L) {
    size_t len = 0;
    const char* s = luaL_checklstring(L, 1, &len);
    Bytes* b = NewBytes(L, len, &kBufferMtKey);
    if (len) std::memcpy(b->data, s, len);
    return 1;
}

int ToString(lua_State* L) {
    Bytes* b = CheckBuffer(L, 1);
    lua_pushlstring(L, reinterpret_cast<const char*>(b->data), b->size);
    return 1;
}

int Len(lua_State* L) {
    lua_pushnumber(L, static_cast<double>(CheckBuffer(L, 1)->size));
    return 1;
}

int Copy(lua_State* L) {
    Bytes* dst = CheckBuffer(L, 1);
    size_t dstOff = CheckOffset(L, dst, 2, 0);
    Bytes* src = CheckBuffer(L, 3);
    size_t srcOff = lua_isnoneornil(L, 4) ? 0 : CheckOffset(L, src, 4, 0);
    size_t count = lua_isnoneornil(L, 5) ? src->size - srcOff : CheckCount(L, 5);
    if (srcOff + count > src->size || dstOff + count > dst->size) luaL_error(L, "buffer access out of bounds");
    std::memmove(dst->data + dstOff, src->data + srcOff, count);
    return 0;
}

int Fill(lua_State* L) {
    Bytes* b = CheckBuffer(L, 1);
    size_t off = CheckOffset(L, b, 2, 0);
    auto value = static_cast<unsigned char>(ToBits(luaL_checknumber(L, 3)));
    size_t count = lua_isnoneornil(L, 4) ? b->size - off : CheckCount(L, 4);
    if (off + count > b->size) luaL_error(L, "buffer access out of bounds");
    std::memset(b->data + off, value, count);
    return 0;
}

template <typename T>
int Read(lua_State* L) {
    Bytes* b = CheckBuffer(L, 1);
    size_t off = CheckOffset(L, b, 2, sizeof(T));
    T v;
    std::memcpy(&v, b->data + off, sizeof(T));
    lua_pushnumber(L, static_cast<double>(v));
    return 1;
}

template <typename T>
int Write(lua_State* L) {
    Bytes* b = CheckBuffer(L, 1);
    size_t off = CheckOffset(L, b, 2, sizeof(T));
    double d = luaL_checknumber(L, 3);
    T v;
    if constexpr (std::is_floating_point_v<T>) {
        v = static_cast<T>(d);
    } else {
        v = static_cast<T>(ToBits(d));
    }
    std::memcpy(b->data + off, &v, sizeof(T));
    return 0;
}

int ReadString(lua_State* L) {
    Bytes* b = CheckBuffer(L, 1);
    size_t off = CheckOffset(L, b, 2, 0);
    size_t count = CheckCount(L, 3);
    if (off + count > b->size) luaL_error(L, "buffer access out of bounds");
    lua_pushlstring(L, reinterpret_cast<const char*>(b->data + off), count);
    return 1;
}

int WriteString(lua_State* L) {
    Bytes* b = CheckBuffer(L, 1);
    size_t off = CheckOffset(L, b, 2, 0);
    size_t len = 0;
    const char* s = luaL_checklstring(L, 3, &len);
    size_t count = lua_isnoneornil(L, 4) ? len : CheckCount(L, 4);
    if (count > len) luaL_error(L, "string length overflow");
    if (off + count > b->size) luaL_error(L, "buffer access out of bounds");
    std::memcpy(b->data + off, s, count);
    return 0;
}

void CheckBits(lua_State* L, Bytes* b, double bitOffset, double bitCount) {
    if (!(bitCount >= 0 && bitCount <= 32) || bitCount != std::floor(bitCount)) luaL_error(L, "bit count is out of range of [0; 32]");
    if (!(bitOffset >= 0) || bitOffset != std::floor(bitOffset) ||
        bitOffset + bitCount > static_cast<double>(b->size) * 8)
        luaL_error(L, "buffer access out of bounds");
}

int ReadBits(lua_State* L) {
    Bytes* b = CheckBuffer(L, 1);
    double off = luaL_checknumber(L, 2), count = luaL_checknumber(L, 3);
    CheckBits(L, b, off, count);
    auto o = static_cast<uint64_t>(off);
    auto n = static_cast<unsigned>(count);
    uint64_t v = 0;
    for (unsigned i = 0; i < n; ++i) {
        uint64_t bit = o + i;
        v |= static_cast<uint64_t>((b->data[bit >> 3] >> (bit & 7)) & 1u) << i;
    }
    lua_pushnumber(L, static_cast<double>(v));
    return 1;
}

int WriteBits(lua_State* L) {
    Bytes* b = CheckBuffer(L, 1);
    double off = luaL_checknumber(L, 2), count = luaL_checknumber(L, 3);
    uint64_t value = ToBits(luaL_checknumber(L, 4));
    CheckBits(L, b, off, count);
    auto o = static_cast<uint64_t>(off);
    auto n = static_cast<unsigned>(count);
    for (unsigned i = 0; i < n; ++i) {
        uint64_t bit = o + i;
        auto mask = static_cast<unsigned char>(1u << (bit & 7));
        if ((value >> i) & 1u) b->data[bit >> 3] |= mask;
        else b->data[bit >> 3] &= static_cast<unsigned char>(~mask);
    }
    return 0;
}

int BytesLen(lua_State* L) {
    lua_pushnumber(L, static_cast<double>(static_cast<Bytes*>(lua_touserdata(L, 1))->size));
    return 1;
}

int BufferToString(lua_State* L) {
    lua_pushfstring(L, "buffer: %p", lua_touserdata(L, 1));
    return 1;
}

int BlobToString(lua_State* L) {
    lua_pushfstring(L, "BinaryBlob(%d bytes)", static_cast<int>(static_cast<Bytes*>(lua_touserdata(L, 1))->size));
    return 1;
}

void MakeMetatable(lua_State* L, void* key, const char* typeName, lua_CFunction tostring) {
    lua_pushlightuserdata(L, key);
    lua_newtable(L);
    lua_pushstring(L, typeName);
    lua_setfield(L, -2, "__type");
    lua_pushstring(L, "The metatable is locked");
    lua_setfield(L, -2, "__metatable");
    lua_pushcfunction(L, tostring);
    lua_setfield(L, -2, "__tostring");
    if (key == &kBlobMtKey) {
        lua_pushcfunction(L, BytesLen);
        lua_setfield(L, -2, "__len");
    }
    lua_rawset(L, LUA_REGISTRYINDEX);
}

}  // namespace

size_t ByteContainerSize(lua_State* L, int idx) { return static_cast<Bytes*>(lua_touserdata(L, idx))->size; }
void* ByteContainerData(lua_State* L, int idx) { return static_cast<Bytes*>(lua_touserdata(L, idx))->data; }

void PushBuffer(VmState& /*vm*/, lua_State* L, const void* data, size_t size) {
    Bytes* b = NewBytes(L, size, &kBufferMtKey);
    if (size) std::memcpy(b->data, data, size);
}

void PushBlob(VmState& /*vm*/, lua_State* L, const void* data, size_t size) {
    Bytes* b = NewBytes(L, size, &kBlobMtKey);
    if (size) std::memcpy(b->data, data, size);
}

void RegisterBufferLibrary(lua_State* L, int prim) {
    MakeMetatable(L, &kBufferMtKey, "buffer", BufferToString);
    MakeMetatable(L, &kBlobMtKey, "BinaryBlob", BlobToString);
    static const luaL_Reg kFuncs[] = {
        {"create", Create},
        {"fromstring", FromString},
        {"tostring", ToString},
        {"len", Len},
        {"copy", Copy},
        {"fill", Fill},
        {"readi8", Read<int8_t>},
        {"readu8", Read<uint8_t>},
        {"readi16", Read<int16_t>},
        {"readu16", Read<uint16_t>},
        {"readi32", Read<int32_t>},
        {"readu32", Read<uint32_t>},
        {"readf32", Read<float>},
        {"readf64", Read<double>},
        {"writei8", Write<int8_t>},
        {"writeu8", Write<uint8_t>},
        {"writei16", Write<int16_t>},
        {"writeu16", Write<uint16_t>},
        {"writei32", Write<int32_t>},
        {"writeu32", Write<uint32_t>},
        {"writef32", Write<float>},
        {"writef64", Write<double>},
        {"readstring", ReadString},
        {"writestring", WriteString},
        {"readbits", ReadBits},
        {"writebits", WriteBits},
        {nullptr, nullptr},
    };
    lua_newtable(L);
    for (const luaL_Reg* r = kFuncs; r->name; ++r) {
        lua_pushcfunction(L, r->func);
        lua_setfield(L, -2, r->name);
    }
    lua_setfield(L, prim, "buffer");
    lua_pushlightuserdata(L, &kBufferMtKey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    lua_setfield(L, prim, "BUFFER_MT");
    lua_pushlightuserdata(L, &kBlobMtKey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    lua_setfield(L, prim, "BLOB_MT");
}

}  // namespace corvend::plugin
