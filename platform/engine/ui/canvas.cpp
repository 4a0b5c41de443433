/*
 * Sizes and scales root canvases, numbers their graphics in drawing order and finds which graphics
 * lie under a screen point. Enabled canvases register in one shared list; ForceUpdateCanvases
 * walks it, fits the roots to the screen or camera, rebuilds layouts and then stores a depth and
 * nearest canvas in the graphics. GraphicRaycaster::Raycast reads those stored values, so a
 * hierarchy change reaches it after the next update. The hit tests go through
 * RectTransformUtility, where a null camera means that world x and y are screen pixels.
 */
#include "platform/engine/ui/canvas.h"

#include <algorithm>
#include <cmath>

#include "platform/engine/media/camera.h"
#include "platform/engine/media/texture2d.h"
#include "platform/engine/screen/screen.h"
#include "platform/engine/transform.h"
#include "platform/engine/ui/detail/ui_roles.h"
#include "platform/engine/ui/layout.h"
#include "platform/engine/ui/tween.h"

namespace corvend::engine {
namespace {

// Enabled canvases in the order they were enabled. The pointers don't own their canvases, so
// OnDisable must take each one out again.
std::vector<Canvas*>& Canvases() {
  static std::vector<Canvas*> v;
  return v;
}

SceneObject* ParentObject(const SceneObject* o) {
  Transform* p = o->transform()->parent();
  return p ? p->sceneObject() : nullptr;
}

// The nearest enabled canvas on or above `o`.
Canvas* CanvasAbove(const SceneObject* o) {
  for (const SceneObject* s = o; s; s = ParentObject(s))
    for (Canvas* c : s->GetComponents<Canvas>())
      if (c->isActiveAndEnabled()) return c;
  return nullptr;
}

Vector2 ScreenSize() { return {static_cast<float>(Screen::width()), static_cast<float>(Screen::height())}; }

}  // namespace

// ---- Canvas

void Canvas::OnEnable() { Canvases().push_back(this); }
void Canvas::OnDisable() { std::erase(Canvases(), this); }
const std::vector<Canvas*>& Canvas::all() { return Canvases(); }

// Null when the object has a plain Transform, so callers check before using it.
RectTransform* Canvas::rectTransform() const { return dynamic_cast<RectTransform*>(transform()); }

// The search starts at the parent, or the canvas would find itself. Disabled canvases above don't
// count, so a nested canvas becomes a root while those above it are off.
bool Canvas::isRootCanvas() const {
  SceneObject* p = ParentObject(sceneObject());
  return !p || CanvasAbove(p) == nullptr;
}

// Climbs from one enabled canvas to the next and keeps the last one found. The result is never
// null: with no canvas above, it is this canvas.
Canvas* Canvas::rootCanvas() const {
  Canvas* root = const_cast<Canvas*>(this);
  for (SceneObject* p = ParentObject(sceneObject()); p; p = ParentObject(p))
    if (Canvas* c = CanvasAbove(p)) {
      // Moving p to the found canvas skips the objects in between, and the loop step then
      // continues from that canvas's parent.
      root = c;
      p = c->sceneObject();
    }
  return root;
}

// Nested canvases report the root's factor; a value set on a nested canvas has no effect here
// while it stays nested.
float Canvas::scaleFactor() const {
  const Canvas* root = rootCanvas();
  return root->scaleFactor_;
}
// The lower bound keeps the factor above zero, because ForceUpdateCanvases divides the screen size
// by it.
void Canvas::SetScaleFactor(float f) { scaleFactor_ = std::max(f, 0.0001f); }

// In screen modes this is the full screen in pixels, whatever the scale factor. In world space it
// is the root's own rect in canvas units, or a default Rect without a RectTransform.
Rect Canvas::pixelRect() const {
  const Canvas* root = rootCanvas();
  if (root->renderMode_ == RenderMode::WorldSpace) {
    RectTransform* rt = root->rectTransform();
    return rt ? rt->rect() : Rect();
  }
  Vector2 s = ScreenSize();
  return Rect(0, 0, s.x, s.y);
}

void Canvas::ForceUpdateCanvases() {
  // Iterates over a copy because layout work may enable or disable canvases and so change the
  // shared list. That is also why each entry is checked again before use.
  for (Canvas* c : std::vector<Canvas*>(Canvases())) {
    if (!EngineObject::IsAlive(c) || !c->isActiveAndEnabled() || !c->isRootCanvas()) continue;
    // The scaler must run first: it sets scaleFactor_, which is read below as k.
    if (CanvasScaler* s = c->GetComponent<CanvasScaler>(); s && s->isActiveAndEnabled()) s->Handle();
    RectTransform* rt = c->rectTransform();
    if (!rt) continue;
    if (c->renderMode_ != RenderMode::WorldSpace) {
      // The root spans the screen at its scale; in overlay mode world units are pixels.
      const Vector2 screen = ScreenSize();
      const float k = c->scaleFactor_;
      // Set only what changed: each setter re-lays out the whole canvas below.
      if (rt->anchorMin() != Vector2::zero) rt->SetAnchorMin(Vector2::zero);
      // With both anchors at the same point, sizeDelta is the full size of the rect. A 1920x1080
      // screen at k = 2 gives a 960x540 canvas with local scale 2.
      if (rt->anchorMax() != Vector2::zero) rt->SetAnchorMax(Vector2::zero);
      if (rt->pivot() != Vector2(0.5f, 0.5f)) rt->SetPivot({0.5f, 0.5f});
      if (rt->sizeDelta() != screen / k) rt->SetSizeDelta(screen / k);
      if (rt->localScale() != Vector3(k, k, k)) rt->SetLocalScale({k, k, k});
      // A camera canvas without a camera is placed like an overlay. The pivot is the centre, so
      // the position is the middle of the screen.
      if (c->renderMode_ == RenderMode::ScreenSpaceOverlay || !c->worldCamera) {
        if (rt->position() != Vector3(screen.x / 2, screen.y / 2, 0)) rt->SetPosition({screen.x / 2, screen.y / 2, 0});
        if (rt->rotation() != Quaternion::identity) rt->SetRotation(Quaternion::identity);
      } else {
        Transform* cam = c->worldCamera->transform();
        rt->SetPosition(cam->position() + cam->forward() * c->planeDistance);
        rt->SetRotation(cam->rotation());
        // Scale so the plane at planeDistance spans the camera's view in canvas units.
        Vector3 bl = c->worldCamera->ScreenToWorldPoint({0, 0, c->planeDistance});
        Vector3 tr = c->worldCamera->ScreenToWorldPoint({screen.x, screen.y, c->planeDistance});
        // Measured in the camera's local space, so that y is the height of the view even when the
        // camera is turned or tilted.
        float worldHeight = (cam->InverseTransformPoint(tr) - cam->InverseTransformPoint(bl)).y;
        // For a view 10 units high, a 1000 pixel screen and k = 2, the canvas is 500 units high
        // and the scale is 10 / 500 = 0.02.
        float s = screen.y > 0 ? worldHeight / (screen.y / k) : 1.0f;
        rt->SetLocalScale({s, s, s});
      }
    }
    // World space canvases skip the placement above and keep their own pose and size, but their
    // layout is still rebuilt.
    LayoutRebuilder::ForceRebuildLayoutImmediate(rt);
  }
  detail::RebuildMarkedLayouts();
  // Runs once after the loop, since a single call numbers the graphics of every root canvas.
  detail::AssignGraphicDepths();
}

// ---- CanvasGroup

CanvasGroupState CanvasGroupState::Of(const SceneObject* o) {
  CanvasGroupState st;
  // Walks upwards and combines the enabled groups: alphas multiply, so 0.5 inside 0.5 gives 0.25,
  // and one false flag is enough to turn interactable or blocksRaycasts off.
  for (const SceneObject* s = o; s; s = ParentObject(s)) {
    bool stop = false;
    for (CanvasGroup* g : s->GetComponents<CanvasGroup>()) {
      if (!g->isActiveAndEnabled()) continue;
      st.alpha *= g->alpha;
      st.interactable = st.interactable && g->interactable;
      st.blocksRaycasts = st.blocksRaycasts && g->blocksRaycasts;
      stop = stop || g->ignoreParentGroups;
    }
    // Checked after the inner loop, so the other groups on the same object still count when one of
    // them ignores its parents.
    if (stop) break;
  }
  return st;
}

// ---- CanvasScaler

float CanvasScaler::ComputeScaleFactor(Vector2 screen, float dpi) const {
  switch (uiScaleMode) {
    case ScaleMode::ConstantPixelSize:
      return scaleFactor;
    case ScaleMode::ScaleWithScreenSize: {
      // A zero or negative size would break the division or the logarithm below, so the scale
      // falls back to 1.
      if (referenceResolution.x <= 0 || referenceResolution.y <= 0 || screen.x <= 0 || screen.y <= 0) return 1.0f;
      const float w = screen.x / referenceResolution.x, h = screen.y / referenceResolution.y;
      switch (screenMatchMode) {
        case ScreenMatchMode::MatchWidthOrHeight: {
          // Blend in log space so that doubling width and halving height cancel out.
          const float t = Mathf::Clamp01(matchWidthOrHeight);
          // With a reference of 800x600 and a screen of 1600x300, w = 2 and h = 0.5. Their logs
          // are 1 and -1, and t = 0.5 blends them to 0, which gives a factor of 1; a plain average
          // would give 1.25.
          return std::pow(2.0f, Mathf::Lerp(std::log2(w), std::log2(h), t));
        }
        // The canvas measures screen / factor units, so the smaller ratio keeps it at least as
        // large as the reference on both axes. Shrink takes the larger ratio and keeps it at most
        // that large.
        case ScreenMatchMode::Expand: return std::min(w, h);
        case ScreenMatchMode::Shrink: return std::max(w, h);
      }
      return 1.0f;
    }
    case ScaleMode::ConstantPhysicalSize: {
      // A screen that reports no DPI uses the fallback. With d = 144 and physicalUnitDpi = 72 the
      // factor is 2.
      const float d = dpi > 0 ? dpi : fallbackScreenDPI;
      return physicalUnitDpi > 0 ? d / physicalUnitDpi : 1.0f;
    }
  }
  return 1.0f;
}

void CanvasScaler::Handle() {
  Canvas* c = GetComponent<Canvas>();
  // Nested canvases take their scale from the root, and world space canvases aren't fitted to the
  // screen, so both are left alone.
  if (!c || !c->isRootCanvas() || c->renderMode() == RenderMode::WorldSpace) return;
  c->SetScaleFactor(ComputeScaleFactor(ScreenSize(), Screen::dpi()));
  c->referencePixelsPerUnit = referencePixelsPerUnit;
}

// ---- graphics

RectTransform* Graphic::rectTransform() const { return dynamic_cast<RectTransform*>(transform()); }
// Searches the hierarchy on each call, unlike canvas_, which holds the result of the last depth
// pass.
Canvas* Graphic::canvas() const { return CanvasAbove(sceneObject()); }

bool Graphic::Raycast(Vector2 sp, Camera* cam) const {
  if (!isActiveAndEnabled()) return false;
  // Enabled masks on this object and on all its ancestors must contain the point. The graphic's
  // own test runs just for this graphic, so an ancestor's image can't reject the hit.
  for (const SceneObject* s = sceneObject(); s; s = ParentObject(s)) {
    for (Component* comp : s->GetAllComponents()) {
      auto* b = dynamic_cast<Behaviour*>(comp);
      if (!b || !b->isActiveAndEnabled()) continue;
      if (auto* m = dynamic_cast<Mask*>(b); m && !m->IsRaycastLocationValid(sp, cam)) return false;
      if (auto* m = dynamic_cast<RectMask2D*>(b); m && !m->IsRaycastLocationValid(sp, cam)) return false;
      if (auto* g = dynamic_cast<const Graphic*>(b); g && g == this && !IsRaycastLocationValid(sp, cam)) return false;
    }
  }
  return CanvasGroupState::Of(sceneObject()).blocksRaycasts;
}

void Graphic::CrossFadeAlpha(float alpha, float duration, bool ignoreTimeScale) {
  Tween* t = Tween::GraphicAlphaTo(this, alpha, duration);
  if (t) t->useUnscaledTime = ignoreTimeScale;
}

Vector2 Image::preferredSize() const {
  if (!sprite) return Vector2::zero;
  const Canvas* c = canvas();
  const float ppu = c ? c->referencePixelsPerUnit : 100.0f;
  // A sprite 64 pixels wide at 200 pixels per unit, on a canvas with 100 reference pixels per
  // unit, is 32 units wide.
  return sprite->rect().size() * (ppu / sprite->pixelsPerUnit());
}

void Image::SetNativeSize() {
  RectTransform* rt = rectTransform();
  if (!rt || !sprite) return;
  // Brings the anchors together first; while they are apart, sizeDelta is added to the stretched
  // size and isn't the size itself.
  rt->SetAnchorMax(rt->anchorMin());
  rt->SetSizeDelta(preferredSize());
}

// A threshold of zero or less accepts the whole rect. Otherwise the screen point is mapped to the
// rect, then to a 0..1 position, then to a sprite pixel whose alpha must reach the threshold.
bool Image::IsRaycastLocationValid(Vector2 sp, Camera* cam) const {
  if (alphaHitTestMinimumThreshold <= 0) return true;
  if (alphaHitTestMinimumThreshold > 1 || !sprite || !sprite->texture()) return false;
  RectTransform* rt = rectTransform();
  Vector2 local;
  if (!rt || !RectTransformUtility::ScreenPointToLocalPointInRectangle(*rt, sp, cam, local)) return false;
  const Rect r = rt->rect();
  const Vector2 n = Rect::PointToNormalized(r, local);
  const Rect sr = sprite->textureRect();
  const Texture2D& tex = *sprite->texture();
  const int x = static_cast<int>(sr.x + n.x * sr.width), y = static_cast<int>(sr.y + n.y * sr.height);
  // Pixels that can't be read can't be tested, so the point counts as a hit.
  if (!tex.isReadable()) return true;
  return tex.GetPixel(x, y).a >= alphaHitTestMinimumThreshold;
}

Vector2 RawImage::preferredSize() const {
  if (!texture) return Vector2::zero;
  // Counts just the part of the texture that is shown: 256 pixels with a uvRect width of 0.5 give
  // 128.
  return {texture->width() * uvRect.width, texture->height() * uvRect.height};
}

namespace {
constexpr std::string_view kRichTags[] = {
    "b", "i", "u", "s", "sup", "sub", "color", "size", "material", "quad", "align", "alpha", "cspace", "font",
    "indent", "line-height", "line-indent", "link", "lowercase", "uppercase", "smallcaps", "allcaps", "margin",
    "margin-left", "margin-right", "mark", "mspace", "nobr", "noparse", "page", "pos", "space", "sprite", "strikethrough",
    "style", "voffset", "width", "gradient", "rotate", "br"};
bool KnownTag(std::string_view name) {
  for (auto t : kRichTags)
    if (t == name) return true;
  return false;
}
}  // namespace

std::string StripRichTextTags(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '<') {
      size_t close = text.find('>', i + 1);
      if (close != std::string::npos) {
        std::string_view tag(text.data() + i + 1, close - i - 1);
        if (!tag.empty() && tag.front() == '/') tag.remove_prefix(1);
        // The name ends at '=' or a space, so "color=red" is looked up as "color". Without either,
        // the whole tag is the name.
        size_t end = tag.find_first_of("= ");
        std::string_view name = tag.substr(0, end);
        if (KnownTag(name)) {
          i = close + 1;
          continue;
        }
      }
    }
    // For an unknown tag just the '<' is copied and the scan goes on behind it, so "<<b>x" becomes
    // "<x" and "a<3>" stays as it is.
    out.push_back(text[i++]);
  }
  return out;
}

