#pragma once
// Canvas UI: canvases, canvas groups and scalers, graphics that can be hit (images, raw
// images, text labels), masks, the graphic raycaster and RectTransformUtility.
//
// A root canvas in screen-space overlay (or screen-space camera) mode spans the screen:
// its rect is the screen size divided by the scale factor, its scale the scale factor,
// and in overlay mode world space is screen pixels. Canvas::ForceUpdateCanvases sizes the
// root canvases, applies their scalers and rebuilds their layout; the engine runs it once
// per frame (late update) and the event system before each pass over the input.

#include <climits>
#include <string>
#include <vector>

#include "platform/engine/color.h"
#include "platform/engine/geometry.h"
#include "platform/engine/media/material.h"
#include "platform/engine/media/texture2d.h"
#include "platform/engine/rect_transform.h"
#include "platform/engine/ui/event_system.h"
#include "platform/engine/ui/linked.h"
#include "platform/engine/vector.h"

namespace corvend::engine {

class Camera;
class Canvas;

namespace detail {
void AssignGraphicDepths();
void AssignDepths(Transform* t, Canvas* canvas, int& depth);
}  // namespace detail

enum class RenderMode : std::int32_t { ScreenSpaceOverlay = 0, ScreenSpaceCamera = 1, WorldSpace = 2 };

class Canvas final : public Behaviour {
  CORVEND_OBJECT(Canvas)

 public:
  RenderMode renderMode() const { return renderMode_; }
  void SetRenderMode(RenderMode m) { renderMode_ = m; }
  int sortingOrder() const { return sortingOrder_; }
  void SetSortingOrder(int order) { sortingOrder_ = order; }
  int sortingLayerID = 0;
  bool pixelPerfect = false;
  bool overrideSorting = false;
  float planeDistance = 100.0f;
  Linked<Camera> worldCamera;
  float referencePixelsPerUnit = 100.0f;
  // Root canvases only; nested canvases report their root's.
  float scaleFactor() const;
  void SetScaleFactor(float f);

  bool isRootCanvas() const;
  Canvas* rootCanvas() const;
  RectTransform* rectTransform() const;
  // The order it sorts by: its own when it is a root or overrides sorting, else its root's.
  int effectiveSortingOrder() const;
  // Rect of the root canvas in screen pixels.
  Rect pixelRect() const;

  static void ForceUpdateCanvases();
  static const std::vector<Canvas*>& all();

 protected:
  void OnEnable() override;
  void OnDisable() override;

 private:
  RenderMode renderMode_ = RenderMode::ScreenSpaceOverlay;
  int sortingOrder_ = 0;
  float scaleFactor_ = 1.0f;
};

class CanvasGroup final : public Behaviour {
  CORVEND_OBJECT(CanvasGroup)

 public:
  float alpha = 1.0f;
  bool interactable = true;
  bool blocksRaycasts = true;
  bool ignoreParentGroups = false;
  // Whether this group lets a raycast hit graphics below it.
  bool IsRaycastLocationValid(Vector2, Camera*) const { return blocksRaycasts; }
};

// The product of the alphas of the enabled groups over an object (up to a group that
// ignores its parents), and whether all of them are interactable / block raycasts.
struct CanvasGroupState {
  float alpha = 1.0f;
  bool interactable = true;
  bool blocksRaycasts = true;
  static CanvasGroupState Of(const SceneObject* o);
};

class CanvasScaler final : public Behaviour {
  CORVEND_OBJECT(CanvasScaler)

 public:
  enum class ScaleMode : std::int32_t { ConstantPixelSize = 0, ScaleWithScreenSize = 1, ConstantPhysicalSize = 2 };
  enum class ScreenMatchMode : std::int32_t { MatchWidthOrHeight = 0, Expand = 1, Shrink = 2 };
  static constexpr float kDefaultDpi = 96.0f;

  ScaleMode uiScaleMode = ScaleMode::ConstantPixelSize;
  float scaleFactor = 1.0f;
  Vector2 referenceResolution{800.0f, 600.0f};
  ScreenMatchMode screenMatchMode = ScreenMatchMode::MatchWidthOrHeight;
  float matchWidthOrHeight = 0.0f;
  float referencePixelsPerUnit = 100.0f;
  float physicalUnitDpi = 96.0f;  // the dpi a "physical" unit stands for
  float fallbackScreenDPI = kDefaultDpi;

  // The scale factor this scaler gives a canvas on a screen of that size and dpi.
  float ComputeScaleFactor(Vector2 screenSize, float dpi) const;
  void Handle();
};

class Graphic : public Behaviour {
  CORVEND_OBJECT(Graphic)

 public:
  Color color = Color::white;
  bool raycastTarget = true;
  Vector4 raycastPadding;  // left, bottom, right, top; shrinks the hit area
  Ref<Material> material;  // null: the default UI material

