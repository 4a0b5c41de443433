/*
 * Separates reporting sizes from applying them, so that a component can take either part or both.
 * Groups do both: they report totals upwards and then divide the rect they receive. LayoutElement
 * just reports, and can opt its object out, while fitters act on their own rect. LayoutUtility
 * settles which report counts when an object carries several, and LayoutRebuilder drives the
 * steps. Groups hold results between steps, so a step called on its own works with whatever the
 * last calculation left.
 */
#pragma once
// Automatic layout: layout elements report minimum, preferred and flexible sizes; layout
// groups place their children from them; fitters size their own rect.
//
// A rebuild of a rect transform's subtree runs, per axis (horizontal first): every
// element's CalculateLayoutInput (children before parents), then every controller's
// SetLayout (parents before children, a self-controller before the groups on its object).
// Children are placed by anchoring them to their parent's top left corner.

#include <string>
#include <vector>

#include "platform/engine/rect_transform.h"
#include "platform/engine/ui/canvas.h"

namespace corvend::engine {

// With these defaults an implementer overrides just the sizes it cares about. The getters are
// plain reads; whatever needs computing belongs in the CalculateLayoutInput methods.
struct ILayoutElement {
  virtual ~ILayoutElement() = default;
  virtual void CalculateLayoutInputHorizontal() {}
  virtual void CalculateLayoutInputVertical() {}
  // Negative: not given by this element.
  virtual float minWidth() const { return -1; }
  virtual float preferredWidth() const { return -1; }
  virtual float flexibleWidth() const { return -1; }
  virtual float minHeight() const { return -1; }
  virtual float preferredHeight() const { return -1; }
  virtual float flexibleHeight() const { return -1; }
  virtual int layoutPriority() const { return 0; }
};
// An implementation may rely on the calculation for the same axis having run and on its parent's
// controllers having acted already.
struct ILayoutController {
  virtual ~ILayoutController() = default;
  virtual void SetLayoutHorizontal() = 0;
  virtual void SetLayoutVertical() = 0;
};
// Adds no methods. It separates components that size their own rect from those that place
// children, so they can run first.
struct ILayoutSelfController : ILayoutController {};
struct ILayoutIgnorer {
  virtual ~ILayoutIgnorer() = default;
  virtual bool ignoreLayout() const = 0;
};

// Padding in whole units per side. Rects here have y growing upwards, so moving the origin
// involves the bottom value, not the top.
class RectOffset final : public object::Object {
  CORVEND_OBJECT(RectOffset)

 public:
  RectOffset() = default;
  RectOffset(int l, int r, int t, int b) : left(l), right(r), top(t), bottom(b) {}
  int left = 0, right = 0, top = 0, bottom = 0;
  int horizontal() const { return left + right; }
  int vertical() const { return top + bottom; }
  // Left 10, right 10, top 20 and bottom 0 turn a rect at (0, 0) of 100 x 100 into one at (-10, 0)
  // of 120 x 120.
  Rect Add(const Rect& r) const { return {r.x - left, r.y - bottom, r.width + horizontal(), r.height + vertical()}; }
  // Undoes Add. The result isn't clamped: padding larger than the rect gives a negative width or
  // height.
  Rect Remove(const Rect& r) const { return {r.x + left, r.y + bottom, r.width - horizontal(), r.height - vertical()}; }
};

// Overrides the sizes of its object for the layout (priority 1 over graphics' 0).
class LayoutElement final : public Behaviour, public ILayoutElement, public ILayoutIgnorer {
  CORVEND_OBJECT(LayoutElement)