std::string Text::displayedText() const { return supportRichText ? StripRichTextTags(text) : text; }

// An estimate from character counts, without font metrics or wrapping: the longest line sets the
// width and the number of lines the height. Empty text still counts as one line.
Vector2 Text::preferredSize() const {
  const std::string shown = displayedText();
  size_t longest = 0, current = 0, lines = 1;
  for (size_t i = 0; i < shown.size(); ++i) {
    const auto c = static_cast<unsigned char>(shown[i]);
    if (c == '\n') {
      ++lines;
      current = 0;
      continue;
    }
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so a two-byte letter counts
    // once.
    if ((c & 0xC0) != 0x80) longest = std::max(longest, ++current);  // count code points
  }
  return {static_cast<float>(longest) * fontSize * kCharWidth, static_cast<float>(lines) * fontSize * kLineHeight};
}

// ---- masks

bool Mask::IsRaycastLocationValid(Vector2 sp, Camera* cam) const {
  auto* rt = dynamic_cast<RectTransform*>(transform());
  return !rt || RectTransformUtility::RectangleContainsScreenPoint(*rt, sp, cam);
}

bool RectMask2D::IsRaycastLocationValid(Vector2 sp, Camera* cam) const {
  auto* rt = dynamic_cast<RectTransform*>(transform());
  return !rt || RectTransformUtility::RectangleContainsScreenPoint(*rt, sp, cam, padding);
}