  RectTransform* rectTransform() const;
  // The nearest enabled canvas above (or on) this object.
  Canvas* canvas() const;
  // Order among the graphics of its canvas (later draws on top); -1 when not drawn.
  int depth() const { return depth_; }
  // Whether a raycast at the screen point counts as hitting this graphic: every mask and
  // canvas group above it agrees. The rect test comes first in the raycaster.
  virtual bool Raycast(Vector2 screenPoint, Camera* eventCamera) const;
  // Graphics hit in their own way (an image's alpha test) refine this.
  virtual bool IsRaycastLocationValid(Vector2, Camera*) const { return true; }
  virtual Vector2 preferredSize() const { return Vector2::zero; }

  void CrossFadeAlpha(float alpha, float duration, bool ignoreTimeScale);

 private:
  friend class Canvas;
  friend class GraphicRaycaster;
  friend void detail::AssignDepths(Transform*, Canvas*, int&);
  int depth_ = -1;
  Canvas* canvas_ = nullptr;  // nearest canvas as of the last canvas update
};

class Image : public Graphic {
  CORVEND_OBJECT(Image)

 public:
  enum class Type : std::int32_t { Simple = 0, Sliced = 1, Tiled = 2, Filled = 3 };
  Ref<Sprite> sprite;
  Type type = Type::Simple;
  bool preserveAspect = false;
  float fillAmount = 1.0f;
  // Hits need at least this alpha at the point (0 = the whole rect hits).
  float alphaHitTestMinimumThreshold = 0.0f;
  void SetNativeSize();
  Vector2 preferredSize() const override;
  bool IsRaycastLocationValid(Vector2 screenPoint, Camera* cam) const override;
};

class RawImage final : public Graphic {
  CORVEND_OBJECT(RawImage)

 public:
  Ref<Texture> texture;
  Rect uvRect{0, 0, 1, 1};
  Vector2 preferredSize() const override;
};

enum class TextAnchor : std::int32_t {
  UpperLeft = 0, UpperCenter = 1, UpperRight = 2, MiddleLeft = 3, MiddleCenter = 4, MiddleRight = 5,
  LowerLeft = 6, LowerCenter = 7, LowerRight = 8,
};

// A text label. Without a font renderer its preferred size is estimated from the
// character count: kCharWidth x fontSize per character, kLineHeight x fontSize per line.
class Text : public Graphic {
  CORVEND_OBJECT(Text)

 public:
  static constexpr float kCharWidth = 0.5f;
  static constexpr float kLineHeight = 1.2f;
  std::string text;
  int fontSize = 14;
  TextAnchor alignment = TextAnchor::UpperLeft;
  bool supportRichText = true;
  // The text as shown: rich-text tags removed when supported.
  virtual std::string displayedText() const;
  Vector2 preferredSize() const override;
};

// The rich-text package's label: the same label with its own type name and its
// parsed-text view.
class RichTextLabel final : public Text {
  CORVEND_OBJECT(RichTextLabel)

 public:
  std::string GetParsedText() const { return displayedText(); }
};

// Removes rich-text markup: every "<name>", "<name=value>" and "</name>" tag whose name
// is a known rich-text tag; other angle-bracket text stays.
std::string StripRichTextTags(const std::string& text);

// Clips hits (and drawing) to the rect of its object's graphic.
class Mask final : public Behaviour {
  CORVEND_OBJECT(Mask)

 public:
  bool showMaskGraphic = true;
  bool IsRaycastLocationValid(Vector2 screenPoint, Camera* cam) const;
};

// The rectangular 2D mask: clips to its rect (less padding) without a graphic.
class RectMask2D final : public Behaviour {
  CORVEND_OBJECT(RectMask2D)

 public:
  Vector4 padding;  // left, bottom, right, top
  Vector2Int softness;
  bool IsRaycastLocationValid(Vector2 screenPoint, Camera* cam) const;
};

class GraphicRaycaster : public BaseRaycaster {
  CORVEND_OBJECT(GraphicRaycaster)

 public:
  // Graphics facing away from the event camera are not hit.
  bool ignoreReversedGraphics = true;

  void Raycast(const PointerEventData& data, std::vector<RaycastResult>& results) override;
  Camera* eventCamera() const override;
  // An overlay canvas sorts by its sorting order; other modes by camera.
  int sortOrderPriority() const override;
  int renderOrderPriority() const override;
  const EngineObject* rootRaycaster() const override;
  Canvas* canvas() const;
};

class RectTransformUtility {
 public:
  // Without a camera the ray goes straight into the screen from (x, y, -100).
  static Ray ScreenPointToRay(const Camera* cam, Vector2 screenPos);
  static Vector2 WorldToScreenPoint(const Camera* cam, const Vector3& worldPoint);
  static bool ScreenPointToWorldPointInRectangle(const RectTransform& rect, Vector2 screenPoint, const Camera* cam,
                                                 Vector3& worldPoint);
  static bool ScreenPointToLocalPointInRectangle(const RectTransform& rect, Vector2 screenPoint, const Camera* cam,
                                                 Vector2& localPoint);
  static bool RectangleContainsScreenPoint(const RectTransform& rect, Vector2 screenPoint, const Camera* cam = nullptr,
                                           Vector4 offset = Vector4());
  static Vector2 PixelAdjustPoint(Vector2 point, const Transform& element, const Canvas& canvas);
};

}  // namespace corvend::engine
