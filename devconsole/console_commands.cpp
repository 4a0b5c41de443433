// The console's command registry, line splitting, argument parsing, history and
// suggestions.

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <ctime>
#include <stdexcept>

#include "devconsole/dev_console.h"
#include "devconsole/dev_console_component.h"
#include "platform/engine/debug.h"
#include "platform/engine/input/devices.h"
#include "platform/engine/ui/controls.h"
#include "platform/engine/ui/input_field.h"

namespace corvend::devconsole {

namespace {

// Works byte by byte, so the result is as long as the input; GetCommandSuggestions relies on that
// when it cuts a name at the typed length. The cast keeps bytes above 127 from reaching tolower as
// negative values, which is undefined.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Each space separates, so "a  b" gives "a", "" and "b", and the result has at least one entry
// even for empty text. Callers use the first entry without a check, and GetInput needs the empty
// ones to rebuild repeated spaces inside quotes.
std::vector<std::string> SplitSpaces(std::string_view s) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    const size_t at = s.find(' ', start);
    out.emplace_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

std::string Trim(std::string_view s) {
  const size_t a = s.find_first_not_of(" \t\r\n\f\v");
  if (a == std::string_view::npos) return {};
  const size_t b = s.find_last_not_of(" \t\r\n\f\v");
  return std::string(s.substr(a, b + 1 - a));
}

// The whole token as a number, range-checked; no locale is involved.
template <class N>
std::optional<N> ReadNumber(std::string_view s) {
  // std::from_chars does not accept a leading plus sign, so "+5" is read as "5".
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  N v{};
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Demanding that parsing stops at the very end refuses "12abc" and "5 ", which from_chars alone
  // would read as 12 and 5.
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  // from_chars also reads "inf" and "nan" as floating-point values; they count as conversion
  // failures here.
  if constexpr (std::is_floating_point_v<N>)
    if (!std::isfinite(v)) return std::nullopt;
  return v;
}

// Throws instead of returning a status, so a parser needs no result for bad input; RunCommand
// catches the exception and names the offending argument.
[[noreturn]] void Fail(const std::string& input, std::string_view type) {
  throw std::invalid_argument("cannot convert \"" + input + "\" to " + std::string(type));
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "#RGB", "#RGBA", "#RRGGBB", "#RRGGBBAA" or a colour name.
std::optional<engine::Color> ReadHtmlColour(std::string_view s) {
  if (!s.empty() && s.front() == '#') {
    std::string_view h = s.substr(1);
    std::vector<int> d;
    for (char c : h) {
      const int v = HexDigit(c);
      if (v < 0) return std::nullopt;
      d.push_back(v);
    }
    float ch[4] = {0, 0, 0, 1};
    if (d.size() == 3 || d.size() == 4) {
      // Multiplying by 17 doubles a hex digit: F becomes 255 and 8 becomes 136, the same as FF and
      // 88 in the long form. With three digits the alpha keeps its preset 1.
      for (size_t i = 0; i < d.size(); ++i) ch[i] = static_cast<float>(d[i] * 17) / 255.0f;
    } else if (d.size() == 6 || d.size() == 8) {
      // Two digits make one channel: in "#FF8000" the second pair gives 8 * 16 + 0 = 128, so green
      // is 128 / 255, about 0.5.
      for (size_t i = 0; i < d.size() / 2; ++i) ch[i] = static_cast<float>(d[2 * i] * 16 + d[2 * i + 1]) / 255.0f;
    } else {
      return std::nullopt;
    }
    return engine::Color(ch[0], ch[1], ch[2], ch[3]);
  }
  struct Named {
    std::string_view name;
    engine::Color colour;
  };
  static const Named names[] = {
      {"red", {1, 0, 0, 1}},          {"cyan", {0, 1, 1, 1}},          {"blue", {0, 0, 1, 1}},
      {"darkblue", {0, 0, 160 / 255.0f, 1}}, {"lightblue", {173 / 255.0f, 216 / 255.0f, 230 / 255.0f, 1}},
      {"purple", {128 / 255.0f, 0, 128 / 255.0f, 1}}, {"yellow", {1, 1, 0, 1}}, {"lime", {0, 1, 0, 1}},
      {"fuchsia", {1, 0, 1, 1}},      {"magenta", {1, 0, 1, 1}},       {"white", {1, 1, 1, 1}},
      {"silver", {192 / 255.0f, 192 / 255.0f, 192 / 255.0f, 1}}, {"grey", {128 / 255.0f, 128 / 255.0f, 128 / 255.0f, 1}},
      {"gray", {128 / 255.0f, 128 / 255.0f, 128 / 255.0f, 1}}, {"black", {0, 0, 0, 1}},
      {"orange", {1, 165 / 255.0f, 0, 1}}, {"brown", {165 / 255.0f, 42 / 255.0f, 42 / 255.0f, 1}},
      {"maroon", {128 / 255.0f, 0, 0, 1}}, {"green", {0, 128 / 255.0f, 0, 1}},
      {"olive", {128 / 255.0f, 128 / 255.0f, 0, 1}}, {"navy", {0, 0, 128 / 255.0f, 1}},
      {"teal", {0, 128 / 255.0f, 128 / 255.0f, 1}}, {"aqua", {0, 1, 1, 1}},
  };
  const std::string lower = Lower(s);
  for (const Named& n : names)
    if (n.name == lower) return n.colour;
  return std::nullopt;
}

}  // namespace

// Names and aliases are fixed before the comparison, since the registered ones are already in that
// form. The caller's command is changed in place, even when it is then refused for an empty name,
// a name already taken or a shared alias. Only a null command throws; the other refusals return
// false.
bool DevConsoleComponent::AddCommand(std::shared_ptr<Command> command, bool onlyInDevBuild, bool isCustomCommand) {
  if (!command) throw std::invalid_argument("command");
  if (onlyInDevBuild && !engine::Debug::isDebugBuild()) return false;
  command->FixName();
  command->FixAliases();
  if (command->Name.empty()) return false;
  for (const auto& c : _commands) {
    if (c->Name == command->Name) return false;
    if (command->HasAlias(c->Aliases)) return false;
  }
  if (isCustomCommand) command->SetAsCustomCommand();
  _commands.push_back(std::move(command));
  return true;
}

// The name may also be an alias, because the lookup goes through GetCommand; the permanent list is
// therefore checked against the found command's real name. An unknown name returns true, as there
// is nothing left to remove.
bool DevConsoleComponent::RemoveCommand(std::string_view name) {
  std::shared_ptr<Command> found = GetCommand(name);
  if (!found) return true;
  if (std::find(kPermanentCommands.begin(), kPermanentCommands.end(), found->Name) != kPermanentCommands.end())
    return false;
  std::erase_if(_commands, [&](const std::shared_ptr<Command>& c) { return c->Name == found->Name; });
  return true;
}

// Matches by object identity, not by name, so another command registered under the same name
// stays. Unlike RemoveCommand, it returns false when the command was not registered.
bool DevConsoleComponent::DropCommand(const std::shared_ptr<Command>& command) {
  if (!command) return false;
  if (std::find(kPermanentCommands.begin(), kPermanentCommands.end(), command->Name) != kPermanentCommands.end())
    return false;
  return std::erase(_commands, command) > 0;
}

// All names are tried before any alias, so a command's own name wins over another command's equal
// alias, whatever the order of registration. White space in the argument is not removed. An empty
// text matches no alias, and AddCommand admits no empty name.
std::shared_ptr<Command> DevConsoleComponent::GetCommand(std::string_view name) const {
  const std::string lower = Lower(name);
  for (const auto& c : _commands)
    if (c->Name == lower) return c;
  const std::vector<std::string> list{std::string(name)};
  for (const auto& c : _commands)
    if (c->HasAlias(list)) return c;
  return nullptr;
}

bool DevConsoleComponent::GetCommand(std::string_view name, std::shared_ptr<Command>& command) const {
  command = GetCommand(name);
  return command != nullptr;
}

// Splits at spaces and joins the tokens between double quotes into one argument: say "hello big
// world" 3 becomes say, hello big world and 3. The first token is the command name and is taken as
// it stands, quotes included.
std::vector<std::string> DevConsoleComponent::GetInput(std::string_view rawInput) {
  std::vector<std::string> split = SplitSpaces(rawInput);
  if (split.size() < 2) return split;
  std::vector<std::string> out{split[0]};
  bool inside = false;
  std::string pending;
  for (size_t i = 1; i < split.size(); ++i) {
    const std::string& t = split[i];
    const bool last = i + 1 == split.size();
    if (!inside) {
      if (!t.empty() && t.front() == '"' && !last) {
        if (t.back() == '"') {  // a lone quote both begins and ends with one
          const size_t a = t.find_first_not_of('"');
          // A token quoted on its own, such as "red", loses its quotes at once. One made only of
          // quotes has no other character to find and gives an empty argument.
          out.push_back(a == std::string::npos ? std::string() : t.substr(a, t.find_last_not_of('"') + 1 - a));
        } else {
          // The token does not end with a quote here, so a character other than a quote exists and
          // the search cannot return npos, which would make substr throw.
          pending = t.substr(t.find_first_not_of('"'));
          inside = true;
        }
      } else {
        out.push_back(t);
      }
    } else if ((!t.empty() && t.back() == '"') || last) {
      // The last token closes the argument even without a quote, so text after an unclosed quote
      // is kept. A closing token made only of quotes still adds its space, which preserves a
      // trailing space inside the quotes.
      const size_t b = t.find_last_not_of('"');
      pending += " " + (b == std::string::npos ? std::string() : t.substr(0, b + 1));
      out.push_back(std::move(pending));
      // A moved-from string has an unspecified value, so it is emptied before the next quoted
      // argument.
      pending.clear();
      inside = false;
    } else {
      // An empty token stands for a repeated space and adds just the separator, so runs of spaces
      // inside quotes survive.
      pending += " " + t;
    }
  }
  return out;
}

// Fits the tokens to n parameters by folding the surplus into the last one, which lets a final
// text argument contain spaces without quotes. With n = 2, the tokens cmd, a, b, c become cmd, a,
// "b c". Too few tokens are returned unchanged, for RunCommand to report.
std::vector<std::string> DevConsoleComponent::ConvertInput(const std::vector<std::string>& input, size_t n) {
  if (input.size() <= n + 1) return input;
  std::vector<std::string> out;
  out.reserve(n + 1);
  out.push_back(input[0]);
  for (size_t i = 1; i < n; ++i) out.push_back(input[i]);
  // A command without parameters ignores what follows its name.
  if (n == 0) return out;
  std::string last = input[n];
  for (size_t i = n + 1; i < input.size(); ++i) last += " " + input[i];
  out.push_back(std::move(last));
  return out;
}

// Splits the line, finds the command, fits and converts the arguments, then calls it. Returns true
// only when a callback finished without an exception derived from std::exception; each failure is
// logged to the console. The local shared pointer keeps the command alive even if its callback
// removes it from the registry.
bool DevConsoleComponent::RunCommand(std::string_view rawInput) {
  std::vector<std::string> input = GetInput(rawInput);
  const std::string name = input.empty() ? std::string() : input[0];
  std::shared_ptr<Command> command = GetCommand(name);
  // Recorded before the lookup result is checked, so a mistyped line can be recalled too, and
  // before the callback runs, so LogCommand without a name refers to the command being executed.
  AddToCommandHistory(name, rawInput);
  if (!command) {
    LogError("Could not find the specified command: \"" + name + "\".");
    return false;
  }
  input = ConvertInput(input, command->Parameters.size());
  // The name alone runs the default callback if there is one, even for a command that has
  // parameters; without one, the count check below decides.
  if (input.size() == 1 && command->DefaultCallback) {
    try {
      command->DefaultCallback();
      return true;
    } catch (const std::exception& e) {
      LogError("Command default callback threw an exception.");
      engine::Debug::LogException(e);
      return false;
    }
  }
  // ConvertInput has already folded any surplus, so a mismatch here means too few arguments.
  if (input.size() == command->Parameters.size() + 1) {
    std::vector<std::any> values;
    values.reserve(command->Parameters.size());
    // All arguments are converted before the callback is called, so one bad argument means the
    // command does not run at all.
    for (size_t i = 0; i < command->Parameters.size(); ++i) {
      try {
        values.push_back(ParseParameter(input[i + 1], command->Parameters[i].Type));
      } catch (const std::exception&) {
        LogError("Invalid parameter type: \"" + input[i + 1] + "\". Expected " + command->GetFormattedParameter(i) +
                 ".");
        return false;
      }
    }
    try {
      if (command->callback) command->callback(values);
      return true;
    } catch (const std::exception& e) {
      LogError("Command callback threw an exception.");
      engine::Debug::LogException(e);
      return false;
    }
  }
  LogError("Invalid number of parameters: " + command->ToFormattedString() + ".");
  return false;
}

// The order decides the meaning: first none, then the default, then a registered parser, then the
// built-in kinds. So "~" gives none for text or an optional type, but the default value for a
// plain Int32, which is 0. A parser registered for a type does not see these special words when
// called from here.
std::any DevConsoleComponent::ParseParameter(const std::string& input, const ParamType& type) const {
  const std::string lower = Lower(input);
  if ((type.nullable || type.reference) && (lower == "null" || input == "~")) return {};
  if (!type.reference && (lower == "default" || input == "~"))
    return type.defaultValue != nullptr ? type.defaultValue() : std::any();
  // The lookup uses the exact type, so an optional type needs its own entry. Without one, an
  // optional Int32 falls through to its base kind below, and ArgAs wraps the plain value for the
  // callback.
  if (auto it = _parameterParseFuncs.find(type.id); it != _parameterParseFuncs.end()) return it->second(input);
  switch (type.kind) {
    case ParamType::Kind::Enum: {
      // Member names are compared without regard to case and come before numbers. A number is
      // passed on without checking that some member has that value.
      for (const object::EnumEntry& m : type.enumType()->EnumValues())
        if (Lower(m.name) == lower) return type.enumFromInt(m.value);
      if (auto v = ReadNumber<std::int64_t>(input)) return type.enumFromInt(*v);
      Fail(input, type.friendlyName);
    }
    case ParamType::Kind::Text: return input;
    case ParamType::Kind::Int32:
      if (auto v = ReadNumber<std::int32_t>(input)) return *v;
      Fail(input, type.friendlyName);
    case ParamType::Kind::Float:
      if (auto v = ReadNumber<float>(input)) return *v;
      Fail(input, type.friendlyName);
    case ParamType::Kind::Bool: {
      const std::string t = Lower(Trim(input));
      if (t == "true") return true;
      if (t == "false") return false;
      Fail(input, type.friendlyName);
    }
    default: Fail(input, type.friendlyName);
  }
}

// An existing parser is not replaced: emplace leaves it in place and the result is false.
bool DevConsoleComponent::AddParameterType(std::type_index type, ParseFunc parser) {
  return _parameterParseFuncs.emplace(type, std::move(parser)).second;
}

void DevConsoleComponent::InitBuiltInParsers() {
  AddParameterType(typeid(bool), [this](const std::string& s) -> std::any {
    // Accepts 1 and 0 besides the words; any other integer fails here instead of counting as true.
    // The Bool case in ParseParameter, which knows only the words, is reached when no parser is
    // registered for the type.
    if (auto v = ReadNumber<std::int64_t>(s)) {
      if (*v == 1) return true;
      if (*v == 0) return false;
      Fail(s, "Boolean");
    }
    const std::string t = Lower(Trim(s));
    if (t == "true") return true;
    if (t == "false") return false;
    Fail(s, "Boolean");
  });
  AddParameterType(typeid(std::optional<bool>), [this](const std::string& s) -> std::any {
    if (Lower(s) == "null" || s == "~") return {};
    // The result holds a plain bool, not an optional; ArgAs turns it into the optional the
    // callback expects.
    return ParseParameter(s, ParamTypeOf<bool>());
  });
  // Tries an HTML colour first, then comma-separated channels. Whole numbers are on a 0 to 255
  // scale, so "255,0,0" is full red, while one fractional part makes the whole list count as
  // floats: "1,0.5,0" is (1, 0.5, 0, 1). Missing channels stay 0, or 1 for alpha, and parts after
  // the fourth are ignored.
  AddParameterType(typeid(engine::Color), [](const std::string& s) -> std::any {
    if (auto c = ReadHtmlColour(s)) return *c;
    std::vector<std::string> parts;
    for (size_t start = 0;;) {
      const size_t at = s.find(',', start);
      parts.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
      if (at == std::string::npos) break;
      start = at + 1;
    }
    const size_t used = std::min<size_t>(4, parts.size());
    float ch[4] = {0, 0, 0, 1};
    bool integers = true;
    for (size_t i = 0; i < used && integers; ++i) {
      if (auto v = ReadNumber<std::int32_t>(parts[i]))
        ch[i] = static_cast<float>(*v) / 255.0f;
      else
        integers = false;
    }
    if (!integers) {
      // Starts from fresh channels, because the integer pass may already have stored some divided
      // by 255. In "1,0.5,0" it had turned the leading 1 into 1 / 255.
      float f[4] = {0, 0, 0, 1};
      for (size_t i = 0; i < used; ++i) {
        auto v = ReadNumber<float>(parts[i]);
        if (!v) Fail(s, "Color");
        f[i] = *v;
      }
      return engine::Color(f[0], f[1], f[2], f[3]);
    }
    return engine::Color(ch[0], ch[1], ch[2], ch[3]);
  });
}

// History and suggestions.

void DevConsoleComponent::AddToCommandHistory(std::string_view name, std::string_view rawInput) {
  _previousCommand = _currentCommand;
  _currentCommand = std::string(name);
  // The newest line goes to the front, so index 0 is the latest. On reaching ten entries the
  // oldest is dropped, which leaves nine. Repeated lines are stored again.
  _commandHistory.insert(_commandHistory.begin(), std::string(rawInput));
  if (_commandHistory.size() == 10) _commandHistory.erase(_commandHistory.begin() + 9);
  _commandHistoryIndex = -1;
}

// Index -1 means that no entry is being shown. Direction 1 goes to older lines and stops at the
// oldest; -1 goes to newer ones, and from index 0 it returns to an empty input. The checks assume
// steps of one; a larger step could leave the list.
void DevConsoleComponent::CycleCommandHistory(int direction) {
  if (_commandHistory.empty()) return;
  const int count = static_cast<int>(_commandHistory.size());
  if (_commandHistoryIndex == count - 1 && direction == 1) return;
  if (_commandHistoryIndex == -1 && direction == -1) return;
  if (_commandHistoryIndex == 0 && direction == -1) {
    _commandHistoryIndex = -1;
    SetInputText("");
    return;
  }
  _commandHistoryIndex += direction;
  SetInputText(_commandHistory[static_cast<size_t>(_commandHistoryIndex)]);
  inputField->SetCaretPosition(static_cast<int>(inputField->text().size()));
}

// Fills two parallel lists: entry i of the result completes the text to a name or alias of
// commands[i]. Name matches come before alias matches, and a command appears once for each match.
// Empty text would match every command.
std::vector<std::string> DevConsoleComponent::GetCommandSuggestions(
    std::string_view text, std::vector<std::shared_ptr<Command>>& commands) const {
  const std::string lower = Lower(text);
  std::vector<std::string> out;
  std::vector<std::string> aliasOut;
  std::vector<std::shared_ptr<Command>> aliasCommands;
  commands.clear();
  for (const auto& c : _commands) {
    if (c->Name.starts_with(lower)) {
      // Keeps the typed letters and adds only the remainder, so "He" with the command "help" gives
      // "Help" and the suggestion lines up with the input.
      out.push_back(std::string(text) + c->Name.substr(lower.size()));
      commands.push_back(c);
    }
    for (const std::string& a : c->Aliases) {
      if (!a.empty() && a.starts_with(lower)) {
        aliasOut.push_back(std::string(text) + a.substr(lower.size()));
        aliasCommands.push_back(c);
      }
    }
  }
  out.insert(out.end(), aliasOut.begin(), aliasOut.end());
  commands.insert(commands.end(), aliasCommands.begin(), aliasCommands.end());
  return out;
}

void DevConsoleComponent::RefreshCommandSuggestions() {
  const std::string& text = inputField->text();
  // Names are suggested only while the first word is being typed and no history entry is shown.
  // Otherwise both lists are reset together, which the other methods read as having no
  // suggestions.
  if (!text.empty() && text.front() != ' ' && text.find(' ') == std::string::npos && _commandHistoryIndex == -1) {
    std::vector<std::shared_ptr<Command>> commands;
    _commandStringSuggestions = GetCommandSuggestions(text, commands);
    _commandSuggestions = std::move(commands);
    _commandSuggestionIndex = 0;
    suggestionText->text = _commandStringSuggestions->empty() ? std::string() : _commandStringSuggestions->front();
  } else {
    suggestionText->text.clear();
    _commandStringSuggestions.reset();
    _commandSuggestions.reset();
    _commandSuggestionIndex = 0;
  }
}

// Appends to the suggestion text, so that text must have been set anew beforehand, as both callers
// do; otherwise the hints would pile up. While a name is being completed, the selected command's
// parameters follow it; after that, only those not yet typed are shown.
void DevConsoleComponent::RefreshCommandParameterSuggestions() {
  if (_commandHistoryIndex != -1) return;
  if (_commandSuggestions && !_commandSuggestions->empty()) {
    const auto& c = (*_commandSuggestions)[static_cast<size_t>(_commandSuggestionIndex)];
    std::string hint;
    for (const Parameter& p : c->Parameters) hint += (hint.empty() ? "" : " ") + p.ToString();
    suggestionText->text += " " + hint;
    return;
  }
  const std::vector<std::string> tokens = SplitSpaces(inputField->text());
  std::shared_ptr<Command> c = GetCommand(tokens[0]);
  if (!c) return;
  std::vector<std::string> forms;
  // The token being typed belongs to parameter size - 2. For "give 5 " the tokens are give, 5 and
  // an empty one, so the start is 1 and the hints begin with the second parameter. With the name
  // alone the value is -1, raised to 0 below.
  const int start = static_cast<int>(tokens.size()) - 2;
  for (int i = std::max(start, 0); i < static_cast<int>(c->Parameters.size()); ++i) {
    const size_t t = static_cast<size_t>(i) + 1;
    if (t < tokens.size() && !tokens[t].empty()) continue;
    forms.push_back(c->Parameters[static_cast<size_t>(i)].ToString());
  }
  if (forms.empty()) return;
  std::string typed;
  for (const std::string& t : tokens)
    if (!t.empty()) typed += (typed.empty() ? "" : " ") + t;
  std::string hint;
  for (const std::string& f : forms) hint += (hint.empty() ? "" : " ") + f;
  // The spaces stand in for the typed text, so the hint begins behind it: "give 5" has 6
  // characters, which gives 7 spaces.
  suggestionText->text += std::string(typed.size() + 1, ' ') + hint;
}

// Wraps at both ends: going back from index 0 selects the last suggestion. The suggestion text is
// replaced before the parameter hints are added, and the shared index picks the matching command
// there.
void DevConsoleComponent::CycleCommandSuggestions(int direction) {
  if (!_commandStringSuggestions || _commandStringSuggestions->empty()) return;
  const int count = static_cast<int>(_commandStringSuggestions->size());
  _commandSuggestionIndex += direction;
  if (_commandSuggestionIndex < 0) _commandSuggestionIndex = count - 1;
  if (_commandSuggestionIndex >= count) _commandSuggestionIndex = 0;
  suggestionText->text = (*_commandStringSuggestions)[static_cast<size_t>(_commandSuggestionIndex)];
  RefreshCommandParameterSuggestions();
  inputField->SetCaretPosition(static_cast<int>(inputField->text().size()));
}

void DevConsoleComponent::AutoComplete() {
  if (!_commandStringSuggestions || _commandStringSuggestions->empty()) return;
  SetInputText((*_commandStringSuggestions)[static_cast<size_t>(_commandSuggestionIndex)]);
  inputField->SetCaretPosition(static_cast<int>(inputField->text().size()));
}

// Ctrl+Backspace removes the word before the caret, and every change then refreshes the
// suggestions. The names must be refreshed before the parameters, which extend that text.
void DevConsoleComponent::OnInputValueChanged(const std::string& text) {
  engine::Keyboard* keyboard = engine::Keyboard::current();
  if (!_ignoreCtrlBackspace && keyboard != nullptr && (*keyboard)[engine::Key::LeftCtrl].isPressed() &&
      (*keyboard)[engine::Key::Backspace].wasPressedThisFrame()) {
    const size_t caret = std::min(static_cast<size_t>(std::max(inputField->caretPosition(), 0)), text.size());
    const std::string before = text.substr(0, caret);
    const std::string after = text.substr(caret);
    const std::vector<std::string> tokens = SplitSpaces(before);
    size_t keep = 0;
    // Adds up all tokens but the last, each with its space: for "give sword fast" that is 5 + 6 =
    // 11, leaving "give sword ". Text after the caret is kept.
    for (size_t i = 0; i + 1 < tokens.size(); ++i) keep += tokens[i].size() + 1;
    // The keys still count as pressed in this frame, so the flag stops a change notification from
    // SetText from deleting another word.
    _ignoreCtrlBackspace = true;
    inputField->SetText(before.substr(0, keep) + after);
    _ignoreCtrlBackspace = false;
    inputField->SetCaretPosition(static_cast<int>(keep));
  }
  RefreshCommandSuggestions();
  RefreshCommandParameterSuggestions();
}

// Returning 0 keeps a character out of the field. Tab and Enter act as commands instead of being
// inserted, and nothing is accepted while the console is hidden.
char32_t DevConsoleComponent::OnValidateInput(const std::string& text, int, char32_t addedChar) {
  if (!ConsoleIsShowing) return 0;
  if (addedChar == U'\t') {
    AutoComplete();
    return 0;
  }
  if (addedChar == U'\n') {
    SubmitInput(inputField->text());
    return 0;
  }
  if (!text.empty()) return addedChar;
  // Checked only for an empty field, so the key press that opens the console does not leave its
  // character there, yet the same key can be typed later in a line.
  if (engine::Keyboard* keyboard = engine::Keyboard::current();
      keyboard != nullptr && _consoleToggleKey && (*keyboard)[*_consoleToggleKey].wasPressedThisFrame())
    return 0;
  return addedChar;
}

std::string DevConsoleComponent::SuggestionText() const { return suggestionText->text; }
std::string DevConsoleComponent::InputText() const { return inputField->text(); }
void DevConsoleComponent::SetInputText(std::string text) { inputField->SetText(std::move(text)); }
int DevConsoleComponent::InputCaretPosition() const { return inputField->caretPosition(); }

// Logging operations.

namespace {
std::string Coloured(std::string_view colour, std::string_view message) {
  return "<color=" + std::string(colour) + ">" + std::string(message) + "</color>";
}
}  // namespace

void DevConsoleComponent::LogError(std::string_view message, LogContext context, bool prepend) {
  Log(Coloured(kErrorColour, message), context, prepend);
}
void DevConsoleComponent::LogWarning(std::string_view message, LogContext context, bool prepend) {
  Log(Coloured(kWarningColour, message), context, prepend);
}
void DevConsoleComponent::LogSuccess(std::string_view message, LogContext context) {
  Log(Coloured(kSuccessColour, message), context);
}
// An empty message logs an empty line instead of a pair of dashes.
void DevConsoleComponent::LogSeperator(std::string_view message, LogContext context) {
  Log(message.empty() ? std::string() : "- <b>" + std::string(message) + "</b> -", context);
}
void DevConsoleComponent::LogVariable(std::string_view name, std::string_view value, std::string_view suffix) {
  Log(std::string(name) + ": " + std::string(value) + std::string(suffix) + ".");
}
void DevConsoleComponent::LogException(const std::exception& e, LogContext context, bool prepend) {
  Log("(" + LocalTimeText() + ") " + Coloured(kErrorColour, "<b>Exception:</b> ") + e.what(), context, prepend);
}
// The items become one log entry with a line each, not one entry per item; an empty list logs
// nothing.
void DevConsoleComponent::LogCollection(const std::vector<std::string>& items, std::string_view prefix,
                                        std::string_view suffix) {
  if (items.empty()) return;
  std::string text;
  for (size_t i = 0; i < items.size(); ++i)
    text += (i == 0 ? "" : "\n") + std::string(prefix) + items[i] + std::string(suffix);
  Log(text);
}
// The current command is set by RunCommand before the callback starts, so a callback can use this
// to print its own syntax. A name that matches no command logs nothing.
void DevConsoleComponent::LogCommand() { LogCommand(_currentCommand); }
void DevConsoleComponent::LogCommand(std::string_view name) {
  if (auto c = GetCommand(name)) Log(">> " + c->ToFormattedString() + ".");
}

}  // namespace corvend::devconsole
