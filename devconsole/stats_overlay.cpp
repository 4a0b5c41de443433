// The fps box and the stat boxes, drawn in the immediate-mode pass while the console is on.
#include <fmt/format.h>

#include "devconsole/dev_console_component.h"
#include "platform/engine/time.h"
#include "platform/engine/ui/immediate_gui.h"

namespace corvend::devconsole {

namespace {

using engine::GUI;
using engine::GUIStyle;

constexpr engine::Color kOverlayBackground{0, 0, 0, 0.75f};
// Measured in place of the live text, so the fps box keeps its size while the digits change.
constexpr std::string_view kFpsSample = "0.00 ms (000 fps)";

GUIStyle OverlayStyle(int fontSize) {
  // A copy, so the changes below leave the shared skin as it was.
  GUIStyle style = GUI::skin().box;
  style.alignment = engine::TextAnchor::MiddleCenter;
  style.fontSize = fontSize;
  style.normal.textColor = DevConsoleComponent::kFpsWhite;
  style.normal.background = engine::Texture2D::whiteTexture();
  return style;
}

}  // namespace

// An empty optional means the function returned no value, which the pass shows as NULL; an
// exception of any type becomes the error text, so one bad stat does not stop the drawing.
std::optional<std::string> DevConsoleComponent::ComputeStat(const Stat& stat) {
  if (stat.IsEvaluated()) return std::string(kNoEvaluator);  // no expression evaluator here
  try {
    const std::any value = stat.func();
    if (!value.has_value()) return std::nullopt;
    return StatValueText(value);
  } catch (...) {
    return std::string(kStatError);
  }
}

void DevConsoleComponent::OnGUIPass() {
  if (!ConsoleIsEnabled) return;
  if (_isDisplayingFps) {
    // Style and label size are rebuilt only on first use or after a font size change.
    if (!_fpsStyle || _fpsStyle->fontSize != _statFontSize) {
      _fpsStyle = OverlayStyle(_statFontSize);
      _fpsLabelSize = _fpsStyle->CalcSize(std::string(kFpsSample));
    }
    // These colours are global to the GUI, so they are saved here and put back for whatever draws
    // next.
    const engine::Color background = GUI::backgroundColor, content = GUI::contentColor;
    GUI::backgroundColor = kOverlayBackground;
    GUI::contentColor = _fpsTextColour;
    GUI::Box(engine::Rect(50, 0, _fpsLabelSize.x + 10, _fpsLabelSize.y + 10),
             fmt::format("{:.2f} ms ({} fps)", _fpsMs, _fps), *_fpsStyle);
    GUI::backgroundColor = background;
    GUI::contentColor = content;
  }
  if (!_isDisplayingStats || _stats.empty()) return;
  if (!_statStyle || _statStyle->fontSize != _statFontSize) _statStyle = OverlayStyle(_statFontSize);
  const engine::Color background = GUI::backgroundColor, content = GUI::contentColor;
  GUI::backgroundColor = kOverlayBackground;
  // With the fps box shown and a label 20 high, the stats start from 10 + 20 + 10 = 40, otherwise
  // from 10.
  const float top = 10 + (_isDisplayingFps ? _fpsLabelSize.y + 10 : 0);
  const float now = engine::Time::time();
  // Applies to evaluated stats only; function stats are called on every pass.
  const bool refresh = now > _statUpdateTime;
  if (refresh) _statUpdateTime = now + kStatRefreshInterval;
  // By name: a function stat may add or remove stats while it runs.
  _statNames.clear();
  for (const auto& [name, stat] : _stats) _statNames.push_back(name);
  int i = 0;
  for (const std::string& name : _statNames) {
    if (std::find(_hiddenStats.begin(), _hiddenStats.end(), name) != _hiddenStats.end()) continue;
    auto it = _stats.find(name);
    // An earlier function in this loop may have removed the stat. Skipping it leaves the row index
    // alone, so no gap appears.
    if (it == _stats.end()) continue;
    std::optional<std::string> value;
    if (it->second.IsEvaluated()) {
      auto cached = _cachedStats.find(name);
      if (refresh || cached == _cachedStats.end()) {
        value = ComputeStat(it->second);
        // An empty result is cached too, so it is not computed again before the next refresh.
        _cachedStats.insert_or_assign(name, value);
      } else {
        value = cached->second;
      }
    } else {
      const Stat stat = it->second;  // the call may replace its own entry
      value = ComputeStat(stat);
    }
    GUI::contentColor = !value ? kFpsYellow : (*value == kStatError || *value == kNoEvaluator) ? kFpsRed : kFpsWhite;
    const std::string text = name + ": " + (value ? *value : std::string("NULL"));
    const engine::Vector2 size = _statStyle->CalcSize(text);
    // Rows are size.y + 15 apart and boxes size.y + 10 high, so text 20 high gives 30-high boxes
    // every 35, with 5 between them.
    GUI::Box(engine::Rect(10, top + 5 + static_cast<float>(i) * (size.y + 15), size.x + 10, size.y + 10), text,
             *_statStyle);
    ++i;
  }
  GUI::backgroundColor = background;
  GUI::contentColor = content;
}

}  // namespace corvend::devconsole
