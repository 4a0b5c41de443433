#pragma once

// UI events for scripts. A script hands a UI object to CanvasUIEvents.RegisterEvents
// once; from then on that object's pointer, hover, selection, drag, click, value and
// submit events reach the scene's CanvasUIEventInterceptor, which raises them as plain
// values carrying the engine instance id of the object concerned, so one subscription
// serves every registered object. CanvasUIBridge holds small canvas helpers. Main thread
// only: everything runs inside the engine's UI event dispatch or physics step.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

#include "platform/engine/component.h"
#include "platform/engine/geometry.h"
#include "platform/engine/ui/event_system.h"
#include "platform/engine/vector.h"
#include "platform/object/event.h"
#include "platform/object/registration.h"

namespace corvend::engine {
class Canvas;
}

namespace corvend::api {

// Raises the script-visible UI events. The first active one in the loaded scenes is used.
class CanvasUIEventInterceptor final : public engine::Behaviour {
  CORVEND_OBJECT(CanvasUIEventInterceptor)

 public:
  enum PointerDirection : int32_t { kDown = 0, kUp = 1 };
  enum HoverState : int32_t { kEnter = 0, kExit = 1 };

  object::Event<int32_t, int32_t, int32_t> PointerEvent;  // id, direction, pointer button
  object::Event<int32_t, int32_t, engine::PointerEventData*> HoverEvent;  // id, hover state, data
  object::Event<int32_t> SubmitEvent;
  object::Event<int32_t, std::string> InputFieldSubmitEvent;
  object::Event<int32_t> SelectEvent;
  object::Event<int32_t> DeselectEvent;
  object::Event<int32_t> ClickEvent;
  object::Event<int32_t, float> ValueChangeEvent;
  object::Event<int32_t, bool> ToggleValueChangeEvent;
  object::Event<int32_t, engine::PointerEventData*> BeginDragEvent;
  object::Event<int32_t, engine::PointerEventData*> EndDragEvent;
  object::Event<int32_t, engine::PointerEventData*> DropEvent;
  object::Event<int32_t, engine::PointerEventData*> DragEvent;
  object::Event<int32_t, int32_t> ScreenSizeChangeEvent;  // width, height in pixels

  void FirePointerEvent(int32_t instanceId, int32_t direction, int32_t button) {
    PointerEvent.Raise(instanceId, direction, button);
  }
  void FireHoverEvent(int32_t instanceId, int32_t hoverState, engine::PointerEventData* data) {
    HoverEvent.Raise(instanceId, hoverState, data);
  }
  void FireSubmitEvent(int32_t instanceId) { SubmitEvent.Raise(instanceId); }
  void FireInputFieldSubmit(int32_t instanceId, const std::string& value) {
    InputFieldSubmitEvent.Raise(instanceId, value);
  }
  void FireSelectEvent(int32_t instanceId) { SelectEvent.Raise(instanceId); }
  void FireDeselectEvent(int32_t instanceId) { DeselectEvent.Raise(instanceId); }
  void FireClickEvent(int32_t instanceId) { ClickEvent.Raise(instanceId); }
  void FireValueChangeEvent(int32_t instanceId, float value) { ValueChangeEvent.Raise(instanceId, value); }
  void FireToggleValueChangedEvent(int32_t instanceId, bool value) { ToggleValueChangeEvent.Raise(instanceId, value); }
  void FireBeginDragEvent(int32_t instanceId, engine::PointerEventData* data) { BeginDragEvent.Raise(instanceId, data); }
  void FireEndDragEvent(int32_t instanceId, engine::PointerEventData* data) { EndDragEvent.Raise(instanceId, data); }
  void FireDropEvent(int32_t instanceId, engine::PointerEventData* data) { DropEvent.Raise(instanceId, data); }
  void FireDragEvent(int32_t instanceId, engine::PointerEventData* data) { DragEvent.Raise(instanceId, data); }
  void FireScreenSizeEvent(int32_t width, int32_t height) { ScreenSizeChangeEvent.Raise(width, height); }
};

// Hooks UI objects for scripts and watches the screen size each physics step.
class CanvasUIEvents final : public engine::Behaviour {
  CORVEND_OBJECT(CanvasUIEvents)

 public:
  static constexpr std::string_view kProtectedObjectError =
      "[Corvend] Access denied when trying to register UI events of an object in a protected scene";

  // Hooks the object's UI events once (later calls for the same object do nothing).
  void RegisterEvents(engine::SceneObject* sceneObject);

  void PointerDownHook(engine::BaseEventData* data);
  void PointerUpHook(engine::BaseEventData* data);
  void PointerEnterHook(engine::SceneObject* sceneObject, engine::PointerEventData* data);
  void PointerExitHook(engine::SceneObject* sceneObject, engine::PointerEventData* data);
  void SubmitHook(engine::BaseEventData* data);
  void SelectHook(engine::BaseEventData* data);
  void DeselectHook(engine::BaseEventData* data);
  void ClickHook(engine::SceneObject* sceneObject);
  void ValueChangedHook(engine::SceneObject* sceneObject, float value);

  // Finds an interceptor when none is held or the held one is gone.
  void SetInterceptor();
  CanvasUIEventInterceptor* interceptor() const;
  bool IsRegistered(int32_t instanceId) const { return registeredEvents_.count(instanceId) != 0; }

 protected:
  void FixedUpdate() override;

 private:
  // The interceptor once SetInterceptor found one, else null.
  CanvasUIEventInterceptor* Ready();
  void PointerHook(engine::BaseEventData* data, int32_t direction);
  // Submit, select and deselect report the event system's selected object.
  void SelectionHook(engine::BaseEventData* data, void (CanvasUIEventInterceptor::*fire)(int32_t));

  object::Ref<CanvasUIEventInterceptor> interceptor_;
  std::unordered_set<int32_t> registeredEvents_;  // never shrinks
  engine::Vector2Int screenSize_;
};

class CanvasUIBridge {
 public:
  static constexpr std::string_view kProtectedCanvasError =
      "[Corvend] Access denied when trying to change a canvas in a protected scene";

  // Screen-space overlay with the given pixel-perfect flag.
  static void InitializeCanvas(engine::Canvas* canvas, bool pixelPerfect);
  static void HideCanvas(engine::Canvas* canvas);
  static engine::Vector2 CreateVector2(float x, float y) { return {x, y}; }
  static engine::Rect CreateRect(float x, float y, float w, float h) { return {x, y, w, h}; }
  // Shows the texture at spritePath on the object's UI image; false (image unchanged)
  // when there is no such texture or the object has no image.
  static bool SetSprite(engine::SceneObject* goWithImage, const std::string& spritePath);
};

void RegisterUIEvents(object::Module& m);

}  // namespace corvend::api