 public:
  bool ignoreLayoutFlag = false;
  // Each value stands alone: one left at -1 falls through to the next component, even while the
  // others override.
  float minWidthValue = -1, minHeightValue = -1, preferredWidthValue = -1, preferredHeightValue = -1;
  float flexibleWidthValue = -1, flexibleHeightValue = -1;
  // Groups report at priority 0, so by default this also overrides a group on the same object.
  // Below 0 it would yield to both groups and graphics wherever they give a value.
  int priority = 1;
  bool ignoreLayout() const override { return ignoreLayoutFlag; }
  float minWidth() const override { return minWidthValue; }
  float preferredWidth() const override { return preferredWidthValue; }
  float flexibleWidth() const override { return flexibleWidthValue; }
  float minHeight() const override { return minHeightValue; }
  float preferredHeight() const override { return preferredHeightValue; }
  float flexibleHeight() const override { return flexibleHeightValue; }
  int layoutPriority() const override { return priority; }
};

// Reads without calculating: for an object with a group, the answer is the total from its last
// calculation pass.
class LayoutUtility {
 public:
  // axis 0 horizontal, 1 vertical. The value of the highest-priority element that gives
  // one (the largest among equals); minimum 0, preferred at least the minimum.
  static float GetMinSize(const RectTransform& rect, int axis);
  static float GetPreferredSize(const RectTransform& rect, int axis);
  static float GetFlexibleSize(const RectTransform& rect, int axis);
  static float GetMinWidth(const RectTransform& r) { return GetMinSize(r, 0); }
  static float GetPreferredWidth(const RectTransform& r) { return GetPreferredSize(r, 0); }
  static float GetMinHeight(const RectTransform& r) { return GetMinSize(r, 1); }
  static float GetPreferredHeight(const RectTransform& r) { return GetPreferredSize(r, 1); }
};

// Base of the groups: gathers the children, stores the totals and turns offsets from the top left
// into rect transform values. Subclasses supply the sums and the placement, and their horizontal
// calculation has to call this one first.
class LayoutGroup : public Behaviour, public ILayoutElement, public ILayoutController {
  CORVEND_OBJECT(LayoutGroup)

 public:
  Ref<RectOffset> padding = object::MakeRef<RectOffset>();
  TextAnchor childAlignment = TextAnchor::UpperLeft;

  // Totals include the group's padding. At the default priority 0 they compete with a graphic on
  // the same object, and the larger value wins.
  float minWidth() const override { return totalMin_[0]; }
  float preferredWidth() const override { return totalPreferred_[0]; }
  float flexibleWidth() const override { return totalFlexible_[0]; }
  float minHeight() const override { return totalMin_[1]; }
  float preferredHeight() const override { return totalPreferred_[1]; }
  float flexibleHeight() const override { return totalFlexible_[1]; }
  void CalculateLayoutInputHorizontal() override;

  RectTransform* rectTransform() const;
  // Active children with rect transforms that do not ignore the layout.
  const std::vector<RectTransform*>& rectChildren() const { return children_; }

 protected:
  void SetLayoutInputForAxis(float totalMin, float totalPreferred, float totalFlexible, int axis);
  float GetStartOffset(int axis, float requiredSpaceWithoutPadding) const;
  float GetAlignmentOnAxis(int axis) const;
  // Watch the argument count: a fourth argument is the scale, and a size is taken only when a
  // fifth follows it. Passing a size alone would compile and be used as the scale.
  static void SetChildAlongAxis(RectTransform* rect, int axis, float pos, float scaleFactor = 1.0f);
  static void SetChildAlongAxis(RectTransform* rect, int axis, float pos, float size, float scaleFactor);
  // Index 0 is horizontal, 1 vertical.
  float totalMin_[2] = {0, 0}, totalPreferred_[2] = {0, 0}, totalFlexible_[2] = {0, 0};
  // Plain pointers, refilled by the horizontal calculation. They don't keep a child alive, so they
  // mustn't be used after one has been destroyed.
  std::vector<RectTransform*> children_;
};

// Holds the whole algorithm for rows and columns; the two subclasses differ just in the isVertical
// flag they pass.
class HorizontalOrVerticalLayoutGroup : public LayoutGroup {
  CORVEND_OBJECT(HorizontalOrVerticalLayoutGroup)

 public:
  // Space between neighbours, not before the first or after the last.
  float spacing = 0;
  // Raises each child's flexible size to at least 1, so by default children share spare room even
  // if they don't ask for it.
  bool childForceExpandWidth = true;
  bool childForceExpandHeight = true;
  // When on, the group writes the child's size from its reported sizes. When off, the child keeps
  // its own and is only moved.
  bool childControlWidth = true;
  bool childControlHeight = true;
  // Makes a child take up its size times its local scale; otherwise scale is ignored in the
  // spacing.
  bool childScaleWidth = false;
  bool childScaleHeight = false;
  // Changes the order of placement, not the sibling order: the last child comes first.
  bool reverseArrangement = false;

 protected:
  void CalcAlongAxis(int axis, bool isVertical);
  void SetChildrenAlongAxis(int axis, bool isVertical);

 private:
  void GetChildSizes(RectTransform* child, int axis, bool controlSize, bool forceExpand, float& min, float& preferred,
                     float& flexible) const;
};

class HorizontalLayoutGroup final : public HorizontalOrVerticalLayoutGroup {
  CORVEND_OBJECT(HorizontalLayoutGroup)

