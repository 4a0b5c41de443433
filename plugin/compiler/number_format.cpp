#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

#include "plugin/compiler/compiler.h"
#include "plugin/compiler/emitter.h"

namespace corvend::luau {

namespace detail {

// Shortest digits that read back to the same double, laid out as Luau does: plain
// decimal while the decimal point sits within 5 places before and 21 after the first
// digit, otherwise d.ddde+XX with at least two exponent digits.
// NaN prints "nan" whatever its sign bit (0/0 on this hardware sets it).
size_t WriteNumber(double value, char* out) {
    char* p = out;
    if (std::isnan(value)) {
        std::memcpy(p, "nan", 3);
        return 3;
    }
    if (std::signbit(value)) {
        *p++ = '-';
        value = -value;
    }
    if (!std::isfinite(value)) {
        std::memcpy(p, "inf", 3);
        return static_cast<size_t>(p - out) + 3;
    }
    // Whole numbers below 2^53 are their integer digits (the common case by far).
    if (value < 9007199254740992.0 && value == static_cast<double>(static_cast<int64_t>(value))) {
        return static_cast<size_t>(std::to_chars(p, p + 20, static_cast<int64_t>(value)).ptr - out);
    }

    char sci[32];
    const char* end = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific).ptr;
    const char* e = static_cast<const char*>(std::memchr(sci, 'e', static_cast<size_t>(end - sci)));
    char digits[20];
    int count = 0;
    digits[count++] = sci[0];
    for (const char* d = sci + 2; d < e; ++d) digits[count++] = *d;
    int exponent = 0;
    std::from_chars(e + 1 + (e[1] == '+'), end, exponent);
    const int dot = exponent + 1;  // digits before the decimal point

    if (dot >= -5 && dot <= 21) {
        if (dot <= 0) {
            *p++ = '0';
            *p++ = '.';
            for (int i = 0; i < -dot; ++i) *p++ = '0';
            std::memcpy(p, digits, static_cast<size_t>(count));
            p += count;
        } else if (dot >= count) {
            std::memcpy(p, digits, static_cast<size_t>(count));
            p += count;
            for (int i = count; i < dot; ++i) *p++ = '0';
        } else {
            std::memcpy(p, digits, static_cast<size_t>(dot));
            p += dot;
            *p++ = '.';
            std::memcpy(p, digits + dot, static_cast<size_t>(count - dot));
            p += count - dot;
        }
        return static_cast<size_t>(p - out);
    }
    *p++ = digits[0];
    if (count > 1) {
        *p++ = '.';
        std::memcpy(p, digits + 1, static_cast<size_t>(count - 1));
        p += count - 1;
    }
    *p++ = 'e';
    *p++ = exponent < 0 ? '-' : '+';
    int magnitude = exponent < 0 ? -exponent : exponent;
    if (magnitude < 10) *p++ = '0';
    p = std::to_chars(p, p + 4, magnitude).ptr;
    return static_cast<size_t>(p - out);
}

}  // namespace detail

std::string FormatNumber(double value) {
    char text[detail::kNumberTextMax];
    return std::string(text, detail::WriteNumber(value, text));
}

}  // namespace corvend::luau
