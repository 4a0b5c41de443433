// string.pack, string.unpack and string.packsize with the binary format language that
// Luau shares with Lua 5.3: < > = ! b B h H i[n] I[n] l L j J T f d n s[n] z x and spaces.

#include <cmath>
#include <cstdint>
#include <cstring>

#include "plugin/runtime.h"

namespace corvend::plugin {
namespace {

// Turns Lua values into packed binary strings and back, one format option at a time. Pack,
// PackSize and Unpack each loop over the format and call OptionWithPad, which decodes an option
// through NextOption, moves the format pointer on and works out padding from the byte offset
// reached so far. Byte order and alignment live in a Header local to the call, so a setting holds
// from its option to the end of that format. PackInt and UnpackInt move bytes by shifts, so the
// result does not depend on the machine's byte order.
constexpr int kMaxIntSize = 16;
constexpr int kNativeAlign = 8;

enum class Kind { Int, Uint, Float, Double, Fixed, String, Zstr, Padding, PadAlign, Nop };

// With maxAlign at 1 no option gets padding, so alignment starts only once the format contains
// '!'.
struct Header {
    bool little = true;
    int maxAlign = 1;
};

struct Option {
    Kind kind;
    int size;
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Digits are read while the number stays below INT_MAX; the rest of a longer one is
// read as the next option.
constexpr int kMaxSize = 0x7fffffff;

// Without a digit the pointer stays put and def is returned. The loop limit is 214748363, and one
// more digit gives at most 2147483639, so the int cannot overflow.
int ReadNum(const char** fmt, int def) {
    if (!IsDigit(**fmt)) return def;
    int a = 0;
    do {
        a = a * 10 + (*((*fmt)++) - '0');
    } while (IsDigit(**fmt) && a <= (kMaxSize - 9) / 10);
    return a;
}

// A bare letter takes def, but a written size is checked, so i0 and i17 are both errors.
int IntSize(lua_State* L, const char** fmt, int def) {
    int n = ReadNum(fmt, def);
    if (n < 1 || n > kMaxIntSize) luaL_error(L, "integral size (%d) out of limits [1,%d]", n, kMaxIntSize);
    return n;
}

// Reads a character before looking at it, so the caller must make sure the format has not ended.
Option NextOption(lua_State* L, Header& h, const char** fmt) {
    char c = *((*fmt)++);
    switch (c) {
        case 'b': return {Kind::Int, 1};
        case 'B': return {Kind::Uint, 1};
        case 'h': return {Kind::Int, 2};
        case 'H': return {Kind::Uint, 2};
        case 'l':
        case 'j': return {Kind::Int, 8};
        case 'L':
        case 'J':
        case 'T': return {Kind::Uint, 8};
        case 'f': return {Kind::Float, 4};
        case 'd':
        case 'n': return {Kind::Double, 8};
        case 'i': return {Kind::Int, IntSize(L, fmt, 4)};
        case 'I': return {Kind::Uint, IntSize(L, fmt, 4)};
        case 's': return {Kind::String, IntSize(L, fmt, 8)};
        case 'c': {
            const char* before = *fmt;
            int n = ReadNum(fmt, -1);
            // There is no default length, so -1 marks a missing one. c0 is valid and stands for an
            // empty field.
            if (n == -1 || *fmt == before) luaL_error(L, "missing size for format option 'c'");
            return {Kind::Fixed, n};
        }
        case 'z': return {Kind::Zstr, 0};
        case 'x': return {Kind::Padding, 1};
        case 'X': return {Kind::PadAlign, 0};
        case ' ': return {Kind::Nop, 0};
        case '<': h.little = true; return {Kind::Nop, 0};
        case '>': h.little = false; return {Kind::Nop, 0};
        case '=': h.little = true; return {Kind::Nop, 0};
        case '!': h.maxAlign = IntSize(L, fmt, kNativeAlign); return {Kind::Nop, 0};
        default: luaL_error(L, "invalid format option '%c'", c);
    }
    return {Kind::Nop, 0};
}

// Option plus the padding needed before it for alignment.
Option OptionWithPad(lua_State* L, Header& h, const char** fmt, size_t total, int* pad) {
    Option o = NextOption(L, h, fmt);
    int align = o.size;
    if (o.kind == Kind::PadAlign) {
        if (**fmt == '\0') luaL_error(L, "invalid next option for option 'X'");
        // The option after 'X' lends only its alignment. It is decoded against a copy so that it
        // can't change the real header, yet the format pointer does move past it.
        Header tmp = h;
        Option next = NextOption(L, tmp, fmt);
        align = next.size;
        if (next.kind == Kind::Fixed || align == 0) luaL_error(L, "invalid next option for option 'X'");
    }
    *pad = 0;
    // Strings, fixed fields and single padding bytes are left out, so they are never aligned.
    if (align > 1 && (o.kind == Kind::Int || o.kind == Kind::Uint || o.kind == Kind::Float ||
                      o.kind == Kind::Double || o.kind == Kind::PadAlign)) {
        // The cap comes before the power-of-two test: i3 passes under !2, where it aligns to 2,
        // but fails under !4, where 3 remains.
        if (align > h.maxAlign) align = h.maxAlign;
        if ((align & (align - 1)) != 0) luaL_error(L, "format asks for alignment not power of 2");
        *pad = static_cast<int>((align - static_cast<int>(total & static_cast<size_t>(align - 1))) & (align - 1));
    }
    return o;
}

// The result is built in a Lua buffer: its pieces are VM strings, so the state's memory
// limit counts them and an error frees them with the stack.
class PackBuffer {
public:
    // The Lua buffer keeps a pointer into its own storage, so a copied object would write into the
    // old one. That is why copying is deleted.
    explicit PackBuffer(lua_State* L) : L_(L) { luaL_buffinit(L, &b_); }
    PackBuffer(const PackBuffer&) = delete;
    PackBuffer& operator=(const PackBuffer&) = delete;