 public:
  void CalculateLayoutInputHorizontal() override;
  // Needs the child list from the horizontal calculation, and does not refresh it.
  void CalculateLayoutInputVertical() override { CalcAlongAxis(1, false); }
  void SetLayoutHorizontal() override { SetChildrenAlongAxis(0, false); }
  void SetLayoutVertical() override { SetChildrenAlongAxis(1, false); }
};

class VerticalLayoutGroup final : public HorizontalOrVerticalLayoutGroup {
  CORVEND_OBJECT(VerticalLayoutGroup)

 public:
  void CalculateLayoutInputHorizontal() override;
  void CalculateLayoutInputVertical() override { CalcAlongAxis(1, true); }
  void SetLayoutHorizontal() override { SetChildrenAlongAxis(0, true); }
  void SetLayoutVertical() override { SetChildrenAlongAxis(1, true); }
};

// Gives all its children the same cell size and ignores the sizes they report. The calculation
// merely decides how many columns and rows to ask room for.
class GridLayoutGroup final : public LayoutGroup {
  CORVEND_OBJECT(GridLayoutGroup)

 public:
  // The numbers matter: the remainder by 2 selects the right side and the quotient the lower side.
  enum class Corner : std::int32_t { UpperLeft = 0, UpperRight = 1, LowerLeft = 2, LowerRight = 3 };
  // The direction filled first: Horizontal completes a row before starting the next.
  enum class Axis : std::int32_t { Horizontal = 0, Vertical = 1 };
  enum class Constraint : std::int32_t { Flexible = 0, FixedColumnCount = 1, FixedRowCount = 2 };
  Corner startCorner = Corner::UpperLeft;
  Axis startAxis = Axis::Horizontal;
  Vector2 cellSize{100, 100};
  Vector2 spacing;
  Constraint constraint = Constraint::Flexible;
  // Has no effect while the constraint is Flexible.
  int constraintCount = 2;  // at least 1 is used

  void CalculateLayoutInputHorizontal() override;
  void CalculateLayoutInputVertical() override;
  void SetLayoutHorizontal() override { SetCellsAlongAxis(0); }
  void SetLayoutVertical() override { SetCellsAlongAxis(1); }

 private:
  void SetCellsAlongAxis(int axis);
};

// Each axis is set on its own. Beside a group, it makes the object grow with its content.
class ContentSizeFitter final : public Behaviour, public ILayoutSelfController {
  CORVEND_OBJECT(ContentSizeFitter)

 public:
  enum class FitMode : std::int32_t { Unconstrained = 0, MinSize = 1, PreferredSize = 2 };
  FitMode horizontalFit = FitMode::Unconstrained;
  FitMode verticalFit = FitMode::Unconstrained;
  void SetLayoutHorizontal() override { Fit(0); }
  void SetLayoutVertical() override { Fit(1); }

 private:
  void Fit(int axis);
};

// Its work is done in UpdateRect before the passes, so both layout callbacks are empty.
class AspectRatioFitter final : public Behaviour, public ILayoutSelfController {
  CORVEND_OBJECT(AspectRatioFitter)

 public:
  enum class AspectMode : std::int32_t {
    None = 0, WidthControlsHeight = 1, HeightControlsWidth = 2, FitInParent = 3, EnvelopeParent = 4,
  };
  AspectMode aspectMode = AspectMode::None;
  float aspectRatio = 1.0f;  // width / height; values below 0.001 are taken as 0.001
  void SetLayoutHorizontal() override {}
  void SetLayoutVertical() override {}
  // Does nothing while inactive or without a rect transform. The two parent modes also overwrite
  // anchors and position.
  void UpdateRect();
};

// The immediate call suits code that reads sizes straight afterwards. Marking is cheaper for many
// changes, since equal roots are rebuilt once.
class LayoutRebuilder {
 public:
  // Rebuilds the layout of the subtree at `layoutRoot` now.
  static void ForceRebuildLayoutImmediate(RectTransform* layoutRoot);
  // Rebuilds at the next canvas update, from the outermost layout group above `rect`.
  static void MarkLayoutForRebuild(RectTransform* rect);
};

namespace detail {
// Works through the roots marked so far; marks added while it runs are left for the next call.
void RebuildMarkedLayouts();
}  // namespace detail

}  // namespace corvend::engine
