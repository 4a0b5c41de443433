#pragma once

// Visibility of a UI transform's rectangle from a camera, callable by scripts on the UI
// transform itself (`rect:IsVisibleFrom(camera)`), as extension methods found by the
// bridge's registration in module "Vorn.Corvend", namespace "Code.Extensions".

#include <cstdint>

#include "platform/object/object.h"
#include "platform/object/type.h"

namespace corvend::engine {
class Camera;
class RectTransform;
}  // namespace corvend::engine

namespace corvend::api {

class RendererExtensions final : public object::Object {
  CORVEND_OBJECT(RendererExtensions)

 public:
  // Corners of the rectangle in front of the camera that land on its pixel rectangle;
  // throws std::invalid_argument for a missing transform or camera.
  static int32_t CountCornersVisibleFrom(engine::RectTransform* rectTransform, engine::Camera* camera);
  static bool IsFullyVisibleFrom(engine::RectTransform* rectTransform, engine::Camera* camera);
  static bool IsVisibleFrom(engine::RectTransform* rectTransform, engine::Camera* camera);
};

// Registers RendererExtensions in its own module.
void RegisterRendererExtensions();

}  // namespace corvend::api
