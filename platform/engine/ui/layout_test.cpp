/*
 * Checks layout by its outcome: the tests build small trees on a canvas, run a canvas update or an
 * immediate rebuild, and compare rects with values worked out by hand. They cover nested rows and
 * columns, the placement of grid cells, both fitters, and canvas scaling with point conversion.
 * World rects have y growing upwards while groups count from the top, so many expected values are
 * subtracted from a height. Several tests reuse an object from one step to the next, so the order
 * of the steps matters.
 */
#include "platform/engine/ui/layout.h"

#include <cmath>

#include "platform/engine/screen/screen.h"
#include "platform/engine/ui/ui_test_support.h"

namespace corvend::engine {
namespace {

using testing::UITest;
using LayoutTest = UITest;

// Compares edges instead of origin and size, so a failure names the side that moved.
void ExpectRect(const Rect& got, const Rect& want, const std::string& what) {
  EXPECT_NEAR(got.xMin(), want.xMin(), 1e-3) << what;
  EXPECT_NEAR(got.yMin(), want.yMin(), 1e-3) << what;
  EXPECT_NEAR(got.xMax(), want.xMax(), 1e-3) << what;
  EXPECT_NEAR(got.yMax(), want.yMax(), 1e-3) << what;
}

// Adds an element where -1 leaves a size open. The pointer is returned so a test can set further
// fields.
LayoutElement* Element(SceneObject* o, float prefW, float prefH, float flexW = -1, float flexH = -1, float minH = -1) {
  auto* e = o->AddComponent<LayoutElement>();
  e->preferredWidthValue = prefW;
  e->preferredHeightValue = prefH;
  e->flexibleWidthValue = flexW;
  e->flexibleHeightValue = flexH;
  e->minHeightValue = minH;
  return e;
}

TEST_F(LayoutTest, NestedGroupsPlaceChildrenOnTheCanvas) {
  Canvas* canvas = MakeCanvas("Canvas");
  SceneObject* panel = MakeFill("Panel", canvas->sceneObject());
  auto* column = panel->AddComponent<VerticalLayoutGroup>();
  column->padding = object::MakeRef<RectOffset>(10, 10, 20, 0);
  column->spacing = 5;
  // Without forced expansion, spare height goes to children that report a flexible height
  // themselves.
  column->childForceExpandHeight = false;
  SceneObject* header = MakeRect("Header", panel);
  // The header's gap between minimum 30 and preferred 50 is what the squeezed case relies on.
  Element(header, -1, 50, -1, -1, 30);
  SceneObject* row = MakeRect("Row", panel);
  // The row has no element of its own, so the column sees this group's totals: height 60 from A,
  // and flexible height 1 because forced height expansion is left on here. That makes the row one
  // of the two flexible children.
  auto* rowGroup = row->AddComponent<HorizontalLayoutGroup>();
  rowGroup->spacing = 10;
  rowGroup->childForceExpandWidth = false;
  SceneObject* a = MakeRect("A", row);
  Element(a, 100, 60);
  SceneObject* b = MakeRect("B", row);
  Element(b, 200, -1, 1);
  SceneObject* footer = MakeRect("Footer", panel);
  Element(footer, -1, 40, -1, 1);
  SceneObject* ignored = MakeRect("Ignored", panel, {5, 5}, {10, 10});
  // Sizes this large would upset every other rect if the ignored child were counted.
  Element(ignored, 500, 500)->ignoreLayoutFlag = true;

  Canvas::ForceUpdateCanvases();
  // Column: 600 high, 180 preferred; the 420 left go to the two flexible children.
  ExpectRect(WorldRect(panel), Rect(0, 0, 800, 600), "panel");
  // Starts 20 below the top and keeps its preferred 50, having no flexible height.
  ExpectRect(WorldRect(header), Rect::MinMaxRect(10, 530, 790, 580), "header");
  // 60 preferred plus half of 420 is 270, starting 5 below the header at 525.
  ExpectRect(WorldRect(row), Rect::MinMaxRect(10, 255, 790, 525), "row");
  ExpectRect(WorldRect(footer), Rect::MinMaxRect(10, 0, 790, 250), "footer");
  // Row: A keeps its preferred 100, B takes the rest; both fill the row's height.
  ExpectRect(WorldRect(a), Rect::MinMaxRect(10, 255, 110, 525), "A");
  // The row is 780 wide and prefers 310, so B gets 200 + 470 = 670, from 120 to 790.
  ExpectRect(WorldRect(b), Rect::MinMaxRect(120, 255, 790, 525), "B");
  ExpectRect(WorldRect(ignored), Rect::MinMaxRect(395 + 5, 295 + 5, 405 + 5, 305 + 5), "ignored child untouched");
  // 100 + 200 and one gap of 10.
  EXPECT_FLOAT_EQ(rowGroup->preferredWidth(), 310);
  // Padding 20, heights 50, 60 and 40, and two gaps of 5.
  EXPECT_FLOAT_EQ(column->preferredHeight(), 180);

  // A smaller screen squeezes the column between minimum and preferred sizes.
  Screen::SetResolution(800, 120, false);
  Canvas::ForceUpdateCanvases();
  // min 60, preferred 180: 120 is halfway, so each child is halfway between its two.
  ExpectRect(WorldRect(header), Rect::MinMaxRect(10, 60, 790, 100), "squeezed header");
  // The row reports no minimum height, so half of its preferred 60 remains.
  ExpectRect(WorldRect(row), Rect::MinMaxRect(10, 25, 790, 55), "squeezed row");

  // Inactive children leave the layout.
  header->SetActive(false);
  Screen::SetResolution(800, 600, false);
  Canvas::ForceUpdateCanvases();
  // Without the header the column prefers 125, leaving 475. The row gets 60 + 237.5 = 297.5 and
  // now starts at 580.
  ExpectRect(WorldRect(row), Rect::MinMaxRect(10, 282.5f, 790, 580), "row moves up");
}

TEST_F(LayoutTest, GridCellsByCornerAxisAlignmentAndConstraint) {
  using G = GridLayoutGroup;
  struct Case {
    const char* name;
    G::Corner corner;
    G::Axis axis;
    TextAnchor align;
    G::Constraint constraint;
    int constraintCount;
    Vector2 topLeftOfLast;  // of child 3, from the grid's top left, y downwards
  };
  // The grid is 300 x 200 with cells of 100 x 50 and gaps of 10, so 2 columns and 3 rows fit.
  // Filling rows first puts child 3 in column 1, row 1, at (110, 60). Centring adds 45 on both
  // axes, since the occupied block is 210 x 110. Filling columns first puts three cells in the
  // first column, so child 3 heads the second. The fixed counts let the cells run past the grid's
  // edge.
  const Case cases[] = {
      {"upper left, rows first", G::Corner::UpperLeft, G::Axis::Horizontal, TextAnchor::UpperLeft, G::Constraint::Flexible, 0, {110, 60}},
      {"centred", G::Corner::UpperLeft, G::Axis::Horizontal, TextAnchor::MiddleCenter, G::Constraint::Flexible, 0, {155, 105}},
      {"upper right corner", G::Corner::UpperRight, G::Axis::Horizontal, TextAnchor::UpperLeft, G::Constraint::Flexible, 0, {0, 60}},
      {"lower left corner", G::Corner::LowerLeft, G::Axis::Horizontal, TextAnchor::UpperLeft, G::Constraint::Flexible, 0, {110, 0}},
      {"columns first", G::Corner::UpperLeft, G::Axis::Vertical, TextAnchor::UpperLeft, G::Constraint::Flexible, 0, {110, 0}},
      {"one column", G::Corner::UpperLeft, G::Axis::Horizontal, TextAnchor::UpperLeft, G::Constraint::FixedColumnCount, 1, {0, 180}},
      {"one row", G::Corner::UpperLeft, G::Axis::Horizontal, TextAnchor::UpperLeft, G::Constraint::FixedRowCount, 1, {330, 0}},
  };
  Canvas* canvas = MakeCanvas("Canvas");
  for (const Case& c : cases) {
    SceneObject* grid = MakeRect(c.name, canvas->sceneObject(), {}, {300, 200}, {0, 0});
    // Pivot and position at zero put the grid's lower left corner at the world origin, so the
    // checks below need no offset.
    RT(grid)->SetPivot({0, 0});
    RT(grid)->SetAnchoredPosition({0, 0});
    auto* g = grid->AddComponent<G>();
    g->cellSize = {100, 50};
    g->spacing = {10, 10};
    g->startCorner = c.corner;
    g->startAxis = c.axis;
    g->childAlignment = c.align;
    g->constraint = c.constraint;
    g->constraintCount = c.constraintCount;
    SceneObject* last = nullptr;
    // The odd size of 7 shows that the grid replaces the child's own size.
    for (int i = 0; i < 5; ++i) last = MakeRect("cell" + std::to_string(i), grid, {}, {7, 7});
    EngineObject::DestroyImmediate(last);  // four cells: the fifth never counts
    // The pointer held the destroyed cell, so it is set to the last remaining one.
    last = RT(grid)->GetChild(3)->sceneObject();
    LayoutRebuilder::ForceRebuildLayoutImmediate(RT(grid));
    const Rect r = WorldRect(last);
    EXPECT_NEAR(r.xMin(), c.topLeftOfLast.x, 1e-3) << c.name;
    // Turns a distance from the top into a world height: 60 down in a grid 200 high is 140.
    EXPECT_NEAR(r.yMax(), 200 - c.topLeftOfLast.y, 1e-3) << c.name;
    EXPECT_NEAR(r.width, 100, 1e-3) << c.name;
    EXPECT_NEAR(r.height, 50, 1e-3) << c.name;
    // Each case starts with no other grid on the canvas.
    EngineObject::DestroyImmediate(grid);
  }
}

TEST_F(LayoutTest, FittersSizeTheirOwnRect) {
  Canvas* canvas = MakeCanvas("Canvas");
  SceneObject* label = MakeRect("Label", canvas->sceneObject(), {}, {10, 10});
  auto* text = label->AddComponent<Text>();
  text->text = "<b>0123456789</b>";  // markup takes no room
  text->fontSize = 20;
  auto* fit = label->AddComponent<ContentSizeFitter>();
  fit->horizontalFit = ContentSizeFitter::FitMode::PreferredSize;
  fit->verticalFit = ContentSizeFitter::FitMode::PreferredSize;
  Canvas::ForceUpdateCanvases();
  // Ten visible characters at font size 20; counting the tags as well would give a larger width.
  EXPECT_NEAR(RT(label)->rect().width, 10 * 20 * Text::kCharWidth, 1e-3);
  EXPECT_NEAR(RT(label)->rect().height, 20 * Text::kLineHeight, 1e-3);

  // A vertical list that grows with its children.
  SceneObject* list = MakeRect("List", canvas->sceneObject(), {}, {200, 0});
  auto* v = list->AddComponent<VerticalLayoutGroup>();
  v->spacing = 4;
  v->padding = object::MakeRef<RectOffset>(0, 0, 3, 3);
  auto* listFit = list->AddComponent<ContentSizeFitter>();
  listFit->verticalFit = ContentSizeFitter::FitMode::PreferredSize;
  for (int i = 0; i < 3; ++i) Element(MakeRect("item", list), -1, 30);
  Canvas::ForceUpdateCanvases();
  // Padding of 3 at both ends, three items of 30 and two gaps of 4 make 104. The forced expansion
  // doesn't matter, since the fitter asks for the preferred size.
  EXPECT_NEAR(RT(list)->rect().height, 3 + 30 * 3 + 4 * 2 + 3, 1e-3);

  struct Case {
    AspectRatioFitter::AspectMode mode;
    Vector2 want;
  };
  SceneObject* box = MakeRect("Box", canvas->sceneObject(), {}, {400, 100});
  auto* arf = box->AddComponent<AspectRatioFitter>();
  arf->aspectRatio = 2;
  // The box is carried over between modes. The first keeps width 400 and makes the height 200; the
  // second starts from that height and gets 400 back, where the initial height of 100 would have
  // given 200. The last two depend on the 800 x 600 canvas instead.
  for (auto c : {Case{AspectRatioFitter::AspectMode::WidthControlsHeight, {400, 200}},
                 Case{AspectRatioFitter::AspectMode::HeightControlsWidth, {400, 200}},
                 Case{AspectRatioFitter::AspectMode::FitInParent, {800, 400}},
                 Case{AspectRatioFitter::AspectMode::EnvelopeParent, {1200, 600}}}) {
    arf->aspectMode = c.mode;
    Canvas::ForceUpdateCanvases();
    EXPECT_NEAR(RT(box)->rect().width, c.want.x, 1e-3) << static_cast<int>(c.mode);
    EXPECT_NEAR(RT(box)->rect().height, c.want.y, 1e-3) << static_cast<int>(c.mode);
  }
}

TEST_F(LayoutTest, ScalerSetsTheCanvasScaleAndRectTransformUtilityMapsPoints) {
  Canvas* canvas = MakeCanvas("Canvas");
  auto* scaler = canvas->sceneObject()->AddComponent<CanvasScaler>();
  scaler->uiScaleMode = CanvasScaler::ScaleMode::ScaleWithScreenSize;
  scaler->referenceResolution = {400, 600};
  struct Case {
    CanvasScaler::ScreenMatchMode mode;
    float match;
    float want;
  };
  // 800 x 600 against 400 x 600: width says 2, height says 1.
  for (auto c : {Case{CanvasScaler::ScreenMatchMode::MatchWidthOrHeight, 0, 2},
                 Case{CanvasScaler::ScreenMatchMode::MatchWidthOrHeight, 1, 1},
                 Case{CanvasScaler::ScreenMatchMode::MatchWidthOrHeight, 0.5f, std::sqrt(2.0f)},
                 Case{CanvasScaler::ScreenMatchMode::Expand, 0, 1}, Case{CanvasScaler::ScreenMatchMode::Shrink, 0, 2}}) {
    scaler->screenMatchMode = c.mode;
    scaler->matchWidthOrHeight = c.match;
    Canvas::ForceUpdateCanvases();
    EXPECT_NEAR(canvas->scaleFactor(), c.want, 1e-4);
  }
  scaler->screenMatchMode = CanvasScaler::ScreenMatchMode::MatchWidthOrHeight;
  scaler->matchWidthOrHeight = 0;
  Canvas::ForceUpdateCanvases();
  // At scale 2, the 800 pixels of the screen are 400 canvas units.
  EXPECT_NEAR(RT(canvas->sceneObject())->rect().width, 400, 1e-3);

  // A 100 x 50 box in canvas units at the centre is 200 x 100 pixels on screen.
  SceneObject* box = MakeRect("Box", canvas->sceneObject(), {0, 0}, {100, 50});
  RectTransform& rt = *RT(box);
  Vector2 local;
  // The point lies 100 right and 50 up from the screen's centre at (400, 300). Halved by the
  // scale, that is (50, 25), the box's upper right corner.
  ASSERT_TRUE(RectTransformUtility::ScreenPointToLocalPointInRectangle(rt, {500, 350}, nullptr, local));
  EXPECT_NEAR(local.x, 50, 1e-3);
  EXPECT_NEAR(local.y, 25, 1e-3);
  Vector3 world;
  ASSERT_TRUE(RectTransformUtility::ScreenPointToWorldPointInRectangle(rt, {500, 350}, nullptr, world));
  // World coordinates on this canvas are in pixels, so x comes back unscaled.
  EXPECT_NEAR(world.x, 500, 1e-3);
  // The corner itself counts as inside, while one pixel further right does not.
  EXPECT_TRUE(RectTransformUtility::RectangleContainsScreenPoint(rt, {500, 350}));
  EXPECT_FALSE(RectTransformUtility::RectangleContainsScreenPoint(rt, {501, 300}));
  // The point is the box's centre, 25 units below its top edge, so an inset of 26 just excludes
  // it.
  EXPECT_FALSE(RectTransformUtility::RectangleContainsScreenPoint(rt, {400, 300}, nullptr, Vector4(0, 0, 0, 26)))
      << "the offset shrinks the rect from the top";
}

}  // namespace
}  // namespace corvend::engine
