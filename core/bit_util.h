#pragma once

#include <cstdint>

namespace corvend::core {

// Single-bit access; bit 0 is the least significant and bit numbers are taken modulo 32,
// so any int is a defined shift. Bits beyond the value's width read as its (sign-extended)
// 32-bit form and writing them changes nothing.
struct BitUtil {
  static constexpr bool GetBit(uint8_t bools, int32_t bit) {
    return ((static_cast<uint32_t>(bools) >> Shift(bit)) & 1u) != 0;
  }
  static constexpr bool GetBit(int16_t bools, int32_t bit) {
    const auto widened = static_cast<uint32_t>(static_cast<int32_t>(bools));
    return ((widened >> Shift(bit)) & 1u) != 0;
  }
  static constexpr void SetBit(uint8_t& bools, int32_t bit, bool value) {
    const uint32_t mask = 1u << Shift(bit);
    const uint32_t bits = value ? (bools | mask) : (bools & ~mask);
    bools = static_cast<uint8_t>(bits);
  }
  static constexpr void SetBit(int16_t& bools, int32_t bit, bool value) {
    const uint32_t mask = 1u << Shift(bit);
    const auto current = static_cast<uint32_t>(static_cast<uint16_t>(bools));
    const uint32_t bits = value ? (current | mask) : (current & ~mask);
    bools = static_cast<int16_t>(static_cast<uint16_t>(bits));
  }

 private:
  static constexpr uint32_t Shift(int32_t bit) { return static_cast<uint32_t>(bit) & 31u; }
};

}  // namespace corvend::core