// ---- raycaster

Canvas* GraphicRaycaster::canvas() const { return GetComponent<Canvas>(); }

// Null means that screen pixels are used directly as world coordinates. A world space canvas
// without its own camera falls back to the main camera.
Camera* GraphicRaycaster::eventCamera() const {
  Canvas* c = canvas();
  if (!c) return nullptr;
  Canvas* root = c->rootCanvas();
  if (root->renderMode() == RenderMode::ScreenSpaceOverlay) return nullptr;
  if (root->renderMode() == RenderMode::ScreenSpaceCamera && !root->worldCamera) return nullptr;
  return root->worldCamera ? root->worldCamera.get() : Camera::main();
}

// Raycasters of nested canvases return the same object as their root's raycaster; one without a
// canvas stands for itself.
const EngineObject* GraphicRaycaster::rootRaycaster() const {
  Canvas* c = canvas();
  return c ? static_cast<const EngineObject*>(c->rootCanvas()) : this;
}

int Canvas::effectiveSortingOrder() const {
  // A nested canvas uses its own order only with overrideSorting; otherwise it takes the root's.
  return overrideSorting || isRootCanvas() ? sortingOrder_ : rootCanvas()->sortingOrder_;
}

int GraphicRaycaster::sortOrderPriority() const {
  Canvas* c = canvas();
  if (c && c->rootCanvas()->renderMode() == RenderMode::ScreenSpaceOverlay) return c->effectiveSortingOrder();
  return BaseRaycaster::sortOrderPriority();
}

