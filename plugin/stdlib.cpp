// Native pieces of the script standard library that are not worth writing in Lua.

#include <cmath>
#include <cstdlib>
#include <limits>

#include "plugin/runtime.h"
#include "plugin/string_patterns.h"

namespace corvend::plugin {
namespace {

// Improved Perlin noise, as math.noise: 0 at integer lattice points, range about [-1, 1].
constexpr unsigned char kPermutation[256] = {
    151, 160, 137, 91,  90,  15,  131, 13,  201, 95,  96,  53,  194, 233, 7,   225, 140, 36,  103, 30,  69,  142,
    8,   99,  37,  240, 21,  10,  23,  190, 6,   148, 247, 120, 234, 75,  0,   26,  197, 62,  94,  252, 219, 203,
    117, 35,  11,  32,  57,  177, 33,  88,  237, 149, 56,  87,  174, 20,  125, 136, 171, 168, 68,  175, 74,  165,
    71,  134, 139, 48,  27,  166, 77,  146, 158, 231, 83,  111, 229, 122, 60,  211, 133, 230, 220, 105, 92,  41,
    55,  46,  245, 40,  244, 102, 143, 54,  65,  25,  63,  161, 1,   216, 80,  73,  209, 76,  132, 187, 208, 89,
    18,  169, 200, 196, 135, 130, 116, 188, 159, 86,  164, 100, 109, 198, 173, 186, 3,   64,  52,  217, 226, 250,
    124, 123, 5,   202, 38,  147, 118, 126, 255, 82,  85,  212, 207, 206, 59,  227, 47,  16,  58,  17,  182, 189,
    28,  42,  223, 183, 170, 213, 119, 248, 152, 2,   44,  154, 163, 70,  221, 153, 101, 155, 167, 43,  172, 9,
    129, 22,  39,  253, 19,  98,  108, 110, 79,  113, 224, 232, 178, 185, 112, 104, 218, 246, 97,  228, 251, 34,
    242, 193, 238, 210, 144, 12,  191, 179, 162, 241, 81,  51,  145, 235, 249, 14,  239, 107, 49,  192, 214, 31,
    181, 199, 106, 157, 184, 84,  204, 176, 115, 121, 50,  45,  127, 4,   150, 254, 138, 236, 205, 93,  222, 114,
    67,  29,  24,  72,  243, 141, 128, 195, 78,  66,  215, 61,  156, 180};

// Computed in single precision, as Luau does: its results are floats widened to doubles.
int Perm(int i) { return kPermutation[i & 255]; }
// Both ends are fixed, Fade(0) = 0 and Fade(1) = 1, and the slope is zero at each, so neighbouring
// cells join without a visible crease. Midway, Fade(0.5) = 0.125 * (0.5 * (3 - 15) + 10) = 0.5.
float Fade(float t) { return t * t * t * (t * (t * 6 - 15) + 10); }
float Lerp(float t, float a, float b) { return a + t * (b - a); }
// Dots the offset (x, y, z) with one of twelve cube-edge directions chosen by the low 4 bits of
// hash. Hash 0 gives x + y and hash 13 gives -y + z; codes 12 to 15 repeat directions that lower
// codes already cover.
float Grad(int hash, float x, float y, float z) {
    int h = hash & 15;
    float u = h < 8 ? x : y;
    float v = h < 4 ? y : (h == 12 || h == 14 ? x : z);
    return ((h & 1) == 0 ? u : -u) + ((h & 2) == 0 ? v : -v);
}

// A lattice coordinate as this hardware converts a float outside the int range (to
// INT_MIN), without the undefined conversion; only its low 8 bits are used.
int Lattice(float f) {
    // Masking wraps the lattice every 256 cells, negatives included: -1 becomes 255. NaN fails
    // both comparisons and takes the 0 below, which also equals the low 8 bits of INT_MIN.
    if (f >= -2147483648.0f && f < 2147483648.0f) return static_cast<int>(f) & 255;
    return 0;
}

float Perlin(float x, float y, float z) {
    float fx = std::floor(x), fy = std::floor(y), fz = std::floor(z);
    int X = Lattice(fx), Y = Lattice(fy), Z = Lattice(fz);
    // From here x, y and z are offsets inside the cell, in [0, 1) for ordinary input. An infinite
    // input turns into NaN here (infinity minus infinity), and so does the result.
    x -= fx;
    y -= fy;
    z -= fz;
    float u = Fade(x), v = Fade(y), w = Fade(z);
    // Chained lookups hash the cell's eight corners: A is the x side and B the x + 1 side, while +
    // 1 inside a later lookup steps in y, then z. Sums can reach 511, which Perm masks back into
    // the table.
    int A = Perm(X) + Y, AA = Perm(A) + Z, AB = Perm(A + 1) + Z;
    int B = Perm(X + 1) + Y, BA = Perm(B) + Z, BB = Perm(B + 1) + Z;
    // Blends along x, then y, then z. Each corner's gradient gets the offset from that corner,
    // hence the - 1 terms.
    return Lerp(w,
                Lerp(v, Lerp(u, Grad(Perm(AA), x, y, z), Grad(Perm(BA), x - 1, y, z)),
                     Lerp(u, Grad(Perm(AB), x, y - 1, z), Grad(Perm(BB), x - 1, y - 1, z))),
                Lerp(v, Lerp(u, Grad(Perm(AA + 1), x, y, z - 1), Grad(Perm(BA + 1), x - 1, y, z - 1)),
                     Lerp(u, Grad(Perm(AB + 1), x, y - 1, z - 1), Grad(Perm(BB + 1), x - 1, y - 1, z - 1))));
}

// A double narrowed as the hardware does it, beyond float's range to an infinity.
float ToFloat(double d) {
    // Casting an out-of-range double to float is undefined in C++, so both ends are handled first.
    // NaN fails both tests and passes through the cast as NaN.
    if (d > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
    if (d < -std::numeric_limits<float>::max()) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(d);
}

}  // namespace

[[noreturn]] void LuauArgError(lua_State* L, int narg, const char* fname, const char* msg) {
    luaL_error(L, "invalid argument #%d to '%s' (%s)", narg, fname, msg);
    std::abort();  // luaL_error does not return
}

namespace {
[[noreturn]] void TypeError(lua_State* L, int narg, const char* fname, const char* expected) {
    // Only an absent argument counts as missing; an explicit nil falls to the next message as "got
    // nil".
    if (lua_isnone(L, narg)) luaL_error(L, "missing argument #%d to '%s' (%s expected)", narg, fname, expected);
    luaL_error(L, "invalid argument #%d to '%s' (%s expected, got %s)", narg, fname, expected, luaL_typename(L, narg));
    std::abort();
}
}  // namespace

// Numeric strings pass too, since lua_isnumber accepts anything convertible: "10" yields 10.
double LuauCheckNumber(lua_State* L, int narg, const char* fname) {
    if (!lua_isnumber(L, narg)) TypeError(L, narg, fname, "number");
    return lua_tonumber(L, narg);
}

int LuauCheckInteger(lua_State* L, int narg, const char* fname) {
    double d = LuauCheckNumber(L, narg, fname);
    // The cast truncates toward zero, so the open bounds admit fractions just past the int range:
    // -2147483648.5 still gives -2147483648. NaN and everything outside give INT_MIN, even large
    // positive values.
    if (d > -2147483649.0 && d < 2147483648.0) return static_cast<int>(d);
    return std::numeric_limits<int>::min();
}

// Only an absent or nil argument selects def; false, for example, still raises the type error.
int LuauOptInteger(lua_State* L, int narg, const char* fname, int def) {
    return lua_isnoneornil(L, narg) ? def : LuauCheckInteger(L, narg, fname);
}

const char* LuauCheckString(lua_State* L, int narg, const char* fname, size_t* len) {
    if (!lua_isstring(L, narg)) TypeError(L, narg, fname, "string");
    // A number argument is converted to a string in place on the stack. The returned pointer
    // belongs to Lua, so it must not be freed or used once the value may have been collected.
    return lua_tolstring(L, narg, len);
}

// Omitted or nil y and z count as 0, so one- and two-argument calls sample a slice of the same 3D
// field.
int Noise(lua_State* L) {
    double x = luaL_checknumber(L, 1);
    double y = luaL_optnumber(L, 2, 0);
    double z = luaL_optnumber(L, 3, 0);
    lua_pushnumber(L, static_cast<double>(Perlin(ToFloat(x), ToFloat(y), ToFloat(z))));
    return 1;
}

void RegisterStdlibPrimitives(VmState& vm, lua_State* L, int prim) {
    RegisterObjectLibrary(vm, L, prim);
    RegisterStringPatterns(L, prim);
}

}  // namespace corvend::plugin
