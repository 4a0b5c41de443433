/*
 * Forwards UI activity on registered scene objects to one interceptor component, whose events
 * carry instance ids for scripts to tell objects apart. RegisterEvents puts listeners on an
 * object's event trigger and on its controls; they share one Registration record and lead back to
 * the CanvasUIEvents that made it, many through its hooks. The interceptor is searched for when an
 * event needs it and again once the held one is dead, so objects may be registered before it
 * exists. FixedUpdate adds screen size changes, and the canvas helpers alter canvases and images
 * after a protection check.
 */
#include "api/ui_events.h"

#include <memory>

#include "api/ui_api.h"
#include "api/api_hooks.h"
#include "core/i_asset_bridge.h"
#include "core/luau_script.h"
#include "platform/engine/media/texture2d.h"
#include "platform/engine/screen/screen.h"
#include "platform/engine/ui/canvas.h"
#include "platform/engine/ui/controls.h"

namespace corvend::api {

using engine::BaseEventData;
using engine::EngineObject;
using engine::EventTriggerType;
using engine::PointerEventData;
using engine::SceneObject;
using object::Ref;

namespace {

// What the hooks of one registration carry. The object is held weakly: the hooks live on
// its own components, and a strong link would keep it allocated for ever.
struct Registration {
  // A strong link: the owner stays allocated as long as a listener still holds this record.
  Ref<CanvasUIEvents> owner;
  // Copied at registration, so the deselect sent on destruction does not need the object itself.
  int32_t instanceId = 0;
  engine::WeakRef<SceneObject> sceneObject;
};
using RegistrationRef = std::shared_ptr<const Registration>;

// Reuses a component that is already there, so an object with its own event trigger gets more
// entries on it instead of a second trigger.
template <class Component>
Component* GetOrAdd(SceneObject* o) {
  if (auto* c = o->GetComponent<Component>()) return c;
  return o->AddComponent<Component>();
}

// An object that is not alive gives 0, and the hover, click and value hooks still fire with that
// id.
int32_t IdOf(const SceneObject* o) { return EngineObject::IsAlive(o) ? o->GetInstanceID() : 0; }

// The drag kinds raise their event with the registered object's id and the data.
using DragFire = void (CanvasUIEventInterceptor::*)(int32_t, PointerEventData*);

// Drag events carry the id of the registered object, unlike the press events, which carry the id
// of what was pressed. Event data of another type arrives as null.
void AddDragEntry(engine::EventTrigger& trigger, EventTriggerType kind, const RegistrationRef& reg, DragFire fire) {
  trigger.Add(kind).AddListener([reg, fire](BaseEventData* data) {
    // The lookup happens when the event arrives, so an interceptor created after the registration
    // is found too.
    reg->owner->SetInterceptor();
    if (CanvasUIEventInterceptor* i = reg->owner->interceptor())
      (i->*fire)(reg->instanceId, dynamic_cast<PointerEventData*>(data));
  });
}

}  // namespace

// The strong reference keeps the interceptor allocated after the engine has destroyed it, so
// liveness must be tested on each use; callers see a destroyed one as null.
CanvasUIEventInterceptor* CanvasUIEvents::interceptor() const {
  return EngineObject::IsAlive(interceptor_.get()) ? interceptor_.get() : nullptr;
}

// The search runs only while no live interceptor is held. If it finds none, the next event
// searches again.
void CanvasUIEvents::SetInterceptor() {
  if (interceptor() != nullptr) return;
  interceptor_ = Ref<CanvasUIEventInterceptor>(EngineObject::FindFirstObjectByType<CanvasUIEventInterceptor>());
}

// A null result means there is nobody to tell, and the callers then drop the event.
CanvasUIEventInterceptor* CanvasUIEvents::Ready() {
  SetInterceptor();
  return interceptor();
}

// Control listeners are added only for the controls the object has at this moment, so add the
// InputField, Button, Slider or Toggle before registering.
void CanvasUIEvents::RegisterEvents(SceneObject* sceneObject) {
  if (!EngineObject::IsAlive(sceneObject)) return;
  if (RefuseProtected(sceneObject, kProtectedObjectError)) return;
  const int32_t id = sceneObject->GetInstanceID();
  // The insert fails for an id already in the set, which keeps a second registration from raising
  // each event twice. It comes after the refusals, so an object refused now can still be
  // registered later.
  if (!registeredEvents_.insert(id).second) return;

  // The listeners below capture this shared pointer by value, so the record lives until the last
  // of them is gone.
  auto reg = std::make_shared<const Registration>(
      Registration{Ref<CanvasUIEvents>(this), id, engine::WeakRef<SceneObject>(sceneObject)});
  engine::EventTrigger* trigger = GetOrAdd<engine::EventTrigger>(sceneObject);

  // Leaving or losing the object deselects it, for an interceptor already found.
  if (IPresentationServices* presentation = ApiHooks::presentation) {
    presentation->WatchDisableAndDestroy(*sceneObject, [reg] {
      if (CanvasUIEventInterceptor* i = reg->owner->interceptor()) i->FireDeselectEvent(reg->instanceId);
    });
  }

  // The weak link is resolved when the event arrives, and an object that has gone by then raises
  // nothing.
  trigger->Add(EventTriggerType::PointerEnter).AddListener([reg](BaseEventData* data) {
    if (SceneObject* o = reg->sceneObject.Get()) reg->owner->PointerEnterHook(o, dynamic_cast<PointerEventData*>(data));
  });
  trigger->Add(EventTriggerType::PointerExit).AddListener([reg](BaseEventData* data) {
    if (SceneObject* o = reg->sceneObject.Get()) reg->owner->PointerExitHook(o, dynamic_cast<PointerEventData*>(data));
  });
  // These hooks are not given the registered object: the press hooks read theirs from the event
  // data, the others ask the event system for the selection.
  trigger->Add(EventTriggerType::PointerDown).AddListener([reg](BaseEventData* d) { reg->owner->PointerDownHook(d); });
  trigger->Add(EventTriggerType::PointerUp).AddListener([reg](BaseEventData* d) { reg->owner->PointerUpHook(d); });
  trigger->Add(EventTriggerType::Submit).AddListener([reg](BaseEventData* d) { reg->owner->SubmitHook(d); });
  trigger->Add(EventTriggerType::Select).AddListener([reg](BaseEventData* d) { reg->owner->SelectHook(d); });
  trigger->Add(EventTriggerType::Deselect).AddListener([reg](BaseEventData* d) { reg->owner->DeselectHook(d); });
  AddDragEntry(*trigger, EventTriggerType::BeginDrag, reg, &CanvasUIEventInterceptor::FireBeginDragEvent);
  AddDragEntry(*trigger, EventTriggerType::EndDrag, reg, &CanvasUIEventInterceptor::FireEndDragEvent);
  AddDragEntry(*trigger, EventTriggerType::Drop, reg, &CanvasUIEventInterceptor::FireDropEvent);
  AddDragEntry(*trigger, EventTriggerType::Drag, reg, &CanvasUIEventInterceptor::FireDragEvent);

  // The controls' own events; each component sits on the registered object itself.
  if (auto* field = sceneObject->GetComponent<engine::InputField>()) {
    field->onSubmit->AddListener([reg](std::string text) {
      if (CanvasUIEventInterceptor* i = reg->owner->Ready()) i->FireInputFieldSubmit(reg->instanceId, text);
    });
    // Always 0: scripts read the text from the field themselves.
    field->onValueChanged->AddListener([reg](std::string) {
      if (CanvasUIEventInterceptor* i = reg->owner->Ready()) i->FireValueChangeEvent(reg->instanceId, 0.0f);
    });
  }
  if (auto* button = sceneObject->GetComponent<engine::Button>()) {
    // A click brings no data, so the object comes from the record.
    button->onClick->AddListener([reg] {
      if (SceneObject* o = reg->sceneObject.Get()) reg->owner->ClickHook(o);
    });
  }
  if (auto* slider = sceneObject->GetComponent<engine::Slider>()) {
    // Sliding to 0.25 raises ValueChangeEvent with 0.25, the same event the input field raises
    // with 0, so listeners must tell the two apart by id.
    slider->onValueChanged->AddListener([reg](float value) {
      if (SceneObject* o = reg->sceneObject.Get()) reg->owner->ValueChangedHook(o, value);
    });
  }
  if (auto* toggle = sceneObject->GetComponent<engine::Toggle>()) {
    toggle->onValueChanged->AddListener([reg](bool value) {
      if (CanvasUIEventInterceptor* i = reg->owner->Ready()) i->FireToggleValueChangedEvent(reg->instanceId, value);
    });
  }
}

// Shared by press and release, with direction telling which. Nothing is raised without an
// interceptor, without pointer data or when no live object was pressed.
void CanvasUIEvents::PointerHook(BaseEventData* data, int32_t direction) {
  CanvasUIEventInterceptor* i = Ready();
  auto* pointer = dynamic_cast<PointerEventData*>(data);
  if (i == nullptr || pointer == nullptr) return;
  // Where the press began, also for the release: a child of the registered object may
  // be what was hit.
  SceneObject* pressed = pointer->pointerPressRaycast.gameObject;
  if (!EngineObject::IsAlive(pressed)) return;
  // If object 10 is registered and its child 12 was pressed, listeners get 12, not 10.
  i->FirePointerEvent(pressed->GetInstanceID(), direction, static_cast<int32_t>(pointer->button));
}

void CanvasUIEvents::PointerDownHook(BaseEventData* data) { PointerHook(data, CanvasUIEventInterceptor::kDown); }
void CanvasUIEvents::PointerUpHook(BaseEventData* data) { PointerHook(data, CanvasUIEventInterceptor::kUp); }

// The data is handed on without a test, so listeners of the hover event can receive null.
void CanvasUIEvents::PointerEnterHook(SceneObject* sceneObject, PointerEventData* data) {
  if (CanvasUIEventInterceptor* i = Ready()) i->FireHoverEvent(IdOf(sceneObject), CanvasUIEventInterceptor::kEnter, data);
}

void CanvasUIEvents::PointerExitHook(SceneObject* sceneObject, PointerEventData* data) {
  if (CanvasUIEventInterceptor* i = Ready()) i->FireHoverEvent(IdOf(sceneObject), CanvasUIEventInterceptor::kExit, data);
}

// The member pointer chooses which event is raised. The id comes from the event system's current
// selection, for deselect as well; the data only has to be non-null and is not read.
void CanvasUIEvents::SelectionHook(BaseEventData* data, void (CanvasUIEventInterceptor::*fire)(int32_t)) {
  CanvasUIEventInterceptor* i = Ready();
  if (i == nullptr || data == nullptr) return;
  engine::EventSystem* system = engine::EventSystem::current();
  // No event system is treated like an empty selection: no event is raised.
  SceneObject* selected = system ? system->currentSelectedGameObject() : nullptr;
  if (EngineObject::IsAlive(selected)) (i->*fire)(selected->GetInstanceID());
}

void CanvasUIEvents::SubmitHook(BaseEventData* data) { SelectionHook(data, &CanvasUIEventInterceptor::FireSubmitEvent); }
void CanvasUIEvents::SelectHook(BaseEventData* data) { SelectionHook(data, &CanvasUIEventInterceptor::FireSelectEvent); }
void CanvasUIEvents::DeselectHook(BaseEventData* data) {
  SelectionHook(data, &CanvasUIEventInterceptor::FireDeselectEvent);
}

void CanvasUIEvents::ClickHook(SceneObject* sceneObject) {
  if (CanvasUIEventInterceptor* i = Ready()) i->FireClickEvent(IdOf(sceneObject));
}

// The value is passed on as given, without clamping, whether it comes from a slider or from a
// script calling the hook.
void CanvasUIEvents::ValueChangedHook(SceneObject* sceneObject, float value) {
  if (CanvasUIEventInterceptor* i = Ready()) i->FireValueChangeEvent(IdOf(sceneObject), value);
}

// Polls the screen size and compares it with the last one seen. Going from 800 by 600 to 1024 by
// 600 raises one event with 1024 and 600, and later steps return early until the size changes
// again.
void CanvasUIEvents::FixedUpdate() {
  const engine::Vector2Int now(engine::Screen::width(), engine::Screen::height());
  if (now.x == screenSize_.x && now.y == screenSize_.y) return;
  screenSize_ = now;
  if (CanvasUIEventInterceptor* i = Ready()) i->FireScreenSizeEvent(now.x, now.y);
}

// The checks come before both settings, so a refused canvas keeps its render mode and its pixel
// setting.
void CanvasUIBridge::InitializeCanvas(engine::Canvas* canvas, bool pixelPerfect) {
  if (!EngineObject::IsAlive(canvas) || RefuseProtected(canvas, kProtectedCanvasError)) return;
  canvas->SetRenderMode(engine::RenderMode::ScreenSpaceOverlay);
  canvas->pixelPerfect = pixelPerfect;
}

void CanvasUIBridge::HideCanvas(engine::Canvas* canvas) {
  if (!EngineObject::IsAlive(canvas) || RefuseProtected(canvas, kProtectedCanvasError)) return;
  // Disables the canvas component only; its scene object stays as active as it was.
  canvas->SetEnabled(false);
}

// Each failure returns false before the image is assigned, so the old sprite stays: a dead or
// protected object, no Image on it, no asset bridge, no asset at the path, or no sprite made.
bool CanvasUIBridge::SetSprite(SceneObject* goWithImage, const std::string& spritePath) {
  if (!EngineObject::IsAlive(goWithImage) || RefuseProtected(goWithImage, kProtectedCanvasError)) return false;
  auto* image = goWithImage->GetComponent<engine::Image>();
  core::IAssetBridge* assets = core::LuauScript::AssetBridge;
  if (image == nullptr || assets == nullptr) return false;
  Ref<object::Object> asset = assets->LoadAssetIfExistsInternal(spritePath, object::TypeOf<engine::Texture2D>());
  // An asset that is not a Texture2D becomes null in the cast and is treated like a missing one.
  Ref<engine::Texture2D> texture(dynamic_cast<engine::Texture2D*>(asset.get()));
  if (!texture) return false;
  // The rectangle is in pixels and covers the whole texture: 64 by 32 gives 0, 0, 64, 32. The
  // pivot of one half in both directions is the sprite's centre.
  const engine::Rect whole(0, 0, static_cast<float>(texture->width()), static_cast<float>(texture->height()));
  Ref<engine::Sprite> sprite = engine::Sprite::Create(texture, whole, {0.5f, 0.5f});
  if (!sprite) return false;
  image->sprite = sprite;
  return true;
}

// The quoted names are what scripts use, so changing one breaks scripts, while a C++ member can be
// renamed freely. Keep each list of parameter names in the order of the member's signature.
void RegisterUIEvents(object::Module& m) {
  using object::Arg;
  using I = CanvasUIEventInterceptor;
  const std::initializer_list<Arg> id{Arg("instanceId")};
  RegisterScriptComponent<I>(m, "CanvasUIEventInterceptor")
      .Event<&I::PointerEvent>("PointerEvent", {"instanceId", "direction", "button"})
      .Event<&I::HoverEvent>("HoverEvent", {"instanceId", "hoverState", "data"})
      .Event<&I::SubmitEvent>("SubmitEvent", {"instanceId"})
      .Event<&I::InputFieldSubmitEvent>("InputFieldSubmitEvent", {"instanceId", "value"})
      .Event<&I::SelectEvent>("SelectEvent", {"instanceId"})
      .Event<&I::DeselectEvent>("DeselectEvent", {"instanceId"})
      .Event<&I::ClickEvent>("ClickEvent", {"instanceId"})
      .Event<&I::ValueChangeEvent>("ValueChangeEvent", {"instanceId", "value"})
      .Event<&I::ToggleValueChangeEvent>("ToggleValueChangeEvent", {"instanceId", "value"})
      .Event<&I::BeginDragEvent>("BeginDragEvent", {"instanceId", "data"})
      .Event<&I::EndDragEvent>("EndDragEvent", {"instanceId", "data"})
      .Event<&I::DropEvent>("DropEvent", {"instanceId", "data"})
      .Event<&I::DragEvent>("DragEvent", {"instanceId", "data"})
      .Event<&I::ScreenSizeChangeEvent>("ScreenSizeChangeEvent", {"width", "height"})
      .Method<&I::FirePointerEvent>("FirePointerEvent", {Arg("instanceId"), Arg("direction"), Arg("button")})
      .Method<&I::FireHoverEvent>("FireHoverEvent", {Arg("instanceId"), Arg("hoverState"), Arg("data")})
      .Method<&I::FireSubmitEvent>("FireSubmitEvent", id)
      .Method<&I::FireInputFieldSubmit>("FireInputFieldSubmit", {Arg("instanceId"), Arg("value")})
      .Method<&I::FireSelectEvent>("FireSelectEvent", id)
      .Method<&I::FireDeselectEvent>("FireDeselectEvent", id)
      .Method<&I::FireClickEvent>("FireClickEvent", id)
      .Method<&I::FireValueChangeEvent>("FireValueChangeEvent", {Arg("instanceId"), Arg("value")})
      .Method<&I::FireToggleValueChangedEvent>("FireToggleValueChangedEvent", {Arg("instanceId"), Arg("value")})
      .Method<&I::FireBeginDragEvent>("FireBeginDragEvent", {Arg("instanceId"), Arg("data")})
      .Method<&I::FireEndDragEvent>("FireEndDragEvent", {Arg("instanceId"), Arg("data")})
      .Method<&I::FireDropEvent>("FireDropEvent", {Arg("instanceId"), Arg("data")})
      .Method<&I::FireDragEvent>("FireDragEvent", {Arg("instanceId"), Arg("data")})
      .Method<&I::FireScreenSizeEvent>("FireScreenSizeEvent", {Arg("width"), Arg("height")});

  using E = CanvasUIEvents;
  const std::initializer_list<Arg> data{Arg("data")};
  // The hooks are open to scripts as well as to the listeners, so they can be called with
  // arbitrary arguments and must keep their own checks.
  RegisterScriptComponent<E>(m, "CanvasUIEvents")
      .Method<&E::RegisterEvents>("RegisterEvents", {Arg("gameObject")})
      .Method<&E::PointerDownHook>("PointerDownHook", data)
      .Method<&E::PointerUpHook>("PointerUpHook", data)
      .Method<&E::PointerEnterHook>("PointerEnterHook", {Arg("gameObject"), Arg("data")})
      .Method<&E::PointerExitHook>("PointerExitHook", {Arg("gameObject"), Arg("data")})
      .Method<&E::SubmitHook>("SubmitHook", data)
      .Method<&E::SelectHook>("SelectHook", data)
      .Method<&E::DeselectHook>("DeselectHook", data)
      .Method<&E::ClickHook>("ClickHook", {Arg("gameObject")})
      .Method<&E::ValueChangedHook>("ValueChangedHook", {Arg("gameObject"), Arg("value")})
      .Method<&E::SetInterceptor>("SetInterceptor");

  using B = CanvasUIBridge;
  // Registered as a static type and not as a component: scripts call these on the type and never
  // add it to an object.
  object::Register<B>(m, kUIApiNamespace, "CanvasUIBridge")
      .Static()
      .Attribute(object::LuauAPIAttribute())
      .Method<&B::InitializeCanvas>("InitializeCanvas", {Arg("canvas"), Arg("pixelPerfect")})
      .Method<&B::HideCanvas>("HideCanvas", {Arg("canvas")})
      .Method<&B::CreateVector2>("CreateVector2", {Arg("x"), Arg("y")})
      .Method<&B::CreateRect>("CreateRect", {Arg("x"), Arg("y"), Arg("w"), Arg("h")})
      .Method<&B::SetSprite>("SetSprite", {Arg("goWithImage"), Arg("spritePath")});
}

}  // namespace corvend::api
