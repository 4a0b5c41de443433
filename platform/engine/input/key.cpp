/*
 * Translates between key codes and their textual names. One table indexed by key code serves both
 * directions, and a second holds legacy spellings that the first lacks. Name lookup ignores case
 * by lowering its input and tries the control names before the aliases. The first table must stay
 * in step with the Key enumeration: an entry out of place would silently rename every key after
 * it.
 */
#include "platform/engine/input/key.h"

#include <array>
#include <cctype>
#include <string>

namespace corvend::engine {
namespace {

// Control names in key-code order.
constexpr std::array<std::string_view, kKeyCount> kNames = {
    "", "space", "enter", "tab", "backquote", "quote", "semicolon", "comma", "period", "slash",
    "backslash", "leftBracket", "rightBracket", "minus", "equals",
    "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o", "p", "q", "r", "s",
    "t", "u", "v", "w", "x", "y", "z",
    "1", "2", "3", "4", "5", "6", "7", "8", "9", "0",
    "leftShift", "rightShift", "leftAlt", "rightAlt", "leftCtrl", "rightCtrl", "leftMeta", "rightMeta",
    "contextMenu", "escape", "leftArrow", "rightArrow", "upArrow", "downArrow", "backspace", "pageDown",
    "pageUp", "home", "end", "insert", "delete", "capsLock", "numLock", "printScreen", "scrollLock",
    "pause",
    "numpadEnter", "numpadDivide", "numpadMultiply", "numpadPlus", "numpadMinus", "numpadPeriod",
    "numpadEquals", "numpad0", "numpad1", "numpad2", "numpad3", "numpad4", "numpad5", "numpad6",
    "numpad7", "numpad8", "numpad9",
    "f1", "f2", "f3", "f4", "f5", "f6", "f7", "f8", "f9", "f10", "f11", "f12",
    "oem1", "oem2", "oem3", "oem4", "oem5", "imeSelected"};

// Legacy names that differ from the control names (already lower-cased).
struct Alias {
  std::string_view name;
  Key key;
};
// Entries must be lower case, because the lookup lowers the requested name but compares it with
// these as they stand. Digits, letters and function keys need no alias, since their control names
// already match.
constexpr Alias kAliases[] = {
    {"return", Key::Enter}, {"left shift", Key::LeftShift}, {"right shift", Key::RightShift},
    {"left alt", Key::LeftAlt}, {"right alt", Key::RightAlt}, {"left ctrl", Key::LeftCtrl},
    {"right ctrl", Key::RightCtrl}, {"left cmd", Key::LeftMeta}, {"right cmd", Key::RightMeta},
    {"up", Key::UpArrow}, {"down", Key::DownArrow}, {"left", Key::LeftArrow}, {"right", Key::RightArrow},
    {"page up", Key::PageUp}, {"page down", Key::PageDown}, {"caps lock", Key::CapsLock},
    {"`", Key::Backquote}, {"'", Key::Quote}, {";", Key::Semicolon}, {",", Key::Comma}, {".", Key::Period},
    {"/", Key::Slash}, {"\\", Key::Backslash}, {"[", Key::LeftBracket}, {"]", Key::RightBracket},
    {"-", Key::Minus}, {"=", Key::Equals}, {"[+]", Key::NumpadPlus},
    {"[-]", Key::NumpadMinus}, {"[*]", Key::NumpadMultiply}, {"[/]", Key::NumpadDivide},
    {"[.]", Key::NumpadPeriod}, {"[0]", Key::Numpad0}, {"[1]", Key::Numpad1}, {"[2]", Key::Numpad2},
    {"[3]", Key::Numpad3}, {"[4]", Key::Numpad4}, {"[5]", Key::Numpad5}, {"[6]", Key::Numpad6},
    {"[7]", Key::Numpad7}, {"[8]", Key::Numpad8}, {"[9]", Key::Numpad9}};

std::string Lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char is required: std::tolower has undefined behaviour for negative
  // values, which a plain char can hold for bytes from 0x80 up.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

// Checks the range before indexing, so codes such as -1 or 112 give an empty view. The views refer
// to static literals and stay valid for the whole run.
std::string_view KeyControlName(Key key) {
  auto i = static_cast<std::int32_t>(key);
  if (i <= 0 || i >= kKeyCount) return {};
  return kNames[static_cast<size_t>(i)];
}

// Starts at 1 so that None is not a possible result. "LEFTSHIFT" matches the control name
// "leftShift" once both are lowered, while "Left Shift" fails there because of its space and is
// found among the aliases.
std::optional<Key> KeyFromName(std::string_view name) {
  const std::string lower = Lower(name);
  // Control names first, so "enter" is the main key (the pad's is "numpadEnter").
  for (int i = 1; i < kKeyCount; ++i)
    if (Lower(kNames[static_cast<size_t>(i)]) == lower) return static_cast<Key>(i);
  for (const auto& a : kAliases)
    if (a.name == lower) return a.key;
  // An unknown name is not an error at this level; the legacy queries turn it into an exception.
  return std::nullopt;
}

}  // namespace corvend::engine
