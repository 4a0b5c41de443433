// The console's own commands, added when the console is made, in the order suggestions
// list them.

#include <algorithm>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "devconsole/dev_console.h"
#include "devconsole/dev_console_component.h"
#include "platform/engine/application.h"
#include "platform/engine/debug.h"
#include "platform/engine/layers.h"
#include "platform/engine/media/render_settings.h"
#include "platform/engine/media/system_info.h"
#include "platform/engine/rect_transform.h"
#include "platform/engine/scene.h"
#include "platform/engine/screen/screen.h"
#include "platform/engine/transform.h"
#include "platform/engine/scene_object.h"

namespace corvend::devconsole {

namespace {

const char* TrueFalse(bool b) { return b ? "True" : "False"; }
const char* EnabledDisabled(bool b) { return b ? "Enabled" : "Disabled"; }

// Puts sep between items only: {a, b} with ", " gives "a, b", and an empty list gives "".
std::string Join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) out += (i == 0 ? "" : std::string(sep)) + items[i];
  return out;
}

std::string KeyName(engine::Key key) {
  return object::TypeOf<engine::Key>().EnumName(static_cast<std::int64_t>(key));
}

constexpr std::string_view kColourFormats =
    "#RRGGBBAA (hex), #RRGGBB (hex), name (red,yellow,etc.), R.R,G.G,B.B (0.0-1.0), RRR,GGG,BBB (0-255)";

// A stat's value as text.
std::string StatText(const std::any& v) {
  // std::any matches exact types only, so an int64 is not found by the int test and each type
  // needs a test of its own. Types not listed, such as unsigned, fall through to the last line.
  if (v.type() == typeid(std::string)) return std::any_cast<std::string>(v);
  if (v.type() == typeid(const char*)) return std::any_cast<const char*>(v);
  if (v.type() == typeid(bool)) return TrueFalse(std::any_cast<bool>(v));
  if (v.type() == typeid(int)) return std::to_string(std::any_cast<int>(v));
  if (v.type() == typeid(std::int64_t)) return std::to_string(std::any_cast<std::int64_t>(v));
  if (v.type() == typeid(float)) return fmt::format("{}", std::any_cast<float>(v));
  if (v.type() == typeid(double)) return fmt::format("{}", std::any_cast<double>(v));
  // The text of typeid's name depends on the compiler; it names the type, not the value. An empty
  // std::any has type void and would end here too, so stats_evaluate tests for that first.
  return v.type().name();
}

}  // namespace

std::string DevConsoleComponent::StatValueText(const std::any& value) { return StatText(value); }

// Prints a command's page as name, help text, aliases, syntax and parameters, leaving out the
// parts that are empty. A full stop is appended here to the command's and the parameters' help
// texts.
void DevConsoleComponent::HelpCommand(const std::string& name) {
  std::shared_ptr<Command> c = GetCommand(name);
  if (!c) {
    LogError("Unknown command name specified: \"" + name + "\". Use <b>commands</b> for a list of all commands.");
    return;
  }
  LogSeperator(c->Name);
  if (!c->HelpText.empty()) Log(c->HelpText + ".");
  // Many commands below pass "" as their alias string, so a list that starts with an empty name is
  // treated as having no aliases.
  if (!c->Aliases.empty() && !c->Aliases[0].empty()) {
    std::vector<std::string> aliases;
    for (const std::string& a : c->Aliases) aliases.push_back("<i>" + a + "</i>");
    Log("Aliases: " + Join(aliases, ", ") + ".");
  }
  if (!c->Parameters.empty()) Log("Syntax: " + c->ToFormattedString() + ".");
  // Parameters without help text, such as `mode` of fullscreen_mode, show up in the syntax line
  // but get no line here.
  for (const Parameter& p : c->Parameters)
    if (!p.HelpText.empty()) Log(" <b>" + p.Name + "</b>: " + p.HelpText + ".");
  LogSeperator();
}

