/*
 * Turns reported sizes into rect transforms in two passes per axis, finishing the width before
 * starting on the height. Calculate walks from the leaves up so that groups can total their
 * children; Control walks from the root down while groups and fitters write anchors, sizes and
 * positions. LayoutUtility links the two by choosing one value among the components of an object.
 * LayoutGroup keeps its child list and totals between passes, and the horizontal calculation fills
 * that list, so it must run before the other three steps. Requests for a later rebuild wait in one
 * shared queue.
 */
#include "platform/engine/ui/layout.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <set>

#include "platform/engine/transform.h"
#include "platform/engine/ui/detail/ui_roles.h"

namespace corvend::engine {
namespace {

// One active ignorer that answers true is enough to take the object out of its parent's group,
// whatever other ignorers on it say.
bool Ignored(const SceneObject* o) {
  for (Component* c : o->GetAllComponents()) {
    if (!detail::ActiveWithRole(c, detail::kUiLayoutIgnorer)) continue;
    // ILayoutIgnorer is not derived from Component, so this is a sideways cast that static_cast
    // could not do.
    if (dynamic_cast<ILayoutIgnorer*>(c)->ignoreLayout()) return true;
  }
  return false;
}

// ElementValue reads an ILayoutElement, GraphicValue a graphic (priority 0); negative
// values are not given.
template <class E, class G>
float LayoutProperty(const RectTransform& rect, E elementValue, G graphicValue, float fallback) {
  float best = fallback;
  // Starting at the lowest int lets an element with a negative priority still beat the fallback.
  int bestPriority = INT_MIN;
  for (Component* c : rect.sceneObject()->GetAllComponents()) {
    const std::uint16_t roles = detail::UiRoles(c);
    if ((roles & (detail::kUiLayoutElement | detail::kUiGraphic)) == 0) continue;
    if (!detail::ActiveWithRole(c, 0)) continue;
    float v;
    int priority = 0;
    if (roles & detail::kUiLayoutElement) {
      auto* e = dynamic_cast<ILayoutElement*>(c);
      v = elementValue(*e);
      priority = e->layoutPriority();
    } else {
      v = graphicValue(*static_cast<Graphic*>(c));
    }
    // A component that gives no value must not win by priority. With preferredWidth -1 at priority
    // 1 on a LayoutElement, the graphic's width at priority 0 is still used.
    if (v < 0) continue;
    if (priority > bestPriority) {
      best = v;
      bestPriority = priority;
    } else if (priority == bestPriority && v > best) {
      best = v;
    }
  }
  return best;
}

// Children come first because a group totals what its children report, and a nested group has
// nothing current to report until its own totals are computed. An inactive object cuts off its
// whole subtree.
template <class Fn>
void PostOrder(Transform* t, const Fn& fn) {
  if (!t->sceneObject()->activeInHierarchy()) return;
  for (int i = 0; i < t->childCount(); ++i) PostOrder(t->GetChild(i), fn);
  fn(t);
}

// Controllers of one object: self-controllers (fitters) first, then the others.
void Control(Transform* t, bool horizontal) {
  if (!t->sceneObject()->activeInHierarchy()) return;
  std::vector<ILayoutController*> self, other;
  for (Component* c : t->sceneObject()->GetAllComponents()) {
    if (!detail::ActiveWithRole(c, detail::kUiLayoutController)) continue;
    auto* ctrl = dynamic_cast<ILayoutController*>(c);
    (detail::UiRoles(c) & detail::kUiLayoutSelfController ? self : other).push_back(ctrl);
  }
  // A fitter changes the rect that a group on the same object then divides among its children, so
  // the reverse order would place them by the old size.
  for (auto* c : self) horizontal ? c->SetLayoutHorizontal() : c->SetLayoutVertical();
  for (auto* c : other) horizontal ? c->SetLayoutHorizontal() : c->SetLayoutVertical();
  // Recursion comes last: a child's own controllers read the rect that this object's group has
  // just given it.
  for (int i = 0; i < t->childCount(); ++i) Control(t->GetChild(i), horizontal);
}

void Calculate(Transform* root, bool horizontal) {
  PostOrder(root, [horizontal](Transform* t) {
    for (Component* c : t->sceneObject()->GetAllComponents()) {
      if (!detail::ActiveWithRole(c, detail::kUiLayoutElement)) continue;
      auto* e = dynamic_cast<ILayoutElement*>(c);
      horizontal ? e->CalculateLayoutInputHorizontal() : e->CalculateLayoutInputVertical();
    }
  });
}

// The queue that MarkLayoutForRebuild fills and RebuildMarkedLayouts takes over. It is created on
// first use and may hold the same root several times.
std::vector<Ref<RectTransform>>& Marked() {
  static std::vector<Ref<RectTransform>> v;
  return v;
}

}  // namespace

// A graphic offers a minimum of 0 at priority 0, so it doesn't hold back a positive minimum of
// equal priority: the larger one wins.
float LayoutUtility::GetMinSize(const RectTransform& rect, int axis) {
  return std::max(0.0f, LayoutProperty(
                            rect, [axis](const ILayoutElement& e) { return axis == 0 ? e.minWidth() : e.minHeight(); },
                            [](const Graphic&) { return 0.0f; }, 0.0f));
}

float LayoutUtility::GetPreferredSize(const RectTransform& rect, int axis) {
  const float pref = LayoutProperty(
      rect, [axis](const ILayoutElement& e) { return axis == 0 ? e.preferredWidth() : e.preferredHeight(); },
      [axis](const Graphic& g) { return g.preferredSize()[axis]; }, 0.0f);
  // Minimum and preferred size may come from different components. With a minimum of 80 from one
  // and a preferred 50 from another, the result is 80.
  return std::max(GetMinSize(rect, axis), pref);
}

// Graphics answer -1 here, which counts as not given, so an object with nothing but a graphic has
// flexible size 0 and takes no share of spare room.
float LayoutUtility::GetFlexibleSize(const RectTransform& rect, int axis) {
  return std::max(0.0f, LayoutProperty(
                            rect, [axis](const ILayoutElement& e) { return axis == 0 ? e.flexibleWidth() : e.flexibleHeight(); },
                            [](const Graphic&) { return -1.0f; }, 0.0f));
}

// ---- LayoutGroup

RectTransform* LayoutGroup::rectTransform() const { return dynamic_cast<RectTransform*>(transform()); }

// Collects the children that take part, in sibling order. The vertical calculation and both
// placement steps reuse this list without looking at the hierarchy again, so a child that is
// added, hidden or destroyed is noticed at the next horizontal calculation.
void LayoutGroup::CalculateLayoutInputHorizontal() {
  children_.clear();
  Transform* t = transform();
  for (int i = 0; i < t->childCount(); ++i) {
    auto* rt = dynamic_cast<RectTransform*>(t->GetChild(i));
    if (!rt || !rt->sceneObject()->activeInHierarchy() || Ignored(rt->sceneObject())) continue;
    children_.push_back(rt);
  }
}

void LayoutGroup::SetLayoutInputForAxis(float totalMin, float totalPreferred, float totalFlexible, int axis) {
  totalMin_[axis] = totalMin;
  totalPreferred_[axis] = totalPreferred;
  totalFlexible_[axis] = totalFlexible;
}

// Reads the anchor as a cell in a table of three columns and three rows, giving 0, 0.5 or 1 from
// left to right or from top to bottom. Value 4 is column 1, row 1, thus 0.5 on both axes.
float LayoutGroup::GetAlignmentOnAxis(int axis) const {
  const int a = static_cast<int>(childAlignment);
  return axis == 0 ? (a % 3) * 0.5f : (a / 3) * 0.5f;
}

// Returns the distance from the left or top edge to where content begins. Content 210 wide in a
// 300 wide rect without padding leaves 90, so centring starts at 45. When the content is too large
// the surplus is negative, and centred or right-aligned content starts before the padding.
float LayoutGroup::GetStartOffset(int axis, float requiredSpaceWithoutPadding) const {
  const float required = requiredSpaceWithoutPadding + (axis == 0 ? padding->horizontal() : padding->vertical());
  const float available = rectTransform()->rect().size()[axis];
  const float surplus = available - required;
  return (axis == 0 ? padding->left : padding->top) + surplus * GetAlignmentOnAxis(axis);
}

// Keeps the child's sizeDelta and moves it. Once both anchors meet at one point, that sizeDelta is
// the child's actual size on the axis.
void LayoutGroup::SetChildAlongAxis(RectTransform* rect, int axis, float pos, float scaleFactor) {
  SetChildAlongAxis(rect, axis, pos, rect->sizeDelta()[axis], scaleFactor);
}

void LayoutGroup::SetChildAlongAxis(RectTransform* rect, int axis, float pos, float size, float scaleFactor) {
  // Anchored to the parent's top left: x grows right, y grows down from the top.
  // Each setter re-lays out the child's subtree: set only what changes.
  Vector2 amin = rect->anchorMin(), amax = rect->anchorMax();
  // The top edge is anchor 1 because rect transforms measure y upwards, while pos is measured
  // downwards.
  const float anchor = axis == 0 ? 0.0f : 1.0f;
  if (amin[axis] != anchor) {
    amin[axis] = anchor;
    rect->SetAnchorMin(amin);
  }
  if (amax[axis] != anchor) {
    amax[axis] = anchor;
    rect->SetAnchorMax(amax);
  }
  Vector2 sd = rect->sizeDelta();
  if (sd[axis] != size) {
    sd[axis] = size;
    rect->SetSizeDelta(sd);
  }
  Vector2 ap = rect->anchoredPosition();
  const float pivot = rect->pivot()[axis];
  // The anchored position locates the pivot, not the edge, so the part of the child between its
  // edge and its pivot is added, scaled because scaling happens about the pivot. For y with pos
  // 20, size 50, pivot 0.5 and scale 1, the result is -20 - 25 = -45.
  const float want = axis == 0 ? pos + size * pivot * scaleFactor : -pos - size * (1.0f - pivot) * scaleFactor;
  if (ap[axis] != want) {
    ap[axis] = want;
    rect->SetAnchoredPosition(ap);
  }
}

// ---- horizontal and vertical groups

void HorizontalLayoutGroup::CalculateLayoutInputHorizontal() {
  // The base call refills children_, which the totals below are summed from.
  LayoutGroup::CalculateLayoutInputHorizontal();
  CalcAlongAxis(0, false);
}
void VerticalLayoutGroup::CalculateLayoutInputHorizontal() {
  LayoutGroup::CalculateLayoutInputHorizontal();
  CalcAlongAxis(0, true);
}

// Gives the three sizes the group works with for one child. Calculation and placement both go
// through here, so the totals and the slots handed out agree.
void HorizontalOrVerticalLayoutGroup::GetChildSizes(RectTransform* child, int axis, bool controlSize, bool forceExpand,
                                                   float& min, float& preferred, float& flexible) const {
  // A child whose size the group doesn't control counts as rigid: its present size serves as both
  // minimum and preferred.
  if (!controlSize) {
    min = child->sizeDelta()[axis];
    preferred = min;
    flexible = 0;
  } else {
    min = LayoutUtility::GetMinSize(*child, axis);
    preferred = LayoutUtility::GetPreferredSize(*child, axis);
    flexible = LayoutUtility::GetFlexibleSize(*child, axis);
  }
  // Applies to uncontrolled children too. They get a wider slot but keep their size, and are then
  // aligned inside that slot.
  if (forceExpand) flexible = std::max(flexible, 1.0f);
}

// Totals the children for one axis, padding included. Along the group's direction sizes add up;
// across it the largest child decides.
void HorizontalOrVerticalLayoutGroup::CalcAlongAxis(int axis, bool isVertical) {
  const float combinedPadding = axis == 0 ? padding->horizontal() : padding->vertical();
  const bool controlSize = axis == 0 ? childControlWidth : childControlHeight;
  const bool useScale = axis == 0 ? childScaleWidth : childScaleHeight;
  const bool forceExpand = axis == 0 ? childForceExpandWidth : childForceExpandHeight;
  float totalMin = combinedPadding, totalPreferred = combinedPadding, totalFlexible = 0;
  // True when the axis runs across the group's direction: x for a vertical group, y for a
  // horizontal one.
  const bool alongOther = isVertical ^ (axis == 1);
  for (RectTransform* child : children_) {
    float min, pref, flex;
    GetChildSizes(child, axis, controlSize, forceExpand, min, pref, flex);
    const float scale = useScale ? child->localScale()[axis] : 1.0f;
    if (alongOther) {
      totalMin = std::max(min * scale + combinedPadding, totalMin);
      totalPreferred = std::max(pref * scale + combinedPadding, totalPreferred);
      totalFlexible = std::max(flex, totalFlexible);
    } else {
      totalMin += min * scale + spacing;
      totalPreferred += pref * scale + spacing;
      totalFlexible += flex;
    }
  }
  // The loop adds a gap after each child, one too many. Three children of 30 with spacing 4 and
  // padding 6 come to 6 + 3 * 34 - 4 = 104. Without children there is no gap to take back and the
  // padding remains.
  if (!alongOther && !children_.empty()) {
    totalMin -= spacing;
    totalPreferred -= spacing;
  }
  totalPreferred = std::max(totalMin, totalPreferred);
  SetLayoutInputForAxis(totalMin, totalPreferred, totalFlexible, axis);
}

// Places the children on one axis, using the totals that CalcAlongAxis stored for it and the
// rect's present size. The size may have been changed since by a parent group or a fitter.
void HorizontalOrVerticalLayoutGroup::SetChildrenAlongAxis(int axis, bool isVertical) {
  const float size = rectTransform()->rect().size()[axis];
  const bool controlSize = axis == 0 ? childControlWidth : childControlHeight;
  const bool useScale = axis == 0 ? childScaleWidth : childScaleHeight;
  const bool forceExpand = axis == 0 ? childForceExpandWidth : childForceExpandHeight;
  const float alignment = GetAlignmentOnAxis(axis);
  const bool alongOther = isVertical ^ (axis == 1);
  const float pad = axis == 0 ? padding->horizontal() : padding->vertical();
  // Reverses a copy, so that children_ stays in sibling order for the other passes.
  std::vector<RectTransform*> order = children_;
  if (reverseArrangement) std::reverse(order.begin(), order.end());
  if (alongOther) {
    const float inner = size - pad;
    for (RectTransform* child : order) {
      float min, pref, flex;
      GetChildSizes(child, axis, controlSize, forceExpand, min, pref, flex);
      const float scale = useScale ? child->localScale()[axis] : 1.0f;
      // Across the direction each child is sized alone: a flexible one fills the inner space,
      // another stops at its preferred size, and neither goes below its minimum. With 800 wide and
      // 20 of padding, a flexible child gets 780.
      const float required = Mathf::Clamp(inner, min, flex > 0 ? size : pref);
      const float start = GetStartOffset(axis, required * scale);
      if (controlSize) {
        SetChildAlongAxis(child, axis, start, required, scale);
      } else {
        const float offsetInCell = (required - child->sizeDelta()[axis]) * alignment;
        SetChildAlongAxis(child, axis, start + offsetInCell, scale);
      }
    }
    return;
  }
  float pos = axis == 0 ? padding->left : padding->top;
  float flexMultiplier = 0;
  const float surplus = size - totalPreferred_[axis];
  if (surplus > 0) {
    // With nobody to take the spare room, it moves the whole block according to the alignment.
    // GetStartOffset adds the padding itself, so it is taken out of the total first.
    if (totalFlexible_[axis] == 0) pos = GetStartOffset(axis, totalPreferred_[axis] - pad);
    else flexMultiplier = surplus / totalFlexible_[axis];
  }
  // Tells how far children grow from minimum to preferred. At size 120 with totals 60 and 180 it
  // is 0.5; below the minimum it is 0 and the children overflow. If the totals are equal it stays
  // 0, which avoids dividing by zero.
  float minMaxLerp = 0;
  if (totalMin_[axis] != totalPreferred_[axis])
    minMaxLerp = Mathf::Clamp01((size - totalMin_[axis]) / (totalPreferred_[axis] - totalMin_[axis]));
  for (RectTransform* child : order) {
    float min, pref, flex;
    GetChildSizes(child, axis, controlSize, forceExpand, min, pref, flex);
    const float scale = useScale ? child->localScale()[axis] : 1.0f;
    // Flexible shares come on top of the preferred size: the multiplier is nonzero only when there
    // is a surplus, and then the interpolation has reached 1.
    float childSize = Mathf::Lerp(min, pref, minMaxLerp) + flex * flexMultiplier;
    if (controlSize) {
      SetChildAlongAxis(child, axis, pos, childSize, scale);
    } else {
      const float offsetInCell = (childSize - child->sizeDelta()[axis]) * alignment;
      SetChildAlongAxis(child, axis, pos + offsetInCell, scale);
    }
    pos += childSize * scale + spacing;
  }
}

// ---- grid

void GridLayoutGroup::CalculateLayoutInputHorizontal() {
  LayoutGroup::CalculateLayoutInputHorizontal();
  const int n = static_cast<int>(children_.size());
  // A count of zero or less would divide by zero below.
  const int count = std::max(1, constraintCount);
  int minColumns, preferredColumns;
  if (constraint == Constraint::FixedColumnCount) {
    minColumns = preferredColumns = count;
  } else if (constraint == Constraint::FixedRowCount) {
    // Rounds up to whole columns: 5 cells in 2 rows need 3. The small subtraction keeps a quotient
    // that float error puts just above a whole number from gaining a column.
    minColumns = preferredColumns = static_cast<int>(std::ceil(n / static_cast<float>(count) - 0.001f));
  } else {
    minColumns = 1;
    // Prefers a roughly square grid: 5 cells give ceil(2.24) = 3 columns.
    preferredColumns = static_cast<int>(std::ceil(std::sqrt(static_cast<float>(n))));
  }
  // Counts one gap fewer than columns: two columns of 100 with spacing 10 take 210 plus padding.
  // Flexible size is reported as not given.
  SetLayoutInputForAxis(padding->horizontal() + (cellSize.x + spacing.x) * minColumns - spacing.x,
                        padding->horizontal() + (cellSize.x + spacing.x) * preferredColumns - spacing.x, -1, 0);
}

void GridLayoutGroup::CalculateLayoutInputVertical() {
  const int n = static_cast<int>(children_.size());
  const int count = std::max(1, constraintCount);
  int minRows;
  if (constraint == Constraint::FixedColumnCount) {
    minRows = static_cast<int>(std::ceil(n / static_cast<float>(count) - 0.001f));
  } else if (constraint == Constraint::FixedRowCount) {
    minRows = count;
  } else {
    // The number of rows depends on the final width, which is why the horizontal placement must be
    // over by now. At width 300 with cells of 100 and gaps of 10, 310 / 110 allows 2 columns, so 4
    // cells need 2 rows. The 0.001 keeps an exact fit from rounding down.
    const float width = rectTransform()->rect().width;
    const int cellCountX = std::max(1, static_cast<int>(std::floor((width - padding->horizontal() + spacing.x + 0.001f) /
                                                                  (cellSize.x + spacing.x))));
    minRows = static_cast<int>(std::ceil(n / static_cast<float>(cellCountX)));
  }
  const float minSpace = padding->vertical() + (cellSize.y + spacing.y) * minRows - spacing.y;
  SetLayoutInputForAxis(minSpace, minSpace, -1, 1);
}

void GridLayoutGroup::SetCellsAlongAxis(int axis) {
  const int n = static_cast<int>(children_.size());
  if (axis == 0) {
    // Sizes only; positions need both axes and are set on the vertical pass.
    for (RectTransform* child : children_) {
      child->SetAnchorMin({0, 1});
      child->SetAnchorMax({0, 1});
      child->SetSizeDelta(cellSize);
    }
    return;
  }
  // std::clamp below needs an upper bound of at least 1, which an empty grid would not give.
  if (n == 0) return;
  const Rect r = rectTransform()->rect();
  const int count = std::max(1, constraintCount);
  int cellCountX = 1, cellCountY = 1;
  if (constraint == Constraint::FixedColumnCount) {
    cellCountX = count;
    // Integer division rounded up: 5 cells in 2 columns make 2 full rows and one more.
    if (n > cellCountX) cellCountY = n / cellCountX + (n % cellCountX > 0 ? 1 : 0);
  } else if (constraint == Constraint::FixedRowCount) {
    cellCountY = count;
    if (n > cellCountY) cellCountX = n / cellCountY + (n % cellCountY > 0 ? 1 : 0);
  } else {
    // A cell pitch of zero or less would make the division meaningless, so the line is treated as
    // having no limit.
    cellCountX = cellSize.x + spacing.x <= 0 ? INT_MAX
                 : std::max(1, static_cast<int>(std::floor((r.width - padding->horizontal() + spacing.x + 0.001f) /
                                                           (cellSize.x + spacing.x))));
    cellCountY = cellSize.y + spacing.y <= 0 ? INT_MAX
                 : std::max(1, static_cast<int>(std::floor((r.height - padding->vertical() + spacing.y + 0.001f) /
                                                           (cellSize.y + spacing.y))));
  }
  // Splits the corner's number into right (1) and lower (2): LowerLeft is 2, so cornerX is 0 and
  // cornerY is 1.
  const int cornerX = static_cast<int>(startCorner) % 2, cornerY = static_cast<int>(startCorner) / 2;
  int perMain, actualX, actualY;
  if (startAxis == Axis::Horizontal) {
    perMain = cellCountX;
    // Narrows the capacity to what the cells fill, because alignment and mirroring work on the
    // occupied block. Four cells with room for 2 by 3 occupy 2 by 2.
    actualX = std::clamp(cellCountX, 1, n);
    actualY = std::clamp(cellCountY, 1, static_cast<int>(std::ceil(n / static_cast<float>(perMain))));
  } else {
    perMain = cellCountY;
    actualY = std::clamp(cellCountY, 1, n);
    actualX = std::clamp(cellCountX, 1, static_cast<int>(std::ceil(n / static_cast<float>(perMain))));
  }
  const Vector2 required(actualX * cellSize.x + (actualX - 1) * spacing.x, actualY * cellSize.y + (actualY - 1) * spacing.y);
  const Vector2 start(GetStartOffset(0, required.x), GetStartOffset(1, required.y));
  for (int i = 0; i < n; ++i) {
    int px, py;
    if (startAxis == Axis::Horizontal) {
      px = i % perMain;
      py = i / perMain;
    } else {
      px = i / perMain;
      py = i % perMain;
    }
    // Mirrors inside the occupied block: with 2 columns, column 1 becomes column 0.
    if (cornerX == 1) px = actualX - 1 - px;
    if (cornerY == 1) py = actualY - 1 - py;
    SetChildAlongAxis(children_[static_cast<size_t>(i)], 0, start.x + (cellSize.x + spacing.x) * px, cellSize.x, 1.0f);
    SetChildAlongAxis(children_[static_cast<size_t>(i)], 1, start.y + (cellSize.y + spacing.y) * py, cellSize.y, 1.0f);
  }
}

// ---- fitters

void ContentSizeFitter::Fit(int axis) {
  auto* rt = dynamic_cast<RectTransform*>(transform());
  const FitMode mode = axis == 0 ? horizontalFit : verticalFit;
  if (!rt || mode == FitMode::Unconstrained) return;
  // Reads what the calculation pass left on this same object, for instance the totals of a group
  // beside the fitter.
  const float size = mode == FitMode::MinSize ? LayoutUtility::GetMinSize(*rt, axis) : LayoutUtility::GetPreferredSize(*rt, axis);
  // The cast relies on the rect transform's axis enum being numbered like axis: 0 horizontal, 1
  // vertical.
  rt->SetSizeWithCurrentAnchors(static_cast<RectTransform::Axis>(axis), size);
}

void AspectRatioFitter::UpdateRect() {
  auto* rt = dynamic_cast<RectTransform*>(transform());
  if (!rt || !isActiveAndEnabled()) return;
  // Keeps the divisions below away from zero and negative ratios.
  const float ratio = std::max(aspectRatio, 0.001f);
  using A = RectTransform::Axis;
  Vector2 parentSize = Vector2::zero;
  if (auto* p = dynamic_cast<RectTransform*>(rt->parent())) parentSize = p->rect().size();
  switch (aspectMode) {
    case AspectMode::None: break;
    case AspectMode::WidthControlsHeight: rt->SetSizeWithCurrentAnchors(A::Vertical, rt->rect().width / ratio); break;
    case AspectMode::HeightControlsWidth: rt->SetSizeWithCurrentAnchors(A::Horizontal, rt->rect().height * ratio); break;
    case AspectMode::FitInParent:
    case AspectMode::EnvelopeParent: {
      // With anchors stretched over the parent, sizeDelta is the difference from the parent's
      // size, hence the subtractions below.
      rt->SetAnchorMin(Vector2::zero);
      rt->SetAnchorMax(Vector2::one);
      rt->SetAnchoredPosition(Vector2::zero);
      Vector2 size = Vector2::zero;
      // Asks whether the height decides. For an 800 x 600 parent and ratio 2, full height would
      // need a width of 1200, which is too wide: fitting takes the width and gets 800 x 400,
      // enveloping takes the height and gets 1200 x 600.
      const bool fitHeight = (parentSize.y * ratio < parentSize.x) == (aspectMode == AspectMode::FitInParent);
      if (fitHeight) size.x = parentSize.y * ratio - parentSize.x;
      else size.y = parentSize.x / ratio - parentSize.y;
      rt->SetSizeDelta(size);
      break;
    }
  }
}

// ---- rebuilder

void LayoutRebuilder::ForceRebuildLayoutImmediate(RectTransform* root) {
  if (!EngineObject::IsAlive(root)) return;
  // Aspect fitters act before the passes, so the groups and size fitters that follow read the
  // rects they leave.
  for (AspectRatioFitter* f :
       detail::ComponentsInChildrenWithRole<AspectRatioFitter>(root->sceneObject(), detail::kUiAspectRatioFitter))
    f->UpdateRect();
  Calculate(root, true);
  Control(root, true);
  Calculate(root, false);
  Control(root, false);
}

void LayoutRebuilder::MarkLayoutForRebuild(RectTransform* rect) {
  if (!EngineObject::IsAlive(rect)) return;
  RectTransform* root = rect;
  // Climbs while each direct parent has a layout group and stops at the first that has none. An
  // item in a row inside a column marks the column; a group beyond a plain parent isn't reached.
  // Without a group above it, the rect itself is marked.
  for (Transform* p = rect->parent(); p; p = p->parent()) {
    auto* rp = dynamic_cast<RectTransform*>(p);
    if (!rp || !rp->sceneObject()->GetComponent<LayoutGroup>()) break;
    root = rp;
  }
  Marked().emplace_back(root);
}

namespace detail {
void RebuildMarkedLayouts() {
  // Taking the list away first means a mark made during these rebuilds goes into the emptied queue
  // and waits for the next call, instead of growing the vector being iterated.
  auto marked = std::move(Marked());
  Marked().clear();
  // Many children of one group mark the same root, which then needs one rebuild. A root nested in
  // another marked root counts as a different one and is rebuilt as well.
  std::set<RectTransform*> seen;
  for (auto& r : marked)
    if (seen.insert(r.get()).second) LayoutRebuilder::ForceRebuildLayoutImmediate(r.get());
}
}  // namespace detail

}  // namespace corvend::engine
