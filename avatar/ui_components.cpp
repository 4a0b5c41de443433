/*
 * Implements small, mostly independent interface behaviours: passing scroll gestures on, fitting
 * scroll feel and canvas size to the display, animating a toggle and a hold-to-disconnect panel,
 * testing what the mouse is over, and saving screenshots. The engine drives them through start-up,
 * per-frame and pointer calls, and they keep what they need between calls in their own fields.
 * References to other objects are checked for life before use, since the target may have been
 * destroyed. Where a control animates, the running tween on the same target is stopped before a
 * new one begins.
 */
#include "avatar/ui_components.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "api/api_hooks.h"
#include "api/device_bridge.h"
#include "platform/engine/application.h"
#include "platform/engine/debug.h"
#include "platform/engine/input/key.h"
#include "platform/engine/input/legacy_input.h"
#include "platform/engine/layers.h"
#include "platform/engine/mathf.h"
#include "platform/engine/media/texture2d.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/screen/screen.h"
#include "platform/engine/time.h"
#include "platform/engine/ui/button.h"
#include "platform/engine/user_folders.h"

namespace corvend::avatar {

namespace fs = std::filesystem;
using engine::Vector2;
using engine::Vector3;

namespace {
// A reference can still point at an object the engine has destroyed, so a plain comparison with
// null would not be enough.
bool Alive(const engine::EngineObject* o) { return engine::EngineObject::IsAlive(o); }
}  // namespace

// ---- CorvendRedirectScroll

void CorvendRedirectScroll::OnBeginDrag(engine::PointerEventData& e) {
  if (ignoreDrag) return;
  // The flag follows the gesture itself, so it is set even when there is no live target to pass
  // the drag to.
  isDragging = true;
  if (Alive(redirectTarget.get())) redirectTarget->OnBeginDrag(e);
}

void CorvendRedirectScroll::OnDrag(engine::PointerEventData& e) {
  if (ignoreDrag) return;
  if (Alive(redirectTarget.get())) redirectTarget->OnDrag(e);
}

void CorvendRedirectScroll::OnEndDrag(engine::PointerEventData& e) {
  if (ignoreDrag) return;
  isDragging = false;
  if (Alive(redirectTarget.get())) redirectTarget->OnEndDrag(e);
}

void CorvendRedirectScroll::Update() {
  if (!isMouseOver || !Alive(redirectTarget.get())) return;
  const float wheel = engine::Input::GetAxis(kWheelAxis);
  if (wheel == 0.0f) return;
  engine::PointerEventData e(engine::EventSystem::current());
  // The wheel is read by polling, so an event is built for the target by hand. A wheel value of
  // 0.5 with a sensitivity of 36 gives a delta of (0, 18); x stays 0, so only vertical scrolling
  // is passed on.
  e.scrollDelta = Vector2(0, wheel * redirectTarget->scrollSensitivity);
  redirectTarget->OnScroll(e);
}

// ---- CorvendScrollRectConfig

ScrollFeel CorvendScrollRectConfig::FeelFor(std::string_view platformFamily) {
  // A value of -1 means the scroll view keeps its own setting, because Start skips negatives. A
  // last value of 1 leaves the release velocity unchanged.
  if (platformFamily == "macos") return {15, -1, -1, 1};
  if (platformFamily == "windows" || platformFamily == "linux") return {36, -1, -1, 1};
  if (platformFamily == "ios") return {-1, 0.25f, 0.135f, 1.3f};
  return {};
}

void CorvendScrollRectConfig::Start() {
  scrollRect = object::Ref<engine::ScrollRect>(GetComponent<engine::ScrollRect>());
  if (scrollRect == nullptr) return;
  // Every platform of this player is a Linux one.
  feel_ = FeelFor("linux");
  // Zero passes these tests and is applied as a real setting; only negatives are skipped.
  if (feel_.scrollSensitivity >= 0) scrollRect->scrollSensitivity = feel_.scrollSensitivity;
  if (feel_.elasticity >= 0) scrollRect->elasticity = feel_.elasticity;
  if (feel_.decelerationRate >= 0) scrollRect->decelerationRate = feel_.decelerationRate;
}

void CorvendScrollRectConfig::OnEndDrag(engine::PointerEventData&) {
  // A scale of 1.3 would turn a release speed of 1000 into 1300. The feel chosen in Start has a
  // scale of 1, so with it the velocity is left alone.
  if (feel_.endDragVelocityScale != 1.0f && Alive(scrollRect.get()))
    scrollRect->SetVelocity(scrollRect->velocity() * feel_.endDragVelocityScale);
}

// ---- CorvendConstantPixelScaler

float CorvendConstantPixelScaler::ScaleFor(int deviceType, float dpi) {
  switch (static_cast<api::CorvendDeviceType>(deviceType)) {
    // The step is sharp: 254 dpi gives 1 and 255 gives 1.75.
    case api::CorvendDeviceType::Desktop: return dpi >= 255.0f ? 1.75f : 1.0f;
    // The floor matches about 460 dpi, so a 400 dpi phone still gets 2.5555 while 540 dpi gives 3.
    case api::CorvendDeviceType::Phone: return std::max(dpi / 180.0f, 2.5555f);
    case api::CorvendDeviceType::Tablet: return dpi / 180.0f;
  }
  // Reached when the integer names none of the device types above.
  return 1.0f;
}

void CorvendConstantPixelScaler::Start() {
  engine::CanvasScaler* scaler = GetComponent<engine::CanvasScaler>();
  if (scaler == nullptr) return;
  // Set once at start, so a later change of display density does not alter the factor.
  scaler->scaleFactor = ScaleFor(static_cast<int>(api::DeviceBridge::GetDeviceType()), engine::Screen::dpi());
}

// ---- WorldSpaceCanvasScaler

void WorldSpaceCanvasScaler::OnEnable() {
  // An object with a plain transform leaves _rt null, and LateUpdate then does nothing after this
  // one warning.
  _rt = object::Ref<engine::RectTransform>(dynamic_cast<engine::RectTransform*>(transform()));
  if (_rt == nullptr)
    engine::Debug::LogWarning("WorldSpaceCanvasScaler needs to sit on an object with a rect transform", this);
}

void WorldSpaceCanvasScaler::LateUpdate() {
  if (!Alive(_rt.get())) return;
  engine::Camera* camera = Alive(cam.get()) ? cam.get() : engine::Camera::main();
  if (camera == nullptr) return;
  engine::Transform& self = *transform();
  const engine::Transform& view = *camera->transform();
  const Vector3 position = self.position();
  if (Vector3::Dot(position - view.position(), view.forward()) < 0) return;  // behind the camera
  // Projects the canvas position and a point one world unit along the camera's up direction; their
  // vertical gap is the number of pixels one unit covers at this distance.
  const float a = std::fabs(camera->WorldToScreenPoint(position + view.up()).y -
                            camera->WorldToScreenPoint(position).y);
  // Written as a negated comparison so that NaN is turned away along with values too small to
  // divide by.
  if (!(a > 1e-4f)) return;
  const float h = std::fabs(_rt->rect().height);
  if (!(h > 1e-4f)) return;
  // For a share of 0.1 on a 1080-pixel screen, with a = 50 and h = 2, the scale is 108 / 100 =
  // 1.08. The canvas is then 2.16 units tall and covers 108 pixels.
  const float target = targetScreenHeightScale * static_cast<float>(engine::Screen::height()) / (a * h);
  float s = target;
  // _vel carries the smoothing speed from frame to frame. The x scale stands for all three axes,
  // which holds because the next line sets them equal.
  if (smoothTime > 0) s = engine::Mathf::SmoothDamp(self.localScale().x, target, _vel, smoothTime, engine::Time::deltaTime());
  if (std::isfinite(s)) self.SetLocalScale({s, s, s});
  // Copies the camera's direction instead of aiming at its position, so the canvas stays parallel
  // to the view plane even near the screen's edge.
  if (faceCamera) self.SetForward(view.forward());
}

// ---- CanvasHitDetector

namespace {
// Casts at the current mouse position using a temporary event, so callers need no pointer event of
// their own. Without an event system the list is empty and both queries below answer false.
std::vector<engine::RaycastResult> HitsAtMouse() {
  engine::EventSystem* system = engine::EventSystem::current();
  if (system == nullptr) return {};
  engine::PointerEventData e(system);
  const Vector3 mouse = engine::Input::mousePosition();
  e.position = Vector2(mouse.x, mouse.y);
  return system->RaycastAll(e);
}
}  // namespace

bool CanvasHitDetector::IsPointerOverUI() {
  const int ui = engine::LayerMask::NameToLayer("UI");
  for (const auto& hit : HitsAtMouse())
    if (hit.gameObject != nullptr && hit.gameObject->layer() == ui) return true;
  return false;
}

bool CanvasHitDetector::IsPointerOverTarget(engine::SceneObject* sceneObject) {
  if (!Alive(sceneObject)) return false;
  // The match is on the exact object, so a hit on one of its children does not count.
  for (const auto& hit : HitsAtMouse())
    if (hit.gameObject == sceneObject) return true;
  return false;
}

// ---- InternalToggle

void InternalToggle::Awake() {
  if (auto* button = GetComponent<engine::Button>()) button->onClick->AddListener([this] { Button_OnClick(); });
}

// The first display jumps straight to the stored value, so the toggle does not animate when it
// appears.
void InternalToggle::Start() { Show(value, true); }

// Changes the state without raising onValueChanged, so code that copies a setting into the toggle
// does not trigger its own listener.
void InternalToggle::SetValue(bool v) {
  value = v;
  Show(v, false);
}

void InternalToggle::Button_OnClick() {
  value = !value;
  Show(value, false);
  // Raised after value is updated, so a listener that reads the toggle sees the new state.
  onValueChanged.Raise(value);
}

void InternalToggle::Show(bool on, bool instant) {
  const engine::Color colour = on ? activeColor : inactiveColor;
  const float x = on ? kHandleX : -kHandleX;
  if (Alive(bgImage.get())) {
    // A tween left from an earlier click would keep writing the old colour over the new one, even
    // after an instant change.
    engine::Tween::KillAll(bgImage.get());
    if (instant) bgImage->color = colour;
    else engine::Tween::GraphicColorTo(bgImage.get(), colour, kDuration);
  }
  if (Alive(handle.get())) {
    engine::Tween::KillAll(handle.get());
    if (instant) {
      // Only x moves; the handle's own y is kept.
      handle->SetAnchoredPosition({x, handle->anchoredPosition().y});
    } else {
      engine::Tween::AnchoredPositionXTo(handle.get(), x, kDuration)->SetEase(engine::Ease::OutBounce);
    }
  }
}

// ---- LoginMethodButton

void LoginMethodButton::SetOverlay(bool shown) {
  if (Alive(overlay.get())) overlay->SetEnabled(shown);
}

// ---- ForceClose

void ForceClose::MoveContainer(float y, float duration, engine::Ease ease) {
  if (!Alive(container.get())) return;
  // Showing and hiding can follow each other within one animation, and two tweens on the same
  // position would compete.
  engine::Tween::KillAll(container.get());
  tween_ = engine::Tween::AnchoredPositionYTo(container.get(), y, duration)->SetEase(ease);
}

void ForceClose::Update() {
  if (!engine::Input::GetKey(engine::Key::Escape)) {
    // Letting go at any moment discards the time gathered, so the hold must be unbroken.
    holdTime = 0;
    if (isShown) {
      isShown = false;
      MoveContainer(kHiddenY, 0.2f, engine::Ease::OutQuad);
    }
  } else if (!isShown && holdTime >= kShowAfter) {
    isShown = true;
    MoveContainer(kShownY, 0.18f, engine::Ease::OutBounce);
  }
  // Time is added after the show test above, so the panel opens on the frame after holdTime
  // reaches the threshold.
  if (engine::Input::GetKey(engine::Key::Escape)) holdTime += engine::Time::deltaTime();
  // Holding for 1.5 of 3 seconds fills half the bar. A required time of zero or less counts as
  // complete, which also avoids dividing by it.
  const float progress = holdTimeRequired > 0 ? std::min(holdTime / holdTimeRequired, 1.0f) : 1.0f;
  if (Alive(fill.get())) fill->SetAnchorMax({progress, fill->anchorMax().y});
  if (progress >= 1.0f && !disconnected) {
    // Progress stays at 1 while the key is held, so this flag limits the disconnect to one call.
    disconnected = true;
    if (Alive(text.get())) text->text = kDisconnectingText;
    if (api::ApiHooks::transfer != nullptr) api::ApiHooks::transfer->Disconnect();
  }
}

// ---- InternalCorvendUtil

void InternalCorvendUtil::HandleWindowSize() {
  if (handled_) return;
  handled_ = true;
}

// ---- EditorScreenShotTool

std::string EditorScreenShotTool::FolderPath() const {
  std::string base;
  switch (folder) {
    case SaveFolder::ApplicationData: base = engine::Application::persistentDataPath(); break;
    case SaveFolder::PicturesFolder: base = engine::UserFolders::Pictures(); break;
    case SaveFolder::Documents: base = engine::UserFolders::Documents(); break;
  }
  if (localFolderPath.empty()) return base;
  // An empty result means refusal. FilePath passes it on, and the callers stop before writing
  // anything.
  if (!InternalCameraScreenshotRecorder::IsPlainFileName(localFolderPath)) return {};
  return (fs::path(base) / localFolderPath).string();
}

std::string EditorScreenShotTool::FilePath() const {
  const std::string dir = FolderPath();
  std::string name = fileName;
  if (addFilenameDateTime) {
    // The time has a resolution of one second, so two shots within the same second get the same
    // path.
    name += "_" + engine::LocalTimeText("%d-%m-%Y-%H-%M-%S");
  }
  name += ".png";
  // The check covers the finished name, including the suffix and extension, and not just the
  // configured part.
  if (dir.empty() || !InternalCameraScreenshotRecorder::IsPlainFileName(name)) return {};
  return (fs::path(dir) / name).string();
}

void EditorScreenShotTool::TakeScreenshotRender() {
  const std::string path = FilePath();
  if (path.empty()) {
    engine::Debug::LogError("EditorScreenShotTool: the folder or file name leaves its folder", this);
    return;
  }
  std::error_code ec;
  // This overload reports failure through ec instead of throwing; a missing folder then shows up
  // as a failed capture below.
  fs::create_directories(fs::path(path).parent_path(), ec);
  std::string error;
  // The scale is held between 1 and 8, so 0 becomes 1 and 20 becomes 8.
  if (!engine::ScreenCapture::CaptureScreenshot(path, std::clamp(superScaleSize, 1, 8), &error)) {
    engine::Debug::LogError("EditorScreenShotTool: " + error, this);
    return;
  }
  engine::Debug::Log("Saved screenshot to: " + path, this);
}

void EditorScreenShotTool::TakeScreenshotRenderTransparent() {
  engine::Camera* camera = engine::Camera::main();
  const std::string path = FilePath();
  if (camera == nullptr || path.empty()) return;
  const int w = std::max(1, engine::Screen::width());
  const int h = std::max(1, engine::Screen::height());
  // The format has an alpha channel, so transparency in the rendered picture can reach the PNG.
  auto target = object::MakeRef<engine::RenderTexture>(w, h, 24, engine::RenderTextureFormat::ARGB32);
  const object::Ref<engine::RenderTexture> previous = camera->targetTexture();
  camera->SetTargetTexture(target);
  camera->Render();
  // The camera gets its earlier target back at once, so later frames go where they went before.
  camera->SetTargetTexture(previous);
  engine::RenderTexture* active = engine::RenderTexture::active();
  // ReadPixels copies from the active render texture, so the target must be active for the read;
  // the earlier one is restored afterwards.
  engine::RenderTexture::SetActive(target.get());
  engine::Texture2D image(w, h, engine::TextureFormat::ARGB32, false);
  image.ReadPixels(engine::Rect(0, 0, static_cast<float>(w), static_cast<float>(h)), 0, 0);
  engine::RenderTexture::SetActive(active);
  std::error_code ec;
  fs::create_directories(fs::path(path).parent_path(), ec);
  const std::vector<std::uint8_t> bytes = image.EncodeToPNG();
  try {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) throw std::runtime_error("cannot write " + path);
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // The file is closed first, even after a short write, so the handle is not leaked. A failing
    // close counts as an error because buffered bytes may only reach the disk then.
    if (std::fclose(f) != 0 || !ok) throw std::runtime_error("cannot write " + path);
    engine::Debug::Log("Saved screenshot to: " + path, this);
  } catch (const std::exception& e) {
    engine::Debug::LogError(std::string("EditorScreenShotTool: ") + e.what(), this);
  }
}

// ---- CorvendDraggable

void CorvendDraggable::OnBeginDrag(engine::PointerEventData&) { engine::Debug::Log("Begin drag", this); }
// The drag handlers write to the log and do not move the object.
void CorvendDraggable::OnDrag(engine::PointerEventData&) { engine::Debug::Log("Drag", this); }
void CorvendDraggable::OnEndDrag(engine::PointerEventData&) { engine::Debug::Log("End drag", this); }

}  // namespace corvend::avatar
