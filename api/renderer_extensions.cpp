/*
 * Decides how much of a UI rectangle a camera sees by counting its corners, and offers this to
 * scripts as extension methods. Both yes-or-no tests rest on the one count, so they share its
 * exceptions for a null argument.
 */
#include "api/renderer_extensions.h"

#include <stdexcept>

#include "platform/engine/media/camera.h"
#include "platform/engine/rect_transform.h"
#include "platform/object/attributes.h"
#include "platform/object/registration.h"

namespace corvend::api {

int32_t RendererExtensions::CountCornersVisibleFrom(engine::RectTransform* rectTransform, engine::Camera* camera) {
  if (rectTransform == nullptr) throw std::invalid_argument("no UI transform");
  if (camera == nullptr) throw std::invalid_argument("no camera");
  engine::Vector3 corners[4];
  rectTransform->GetWorldCorners(corners);
  // Compared in the same pixels as the projected corners, so for a camera that draws to part of
  // the screen only corners in that part count.
  const engine::Rect screen = camera->pixelRect();
  int32_t visible = 0;
  for (const engine::Vector3& corner : corners) {
    const engine::Vector3 p = camera->WorldToScreenPoint(corner);
    // A point behind the camera projects mirrored onto the screen; it is not seen.
    if (p.z >= 0 && screen.Contains(engine::Vector2{p.x, p.y})) ++visible;
  }
  return visible;
}

bool RendererExtensions::IsFullyVisibleFrom(engine::RectTransform* rectTransform, engine::Camera* camera) {
  return CountCornersVisibleFrom(rectTransform, camera) == 4;
}

// One corner is enough: a count of 1 to 3 is visible but not fully visible.
bool RendererExtensions::IsVisibleFrom(engine::RectTransform* rectTransform, engine::Camera* camera) {
  return CountCornersVisibleFrom(rectTransform, camera) > 0;
}

void RegisterRendererExtensions() {
  static bool done = false;
  // Later calls end here, so the type is registered once however often this runs.
  if (done) return;
  done = true;
  object::Module& m = object::DefineModule("Vorn.Corvend");
  object::Register<RendererExtensions>(m, "Code.Extensions", "RendererExtensions")
      .Method<&RendererExtensions::CountCornersVisibleFrom>("CountCornersVisibleFrom", {"rectTransform", "camera"})
      .MemberAttribute(object::ExtensionMethod())
      .Method<&RendererExtensions::IsFullyVisibleFrom>("IsFullyVisibleFrom", {"rectTransform", "camera"})
      .MemberAttribute(object::ExtensionMethod())
      .Method<&RendererExtensions::IsVisibleFrom>("IsVisibleFrom", {"rectTransform", "camera"})
      .MemberAttribute(object::ExtensionMethod());
}

}  // namespace corvend::api
