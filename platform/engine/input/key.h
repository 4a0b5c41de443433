#pragma once
// The keyboard's key codes: one enumeration for the whole keyboard, used by the devices,
// the legacy queries and the script events alike. Scripts compare against these numbers,
// so they never change once shipped: new keys go at the end.
//
//   0       None
//   1-14    printable punctuation and space: Space, Enter, Tab, Backquote, Quote,
//           Semicolon, Comma, Period, Slash, Backslash, LeftBracket, RightBracket,
//           Minus, Equals
//   15-40   letters A..Z
//   41-50   the digit row Digit1..Digit9, Digit0
//   51-58   modifiers: LeftShift, RightShift, LeftAlt, RightAlt, LeftCtrl, RightCtrl,
//           LeftMeta, RightMeta
//   59-77   ContextMenu, Escape, the arrows, Backspace, PageDown, PageUp, Home, End,
//           Insert, Delete, CapsLock, NumLock, PrintScreen, ScrollLock, Pause
//   77-93   the numeric pad: NumpadEnter, NumpadDivide, NumpadMultiply, NumpadPlus,
//           NumpadMinus, NumpadPeriod, NumpadEquals, Numpad0..Numpad9
//   94-105  function keys F1..F12
//   106-110 OEM1..OEM5 (layout-specific extra keys)
//   111     IMESelected (reported while an input method composes text)

#include <cstdint>
#include <optional>
#include <string_view>

namespace corvend::engine {

enum class Key : std::int32_t {
  None = 0,
  Space = 1, Enter = 2, Tab = 3, Backquote = 4, Quote = 5, Semicolon = 6, Comma = 7, Period = 8,
  Slash = 9, Backslash = 10, LeftBracket = 11, RightBracket = 12, Minus = 13, Equals = 14,
  A = 15, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,  // Z = 40
  Digit1 = 41, Digit2, Digit3, Digit4, Digit5, Digit6, Digit7, Digit8, Digit9, Digit0,  // Digit0 = 50
  LeftShift = 51, RightShift, LeftAlt, RightAlt, LeftCtrl, RightCtrl, LeftMeta, RightMeta,  // 58
  ContextMenu = 59, Escape, LeftArrow, RightArrow, UpArrow, DownArrow, Backspace, PageDown, PageUp,
  Home, End, Insert, Delete, CapsLock, NumLock, PrintScreen, ScrollLock, Pause,  // Pause = 76
  NumpadEnter = 77, NumpadDivide, NumpadMultiply, NumpadPlus, NumpadMinus, NumpadPeriod,
  NumpadEquals, Numpad0, Numpad1, Numpad2, Numpad3, Numpad4, Numpad5, Numpad6, Numpad7, Numpad8,
  Numpad9,  // 93
  F1 = 94, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,  // F12 = 105
  OEM1 = 106, OEM2, OEM3, OEM4, OEM5,  // 110
  IMESelected = 111,
};

inline constexpr int kKeyCount = 112;

// The key's control name on the keyboard ("space", "a", "1", "leftShift", "numpad0",
// "f1"); empty for None and out-of-range values.
std::string_view KeyControlName(Key key);
// The key of a control name, or of a legacy key name ("space", "left shift", "a", "1",
// "[0]", "f1", "up", "return", "escape"); case-insensitive.
std::optional<Key> KeyFromName(std::string_view name);

}  // namespace corvend::engine