int GraphicRaycaster::renderOrderPriority() const {
  Canvas* c = canvas();
  // Uses the root's order even when a nested canvas overrides its sorting, unlike
  // sortOrderPriority.
  if (c && c->rootCanvas()->renderMode() == RenderMode::ScreenSpaceOverlay) return c->rootCanvas()->sortingOrder();
  return BaseRaycaster::renderOrderPriority();
}

void GraphicRaycaster::Raycast(const PointerEventData& data, std::vector<RaycastResult>& results) {
  Canvas* c = canvas();
  if (!c || !c->isActiveAndEnabled()) return;
  Camera* cam = eventCamera();
  const Vector2 sp = data.position;
  std::vector<Graphic*> hits;
  for (Graphic* g : detail::ComponentsInChildrenWithRole<Graphic>(sceneObject(), detail::kUiGraphic)) {
    // A nested canvas's graphics belong to its own raycaster.
    if (g->depth_ < 0 || g->canvas_ != c || !g->raycastTarget || !g->isActiveAndEnabled()) continue;
    RectTransform* rt = g->rectTransform();
    if (!rt || !RectTransformUtility::RectangleContainsScreenPoint(*rt, sp, cam, g->raycastPadding)) continue;
    if (!g->Raycast(sp, cam)) continue;
    hits.push_back(g);
  }
  // Later graphics are drawn on top and have higher depths, so descending order puts the front
  // graphic first.
  std::stable_sort(hits.begin(), hits.end(), [](Graphic* a, Graphic* b) { return a->depth_ > b->depth_; });
  for (Graphic* g : hits) {
    RectTransform* rt = g->rectTransform();
    float distance = 0;
    if (cam) {
      const Vector3 fwd = rt->rotation() * Vector3::forward;
      // A graphic faces the camera when both forward vectors point the same way; one turned away
      // or seen edge-on is dropped.
      if (ignoreReversedGraphics && cam && Vector3::Dot(cam->transform()->forward(), fwd) <= 0) continue;
      if (cam) {
        Ray ray = cam->ScreenPointToRay({sp.x, sp.y, 0});
        Plane plane(fwd, rt->position());
        if (!plane.Raycast(ray, distance) && distance <= 0) continue;
      }
    }
    RaycastResult r;
    r.gameObject = g->sceneObject();
    r.module = this;
    r.distance = distance;
    r.screenPosition = sp;
    // Results are appended to the caller's list, so the index goes on from entries that are
    // already there.
    r.index = static_cast<float>(results.size());
    r.depth = g->depth_;
    r.sortingLayer = c->sortingLayerID;
    r.sortingOrder = c->effectiveSortingOrder();
    r.worldPosition = rt->position();
    r.worldNormal = -(rt->rotation() * Vector3::forward);
    results.push_back(r);
  }
}

