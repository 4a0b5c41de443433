// The console's preferences: which store keys set which fields, and back.
#include <algorithm>

#include "devconsole/dev_console_component.h"
#include "devconsole/dev_console_data.h"

namespace corvend::devconsole {

namespace {
constexpr std::string_view kBindings = "DevConsole.newBindings";
constexpr std::string_view kDisplayLogs = "DevConsole.displayEngineLogs";
constexpr std::string_view kDisplayErrors = "DevConsole.displayEngineErrors";
constexpr std::string_view kDisplayExceptions = "DevConsole.displayEngineExceptions";
constexpr std::string_view kDisplayWarnings = "DevConsole.displayEngineWarnings";
constexpr std::string_view kDisplayFps = "DevConsole.displayFps";
constexpr std::string_view kLogTextSize = "DevConsole.logTextSize";
constexpr std::string_view kIncludedUsings = "DevConsole.includedUsings";
constexpr std::string_view kDisplayStats = "DevConsole.displayStats";
constexpr std::string_view kStats = "DevConsole.stats";
constexpr std::string_view kHiddenStats = "DevConsole.hiddenStats";
constexpr std::string_view kStatsFontSize = "DevConsole.statsFontSize";
constexpr std::string_view kPersistStats = "DevConsole.persistStats";

// The display flags by engine log level (error = 0, warning = 2, log = 3, exception = 4).
struct DisplayFlag {
  std::string_view key;
  size_t level;
};
// Loading and saving both walk this table, so a flag added here is handled in both directions.
// Each level is used as an index into displayLevels and must lie within it.
constexpr DisplayFlag kDisplayFlags[] = {
    {kDisplayLogs, 3}, {kDisplayErrors, 0}, {kDisplayExceptions, 4}, {kDisplayWarnings, 2}};
}  // namespace

// Each read passes a fallback next to its key. Numbers with a permitted range are checked here
// before use, since the store may hold anything.
void DevConsoleComponent::LoadPreferences() {
  using D = DevConsoleData;
  _consoleKeyBindings = D::GetObject<KeyBindings>(kBindings, {});
  for (const DisplayFlag& f : kDisplayFlags) displayLevels[f.level] = D::GetObject<bool>(f.key, true);
  _isDisplayingFps = D::GetObject<bool>(kDisplayFps, false);
  const float textSize = D::GetObject<float>(kLogTextSize, _initLogTextSize);
  // A size outside the limits is replaced by the initial one, not clamped to the nearest limit. A
  // NaN fails both comparisons and ends up there too.
  SetLogTextSize(textSize >= MinLogTextSize && textSize <= MaxLogTextSize ? textSize : _initLogTextSize);
  _includedUsings = D::GetObject<StringList>(kIncludedUsings, kDefaultIncludedUsings);
  _isDisplayingStats = D::GetObject<bool>(kDisplayStats, true);
  // Merges into _stats: a saved name replaces the entry of that name, while other entries stay.
  for (const auto& [name, expression] : D::GetObject<StringMap>(kStats, {}))
    _stats[name] = Stat{expression, nullptr, {}};
  // Appends just the names not yet in the list, so loading over existing entries leaves no
  // duplicates and keeps their order.
  for (const std::string& name : D::GetObject<StringSet>(kHiddenStats, {}))
    if (std::find(_hiddenStats.begin(), _hiddenStats.end(), name) == _hiddenStats.end()) _hiddenStats.push_back(name);
  const int32_t fontSize = D::GetObject<int32_t>(kStatsFontSize, StatDefaultFontSize);
  _statFontSize = fontSize >= 1 ? fontSize : StatDefaultFontSize;
  _persistStats = D::GetObject<StringList>(kPersistStats, {});
  D::Clear();
}

// Writes the keys that LoadPreferences reads, with the same types. Save comes last, after every
// value has been set.
void DevConsoleComponent::SavePreferences() {
  using D = DevConsoleData;
  D::SetObject(kBindings, _consoleKeyBindings);
  for (const DisplayFlag& f : kDisplayFlags) D::SetObject(f.key, displayLevels[f.level].load());
  D::SetObject(kDisplayFps, _isDisplayingFps);
  D::SetObject(kLogTextSize, LogTextSize());
  D::SetObject(kIncludedUsings, _includedUsings);
  D::SetObject(kDisplayStats, _isDisplayingStats);
  StringMap expressions;
  StringList persist;
  // Splits _stats over two keys. An evaluated stat is stored as name and expression, from which
  // loading can rebuild it; for the others just the name is kept, and only while the stat is not
  // hidden.
  for (const auto& [name, stat] : _stats) {
    const bool hidden = std::find(_hiddenStats.begin(), _hiddenStats.end(), name) != _hiddenStats.end();
    if (stat.IsEvaluated()) expressions.emplace(name, stat.expression);
    else if (!hidden) persist.push_back(name);
  }
  D::SetObject(kStats, std::move(expressions));
  StringSet hidden;
  // Names whose stat no longer exists are dropped here, so the saved hidden set does not collect
  // stale entries.
  for (const std::string& name : _hiddenStats)
    if (_stats.contains(name)) hidden.insert(name);
  D::SetObject(kHiddenStats, std::move(hidden));
  // The braces reject a narrowing conversion at compile time and fix the stored type to the
  // int32_t that loading asks for.
  D::SetObject(kStatsFontSize, int32_t{_statFontSize});
  D::SetObject(kPersistStats, std::move(persist));
  D::Save();
}

void DevConsoleComponent::OnApplicationQuit() { SavePreferences(); }

}  // namespace corvend::devconsole
