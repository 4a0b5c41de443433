#pragma once

// Small components of the platform's own screens and of creators' interfaces: scroll
// forwarding and per-platform scroll feel, device pixel scaling, world-space canvases of
// constant on-screen size, pointer-over-UI tests, an animated switch, a press overlay,
// the hold-Escape disconnect bar, haptics, an editor screenshot tool and a drag logger.
// Main thread only.

#include <cstdint>
#include <string>

#include "avatar/camera_tools.h"
#include "platform/engine/color.h"
#include "platform/engine/component.h"
#include "platform/engine/media/camera.h"
#include "platform/engine/rect_transform.h"
#include "platform/engine/ui/canvas.h"
#include "platform/engine/ui/event_system.h"
#include "platform/engine/ui/scroll_rect.h"
#include "platform/engine/ui/tween.h"
#include "platform/object/event.h"

namespace corvend::avatar {

class CorvendRedirectScroll final : public engine::Behaviour,
                                    public engine::IBeginDragHandler,
                                    public engine::IDragHandler,
                                    public engine::IEndDragHandler,
                                    public engine::IPointerEnterHandler,
                                    public engine::IPointerExitHandler {
  CORVEND_OBJECT(CorvendRedirectScroll)

 public:
  static constexpr const char* kWheelAxis = "Mouse ScrollWheel";

  object::Ref<engine::ScrollRect> redirectTarget;
  bool ignoreDrag = false;
  bool isDragging = false;
  bool isMouseOver = false;

  void OnBeginDrag(engine::PointerEventData& e) override;
  void OnDrag(engine::PointerEventData& e) override;
  void OnEndDrag(engine::PointerEventData& e) override;
  void OnPointerEnter(engine::PointerEventData&) override { isMouseOver = true; }
  void OnPointerExit(engine::PointerEventData&) override { isMouseOver = false; }

 protected:
  void Update() override;
};

// The scroll feel of each platform family; only the Linux entries apply to this player.
struct ScrollFeel {
  float scrollSensitivity = -1;  // negative: kept
  float elasticity = -1;
  float decelerationRate = -1;
  float endDragVelocityScale = 1;
};

class CorvendScrollRectConfig final : public engine::Behaviour,
                                      public engine::IBeginDragHandler,
                                      public engine::IEndDragHandler {
  CORVEND_OBJECT(CorvendScrollRectConfig)

 public:
  // "macos", "windows", "linux", "ios" (player or editor alike); others change nothing.
  static ScrollFeel FeelFor(std::string_view platformFamily);

  object::Ref<engine::ScrollRect> scrollRect;

  void OnBeginDrag(engine::PointerEventData&) override {}
  void OnEndDrag(engine::PointerEventData& e) override;

 protected:
  void Start() override;

 private:
  ScrollFeel feel_;
};

class CorvendConstantPixelScaler final : public engine::Behaviour {
  CORVEND_OBJECT(CorvendConstantPixelScaler)

 public:
  // Desktop 1.75 at 255 dpi and above, else 1; phone max(dpi / 180, 2.5555); tablet
  // dpi / 180; anything else 1. Device types as DeviceBridge numbers them.
  static float ScaleFor(int deviceType, float dpi);

 protected:
  void Start() override;
};

class WorldSpaceCanvasScaler final : public engine::Behaviour {
  CORVEND_OBJECT(WorldSpaceCanvasScaler)

 public:
  object::Ref<engine::Camera> cam;
  bool faceCamera = true;
  float targetScreenHeightScale = 0.2f;
  float smoothTime = 0.08f;
  object::Ref<engine::RectTransform> _rt;
  float _vel = 0.0f;

 protected:
  void OnEnable() override;
  void LateUpdate() override;
};

class CanvasHitDetector final : public engine::Behaviour {
  CORVEND_OBJECT(CanvasHitDetector)

 public:
  // Any UI ray-cast hit at the mouse on the layer "UI".
  static bool IsPointerOverUI();
  static bool IsPointerOverTarget(engine::SceneObject* sceneObject);
};

class InternalToggle final : public engine::Behaviour {
  CORVEND_OBJECT(InternalToggle)

 public:
  static constexpr float kHandleX = 11.0f;
  static constexpr float kDuration = 0.18f;

  bool value = false;
  object::Event<bool> onValueChanged;
  object::Ref<engine::Image> bgImage;
  object::Ref<engine::RectTransform> handle;
  engine::Color activeColor{0.3f, 0.8f, 0.4f, 1};
  engine::Color inactiveColor{0.5f, 0.5f, 0.5f, 1};

  void SetValue(bool v);
  void Button_OnClick();

 protected:
  void Awake() override;
  void Start() override;

 private:
  void Show(bool on, bool instant);
};

class LoginMethodButton final : public engine::Behaviour,
                                public engine::IPointerDownHandler,
                                public engine::IPointerUpHandler {
  CORVEND_OBJECT(LoginMethodButton)

 public:
  object::Ref<engine::Image> overlay;

  void OnPointerDown(engine::PointerEventData&) override { SetOverlay(true); }
  void OnPointerUp(engine::PointerEventData&) override { SetOverlay(false); }

 protected:
  void OnEnable() override { SetOverlay(false); }

 private:
  void SetOverlay(bool shown);
};

class ForceClose final : public engine::Behaviour {
  CORVEND_OBJECT(ForceClose)

 public:
  static constexpr float kShowAfter = 0.5f;
  static constexpr float kShownY = -10.0f;
  static constexpr float kHiddenY = 71.0f;
  static constexpr const char* kDisconnectingText = "Disconnecting...";

  object::Ref<engine::RectTransform> container;
  object::Ref<engine::RectTransform> fill;
  object::Ref<engine::Text> text;
  float holdTimeRequired = 2.2f;
  float holdTime = 0.0f;
  bool isShown = false;
  bool disconnected = false;

 protected:
  void Update() override;

 private:
  void MoveContainer(float y, float duration, engine::Ease ease);
  engine::Tween* tween_ = nullptr;
};

enum class VibrationFeedbackType : std::int32_t {
  Light = 0, Medium = 1, Heavy = 2, Selection = 3, NotificationSuccess = 4, NotificationWarning = 5,
  NotificationError = 6,
};

// No haptics on this player.
class VibrationManager {
 public:
  static void Play(VibrationFeedbackType) {}
};

class InternalCorvendUtil {
 public:
  // Acts only on its first call in a process; a desktop window here needs nothing.
  static void HandleWindowSize();
  static bool windowSizeHandled() { return handled_; }

 private:
  static inline bool handled_ = false;
};

class EditorScreenShotTool final : public engine::Behaviour {
  CORVEND_OBJECT(EditorScreenShotTool)

 public:
  SaveFolder folder = SaveFolder::PicturesFolder;
  std::string localFolderPath = "Screenshots";
  std::string fileName = "Screenshot";
  bool addFilenameDateTime = true;
  std::int32_t superScaleSize = 2;
  bool transparentBackground = false;

  // The folder and file of the next shot; empty when a content path leaves its folder.
  std::string FolderPath() const;
  std::string FilePath() const;
  void TakeScreenshotRender();
  void TakeScreenshotRenderTransparent();
};

class CorvendDraggable final : public engine::Behaviour,
                               public engine::IBeginDragHandler,
                               public engine::IDragHandler,
                               public engine::IEndDragHandler {
  CORVEND_OBJECT(CorvendDraggable)

 public:
  void OnBeginDrag(engine::PointerEventData&) override;
  void OnDrag(engine::PointerEventData&) override;
  void OnEndDrag(engine::PointerEventData&) override;
};

}  // namespace corvend::avatar
