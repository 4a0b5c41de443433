// Luau's buffer type and library, and binary blobs: fixed-size byte containers as userdata.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "plugin/runtime.h"

namespace corvend::plugin {
namespace {

// Implements byte buffers for Luau scripts, and blobs that share their memory layout, as full
// userdata. NewBytes makes both kinds and attaches the metatable stored in the registry, so
// RegisterBufferLibrary must have run on the state before anything is created. A library function
// that takes a buffer identifies it with CheckBuffer, checks offsets and counts against the stored
// size, and only then touches the data. Failures leave through a Lua error.
constexpr size_t kMaxBufferSize = size_t{1} << 30;

// The data runs on past its one declared element; NewBytes allocates the rest in the same block.
// The size is the usable byte count.
struct Bytes {
    size_t size;
    unsigned char data[1];
};

// Only the addresses matter, as registry keys that cannot clash with a string key. The values are
// not read.
char kBufferMtKey;
char kBlobMtKey;

Bytes* NewBytes(lua_State* L, size_t size, void* mtKey) {
    // A size of 0 still allocates one data byte, while the recorded size stays 0.
    auto* b = static_cast<Bytes*>(lua_newuserdata(L, offsetof(Bytes, data) + (size ? size : 1)));
    b->size = size;
    // Lua does not clear new userdata, so without this a script could read leftover memory.
    std::memset(b->data, 0, size ? size : 1);
    lua_pushlightuserdata(L, mtKey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    lua_setmetatable(L, -2);
    // The userdata stays on top of the stack as the result, and the Lua collector owns it. The
    // pointer is good only while the value remains reachable.
    return b;
}

// Each library function carries its name as an upvalue, for its argument errors.
const char* FnName(lua_State* L) {
    const char* name = lua_tostring(L, lua_upvalueindex(1));
    return name ? name : "?";
}

Bytes* CheckBuffer(lua_State* L, int idx) {
    // lua_getmetatable pushes nothing when there is no metatable, so skipping the block leaves the
    // stack balanced. Inside, the identity of the metatable decides, which means a blob is
    // refused.
    if (lua_type(L, idx) == LUA_TUSERDATA && lua_getmetatable(L, idx)) {
        lua_pushlightuserdata(L, &kBufferMtKey);
        lua_rawget(L, LUA_REGISTRYINDEX);
        bool ok = lua_rawequal(L, -1, -2);
        lua_pop(L, 2);
        if (ok) return static_cast<Bytes*>(lua_touserdata(L, idx));
    }
    if (lua_isnone(L, idx)) luaL_error(L, "missing argument #%d to '%s' (buffer expected)", idx, FnName(L));
    luaL_error(L, "invalid argument #%d to '%s' (buffer expected, got %s)", idx, FnName(L), luaL_typename(L, idx));
    return nullptr;
}

int Int(lua_State* L, int idx) { return LuauCheckInteger(L, idx, FnName(L)); }
int64_t OptInt(lua_State* L, int idx, int64_t def) {
    return lua_isnoneornil(L, idx) ? def : LuauCheckInteger(L, idx, FnName(L));
}

// An offset is read as an int and compared unsigned, so a negative one is out of bounds.
[[noreturn]] void OutOfBounds(lua_State* L) {
    luaL_error(L, "buffer access out of bounds");
    // Never reached, because luaL_error does not return. It is there to satisfy [[noreturn]].
    std::abort();
}
void CheckRange(lua_State* L, const Bytes* b, int offset, uint64_t size) {
    // Widening before the addition keeps the sum from wrapping. In an 8-byte buffer, offset 4 with
    // size 4 passes, and offset -1 becomes 4294967295 and fails.
    if (uint64_t{static_cast<unsigned>(offset)} + size > b->size) OutOfBounds(L);
}
size_t CheckOffset(lua_State* L, const Bytes* b, int idx, size_t width) {
    int offset = Int(L, idx);
    CheckRange(L, b, offset, width);
    return static_cast<size_t>(offset);
}

// Numbers written to integer fields wrap modulo 2^64 first, as an integer conversion would.
uint64_t ToBits(double d) {
    if (!std::isfinite(d)) return 0;
    // Converting a double beyond the target's range is undefined, so larger values are reduced
    // with fmod first.
    if (d >= 0) return d < 18446744073709551616.0 ? static_cast<uint64_t>(d) : static_cast<uint64_t>(std::fmod(d, 18446744073709551616.0));
    // Going through int64 gives the two's complement bits: -1 becomes all ones, and -1.5 is cut to
    // -1 first.
    if (d > -9223372036854775808.0) return static_cast<uint64_t>(static_cast<int64_t>(d));
    return 0;
}

int Create(lua_State* L) {
    int size = Int(L, 1);
    if (size < 0) LuauArgError(L, 1, "create", "size");
    if (static_cast<size_t>(size) > kMaxBufferSize) luaL_error(L, "buffer size out of range");
    NewBytes(L, static_cast<size_t>(size), &kBufferMtKey);
    return 1;
}

int FromString(lua_State* L) {
    size_t len = 0;
    const char* s = LuauCheckString(L, 1, "fromstring", &len);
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

// A count left out runs to the end of the source; a negative one is out of bounds.
int Copy(lua_State* L) {
    Bytes* dst = CheckBuffer(L, 1);
    int dstOff = Int(L, 2);
    Bytes* src = CheckBuffer(L, 3);
    int srcOff = static_cast<int>(OptInt(L, 4, 0));
    // Computed in signed 64 bits, so a start past the end gives a negative count: size 8 with
    // offset 10 yields -2 and is rejected below.
    int64_t count = OptInt(L, 5, static_cast<int64_t>(src->size) - srcOff);
    if (count < 0) OutOfBounds(L);
    CheckRange(L, src, srcOff, static_cast<uint64_t>(count));
    // Both ranges are checked before any byte moves, so a failed copy leaves the target as it was.
    CheckRange(L, dst, dstOff, static_cast<uint64_t>(count));
    // Source and target may be the same buffer with overlapping ranges, which memcpy does not
    // allow.
    std::memmove(dst->data + dstOff, src->data + srcOff, static_cast<size_t>(count));
    return 0;
}

int Fill(lua_State* L) {
    Bytes* b = CheckBuffer(L, 1);
    int off = Int(L, 2);
    // Only the low byte is kept: 256 fills with 0 and -1 with 255.
    auto value = static_cast<unsigned char>(ToBits(LuauCheckNumber(L, 3, "fill")));
    int64_t count = OptInt(L, 4, static_cast<int64_t>(b->size) - off);
    if (count < 0) OutOfBounds(L);
    CheckRange(L, b, off, static_cast<uint64_t>(count));
    std::memset(b->data + off, value, static_cast<size_t>(count));
    return 0;
}

template <typename T>
int Read(lua_State* L) {
    Bytes* b = CheckBuffer(L, 1);
    size_t off = CheckOffset(L, b, 2, sizeof(T));
    T v;
    // The offset need not be aligned for T, so the value is copied out instead of read through a T
    // pointer. Bytes are in the host's order.
    std::memcpy(&v, b->data + off, sizeof(T));
    lua_pushnumber(L, static_cast<double>(v));
    return 1;
}

template <typename T>
int Write(lua_State* L) {
    Bytes* b = CheckBuffer(L, 1);
    size_t off = CheckOffset(L, b, 2, sizeof(T));
    double d = LuauCheckNumber(L, 3, FnName(L));
    T v;
    if constexpr (std::is_floating_point_v<T>) {
        v = static_cast<T>(d);
    } else {
        // Narrowing keeps the low bits, so writing 300 to an 8-bit field stores 44.
        v = static_cast<T>(ToBits(d));
    }
    std::memcpy(b->data + off, &v, sizeof(T));
    return 0;
}

int ReadString(lua_State* L) {
    Bytes* b = CheckBuffer(L, 1);
    int off = Int(L, 2);
    int count = Int(L, 3);
    if (count < 0) luaL_error(L, "size cannot be negative");
    CheckRange(L, b, off, static_cast<uint64_t>(count));
    lua_pushlstring(L, reinterpret_cast<const char*>(b->data + off), static_cast<size_t>(count));
    return 1;
}

int WriteString(lua_State* L) {
    Bytes* b = CheckBuffer(L, 1);
    int off = Int(L, 2);
    size_t len = 0;
    const char* s = LuauCheckString(L, 3, "writestring", &len);
    int64_t count = OptInt(L, 4, static_cast<int64_t>(len));
    if (count < 0) luaL_error(L, "count cannot be negative");
    // A count may shorten the string but not exceed it, or the memcpy would read past its end.
    // "hello" with count 3 writes "hel".
    if (static_cast<uint64_t>(count) > len) luaL_error(L, "string length overflow");
    CheckRange(L, b, off, static_cast<uint64_t>(count));
    std::memcpy(b->data + off, s, static_cast<size_t>(count));
    return 0;
}

// Bit offsets are whole numbers toward zero, as an int64 conversion makes them.
int64_t BitOffset(lua_State* L, int idx) {
    double d = LuauCheckNumber(L, idx, FnName(L));
    // NaN fails both comparisons too. It and out-of-range values become the smallest int64, which
    // CheckBits rejects as negative.
    if (d > -9223372036854775808.0 && d < 9223372036854775808.0) return static_cast<int64_t>(d);
    return std::numeric_limits<int64_t>::min();
}

void CheckBits(lua_State* L, Bytes* b, int64_t bitOffset, int bitCount) {
    if (bitOffset < 0) OutOfBounds(L);
    // The unsigned cast also turns away negative counts.
    if (static_cast<unsigned>(bitCount) > 32) luaL_error(L, "bit count is out of range of [0; 32]");
    // Two bytes hold 16 bits: offset 12 with count 4 fits, count 5 does not.
    if (static_cast<uint64_t>(bitOffset) + static_cast<unsigned>(bitCount) > static_cast<uint64_t>(b->size) * 8)
        OutOfBounds(L);
}

int ReadBits(lua_State* L) {
    Bytes* b = CheckBuffer(L, 1);
    int64_t off = BitOffset(L, 2);
    int count = Int(L, 3);
    CheckBits(L, b, off, count);
    auto o = static_cast<uint64_t>(off);
    auto n = static_cast<unsigned>(count);
    uint64_t v = 0;
    // Bits count from the lowest of each byte and may cross bytes. Offset 6 with count 4 takes
    // bits 6 and 7 of byte 0, then 0 and 1 of byte 1. A count of 0 gives 0.
    for (unsigned i = 0; i < n; ++i) {
        uint64_t bit = o + i;
        v |= static_cast<uint64_t>((b->data[bit >> 3] >> (bit & 7)) & 1u) << i;
    }
    lua_pushnumber(L, static_cast<double>(v));
    return 1;
}

int WriteBits(lua_State* L) {
    Bytes* b = CheckBuffer(L, 1);
    int64_t off = BitOffset(L, 2);
    int count = Int(L, 3);
    uint64_t value = ToBits(LuauCheckNumber(L, 4, "writebits"));
    CheckBits(L, b, off, count);
    auto o = static_cast<uint64_t>(off);
    auto n = static_cast<unsigned>(count);
    // Changing one bit at a time leaves neighbouring bits alone. Bits of the value above the count
    // are ignored.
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
    // The key is pushed before the table so that both are in place for lua_rawset at the end.
    lua_pushlightuserdata(L, key);
    lua_newtable(L);
    lua_pushstring(L, typeName);
    lua_setfield(L, -2, "__type");
    lua_pushstring(L, "The metatable is locked");
    // With this field, getmetatable returns the text and setmetatable refuses to replace the
    // metatable.
    lua_setfield(L, -2, "__metatable");
    lua_pushcfunction(L, tostring);
    lua_setfield(L, -2, "__tostring");
    // Only blobs answer the # operator through this table; buffers report their size with
    // buffer.len.
    if (key == &kBlobMtKey) {
        lua_pushcfunction(L, BytesLen);
        lua_setfield(L, -2, "__len");
    }
    lua_rawset(L, LUA_REGISTRYINDEX);
}

}  // namespace

// No type check: the caller must already know that the value is a buffer or a blob.
size_t ByteContainerSize(lua_State* L, int idx) { return static_cast<Bytes*>(lua_touserdata(L, idx))->size; }
void* ByteContainerData(lua_State* L, int idx) { return static_cast<Bytes*>(lua_touserdata(L, idx))->data; }

// Copies the bytes and leaves the new buffer on the stack. The data may be null when size is 0.
void PushBuffer(VmState& /*vm*/, lua_State* L, const void* data, size_t size) {
    Bytes* b = NewBytes(L, size, &kBufferMtKey);
    if (size) std::memcpy(b->data, data, size);
}

void PushBlob(VmState& /*vm*/, lua_State* L, const void* data, size_t size) {
    Bytes* b = NewBytes(L, size, &kBlobMtKey);
    if (size) std::memcpy(b->data, data, size);
}

// The prim index is used while other values lie on top of the stack, so it must be absolute; a
// relative one would point elsewhere.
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
        lua_pushstring(L, r->name);
        // Takes the name just pushed as upvalue 1, where FnName looks for it.
        lua_pushcclosure(L, r->func, 1);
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