// Builds the commands from a name, an alias string (several are separated by commas), a help text,
// parameters and a handler. A second handler, where there is one, takes the call without
// arguments: it reports the current value or, for help, picks a command. Handlers that capture
// `this` must not run after the component is gone.
void DevConsoleComponent::InitBuiltInCommands() {
  auto add = [this](std::shared_ptr<Command> c) { AddCommand(std::move(c), false, false); };
  using P = Parameter;
  using OptBool = std::optional<bool>;

  add(Command::Create("devconsole", "", "Display instructions on how to use the developer console", [this] {
    LogSeperator("Corvend Console");
    Log("Use <b>commands</b> to display a list of available commands.");
    // Looked up when the command runs, with plain text as a fallback in case no command of that
    // name is found.
    const auto help = GetCommand("help");
    Log("Use " + (help ? help->ToFormattedString() : std::string("<b>help</b>")) +
        " to display information about a specific command.");
    Log("Use UP / DOWN to cycle through command history or suggested commands.");
    Log("Use TAB to autocomplete a suggested command.\n");
    LogSeperator();
  }));
  add(Command::Create<std::string>("print", "echo", "Display a message in the developer console",
                                   {P::Create("message", "Message to display")},
                                   [this](const std::string& message) { Log(message); }));
  add(Command::Create("clear", "", "Clear the developer console", [this] { ClearConsole(); }));
  add(Command::Create("reset", "", "Reset the position and size of the developer console",
                      [this] { ResetConsole(); }));
  add(Command::Create("closeconsole", "hideconsole", "Close the developer console window", [this] { Close(); }));
  add(Command::Create<std::string>(
      "help", "info", "Display information about a specified command",
      {P::Create("commandName", "Name of the command to get information about")},
      [this](const std::string& name) { HelpCommand(name); },
      [this] {
        // Works on the previous command: after "print", a bare help runs "help print". A blank
        // previous command, or help itself in any letter case, gives "help help"; a blank one
        // would otherwise make a help line with no argument.
        std::string previous = _previousCommand;
        const bool blank = previous.find_first_not_of(" \t\r\n") == std::string::npos;
        std::string lower = previous;
        // tolower is undefined for negative values other than EOF, hence the unsigned char
        // parameter.
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
        RunCommand(blank || lower == "help" ? "help help" : "help " + previous);
      }));
  add(Command::Create("enable", "", "Enables console logging. Console logging may cause lag.", [this] {
    loggingEnabled = true;
    Log("<color=green>Console logging has been enabled.</color> Disable by typing \"disable\"");
  }));
  add(Command::Create("disable", "", "Disables console logging", [this] {
    loggingEnabled = false;
    Log("<color=red>Console logging has been disabled.</color>");
  }));
  add(Command::Create("commands", "", "Display a sorted list of all available commands", [this] {
    // The names are copied before sorting, so _commands keeps the order in which suggestions list
    // them.
    std::vector<std::string> names;
    for (const auto& c : _commands) names.push_back(c->Name);
    std::sort(names.begin(), names.end());
    LogSeperator("Commands");
    Log(Join(names, ", "));
    LogSeperator();
  }));
  add(Command::Create("customcommands", "", "Display a sorted list of all available custom commands", [this] {
    // Same listing, limited to commands marked IsCustomCommand; with none, a message replaces the
    // empty list and its separators.
    std::vector<std::string> names;
    for (const auto& c : _commands)
      if (c->IsCustomCommand) names.push_back(c->Name);
    if (names.empty()) {
      Log("There are no custom commands defined.");
      return;
    }
    std::sort(names.begin(), names.end());
    LogSeperator("Custom commands");
    Log(Join(names, ", "));
    LogSeperator();
  }));
  add(Command::Create("consoleversion", "", "Display the developer console version",
                      [this] { Log("Developer console version: 1.0.5."); }));

  add(Command::Create<engine::Key, std::string>(
      "bind", "addbind", "Add a key binding for a command",
      {P::Create("Key", "Key to bind the command to"),
       P::Create("Command", "Command to execute when the key bind is pressed")},
      [this](engine::Key key, const std::string& line) {
        // An existing binding is not overwritten: the user has to unbind the key first. Without
        // this check emplace would leave the old command in place and success would still be
        // logged.
        if (_consoleKeyBindings.contains(key)) {
          const auto unbind = GetCommand("unbind");
          LogError("A key binding already exists for <i>" + KeyName(key) + "</i>. Use " +
                   (unbind ? unbind->ToFormattedString() : std::string("unbind")) + " to remove the key binding.");
          return;
        }
        _consoleKeyBindings.emplace(key, line);
        LogSuccess("Successfully added a key binding for <i>" + KeyName(key) + "</i>.");
      }));
  add(Command::Create<engine::Key>("unbind", "removebind", "Remove a key binding",
                                   {P::Create("Key", "Key binding to remove")}, [this](engine::Key key) {
                                     // erase returns how many entries it removed, so one lookup
                                     // both removes the binding and tells whether there was one.
                                     if (_consoleKeyBindings.erase(key) == 0) {
                                       LogError("A key binding doesn't exist for <i>" + KeyName(key) + "</i>.");
                                       return;
                                     }
                                     LogSuccess("Successfully removed a key binding for <i>" + KeyName(key) +
                                                "</i>.");
                                   }));
  add(Command::Create("binds", "", "List all the key bindings", [this] {
    if (_consoleKeyBindings.empty()) {
      const auto bind = GetCommand("bind");
      Log("There are no key bindings. Use " + (bind ? bind->GetFormattedName() : std::string("bind")) +
          " to add a key binding.");
      return;
    }
    std::vector<std::string> lines;
    for (const auto& [key, line] : _consoleKeyBindings) lines.push_back("<i>" + KeyName(key) + "</i>: \"" + line + "\"");
    LogSeperator("Key bindings (" + std::to_string(_consoleKeyBindings.size()) + ")");
    Log(Join(lines, "\n"));
    LogSeperator();
  }));
  // The setting is a static of DevConsole, not of this component, so the handlers capture nothing;
  // the query answers through the engine's log instead of the console's own Log.
  add(Command::Create<bool>(
      "serverlogclear", "", "Clears the console when connecting to a new server.",
      {P::Create("enabled", "True if the server console should be cleared when connecting to a new server.")},
      [](bool enabled) { DevConsole::clearConsoleOnServerConnect = enabled; },
      [] { engine::Debug::Log(std::string("serverlogclear: ") + TrueFalse(DevConsole::clearConsoleOnServerConnect)); }));

  add(Command::Create("quit", "exit", "Exit the player application", [] { engine::Application::Quit(); }));
  add(Command::Create("appversion", "", "Display the application version",
                      [this] { LogVariable("App version", engine::Application::version()); }));
  add(Command::Create("engineversion", "", "Display the engine version",
                      [this] { LogVariable("Engine version", engine::Application::engineVersion()); }));
  add(Command::Create("engineinput", "", "Display the input system being used by the developer console",
                      [this] { Log("The new input system package is currently being used."); }));
  add(Command::Create("path", "", "Display the path to the application executable", [this] {
    std::error_code ec;
    // On Linux this link points to the running executable. With the error_code overload a failed
    // read does not throw and the path is logged as empty. The directory is shown with a slash at
    // the end: /opt/app/player gives /opt/app/.
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    LogVariable("Application path", ec ? std::string() : exe.parent_path().string() + "/");
  }));
  add(Command::Create<OptBool>(
      "fullscreen", "", "Query or set whether the window is full screen",
      {P::Create("enabled", "Whether the window is full screen (use \"NULL\" to toggle)")},
      [this](OptBool enabled) {
        // An empty optional asks for a toggle: a window that is not full screen gives true. An
        // explicit value is taken as it is. The other OptBool commands below work in the same way.
        const bool value = enabled.value_or(!engine::Screen::fullScreen());
        engine::Screen::SetFullScreen(value);
        LogSuccess(std::string(EnabledDisabled(value)) + " fullscreen mode.");
      },
      [this] { LogVariable("Full screen", TrueFalse(engine::Screen::fullScreen())); }));
  add(Command::Create<engine::FullScreenMode>(
      "fullscreen_mode", "", "Query or set the full screen mode", {P::Create("mode", "")},
      [this](engine::FullScreenMode mode) {
        engine::Screen::SetFullScreenMode(mode);
        LogSuccess("Full screen mode set to " +
                   object::TypeOf<engine::FullScreenMode>().EnumName(static_cast<std::int64_t>(mode)) + ".");
      },
      [this] {
        LogVariable("Full screen mode", object::TypeOf<engine::FullScreenMode>().EnumName(
                                            static_cast<std::int64_t>(engine::Screen::fullScreenMode())));
      }));
  add(Command::Create<std::int32_t>(
      "vsync", "", "Query or set whether VSync is enabled",
      {P::Create("vSyncCount", "The number of VSyncs that should pass between each frame (0, 1, 2, 3, or 4)")},
      [this](std::int32_t count) {
        // Only 0 to 4 reach the engine; for -1 or 5 the error names the value and the setting
        // stays as it was.
        if (count < 0 || count > 4) {
          LogError("Provided VSyncCount is not an accepted value: \"" + std::to_string(count) + "\".");
          return;
        }
        engine::QualitySettings::SetVSyncCount(count);
        LogSuccess("VSyncCount set to " + std::to_string(count) + ".");
      },
      [this] { LogVariable("VSync count", std::to_string(engine::QualitySettings::vSyncCount())); }));
  add(Command::Create("monitor_size", "monitor_resolution", "Display the current monitor resolution", [this] {
    const engine::Resolution r = engine::Screen::currentResolution();
    LogVariable("Monitor size", fmt::format("{} x {} @ {}Hz", r.width, r.height, r.refreshRate));
  }));
  add(Command::Create("window_size", "window_resolution", "Display the current window resolution", [this] {
    LogVariable("Window size", fmt::format("{} x {}", engine::Screen::width(), engine::Screen::height()));
  }));
  add(Command::Create<std::int32_t>(
      "targetfps", "", "Query or set the target frame rate",
      {P::Create("targetFrameRate", "Frame rate the application will try to render at.")},
      [this](std::int32_t fps) {
        engine::Application::SetTargetFrameRate(fps);
        LogSuccess("Target frame rate set to " + std::to_string(fps) + ".");
      },
      [this] { LogVariable("Target frame rate", std::to_string(engine::Application::targetFrameRate())); }));

  add(Command::Create<std::string>("obj_info", "", "Display information about a game object in the scene",
                                   {P::Create("name", "Name of the game object")},
                                   [this](const std::string& name) { ObjectInfo(name); }));
  add(Command::Create("obj_list", "", "Display a hierarchical list of all game objects in the scene", [this] {
    const engine::Scene scene = engine::Scene::GetActive();
    std::string text;
    // Walks the hierarchy depth first, a parent before its children, and adds one line per object.
    // It is a std::function because a lambda cannot name itself in order to recurse; it captures
    // by reference, so `text` gathers the whole tree.
    std::function<void(engine::Transform*, int)> walk = [&](engine::Transform* t, int depth) {
      // Two characters of indent per level, a bar and a space: depth 0 has none, depth 2 gives "|
      // | ".
      for (int i = 0; i < depth * 2; ++i) text += i % 2 == 0 ? '|' : ' ';
      text += t->sceneObject()->name() + ".\n";
      for (int i = 0; i < t->childCount(); ++i) walk(t->GetChild(i), depth + 1);
    };
    for (engine::SceneObject* root : scene.GetRootSceneObjects()) walk(root->transform(), 0);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    LogSeperator("Hierarchy (" + scene.name() + ")");
    // The newline after the last object has been removed by now, so the text does not end in a
    // blank line.
    Log(text);
    LogSeperator();
  }));

  // Which engine log entries show: error = 0, warning = 2, log = 3, exception = 4.
  struct LogFlag {
    const char* name;
    // Index into displayLevels, so these numbers must stay in step with the log type values listed
    // above.
    size_t level;
    const char* what;
    const char* label;
  };
  for (const LogFlag& f : {LogFlag{"log_logs", 3, "logs", "Log engine logs"},
                           LogFlag{"log_errors", 0, "errors", "Log engine errors"},
                           LogFlag{"log_exceptions", 4, "exceptions", "Log engine exceptions"},
                           LogFlag{"log_warnings", 2, "warnings", "Log engine warnings"}}) {
    const std::string what = f.what;
    // The lambdas below outlive the loop. Capturing `flag` by reference works because it refers to
    // the element of displayLevels and not to a local variable, while `what` and `label` are
    // locals and are captured by value.
    std::atomic<bool>& flag = displayLevels[f.level];
    const std::string label = f.label;
    add(Command::Create<OptBool>(
        f.name, "", "Query, enable or disable displaying engine " + what + " in the developer console",
        {P::Create("enabled", "Whether engine " + what +
                                  " should be displayed in the developer console (use \"NULL\" to toggle)")},
        [this, &flag, what](OptBool enabled) {
          const bool value = enabled.value_or(!flag.load());
          flag = value;
          LogSuccess(std::string(EnabledDisabled(value)) + " displaying engine " + what + " in the developer console.");
        },
        [this, &flag, label] { LogVariable(label, TrueFalse(flag.load())); }));
  }

  // The name is looked up when a handler runs, not here: stats_help is added before the built-in
  // stats_set, so a lookup at this point would come too early.
  auto statsSetName = [this] {
    const auto c = GetCommand("stats_set");
    return c ? c->GetFormattedName() : std::string("stats_set");
  };
  auto statsDisplayName = [this] {
    const auto c = GetCommand("stats_display");
    return c ? c->GetFormattedName() : std::string("stats_display");
  };
  // Stats are shown by default; only names listed in _hiddenStats count as hidden. Reaching the
  // list through `this` lets a handler see changes made after the commands were added.
  auto hidden = [this](const std::string& name) {
    return std::find(_hiddenStats.begin(), _hiddenStats.end(), name) != _hiddenStats.end();
  };
  add(Command::Create("stats_help", "", "Display information about the developer console stats feature",
                      [this, statsSetName] {
                        LogSeperator("Developer console tracked stats display");
                        Log("When enabled, stats such as variables can be displayed on-screen during gameplay.");
                        Log("There are three ways to add tracked stats:");
                        Log("1. Using commands (" + statsSetName() +
                            ") to add a stat that is evaluated as an expression;");
                        Log("2. Declaring a <i>DevConsoleTrackedStatAttribute</i> attribute on a declared static "
                            "field or property; or");
                        Log("3. Calling <i>DevConsole.SetTrackedStat()</i> to add a stat this is retrieved via a "
                            "provided lambda function.");
                        LogSeperator();
                      }));
  add(Command::Create<OptBool>(
      "stats_showfps", "stats_displayfps,showfps,displayfps", "Query or set whether the fps is being displayed on-screen",
      {P::Create("enabled", "Whether the fps is being displayed on-screen (use \"NULL\" to toggle)")},
      [this](OptBool enabled) {
        _isDisplayingFps = enabled.value_or(!_isDisplayingFps);
        LogSuccess(std::string(EnabledDisabled(_isDisplayingFps)) + " the on-screen fps.");
      },
      [this] { LogVariable("Show fps", TrueFalse(_isDisplayingFps)); }));
  add(Command::Create("stats_list", "",
                      "Display a list of the tracked developer console stats that can be displayed on-screen",
                      [this, statsSetName, hidden] {
                        if (_stats.empty()) {
                          Log("There are no tracked developer console stats. Use " + statsSetName() +
                              " to set one up.");
                          return;
                        }
                        std::vector<std::string> items;
                        // The [Disabled] mark comes from _hiddenStats alone; whether the whole
                        // display is on (_isDisplayingStats) is not shown here.
                        for (const auto& [name, stat] : _stats)
                          items.push_back("<b>" + name + ":</b> " + stat.ToString() + " (" + stat.Desc() + ")" +
                                          (hidden(name) ? " <i>[Disabled]</i>" : "") + ".");
                        LogSeperator("Tracked developer console stats");
                        LogCollection(items);
                        LogSeperator();
                      }));
  add(Command::Create<OptBool>(
      "stats_display", "", "Set or query whether the developer console stats are being displayed on-screen",
      {P::Create("display", "")},
      [this](OptBool display) {
        // Switches the whole on-screen display; single stats are switched by stats_toggle, whose
        // list of hidden names is left alone here.
        _isDisplayingStats = display.value_or(!_isDisplayingStats);
        LogSuccess(std::string(EnabledDisabled(_isDisplayingStats)) +
                   " the on-screen developer console stats display.");
      },
      [this] { LogVariable("Display on-screen developer console stats", TrueFalse(_isDisplayingStats)); }));
  add(Command::Create<std::optional<std::string>, std::optional<std::string>>(
      "stats_set", "", "Set a stat on the developer console which can be displayed on-screen",
      {P::Create("name", "Name of the stat"), P::Create("expression", "The expression to evaluate")},
      [this](std::optional<std::string> name, std::optional<std::string> expression) {
        // Both parameters are optional types and may arrive empty, so they are tested before being
        // dereferenced below.
        if (!name || !expression) {
          LogError("Parameters cannot be null.");
          return;
        }
        // Expressions are stored with a closing semicolon: "a + b" becomes "a + b;", and one that
        // already ends with it is left alone. The parameter is taken by value, so it can be
        // changed here.
        if (!expression->ends_with(";")) *expression += ";";
        // Replaces a stat of the same name. The function is null, as only the expression is
        // stored. _hiddenStats is not touched, so a stat hidden earlier stays hidden under its new
        // expression.
        _stats[*name] = Stat{*expression, nullptr, {}};
        LogSuccess("Successfully set " + *name + " as a developer console stat.");
      }));
  add(Command::Create<std::string>(
      "stats_evaluate", "stats_eval", "Evaluate one of the developer console stats",
      {P::Create("name", "Name of the stat")}, [this, statsDisplayName](const std::string& name) {
        auto it = _stats.find(name);
        if (it == _stats.end()) {
          LogError("Could not find " + name + ". Use " + statsDisplayName() +
                   " to display a list of all developer console stats.");
          return;
        }
        // Stats set by stats_set have an expression but a null function. Returning here keeps
        // func() below from being called for a stat of that kind; the kNoEvaluator text is shown
        // as its value.
        if (it->second.IsEvaluated()) {
          LogVariable(name, kNoEvaluator);
          return;
        }
        try {
          // func comes from whoever registered the stat and may throw; an exception derived from
          // std::exception is logged and the console goes on. An empty result is shown as NULL.
          const std::any v = it->second.func();
          LogVariable(name, v.has_value() ? StatText(v) : "NULL");
        } catch (const std::exception& e) {
          LogException(e);
        }
      }));
  add(Command::Create<std::string>(
      "stats_remove", "", "Remove a stat from the developer console", {P::Create("name", "Name of the stat")},
      [this, statsDisplayName](const std::string& name) {
        if (_stats.erase(name) == 0) {
          LogError("Could not remove " + name + ". Use " + statsDisplayName() +
                   " to display a list of all developer console stats.");
          return;
        }
        // The name is also dropped from the hidden list; otherwise a new stat with this name would
        // start out hidden.
        std::erase(_hiddenStats, name);
        LogSuccess("Successfully removed " + name + " from the developer console stats.");
      }));
  add(Command::Create<std::string, OptBool>(
      "stats_toggle", "", "Set whether a particular developer console stat should be displayed or not",
      {P::Create("name", "Name of the stat"), P::Create("display", "")},
      [this, statsDisplayName, hidden](const std::string& name, OptBool display) {
        // Checked first so that this command adds no names of unknown stats to _hiddenStats.
        if (!_stats.contains(name)) {
          LogError("Could not find " + name + ". Use " + statsDisplayName() +
                   " to display a list of all developer console stats.");
          return;
        }
        // Without a value the state flips: a hidden stat gives show = true, a visible one false.
        const bool show = display.value_or(hidden(name));
        // Removing the name before it may be added again keeps it in the list at most once, even
        // when a hidden stat is hidden again.
        std::erase(_hiddenStats, name);
        if (!show) _hiddenStats.push_back(name);
        LogSuccess(std::string(EnabledDisabled(show)) + " the on-screen developer console stats display for " +
                   name + ".");
      }));
  add(Command::Create<std::int32_t>(
      "stats_fontsize", "", "Query or set the font size of the tracked developer console stats & fps display",
      {P::Create("fontSize", "Size of the font (default: " + std::to_string(StatDefaultFontSize) + ")")},
      [this](std::int32_t size) {
        // 1 is the smallest size accepted; 0 and negative values leave the old size in place.
        if (size < 1) {
          LogError("Font size must be non-zero and positive.");
          return;
        }
        // Kept before the assignment because the message shows both sizes.
        const int was = _statFontSize;
        _statFontSize = size;
        LogSuccess("Set the stats font size to " + std::to_string(size) + " (was " + std::to_string(was) + ").");
      },
      [this] { LogVariable("Stats font size", std::to_string(_statFontSize)); }));

  add(Command::Create("time", "", "Display the current time", [this] {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    // localtime_r fills the caller's own struct, where localtime would return shared static
    // storage. The %x and %X formats below follow the C library's current locale.
    localtime_r(&now, &parts);
    char text[64];
    std::strftime(text, sizeof text, "%x %X", &parts);
    Log(std::string("Current time: ") + text + ".");
  }));
  add(Command::Create("sys_info", "", "Display system information", [this] { SystemInformation(); }));
  add(Command::Create("datapath", "",
                      "Display information about where data is stored by the engine and the developer console", [this] {
                        LogSeperator("Data paths");
                        LogVariable("Data path", engine::Application::dataPath());
                        LogVariable("Persistent data path", engine::Application::persistentDataPath());
                        // Only the file's path is put together here; nothing is opened or checked.
                        LogVariable("Developer console data path",
                                    (std::filesystem::path(engine::Application::persistentDataPath()) / "devconsole.dat")
                                        .string());
                        LogSeperator();
                      }));
  add(Command::Create<engine::Color>(
      "colour", "color", "Display a colour in the developer console",
      {P::Create("colour", std::string(kColourFormats))},
      [this](engine::Color c) {
        // The conversion gives byte channels for the hex tag, so the word Colour is drawn in the
        // colour itself, while the value is the text of the original colour. Opaque red gives
        // #FF0000FF.
        const engine::Color32 b = c;
        LogVariable(fmt::format("<color=#{:02X}{:02X}{:02X}{:02X}>Colour</color>", b.r, b.g, b.b, b.a), c.ToString());
      },
      [this] { Log("Supported formats: " + std::string(kColourFormats) + "."); }));
  add(Command::Create("lighting", "", "View lighting data", [] {
    engine::Debug::Log("Lightmaps: " + std::to_string(engine::LightmapSettings::lightmapCount()));
    // A negative count stands for no probe data and is printed as an empty value, so that it
    // differs from 0 probes.
    const int probes = engine::LightmapSettings::lightProbeCount();
    engine::Debug::Log("Probes: " + (probes < 0 ? std::string() : std::to_string(probes)));
  }));
}