namespace detail {
// One walk per root canvas in hierarchy order: children draw over their parents, later
// siblings over earlier ones. Each graphic also learns its nearest canvas.
void AssignDepths(Transform* t, Canvas* canvas, int& depth) {
  SceneObject* o = t->sceneObject();
  const bool active = o->activeInHierarchy();
  const std::vector<Component*> components = o->GetAllComponents();
  // A separate pass finds the canvas first, so graphics on the same object get it whatever the
  // component order. The canvas is passed by value and holds for this subtree; depth is a
  // reference and runs on across siblings.
  for (Component* c : components) {
    if (detail::ActiveWithRole(c, detail::kUiCanvas)) canvas = static_cast<Canvas*>(c);
  }
  for (Component* c : components) {
    if ((detail::UiRoles(c) & detail::kUiGraphic) == 0) continue;
    auto* g = static_cast<Graphic*>(c);
    const bool drawn = active && g->isActiveAndEnabled() && canvas;
    // Graphics that aren't drawn get -1, which Raycast filters out, and use up no number.
    g->depth_ = drawn ? depth++ : -1;
    g->canvas_ = drawn ? canvas : nullptr;
  }
  for (int i = 0; i < t->childCount(); ++i) AssignDepths(t->GetChild(i), canvas, depth);
}

void AssignGraphicDepths() {
  for (Canvas* c : Canvas::all()) {
    // The root's walk already covers nested canvases; numbering them again from 0 would overwrite
    // their depths.
    if (!c->isRootCanvas()) continue;
    int depth = 0;
    AssignDepths(c->transform(), c, depth);
  }
}
}  // namespace detail

