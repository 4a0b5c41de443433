#pragma once
// What a component is to the UI's per-frame passes (layout, graphic depths), found with
// one set of casts per component for its whole life instead of several per pass.

#include <cstdint>
#include <vector>

#include "platform/engine/component.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/transform.h"
#include "platform/engine/ui/canvas.h"
#include "platform/engine/ui/layout.h"

namespace corvend::engine::detail {

enum UiRole : std::uint16_t {
  kUiRolesKnown = 1,
  kUiBehaviour = 2,
  kUiLayoutElement = 4,
  kUiLayoutController = 8,
  kUiLayoutSelfController = 16,
  kUiLayoutIgnorer = 32,
  kUiGraphic = 64,
  kUiCanvas = 128,
  kUiAspectRatioFitter = 256,
};

inline std::uint16_t UiRoles(const Component* c) {
  std::uint16_t& roles = c->uiRoleCache();
  if (roles == 0) {
    auto* m = const_cast<Component*>(c);
    roles = kUiRolesKnown | (dynamic_cast<Behaviour*>(m) ? kUiBehaviour : 0) |
            (dynamic_cast<ILayoutElement*>(m) ? kUiLayoutElement : 0) |
            (dynamic_cast<ILayoutController*>(m) ? kUiLayoutController : 0) |
            (dynamic_cast<ILayoutSelfController*>(m) ? kUiLayoutSelfController : 0) |
            (dynamic_cast<ILayoutIgnorer*>(m) ? kUiLayoutIgnorer : 0) | (dynamic_cast<Graphic*>(m) ? kUiGraphic : 0) |
            (dynamic_cast<Canvas*>(m) ? kUiCanvas : 0) |
            (dynamic_cast<AspectRatioFitter*>(m) ? kUiAspectRatioFitter : 0);
  }
  return roles;
}

// The component as a behaviour that is active and enabled, given its roles hold `role`.
inline Behaviour* ActiveWithRole(Component* c, std::uint16_t role) {
  const std::uint16_t roles = UiRoles(c);
  if ((roles & role) != role || (roles & kUiBehaviour) == 0) return nullptr;
  auto* b = static_cast<Behaviour*>(c);
  return b->isActiveAndEnabled() ? b : nullptr;
}

// The components holding `role` on `o` and below it, depth-first with `o` first, over the
// objects active in the hierarchy: what GetComponentsInChildren<T>() finds for that role.
template <class T>
void CollectWithRole(const SceneObject* o, std::uint16_t role, std::vector<T*>& out) {
  if (!o->activeInHierarchy()) return;
  for (Component* c : o->GetAllComponents())
    if ((UiRoles(c) & role) == role) out.push_back(static_cast<T*>(c));
  Transform* t = o->transform();
  for (int i = 0; i < t->childCount(); ++i) CollectWithRole(t->GetChild(i)->sceneObject(), role, out);
}

template <class T>
std::vector<T*> ComponentsInChildrenWithRole(const SceneObject* o, std::uint16_t role) {
  std::vector<T*> out;
  CollectWithRole(o, role, out);
  return out;
}

}  // namespace corvend::engine::detail