// Prints state, transform, tag, layer, components and direct children of the object that
// SceneObject::Find returns for the name. When it finds none, only the error is logged.
void DevConsoleComponent::ObjectInfo(const std::string& name) {
  engine::SceneObject* o = engine::SceneObject::Find(name);
  if (o == nullptr) {
    LogError("Could not find game object: \"" + name + "\".");
    return;
  }
  const auto enabled = [](bool on) { return on ? "enabled" : "disabled"; };
  LogSeperator(o->name() + " (" + (o->activeInHierarchy() ? "enabled" : " disabled") + ")");
  // Objects laid out as rectangles show anchored position, size and pivot instead of position,
  // rotation and scale; the cast yields null for a plain transform.
  if (auto* rect = dynamic_cast<engine::RectTransform*>(o->transform())) {
    Log(std::string(rect->GetType().Name()) + ":");
    LogVariable(" Anchored position", rect->anchoredPosition().ToString());
    LogVariable(" Size", rect->sizeDelta().ToString());
    LogVariable(" Pivot", rect->pivot().ToString());
  } else {
    engine::Transform* t = o->transform();
    Log("Transform:");
    LogVariable(" Position", t->position().ToString());
    LogVariable(" Rotation", t->rotation().ToString());
    LogVariable(" Scale", t->localScale().ToString());
  }
  LogVariable("Tag", o->tag());
  LogVariable("Physics layer", engine::LayerMask::LayerToName(o->layer()));
  const std::vector<engine::Component*> components = o->GetComponents<engine::Component>();
  // The first component is passed over, as the transform was printed above, so an object with
  // nothing else gets no Components heading and the numbers shown start at 1.
  if (components.size() > 1) {
    Log("Components:");
    for (size_t i = 1; i < components.size(); ++i) {
      const std::string type(components[i]->GetType().Name());
      // The enabled state is read through Behaviour; for other components the cast gives null and
      // the line has no state.
      if (auto* b = dynamic_cast<engine::Behaviour*>(components[i]))
        Log(fmt::format(" {}: {} ({}).", i, type, enabled(b->enabled())));
      else
        Log(fmt::format(" {}: {}.", i, type));
    }
  }
  engine::Transform* t = o->transform();
  if (t->childCount() > 0) {
    Log("Children:");
    // Direct children only, numbered from 0 as in GetChild; obj_list shows the deeper levels.
    for (int i = 0; i < t->childCount(); ++i) {
      engine::SceneObject* child = t->GetChild(i)->sceneObject();
      Log(fmt::format(" {}: {} ({}).", i, child->name(), enabled(child->activeInHierarchy())));
    }
  }
  LogSeperator();
}

