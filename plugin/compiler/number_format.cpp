#include <charconv>
#include <cmath>
#include <string>

#include "plugin/compiler/compiler.h"

namespace corvend::luau {

// Shortest digits that read back to the same double, laid out as Luau does: plain
// decimal while the decimal point sits within 5 places before and 21 after the first
// digit, otherwise d.ddde+XX with at least two exponent digits.
std::string FormatNumber(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    std::string out;
    if (std::signbit(value)) {
        out += '-';
        value = -value;
    }
    if (value == 0) return out + "0";

    char sci[64];
    auto result = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
    std::string_view text(sci, static_cast<size_t>(result.ptr - sci));
    size_t e = text.find('e');
    std::string digits;
    digits += text[0];
    if (e > 1) digits.append(text.substr(2, e - 2));
    int exponent = std::stoi(std::string(text.substr(e + 1)));
    const int count = static_cast<int>(digits.size());
    const int dot = exponent + 1;  // digits before the decimal point

    if (dot >= -5 && dot <= 21) {
        if (dot <= 0) {
            out += "0.";
            out.append(static_cast<size_t>(-dot), '0');
            out += digits;
        } else if (dot >= count) {
            out += digits;
            out.append(static_cast<size_t>(dot - count), '0');
        } else {
            out.append(digits, 0, static_cast<size_t>(dot));
            out += '.';
            out.append(digits, static_cast<size_t>(dot), std::string::npos);
        }
        return out;
    }
    out += digits[0];
    if (count > 1) {
        out += '.';
        out.append(digits, 1, std::string::npos);
    }
    out += exponent < 0 ? "e-" : "e+";
    int magnitude = exponent < 0 ? -exponent : exponent;
    if (magnitude < 10) out += '0';
    out += std::to_string(magnitude);
    return out;
}

}  // namespace corvend::luau