    size_t size() const { return size_; }
    void Append(const char* s, size_t n) {
        luaL_addlstring(&b_, s, n);
        size_ += n;
    }
    // A long string argument is added whole, not byte by byte.
    void AppendArg(int arg, const char* s, size_t n) {
        // The buffer may keep pieces on the stack, so arg must be counted from the bottom.
        // luaL_addvalue then takes the pushed copy from the top.
        if (n <= LUAL_BUFFERSIZE) return Append(s, n);
        lua_pushvalue(L_, arg);
        luaL_addvalue(&b_);
        size_ += n;
    }
    void Append(char c) {
        luaL_addchar(&b_, c);
        ++size_;
    }
    void AppendZeros(size_t n) {
        size_ += n;
        while (n > 0) {
            // One call guarantees room for LUAL_BUFFERSIZE bytes only, so longer runs are written
            // in chunks.
            char* at = luaL_prepbuffer(&b_);
            size_t k = n < LUAL_BUFFERSIZE ? n : LUAL_BUFFERSIZE;
            std::memset(at, 0, k);
            luaL_addsize(&b_, k);
            n -= k;
        }
    }
    void Push() { luaL_pushresult(&b_); }

private:
    lua_State* L_;
    luaL_Buffer b_;
    size_t size_ = 0;
};

void PackInt(PackBuffer& out, uint64_t v, bool little, int size, bool negative) {
    char buf[kMaxIntSize];
    for (int i = 0; i < size; ++i) {
        // Shifting a 64-bit value by 64 or more is undefined, so bytes past the eighth are filled
        // from the sign.
        unsigned char byte = i < 8 ? static_cast<unsigned char>(v >> (8 * i)) : (negative ? 0xFF : 0);
        buf[little ? i : size - 1 - i] = static_cast<char>(byte);
    }
    out.Append(buf, static_cast<size_t>(size));
}

int Pack(lua_State* L) {
    const char* fmt = LuauCheckString(L, 1, "pack", nullptr);
    Header h;
    PackBuffer out(L);
    int arg = 1;
    while (*fmt) {
        int pad = 0;
        // Padding depends on the bytes already written, so it must be worked out and added before
        // the value.
        Option o = OptionWithPad(L, h, &fmt, out.size(), &pad);
        out.AppendZeros(static_cast<size_t>(pad));
        switch (o.kind) {
            case Kind::Int:
            case Kind::Uint: {
                double d = LuauCheckNumber(L, ++arg, "pack");
                // NaN fails the floor comparison, but infinity equals its own floor and needs the
                // second test.
                if (d != std::floor(d) || !std::isfinite(d)) LuauArgError(L, arg, "pack", "number has no integer representation");
                bool neg = d < 0;
                // A negative double can't be converted straight to unsigned, so it goes through
                // int64_t: -2 becomes 254, 255, 255, 255 in '<i4'.
                uint64_t v = neg ? static_cast<uint64_t>(static_cast<int64_t>(d)) : static_cast<uint64_t>(d);
                if (o.size < 8) {
                    if (o.kind == Kind::Int) {
                        // For one byte lim is 128, so -128 to 127 fit.
                        double lim = std::ldexp(1.0, o.size * 8 - 1);
                        if (d < -lim || d >= lim) LuauArgError(L, arg, "pack", "integer overflow");
                    } else if (d < 0 || d >= std::ldexp(1.0, o.size * 8)) {
                        LuauArgError(L, arg, "pack", "unsigned overflow");
                    }
                }
                PackInt(out, v, h.little, o.size, neg);
                break;
            }
            case Kind::Float: {
                float f = static_cast<float>(LuauCheckNumber(L, ++arg, "pack"));
                uint32_t bits;
                std::memcpy(&bits, &f, 4);
                PackInt(out, bits, h.little, 4, false);
                break;
            }
            case Kind::Double: {
                double d = LuauCheckNumber(L, ++arg, "pack");
                uint64_t bits;
                std::memcpy(&bits, &d, 8);
                PackInt(out, bits, h.little, 8, false);
                break;
            }
            case Kind::Fixed: {
                size_t len = 0;
                const char* s = LuauCheckString(L, ++arg, "pack", &len);
                if (len > static_cast<size_t>(o.size)) LuauArgError(L, arg, "pack", "string longer than given size");
                out.AppendArg(arg, s, len);
                out.AppendZeros(static_cast<size_t>(o.size) - len);
                break;
            }
            case Kind::String: {
                size_t len = 0;
                const char* s = LuauCheckString(L, ++arg, "pack", &len);
                // The size test comes first because a shift by 64 would be undefined. With s1 the
                // longest string is 255 bytes.
                if (o.size < 8 && len >= (uint64_t{1} << (o.size * 8))) LuauArgError(L, arg, "pack", "string length does not fit in given size");
                PackInt(out, len, h.little, o.size, false);
                out.AppendArg(arg, s, len);
                break;
            }
            case Kind::Zstr: {
                size_t len = 0;
                const char* s = LuauCheckString(L, ++arg, "pack", &len);
                // Unpacking stops at the first zero, so a string with one inside would come back
                // cut short.
                if (std::strlen(s) != len) LuauArgError(L, arg, "pack", "string contains zeros");
                out.AppendArg(arg, s, len);
                out.Append('\0');
                break;
            }
            case Kind::Padding: out.Append('\0'); break;
            case Kind::PadAlign:
            case Kind::Nop: break;
        }
    }
    out.Push();
    return 1;
}

int PackSize(lua_State* L) {
    const char* fmt = LuauCheckString(L, 1, "packsize", nullptr);
    Header h;
    size_t total = 0;
    while (*fmt) {
        int pad = 0;
        Option o = OptionWithPad(L, h, &fmt, total, &pad);
        // The length of these depends on the value, so no size can be given from the format alone.
        if (o.kind == Kind::String || o.kind == Kind::Zstr)
            LuauArgError(L, 1, "packsize", "variable-length format");
        total += static_cast<size_t>(pad) + static_cast<size_t>(o.kind == Kind::Nop || o.kind == Kind::PadAlign ? 0 : o.size);
        if (total > static_cast<size_t>(kMaxSize)) LuauArgError(L, 1, "packsize", "format result too large");
    }
    lua_pushnumber(L, static_cast<double>(total));
    return 1;
}

uint64_t UnpackInt(const unsigned char* p, bool little, int size, bool isSigned, lua_State* L) {
    uint64_t v = 0;
    int limit = size <= 8 ? size : 8;
    for (int i = limit - 1; i >= 0; --i) v = (v << 8) | p[little ? i : size - 1 - i];
    if (size < 8 && isSigned) {
        // Sign extension by flipping and subtracting the top bit: for byte 0xFE, 0xFE ^ 0x80 is
        // 0x7E, and 0x7E - 0x80 is -2.
        uint64_t mask = uint64_t{1} << (size * 8 - 1);
        v = (v ^ mask) - mask;
    } else if (size > 8) {
        // Bytes beyond the eighth must only repeat the sign, otherwise the value needs more than
        // 64 bits.
        for (int i = limit; i < size; ++i) {
            unsigned char byte = p[little ? i : size - 1 - i];
            unsigned char expect = (isSigned && static_cast<int64_t>(v) < 0) ? 0xFF : 0;
            if (byte != expect) luaL_error(L, "%d-byte integer does not fit into Lua Integer", size);
        }
    }
    return v;
}

int Unpack(lua_State* L) {
    const char* fmt = LuauCheckString(L, 1, "unpack", nullptr);
    size_t len = 0;
    const auto* data = reinterpret_cast<const unsigned char*>(LuauCheckString(L, 2, "unpack", &len));
    // A position counts back from the end when negative; one before the start reads from it.
    int64_t init = LuauOptInteger(L, 3, "unpack", 1);
    if (init < 0) init += static_cast<int64_t>(len) + 1;
    if (init < 1) init = 1;
    // One past the end is allowed, so an empty rest can still be read by a format that needs no
    // bytes.
    if (init - 1 > static_cast<int64_t>(len)) LuauArgError(L, 3, "unpack", "initial position out of string");
    size_t pos = static_cast<size_t>(init - 1);
    Header h;
    int n = 0;
    while (*fmt) {
        int pad = 0;
        Option o = OptionWithPad(L, h, &fmt, pos, &pad);
        size_t need = static_cast<size_t>(pad) + static_cast<size_t>(o.kind == Kind::Nop || o.kind == Kind::PadAlign ? 0 : o.size);
        // pos never exceeds len, so the subtraction can't wrap. This check has to come before the
        // reads below.
        if (need > len - pos) LuauArgError(L, 2, "unpack", "data string too short");
        pos += static_cast<size_t>(pad);
        // Two slots: one for this option's value and one for the position pushed at the end.
        luaL_checkstack(L, 2, "too many results");
        ++n;
        switch (o.kind) {
            case Kind::Int:
            case Kind::Uint: {
                uint64_t v = UnpackInt(data + pos, h.little, o.size, o.kind == Kind::Int, L);
                if (o.kind == Kind::Int) lua_pushnumber(L, static_cast<double>(static_cast<int64_t>(v)));
                else lua_pushnumber(L, static_cast<double>(v));
                break;
            }
            case Kind::Float: {
                auto bits = static_cast<uint32_t>(UnpackInt(data + pos, h.little, 4, false, L));
                float f;
                std::memcpy(&f, &bits, 4);
                lua_pushnumber(L, f);
                break;
            }
            case Kind::Double: {
                uint64_t bits = UnpackInt(data + pos, h.little, 8, false, L);
                double d;
                std::memcpy(&d, &bits, 8);
                lua_pushnumber(L, d);
                break;
            }
            case Kind::Fixed:
                lua_pushlstring(L, reinterpret_cast<const char*>(data + pos), static_cast<size_t>(o.size));
                break;
            case Kind::String: {
                uint64_t slen = UnpackInt(data + pos, h.little, o.size, false, L);
                // The prefix is known to fit, so the right side can't wrap, and comparing slen
                // alone avoids an overflowing sum.
                if (slen > len - pos - static_cast<size_t>(o.size)) LuauArgError(L, 2, "unpack", "data string too short");
                lua_pushlstring(L, reinterpret_cast<const char*>(data + pos + o.size), static_cast<size_t>(slen));
                pos += static_cast<size_t>(slen);
                break;
            }
            case Kind::Zstr: {
                size_t slen = 0;
                while (pos + slen < len && data[pos + slen] != 0) ++slen;
                if (pos + slen >= len) LuauArgError(L, 2, "unpack", "unfinished string for format 'z'");
                lua_pushlstring(L, reinterpret_cast<const char*>(data + pos), slen);
                // The extra one skips the terminator. The option's own size is 0, so the common
                // step below adds nothing.
                pos += slen + 1;
                break;
            }
            case Kind::Padding:
            case Kind::PadAlign:
            // These push no value, so the count raised above is taken back.
            case Kind::Nop: --n; break;
        }
        pos += static_cast<size_t>(o.kind == Kind::Nop || o.kind == Kind::PadAlign ? 0 : o.size);
    }
    // The next unread position, counted from 1, follows the values, so a later call can continue
    // from there.
    lua_pushnumber(L, static_cast<double>(pos + 1));
    return n + 1;
}

}  // namespace

// prim must be an absolute stack index, because pushing a function shifts what a negative one
// refers to.
void RegisterStringPack(lua_State* L, int prim) {
    lua_pushcfunction(L, Pack);
    lua_setfield(L, prim, "pack");
    lua_pushcfunction(L, Unpack);
    lua_setfield(L, prim, "unpack");
    lua_pushcfunction(L, PackSize);
    lua_setfield(L, prim, "packsize");
}

}  // namespace corvend::plugin
