/*
 * Builds commands without parameters, brings names and aliases into the form used for matching,
 * and makes the type names and syntax text shown to the user. Create stores the name and the split
 * alias pieces just as given. FixName and FixAliases must therefore run before a command is
 * compared with others, because HasAlias lower-cases only the list passed to it. SetType fills in
 * a parameter's friendly type name, which the formatted syntax text then prints.
 */
#include "devconsole/command.h"
#include "devconsole/declarations.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <cctype>

namespace corvend::devconsole {

namespace {

std::string Fixed(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return out;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::shared_ptr<Command> Command::Create(std::string name, std::string_view aliases, std::string helpText,
                                         std::function<void()> callback) {
  auto c = std::make_shared<Command>();
  c->Name = std::move(name);
  c->HelpText = std::move(helpText);
  size_t start = 0;
  while (true) {
    const size_t comma = aliases.find(',', start);
    c->Aliases.emplace_back(aliases.substr(start, comma == std::string_view::npos ? comma : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  // The Create template for typed parameters passes a null callback through here and replaces this
  // wrapper afterwards, so an empty function must be accepted; it does nothing.
  c->callback = [cb = std::move(callback)](const std::vector<std::any>&) {
    if (cb) cb();
  };
  return c;
}

Parameter& Parameter::SetType(ParamType type) {
  Type = std::move(type);
  FriendlyTypeName = Type.friendlyName;
  if (Type.kind == ParamType::Kind::Enum && Type.enumType != nullptr) {
    const auto members = Type.enumType()->EnumValues();
    // One to six members are spelled out after any help text, as in "Speed (Slow=0, Fast=1)"; a
    // larger enumeration leaves the help text as it was.
    if (!members.empty() && members.size() <= static_cast<size_t>(MaxEnumNames)) {
      std::string list;
      for (const object::EnumEntry& m : members)
        list += (list.empty() ? "" : ", ") + m.name + "=" + std::to_string(m.value);
      HelpText += (HelpText.empty() ? "(" : " (") + list + ")";
    }
  }
  return *this;
}

std::string detail::ShortTypeName(const std::type_info& type) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string name = status == 0 && demangled != nullptr ? demangled : type.name();
  std::free(demangled);
  // The part after the last "::" that is outside template arguments, without them.
  int depth = 0;
  size_t start = 0, end = name.size();
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '<') {
      if (depth++ == 0 && end == name.size()) end = i;
    } else if (name[i] == '>') {
      --depth;
    } else if (depth == 0 && name.compare(i, 2, "::") == 0) {
      start = i + 2;
      // In "A<B>::C" the first "<" put the end at 1, but this "::" begins a new last part, so the
      // end goes back to the full length and the result is "C".
      end = name.size();
      ++i;
    }
  }
  return name.substr(start, end - start);
}

std::vector<std::string> detail::SplitList(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    out.emplace_back(text.substr(start, comma == std::string_view::npos ? comma : comma - start));
    if (comma == std::string_view::npos) return out;
    start = comma + 1;
  }
}

std::string Command::ToFormattedString() const {
  std::string s = GetFormattedName();
  for (const Parameter& p : Parameters) s += " " + p.ToFormattedString();
  return s;
}

void Command::FixName() { Name = Fixed(Name); }

void Command::FixAliases() {
  std::vector<std::string> fixed;
  for (const std::string& a : Aliases)
    if (std::string f = Fixed(a); !f.empty()) fixed.push_back(std::move(f));
  if (fixed.empty()) fixed.emplace_back();
  Aliases = std::move(fixed);
}

bool Command::HasAlias(const std::vector<std::string>& list) const {
  for (const std::string& entry : list) {
    // A command without aliases holds one empty entry; without this skip, two such commands would
    // count as sharing an alias.
    if (entry.empty()) continue;
    const std::string lower = Lower(entry);
    if (std::find(Aliases.begin(), Aliases.end(), lower) != Aliases.end()) return true;
  }
  return false;
}

}  // namespace corvend::devconsole