// Logs device, battery, processor and graphics data in blocks parted by empty lines. The lambdas
// turn engine enums into fixed names, with a fallback for values not listed, so a new enum value
// needs a case here to be shown by name.
void DevConsoleComponent::SystemInformation() {
  using engine::SystemInfo;
  const auto deviceType = [] {
    switch (SystemInfo::deviceType()) {
      case engine::DeviceType::Handheld: return "Handheld";
      case engine::DeviceType::Console: return "Console";
      case engine::DeviceType::Desktop: return "Desktop";
      default: return "Unknown";
    }
  };
  // Called on the spot, so `family` is a string and not a lambda like the others. An unlisted
  // system gives "", and the Type line then leaves out the brackets. The return type is spelled
  // out because `{}` cannot be deduced.
  const auto family = []() -> std::string {
    switch (SystemInfo::operatingSystemFamily()) {
      case engine::OperatingSystemFamily::MacOSX: return "MacOSX";
      case engine::OperatingSystemFamily::Windows: return "Windows";
      case engine::OperatingSystemFamily::Linux: return "Linux";
      default: return {};
    }
  }();
  const auto battery = [] {
    switch (SystemInfo::batteryStatus()) {
      case engine::BatteryStatus::Charging: return "Charging";
      case engine::BatteryStatus::Discharging: return "Discharging";
      case engine::BatteryStatus::NotCharging: return "NotCharging";
      case engine::BatteryStatus::Full: return "Full";
      default: return "Unknown";
    }
  };
  const auto graphics = [] {
    switch (SystemInfo::graphicsDeviceType()) {
      case engine::GraphicsDeviceType::Vulkan: return "Vulkan";
      case engine::GraphicsDeviceType::OpenGLCore: return "OpenGLCore";
      // Other graphics types, not just a missing device, are reported as Null.
      default: return "Null";
    }
  };
  LogSeperator("System information");
  LogVariable("Name", SystemInfo::deviceName());
  LogVariable("Model", SystemInfo::deviceModel());
  LogVariable("Type", deviceType(), family.empty() ? std::string() : " (" + family + ")");
  LogVariable("OS", SystemInfo::operatingSystem());
  // A level of -1 means that no battery level is known, and the line is left out. Otherwise the
  // fraction is rounded to whole percent: 0.876 gives 88.
  if (const float level = SystemInfo::batteryLevel(); level != -1)
    Log(fmt::format("Battery status: {} ({}%).", battery(), std::lround(level * 100)));
  Log("");
  LogVariable("CPU", SystemInfo::processorType());
  LogVariable(" Memory size", std::to_string(SystemInfo::systemMemorySize()), " megabytes");
  LogVariable(" Processors", std::to_string(SystemInfo::processorCount()));
  LogVariable(" Frequency", std::to_string(SystemInfo::processorFrequency()), " MHz");
  Log("");
  LogVariable("GPU", SystemInfo::graphicsDeviceName());
  LogVariable(" Type", graphics());
  LogVariable(" Vendor", SystemInfo::graphicsDeviceVendor());
  LogVariable(" Version", SystemInfo::graphicsDeviceVersion());
  LogVariable(" Memory size", std::to_string(SystemInfo::graphicsMemorySize()), " megabytes");
  LogVariable(" Multi threaded", TrueFalse(SystemInfo::graphicsMultiThreaded()));
  Log("");
}

}  // namespace corvend::devconsole
