/*
 * Keeps a list of drawing callbacks and runs them in the order added from a late-update hook,
 * gathering the boxes they draw into a list that is rebuilt on each run. Passes, boxes and the
 * next id share one function-local state, and the first AddPass installs the hook. Box copies the
 * current tints into its command, so changing a tint affects later boxes only.
 */
#include "platform/engine/ui/immediate_gui.h"

#include <algorithm>
#include <utility>

#include "platform/engine/debug.h"
#include "platform/engine/player_loop.h"

namespace corvend::engine {

namespace {

// After the behaviours' late update and the network send.
constexpr int kOnGUIOrder = 1000;

struct Pass {
  GUI::PassId id;
  std::function<void()> run;
};

struct State {
  std::vector<Pass> passes;
  std::vector<GUIDrawCommand> drawList;
  GUI::PassId nextId = 1;
  bool hookInstalled = false;
};

State& S() {
  static State s;
  return s;
}

}  // namespace

Vector2 GUIStyle::CalcSize(const std::string& text) const {
  const float size = static_cast<float>(EffectiveFontSize());
  size_t lines = 1, longest = 0, current = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      ++lines;
      longest = std::max(longest, current);
      current = 0;
    } else if ((c & 0xC0) != 0x80) {  // one per UTF-8 character
      ++current;
    }
  }
  // The last line has no newline to close it, so it is compared here: "ab\nabcd" leaves the loop
  // with longest 2 and current 4.
  longest = std::max(longest, current);
  return {static_cast<float>(longest) * Text::kCharWidth * size + 2 * kPadding,
          static_cast<float>(lines) * Text::kLineHeight * size + 2 * kPadding};
}

GUISkin& GUI::skin() {
  static GUISkin skin = [] {
    GUISkin s;
    s.box.alignment = TextAnchor::UpperCenter;
    s.box.normal.textColor = Color(0.79f, 0.79f, 0.79f, 1);
    return s;
  }();
  return skin;
}

void GUI::Box(const Rect& position, const std::string& text, const GUIStyle& style) {
  S().drawList.push_back({position, text, style, backgroundColor, contentColor});
}

GUI::PassId GUI::AddPass(std::function<void()> pass) {
  State& s = S();
  // Installed once and kept after the last pass is removed, so the list is still cleared each
  // frame.
  if (!s.hookInstalled) {
    s.hookInstalled = true;
    PlayerLoop::AddEngineHook(PlayerLoopPhase::LateUpdate, kOnGUIOrder, "OnGUI", [] { RunPasses(); });
  }
  const PassId id = s.nextId++;
  s.passes.push_back({id, std::move(pass)});
  return id;
}

void GUI::RemovePass(PassId id) {
  std::erase_if(S().passes, [id](const Pass& p) { return p.id == id; });
}

const std::vector<GUIDrawCommand>& GUI::DrawList() { return S().drawList; }

void GUI::RunPasses() {
  State& s = S();
  s.drawList.clear();
  // A copy: a pass may add or remove passes.
  const std::vector<Pass> passes = s.passes;
  for (const Pass& p : passes) {
    // Skips a pass that an earlier one removed during this run; a pass added during the run waits
    // for the next.
    if (std::none_of(s.passes.begin(), s.passes.end(), [&](const Pass& q) { return q.id == p.id; })) continue;
    backgroundColor = contentColor = Color(1, 1, 1, 1);
    // A throwing pass keeps the boxes it had already drawn, and the later passes still run.
    try {
      p.run();
    } catch (const std::exception& e) {
      Debug::LogException(e);
    }
  }
}

}  // namespace corvend::engine
