#pragma once

// Immediate-mode drawing: boxes with a style, drawn by passes that run once a frame after
// late update. Nothing is rasterised here; each pass's boxes land in the frame's draw list,
// which tests (and a renderer, were there one) read.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/engine/color.h"
#include "platform/engine/geometry.h"
#include "platform/engine/media/texture2d.h"
#include "platform/engine/ui/canvas.h"
#include "platform/engine/vector.h"

namespace corvend::engine {

struct GUIStyleState {
  Color textColor{0, 0, 0, 1};
  Ref<Texture2D> background;
};

class GUIStyle {
 public:
  TextAnchor alignment = TextAnchor::UpperLeft;
  int fontSize = 0;  // 0: the default size
  GUIStyleState normal;
  static constexpr int kDefaultFontSize = 12;
  static constexpr float kPadding = 4;  // each side, added to the text's size

  // The size `text` takes in this style: the labels' estimate (Text::kCharWidth and
  // Text::kLineHeight of the font size per character and line) plus the padding.
  Vector2 CalcSize(const std::string& text) const;
  int EffectiveFontSize() const { return fontSize > 0 ? fontSize : kDefaultFontSize; }
};

struct GUISkin {
  GUIStyle box;
};

// One drawn box as the pass asked for it.
struct GUIDrawCommand {
  Rect position;
  std::string text;
  GUIStyle style;
  Color backgroundColor;
  Color contentColor;
};

class GUI {
 public:
  // Tints of what is drawn from now on in this pass; each pass starts with white.
  static inline Color backgroundColor{1, 1, 1, 1};
  static inline Color contentColor{1, 1, 1, 1};

  static GUISkin& skin();
  static void Box(const Rect& position, const std::string& text, const GUIStyle& style);
  static void Box(const Rect& position, const std::string& text) { Box(position, text, skin().box); }

  // A drawing pass (a behaviour's OnGUI); they run in the order added.
  using PassId = std::uint64_t;
  static PassId AddPass(std::function<void()> pass);
  static void RemovePass(PassId id);
  // The boxes of the last drawing pass, in drawing order.
  static const std::vector<GUIDrawCommand>& DrawList();
  // Runs the passes now (the frame loop calls this after late update).
  static void RunPasses();
};

}  // namespace corvend::engine