// ---- RectTransformUtility

Ray RectTransformUtility::ScreenPointToRay(const Camera* cam, Vector2 sp) {
  if (cam) return cam->ScreenPointToRay({sp.x, sp.y, 0});
  // Without a camera the ray starts at z = -100 and runs along +z through the pixel, as overlay
  // world units are pixels.
  return Ray({sp.x, sp.y, -100.0f}, Vector3::forward);
}

Vector2 RectTransformUtility::WorldToScreenPoint(const Camera* cam, const Vector3& p) {
  if (!cam) return {p.x, p.y};
  Vector3 s = cam->WorldToScreenPoint(p);
  return {s.x, s.y};
}

bool RectTransformUtility::ScreenPointToWorldPointInRectangle(const RectTransform& rect, Vector2 sp, const Camera* cam,
                                                              Vector3& world) {
  world = Vector3::zero;
  Ray ray = ScreenPointToRay(cam, sp);
  Plane plane(rect.rotation() * Vector3::back, rect.position());
  float enter = 0;
  // A ray from behind the plane (the overlay ray starts in front) still meets it.
  const float denom = Vector3::Dot(ray.direction, plane.normal);
  if (std::fabs(denom) < 1e-6f) return false;
  // Solves dot(origin + enter * direction, normal) + distance = 0. For an unrotated rect at z = 0
  // and the overlay ray, this is -(100 + 0) / -1 = 100.
  enter = -(Vector3::Dot(ray.origin, plane.normal) + plane.distance) / denom;
  // Planes behind a camera are rejected. Overlay rays accept a negative value, so a rect at z =
  // -150 is still met, at enter = -50.
  if (enter < 0 && cam) return false;
  world = ray.GetPoint(enter);
  return true;
}

bool RectTransformUtility::ScreenPointToLocalPointInRectangle(const RectTransform& rect, Vector2 sp, const Camera* cam,
                                                              Vector2& local) {
  local = Vector2::zero;
  Vector3 world;
  if (!ScreenPointToWorldPointInRectangle(rect, sp, cam, world)) return false;
  Vector3 l = rect.InverseTransformPoint(world);
  local = {l.x, l.y};
  return true;
}

bool RectTransformUtility::RectangleContainsScreenPoint(const RectTransform& rect, Vector2 sp, const Camera* cam,
                                                        Vector4 offset) {
  Vector2 local;
  if (!ScreenPointToLocalPointInRectangle(rect, sp, cam, local)) return false;
  Rect r = rect.rect();
  // The offset holds left, bottom, right and top insets; negative values enlarge the rect. For x
  // from 0 to 100, left 10 and right -5 give 10 to 105.
  r = Rect::MinMaxRect(r.xMin() + offset.x, r.yMin() + offset.y, r.xMax() - offset.z, r.yMax() - offset.w);
  // Inclusive on both sides: a point on the far edge of a rect still hits it.
  return local.x >= r.xMin() && local.x <= r.xMax() && local.y >= r.yMin() && local.y <= r.yMax();
}

Vector2 RectTransformUtility::PixelAdjustPoint(Vector2 point, const Transform& element, const Canvas& canvas) {
  if (!canvas.pixelPerfect || canvas.renderMode() == RenderMode::WorldSpace) return point;
  // Rounding happens in world space and the result is converted back. At scale 2 with the element
  // at the origin, 10.3 becomes 20.6, rounds to 21 and returns as 10.5.
  Vector3 w = element.TransformPoint({point.x, point.y, 0});
  Vector3 l = element.InverseTransformPoint({std::round(w.x), std::round(w.y), w.z});
  return {l.x, l.y};
}

}  // namespace corvend::engine
