/*
 * Publishes the native UI, event system, layout, element and tween types to scripts under their
 * script names. RegisterUITypes is the entry point: it registers the media, input and screen types
 * first, fills one module group by group, and then installs the frame and startup hooks. Most of
 * the small functions above it are adapters that turn raw pointers into Ref, accept null
 * arguments, or flatten nested members into properties. Shared state is limited to the run-once
 * flag; the rest is handed to the object registry, the player loop and the startup hooks.
 */
#include "platform/engine/ui/ui_registration.h"

#include "platform/engine/engine_modules.h"
#include "platform/engine/event_registration.h"
#include "platform/engine/input/input_registration.h"
#include "platform/engine/media/camera.h"
#include "platform/engine/media/media_registration.h"
#include "platform/engine/player_loop.h"
#include "platform/engine/screen/screen.h"
#include "platform/engine/startup_hooks.h"
#include "platform/engine/ui/controls.h"
#include "platform/engine/ui/layout.h"
#include "platform/engine/ui/tween.h"
#include "platform/engine/ui/visual_element.h"
#include "platform/object/event.h"
#include "platform/object/registration.h"

namespace corvend::engine {
namespace {

using object::Arg;
using object::Overload;
using object::Register;

// These strings are part of the names scripts use, so changing one moves each type registered
// under it and breaks scripts that refer to the old name.
inline constexpr std::string_view kUINamespace = "Corvend.Engine.UI";
inline constexpr std::string_view kEventsNamespace = "Corvend.Engine.EventSystems";
inline constexpr std::string_view kElementsNamespace = "Corvend.Engine.UIElements";
inline constexpr std::string_view kRichTextNamespace = "Corvend.RichText";
// Scripts of every context reach the tween library through its namespace word.
inline constexpr std::string_view kTweenNamespace = "Corvend.Tweening";

// ---- UI events: script delegates as listeners, equal when they are the same delegate.

template <class... A>
UIAction<A...> DelegateAction(const Ref<object::Delegate>& d) {
  // The delegate's address is the listener's identity, and the lambda captures the Ref. Holding it
  // keeps the delegate alive as long as the listener, which also means that the address can't be
  // reused by another delegate while it still serves as a key.
  return UIAction<A...>::Keyed(d.get(), [d](A... a) {
    // The branch without arguments is separate because C++ has no arrays of zero elements, so
    // boxed couldn't be declared for an empty pack.
    if constexpr (sizeof...(A) == 0) {
      d->Invoke({});
    } else {
      // Each argument is boxed into a local array that lasts for the length of the call. A float
      // event invoked with 0.5 passes a span of one Value.
      object::Value boxed[] = {object::Value(a)...};
      d->Invoke(std::span<object::Value>(boxed));
    }
  });
}
template <class... A>
void AddListener(UIEvent<A...>& e, Ref<object::Delegate> d) {
  // A null delegate is ignored. Otherwise it would be stored under a null identity, and the lambda
  // would dereference null on the first Invoke.
  if (d) e.AddListener(DelegateAction<A...>(d));
}
template <class... A>
bool RemoveListener(UIEvent<A...>& e, Ref<object::Delegate> d) {
  // The key is built without a function, because equality of actions compares only target and
  // method. It therefore matches what DelegateAction stored for the same delegate, and every copy
  // of it is removed if it was added several times. A null delegate returns false.
  return d && e.RemoveListener(UIAction<A...>::Keyed(d.get(), nullptr));
}
// A free function that takes the event as its first parameter, the same form as the two listener
// adapters, so all three can be registered through InstanceMethod.
template <class... A>
void InvokeEvent(UIEvent<A...>& e, A... a) { e.Invoke(a...); }

// Makes one script class for one argument list. The name has to be chosen by the caller, since the
// C++ argument types don't appear in it, and two lists must not share a name.
template <class... A>
void RegisterUIEvent(object::Module& m, const char* name) {
  using E = UIEvent<A...>;
  // The builder's type depends on A, which is why each member template call below needs the
  // template keyword. The listener methods are the free adapters that take delegates, not the
  // overloads of UIEvent that take actions or C++ callables.
  Register<E>(m, kEventsNamespace, name)
      .template Constructor<>()
      .template InstanceMethod<&AddListener<A...>>("AddListener", {Arg("call")})
      .template InstanceMethod<&RemoveListener<A...>>("RemoveListener", {Arg("call")})
      .template Method<&E::RemoveAllListeners>("RemoveAllListeners")
      .template InstanceMethod<&InvokeEvent<A...>>("Invoke")
      .template Property<&E::listenerCount>("listenerCount");
}

// ---- adapters

template <class C, class T, Linked<T> C::*F>
T* PtrGet(const C& c) { return (c.*F).get(); }
// Together with PtrGet this presents a Linked member as an ordinary pointer property. The member
// pointer is a template argument, so each field gets a distinct plain function that can be named
// in Property.
template <class C, class T, Linked<T> C::*F>
void PtrSet(C& c, T* v) { c.*F = v; }

// Here and in the adapters that follow, raw pointers from the native getters are wrapped in Ref,
// so a script's hold on the object is a counted reference and not a bare pointer.
Ref<Canvas> RootCanvas(const Canvas& c) { return Ref<Canvas>(c.rootCanvas()); }
Ref<Canvas> GraphicCanvas(const Graphic& g) { return Ref<Canvas>(g.canvas()); }
Ref<SceneObject> Selected(const EventSystem& e) { return Ref<SceneObject>(e.currentSelectedGameObject()); }
// Serves twice below, as the setter of currentSelectedGameObject and as the SetSelectedGameObject
// method, so both routes behave the same.
void SetSelected(EventSystem& e, Ref<SceneObject> o) { e.SetSelectedGameObject(o.get()); }
// RaycastAll takes a reference, so null event data has to be caught before the dereference; the
// script then gets an empty list.
std::vector<RaycastResult> RaycastAllOf(EventSystem& e, PointerEventData* d) {
  return d ? e.RaycastAll(*d) : std::vector<RaycastResult>{};
}
Ref<SceneObject> ResultObject(const RaycastResult& r) { return Ref<SceneObject>(r.gameObject); }
float ResultDistance(const RaycastResult& r) { return r.distance; }
int ResultDepth(const RaycastResult& r) { return r.depth; }
Vector3 ResultWorldPosition(const RaycastResult& r) { return r.worldPosition; }
Vector2 ResultScreenPosition(const RaycastResult& r) { return r.screenPosition; }
bool ResultValid(const RaycastResult& r) { return r.isValid(); }
// Returned by value: a script receives a copy of the result as it was at the time of the call, and
// later changes to the event data don't show in it.
RaycastResult CurrentRaycast(const PointerEventData& d) { return d.pointerCurrentRaycast; }
RaycastResult PressRaycast(const PointerEventData& d) { return d.pointerPressRaycast; }
Ref<SceneObject> PointerEnterOf(const PointerEventData& d) { return d.pointerEnter; }
Ref<SceneObject> PointerPressOf(const PointerEventData& d) { return d.pointerPress; }
Ref<SceneObject> PointerDragOf(const PointerEventData& d) { return d.pointerDrag; }
Ref<TriggerEvent> EntryCallback(const EventTrigger::Entry& e) { return e.callback; }
// The vector is copied but its entries are shared references. Editing an entry from a script
// affects the trigger, while adding to or removing from the returned list does not; AddTrigger is
// the way to add one.
std::vector<Ref<EventTrigger::Entry>> Triggers(const EventTrigger& t) { return t.triggers; }
// A null entry is dropped here, so this route never puts one into the list.
void AddTrigger(EventTrigger& t, EventTrigger::Entry* e) {
  if (e) t.triggers.emplace_back(e);
}
// The result is set to zero first, so that the script reads a defined point even when rect is
// null. In that case the short circuit returns false without touching the utility.
bool ScreenToLocal(RectTransform* rect, Vector2 sp, Camera* cam, Vector2& local) {
  local = Vector2::zero;
  return rect && RectTransformUtility::ScreenPointToLocalPointInRectangle(*rect, sp, cam, local);
}
// Follows the same rule as ScreenToLocal: the output is zeroed before rect is tested, and a null
// rect gives false.
bool ScreenToWorld(RectTransform* rect, Vector2 sp, Camera* cam, Vector3& world) {
  world = Vector3::zero;
  return rect && RectTransformUtility::ScreenPointToWorldPointInRectangle(*rect, sp, cam, world);
}
// A null rect contains no point, so the answer is false and cam isn't looked at.
bool Contains(RectTransform* rect, Vector2 sp, Camera* cam) {
  return rect && RectTransformUtility::RectangleContainsScreenPoint(*rect, sp, cam);
}
Vector2 WorldToScreen(Camera* cam, Vector3 p) { return RectTransformUtility::WorldToScreenPoint(cam, p); }
void RebuildNow(RectTransform* rect) { LayoutRebuilder::ForceRebuildLayoutImmediate(rect); }
void MarkRebuild(RectTransform* rect) { LayoutRebuilder::MarkLayoutForRebuild(rect); }
// The three size queries report 0 for a null rect, because the utility takes a reference and can't
// be called with one.
float MinSize(RectTransform* r, int axis) { return r ? LayoutUtility::GetMinSize(*r, axis) : 0.0f; }
float PreferredSize(RectTransform* r, int axis) { return r ? LayoutUtility::GetPreferredSize(*r, axis) : 0.0f; }
float FlexibleSize(RectTransform* r, int axis) { return r ? LayoutUtility::GetFlexibleSize(*r, axis) : 0.0f; }
Ref<RectOffset> PaddingOf(const LayoutGroup& g) { return g.padding; }
// Null is ignored, so the group keeps the padding it had. Through this setter padding can be
// replaced but not cleared.
void SetPaddingOf(LayoutGroup& g, Ref<RectOffset> p) {
  if (p) g.padding = std::move(p);
}
// Builds a fresh list of strings in option order, so changing the returned list leaves the
// dropdown as it was. Each option is dereferenced, which requires that the options hold no null
// entries.
std::vector<std::string> OptionTexts(const Dropdown& d) {
  std::vector<std::string> out;
  for (const auto& o : d.options) out.push_back(o->text);
  return out;
}
void AddOptionTexts(Dropdown& d, std::vector<std::string> texts) { d.AddOptions(texts); }
// The element is found by raw pointer and wrapped afterwards, so the caller gets a counted
// reference to an element that stays in its tree.
Ref<VisualElement> QueryOne(const VisualElement& e, std::string name, std::string className) {
  return Ref<VisualElement>(e.Q(name, className));
}
// Keeps the order in which Query returned the elements. The list is new on each call and isn't
// updated when the tree changes later.
std::vector<Ref<VisualElement>> QueryAll(const VisualElement& e, std::string name, std::string className) {
  std::vector<Ref<VisualElement>> out;
  for (VisualElement* v : e.Query(name, className)) out.emplace_back(v);
  return out;
}
Ref<VisualElement> ParentOf(const VisualElement& e) { return Ref<VisualElement>(e.parent()); }
Ref<VisualElement> ElementAt(const VisualElement& e, int i) { return Ref<VisualElement>(e.ElementAt(i)); }
// Takes a Ref and moves it on, so the reference that came from the script is handed to Add without
// another count change.
void AddChild(VisualElement& e, Ref<VisualElement> c) { e.Add(std::move(c)); }
void InsertChild(VisualElement& e, int i, Ref<VisualElement> c) { e.Insert(i, std::move(c)); }
void RemoveChild(VisualElement& e, VisualElement* c) { e.Remove(c); }
void AddClass(VisualElement& e, std::string c) { e.AddToClassList(std::move(c)); }
void RemoveClass(VisualElement& e, std::string c) { e.RemoveFromClassList(c); }
bool HasClass(const VisualElement& e, std::string c) { return e.ClassListContains(c); }
std::vector<std::string> Classes(const VisualElement& e) { return e.classList(); }
// The pairs from here to opacity lift members of e.style up to the element itself. Getters return
// copies, so a script that changes a copied style value has to assign it back to the element for
// the change to take effect.
StyleEnum<DisplayStyle> DisplayOf(const VisualElement& e) { return e.style.display; }
void SetDisplayOf(VisualElement& e, StyleEnum<DisplayStyle> v) { e.style.display = v; }
StyleColor BackgroundOf(const VisualElement& e) { return e.style.backgroundColor; }
void SetBackgroundOf(VisualElement& e, StyleColor v) { e.style.backgroundColor = v; }
StyleColor ColorOf(const VisualElement& e) { return e.style.color; }
void SetColorOf(VisualElement& e, StyleColor v) { e.style.color = v; }
StyleLength WidthOf(const VisualElement& e) { return e.style.width; }
void SetWidthOf(VisualElement& e, StyleLength v) { e.style.width = v; }
StyleLength HeightOf(const VisualElement& e) { return e.style.height; }
void SetHeightOf(VisualElement& e, StyleLength v) { e.style.height = v; }
StyleFloat OpacityOf(const VisualElement& e) { return e.style.opacity; }
void SetOpacityOf(VisualElement& e, StyleFloat v) { e.style.opacity = v; }
Ref<VisualElement> ClickableTarget(const Clickable& c) { return Ref<VisualElement>(c.target()); }
// Returns the stored value without looking at the keyword, so a script that cares about a keyword
// has to read that property as well.
template <class T>
T StyleValueOf(const StyleValue<T>& s) { return s.value; }
// Replaces the whole StyleValue by one built from v. An earlier keyword isn't carried over; the
// constructor decides which keyword the new one has.
template <class T>
void SetStyleValueOf(StyleValue<T>& s, T v) { s = StyleValue<T>(v); }
template <class T>
StyleKeyword StyleKeywordOf(const StyleValue<T>& s) { return s.keyword; }
// Changes only the keyword and leaves the stored value in place, unlike the value setter above, so
// the order of the two assignments matters: the keyword has to be set last to survive.
template <class T>
void SetStyleKeywordOf(StyleValue<T>& s, StyleKeyword k) { s.keyword = k; }
template <class T>
StyleValue<T> MakeStyle(T v) { return StyleValue<T>(v); }
float LengthValue(const Length& l) { return l.value; }
LengthUnit LengthUnitOf(const Length& l) { return l.unit; }
// The tween wrappers turn the factory's raw pointer into a Ref. The runner drops a tween after it
// has stopped, and this reference lets a script still read isActive or progress then. A target
// that isn't alive makes the factory return null, which is passed on.
Ref<Tween> TweenLocalScale(Transform* t, Vector3 to, float d) { return Ref<Tween>(Tween::LocalScaleTo(t, to, d)); }
Ref<Tween> TweenGraphicAlpha(Graphic* g, float to, float d) { return Ref<Tween>(Tween::GraphicAlphaTo(g, to, d)); }
Ref<Tween> TweenPosition(Transform* t, Vector3 to, float d) { return Ref<Tween>(Tween::PositionTo(t, to, d)); }
Ref<Tween> TweenRotation(Transform* t, Quaternion to, float d) { return Ref<Tween>(Tween::RotationTo(t, to, d)); }
Ref<Tween> TweenAnchoredY(RectTransform* t, float to, float d) { return Ref<Tween>(Tween::AnchoredPositionYTo(t, to, d)); }
Ref<Tween> TweenAnchoredX(RectTransform* t, float to, float d) { return Ref<Tween>(Tween::AnchoredPositionXTo(t, to, d)); }
Ref<Tween> TweenAnchored(RectTransform* t, Vector2 to, float d) { return Ref<Tween>(Tween::AnchoredPositionTo(t, to, d)); }
Ref<Tween> TweenSizeDelta(RectTransform* t, Vector2 to, float d) { return Ref<Tween>(Tween::SizeDeltaTo(t, to, d)); }
Ref<Tween> TweenLocalPosition(Transform* t, Vector3 to, float d) { return Ref<Tween>(Tween::LocalPositionTo(t, to, d)); }
Ref<Tween> TweenLocalRotation(Transform* t, Quaternion to, float d) { return Ref<Tween>(Tween::LocalRotationTo(t, to, d)); }
Ref<Tween> TweenColor(Graphic* g, Color to, float d) { return Ref<Tween>(Tween::GraphicColorTo(g, to, d)); }
// SetEase returns the tween itself, so the script gets the same object back and can chain calls,
// for example SetEase followed by SetDelay.
Ref<Tween> SetEaseOf(Tween& t, Ease e) { return Ref<Tween>(t.SetEase(e)); }
Ref<Tween> SetDelayOf(Tween& t, float d) { return Ref<Tween>(t.SetDelay(d)); }
void KillTween(Tween& t, bool complete) { t.Kill(complete); }
// The target may be a scene object or a component, since KillAll compares scene objects too. The
// result is the number of tweens that were still active and got killed.
int KillTweensOf(EngineObject* target, bool complete) { return Tween::KillAll(target, complete); }
// Gives scripts the bare curve without a tween. As Evaluate clamps t, a call with 2 returns the
// value for 1.
float EvaluateEase(Ease e, float t) { return Evaluate(e, t); }

// Empty types that only give the registry a C++ type for script classes made of static functions.
// None of the three is registered with a constructor or has any state.
struct RectTransformUtilityApi {};
struct LayoutRebuilderApi {};
struct LayoutUtilityApi {};

// Registers an enum from pairs of script name and value, and returns the builder so that a caller
// can go on with NestedIn. The names are written out by hand, so a new enumerator stays unknown to
// scripts until it is added to the list.
template <class E>
auto Enum(object::Module& m, std::string_view ns, const char* name, std::initializer_list<std::pair<const char*, E>> values) {
  auto b = Register<E>(m, ns, name);
  for (auto& [n, v] : values) b.EnumValue(n, v);
  return b;
}

// Holds the enums that aren't nested in a class. Those that belong to one class are registered
// beside that class instead.
void RegisterEnums(object::Module& m) {
  Enum<RenderMode>(m, kEngineNamespace, "RenderMode",
                   {{"ScreenSpaceOverlay", RenderMode::ScreenSpaceOverlay}, {"ScreenSpaceCamera", RenderMode::ScreenSpaceCamera},
                    {"WorldSpace", RenderMode::WorldSpace}});
  Enum<TextAnchor>(m, kEngineNamespace, "TextAnchor",
                   {{"UpperLeft", TextAnchor::UpperLeft}, {"UpperCenter", TextAnchor::UpperCenter},
                    {"UpperRight", TextAnchor::UpperRight}, {"MiddleLeft", TextAnchor::MiddleLeft},
                    {"MiddleCenter", TextAnchor::MiddleCenter}, {"MiddleRight", TextAnchor::MiddleRight},
                    {"LowerLeft", TextAnchor::LowerLeft}, {"LowerCenter", TextAnchor::LowerCenter},
                    {"LowerRight", TextAnchor::LowerRight}});
  // The script name differs from the C++ one: PointerButton is known to scripts as InputButton.
  Enum<PointerButton>(m, kEventsNamespace, "InputButton",
                      {{"Left", PointerButton::Left}, {"Right", PointerButton::Right}, {"Middle", PointerButton::Middle}});
  // Entries are paired by name and value, so their order in these lists doesn't have to follow the
  // declaration.
  Enum<MoveDirection>(m, kEventsNamespace, "MoveDirection",
                      {{"Left", MoveDirection::Left}, {"Up", MoveDirection::Up}, {"Right", MoveDirection::Right},
                       {"Down", MoveDirection::Down}, {"None", MoveDirection::None}});
  Enum<EventTriggerType>(
      m, kEventsNamespace, "EventTriggerType",
      {{"PointerEnter", EventTriggerType::PointerEnter}, {"PointerExit", EventTriggerType::PointerExit},
       {"PointerDown", EventTriggerType::PointerDown}, {"PointerUp", EventTriggerType::PointerUp},
       {"PointerClick", EventTriggerType::PointerClick}, {"Drag", EventTriggerType::Drag}, {"Drop", EventTriggerType::Drop},
       {"Scroll", EventTriggerType::Scroll}, {"UpdateSelected", EventTriggerType::UpdateSelected},
       {"Select", EventTriggerType::Select}, {"Deselect", EventTriggerType::Deselect}, {"Move", EventTriggerType::Move},
       {"InitializePotentialDrag", EventTriggerType::InitializePotentialDrag}, {"BeginDrag", EventTriggerType::BeginDrag},
       {"EndDrag", EventTriggerType::EndDrag}, {"Submit", EventTriggerType::Submit}, {"Cancel", EventTriggerType::Cancel}});
  Enum<SliderDirection>(m, kUINamespace, "SliderDirection",
                        {{"LeftToRight", SliderDirection::LeftToRight}, {"RightToLeft", SliderDirection::RightToLeft},
                         {"BottomToTop", SliderDirection::BottomToTop}, {"TopToBottom", SliderDirection::TopToBottom}});
  Enum<DisplayStyle>(m, kElementsNamespace, "DisplayStyle", {{"Flex", DisplayStyle::Flex}, {"None", DisplayStyle::None}});
  Enum<Visibility>(m, kElementsNamespace, "Visibility", {{"Visible", Visibility::Visible}, {"Hidden", Visibility::Hidden}});
  Enum<StyleKeyword>(m, kElementsNamespace, "StyleKeyword",
                     {{"Undefined", StyleKeyword::Undefined}, {"Null", StyleKeyword::Null}, {"Auto", StyleKeyword::Auto},
                      {"None", StyleKeyword::None}, {"Initial", StyleKeyword::Initial}});
  Enum<LengthUnit>(m, kElementsNamespace, "LengthUnit", {{"Pixel", LengthUnit::Pixel}, {"Percent", LengthUnit::Percent}});
  // Covers all the enumerators of Ease. An ease added in the tween header needs an entry here, and
  // a case in Evaluate, or it falls through to the linear result there.
  Enum<Ease>(m, kTweenNamespace, "Ease",
             {{"Linear", Ease::Linear}, {"InQuad", Ease::InQuad}, {"OutQuad", Ease::OutQuad}, {"InOutQuad", Ease::InOutQuad},
              {"InCubic", Ease::InCubic}, {"OutCubic", Ease::OutCubic}, {"InOutCubic", Ease::InOutCubic},
              {"InSine", Ease::InSine}, {"OutSine", Ease::OutSine}, {"InOutSine", Ease::InOutSine},
              {"InExpo", Ease::InExpo}, {"OutExpo", Ease::OutExpo}, {"InBack", Ease::InBack}, {"OutBack", Ease::OutBack},
              {"InBounce", Ease::InBounce}, {"OutBounce", Ease::OutBounce}, {"InOutBounce", Ease::InOutBounce},
              {"OutElastic", Ease::OutElastic}});
}

// Runs before the canvas and control groups. The event classes come first, then the event data,
// and then the types that work with them.
void RegisterEventSystem(object::Module& m) {
  // One script class for each argument list. UIEventBool is what Toggle's onValueChanged holds and
  // UIEventFloat is what Slider's holds, so a control with a new argument list needs another line
  // here.
  RegisterUIEvent<>(m, "UIEvent");
  RegisterUIEvent<bool>(m, "UIEventBool");
  RegisterUIEvent<int>(m, "UIEventInt");
  RegisterUIEvent<float>(m, "UIEventFloat");
  RegisterUIEvent<std::string>(m, "UIEventString");
  RegisterUIEvent<Vector2>(m, "UIEventVector2");
  RegisterUIEvent<std::string, int, int>(m, "UIEventTextSelection");
  // The argument is a pointer to the base event data, so one event type can carry pointer and axis
  // events alike.
  RegisterUIEvent<BaseEventData*>(m, "TriggerEvent");

  // Each property has a getter only, so scripts can inspect a hit but can't alter it.
  Register<RaycastResult>(m, kEventsNamespace, "RaycastResult")
      .Constructor<>()
      .Property<&ResultObject>("gameObject")
      .Property<&ResultDistance>("distance")
      .Property<&ResultDepth>("depth")
      .Property<&ResultWorldPosition>("worldPosition")
      .Property<&ResultScreenPosition>("screenPosition")
      .Property<&ResultValid>("isValid");
  // No constructor is registered, so scripts can't create the base type directly. They can create
  // PointerEventData, which is derived from it.
  Register<BaseEventData>(m, kEventsNamespace, "BaseEventData")
      .Property<&BaseEventData::used>("used")
      .Method<&BaseEventData::Use>("Use")
      .Property<&BaseEventData::selectedObject, &BaseEventData::SetSelectedObject>("selectedObject");
  // Positions, button and click state are writable fields, which lets a script fill in an event of
  // its own before passing it to RaycastAll. The raycasts and the entered, pressed and dragged
  // objects go through getters and can only be read.
  Register<PointerEventData>(m, kEventsNamespace, "PointerEventData")
      .Base<BaseEventData>()
      .Constructor<EventSystem*>({Arg("eventSystem")})
      .Field<&PointerEventData::pointerId>("pointerId")
      .Field<&PointerEventData::position>("position")
      .Field<&PointerEventData::delta>("delta")
      .Field<&PointerEventData::pressPosition>("pressPosition")
      .Field<&PointerEventData::scrollDelta>("scrollDelta")
      .Field<&PointerEventData::button>("button")
      .Field<&PointerEventData::clickCount>("clickCount")
      .Field<&PointerEventData::dragging>("dragging")
      .Field<&PointerEventData::eligibleForClick>("eligibleForClick")
      .Property<&CurrentRaycast>("pointerCurrentRaycast")
      .Property<&PressRaycast>("pointerPressRaycast")
      .Property<&PointerEnterOf>("pointerEnter")
      .Property<&PointerPressOf>("pointerPress")
      .Property<&PointerDragOf>("pointerDrag");
  // Registered without a constructor, so a script works with the instance it is handed.
  Register<AxisEventData>(m, kEventsNamespace, "AxisEventData")
      .Base<BaseEventData>()
      .Field<&AxisEventData::moveVector>("moveVector")
      .Field<&AxisEventData::moveDir>("moveDir");
  // Has no constructor either. It is registered ahead of GraphicRaycaster, which names it as its
  // base in RegisterCanvas.
  Register<BaseRaycaster>(m, kEventsNamespace, "BaseRaycaster")
      .Base<Behaviour>()
      .Property<&BaseRaycaster::sortOrderPriority>("sortOrderPriority")
      .Property<&BaseRaycaster::renderOrderPriority>("renderOrderPriority");
  // Leaving out pointerId in IsPointerOverGameObject passes -1. The two Field entries are written
  // directly, with no setter run.
  Register<EventSystem>(m, kEventsNamespace, "EventSystem")
      .Base<Behaviour>()
      .Constructor<>()
      .Property<&EventSystem::current>("current")
      .Property<&Selected, &SetSelected>("currentSelectedGameObject")
      .Property<&EventSystem::alreadySelecting>("alreadySelecting")
      .Field<&EventSystem::pixelDragThreshold>("pixelDragThreshold")
      .Field<&EventSystem::sendNavigationEvents>("sendNavigationEvents")
      .InstanceMethod<&SetSelected>("SetSelectedGameObject", {Arg("selected")})
      .Method<&EventSystem::ClearSelected>("ClearSelected")
      .InstanceMethod<&RaycastAllOf>("RaycastAll", {Arg("eventData")})
      .Method<&EventSystem::IsPointerOverGameObject>("IsPointerOverGameObject", {Arg("pointerId", -1)});
  // The callback has a getter only: a script adds listeners to the existing event and can't swap
  // the event for another.
  Register<EventTrigger::Entry>(m, kEventsNamespace, "Entry")
      .Constructor<>()
      .Field<&EventTrigger::Entry::eventID>("eventID")
      .Property<&EntryCallback>("callback");
  // The list of triggers is a read-only property that returns a copy, so AddTrigger is registered
  // beside it for adding entries.
  Register<EventTrigger>(m, kEventsNamespace, "EventTrigger")
      .Base<Behaviour>()
      .Constructor<>()
      .Property<&Triggers>("triggers")
      .InstanceMethod<&AddTrigger>("AddTrigger", {Arg("entry")});
  // Entry had to be registered before its owner was known, so the nesting is added once both types
  // exist.
  object::Extend<EventTrigger::Entry>().NestedIn<EventTrigger>();
}

void RegisterCanvas(object::Module& m) {
  // Render mode, sorting order and scale factor are assigned through setters, and worldCamera
  // through the adapters for Linked members. The Field entries are bare stores, so a member that
  // gains a setter with side effects has to change from Field to Property here.
  Register<Canvas>(m, kEngineNamespace, "Canvas")
      .Base<Behaviour>()
      .Constructor<>()
      .Property<&Canvas::renderMode, &Canvas::SetRenderMode>("renderMode")
      .Property<&Canvas::sortingOrder, &Canvas::SetSortingOrder>("sortingOrder")
      .Property<&Canvas::scaleFactor, &Canvas::SetScaleFactor>("scaleFactor")
      .Field<&Canvas::pixelPerfect>("pixelPerfect")
      .Field<&Canvas::overrideSorting>("overrideSorting")
      .Field<&Canvas::planeDistance>("planeDistance")
      .Field<&Canvas::sortingLayerID>("sortingLayerID")
      .Field<&Canvas::referencePixelsPerUnit>("referencePixelsPerUnit")
      .Property<&PtrGet<Canvas, Camera, &Canvas::worldCamera>, &PtrSet<Canvas, Camera, &Canvas::worldCamera>>("worldCamera")
      .Property<&Canvas::isRootCanvas>("isRootCanvas")
      .Property<&RootCanvas>("rootCanvas")
      .Property<&Canvas::pixelRect>("pixelRect")
      .Method<&Canvas::ForceUpdateCanvases>("ForceUpdateCanvases");
  // All four are plain fields, so writing one runs no code on the group.
  Register<CanvasGroup>(m, kEngineNamespace, "CanvasGroup")
      .Base<Behaviour>()
      .Constructor<>()
      .Field<&CanvasGroup::alpha>("alpha")
      .Field<&CanvasGroup::interactable>("interactable")
      .Field<&CanvasGroup::blocksRaycasts>("blocksRaycasts")
      .Field<&CanvasGroup::ignoreParentGroups>("ignoreParentGroups");
  using Scaler = CanvasScaler;
  // This enum and the next are registered ahead of the scaler that uses them and are attached to
  // it as nested types further down.
  Enum<Scaler::ScaleMode>(m, kUINamespace, "ScaleMode",
                          {{"ConstantPixelSize", Scaler::ScaleMode::ConstantPixelSize},
                           {"ScaleWithScreenSize", Scaler::ScaleMode::ScaleWithScreenSize},
                           {"ConstantPhysicalSize", Scaler::ScaleMode::ConstantPhysicalSize}});
  Enum<Scaler::ScreenMatchMode>(m, kUINamespace, "ScreenMatchMode",
                                {{"MatchWidthOrHeight", Scaler::ScreenMatchMode::MatchWidthOrHeight},
                                 {"Expand", Scaler::ScreenMatchMode::Expand}, {"Shrink", Scaler::ScreenMatchMode::Shrink}});
  // Its scaleFactor is a plain field of the scaler and separate from the property of the same name
  // on Canvas, which goes through a setter.
  Register<Scaler>(m, kUINamespace, "CanvasScaler")
      .Base<Behaviour>()
      .Constructor<>()
      .Field<&Scaler::uiScaleMode>("uiScaleMode")
      .Field<&Scaler::scaleFactor>("scaleFactor")
      .Field<&Scaler::referenceResolution>("referenceResolution")
      .Field<&Scaler::screenMatchMode>("screenMatchMode")
      .Field<&Scaler::matchWidthOrHeight>("matchWidthOrHeight")
      .Field<&Scaler::referencePixelsPerUnit>("referencePixelsPerUnit");
  // Both owner and enum are registered by now, so the nesting can be declared.
  object::Extend<Scaler::ScaleMode>().NestedIn<Scaler>();
  object::Extend<Scaler::ScreenMatchMode>().NestedIn<Scaler>();
  // A base without a constructor: scripts create one of the derived types. Colour is a plain
  // field, the same one that the alpha and colour tweens write. CrossFadeAlpha has no default
  // arguments, so a script passes all three.
  Register<Graphic>(m, kUINamespace, "Graphic")
      .Base<Behaviour>()
      .Field<&Graphic::color>("color")
      .Field<&Graphic::raycastTarget>("raycastTarget")
      .Field<&Graphic::raycastPadding>("raycastPadding")
      .Field<&Graphic::material>("material")
      .Property<&Graphic::depth>("depth")
      .Property<&GraphicCanvas>("canvas")
      .Method<&Graphic::CrossFadeAlpha>("CrossFadeAlpha", {Arg("alpha"), Arg("duration"), Arg("ignoreTimeScale")});
  // Colour, material and raycast settings aren't repeated here, as they come from the Graphic
  // base. The same holds for the other graphics below.
  Register<Image>(m, kUINamespace, "Image")
      .Base<Graphic>()
      .Constructor<>()
      .Field<&Image::sprite>("sprite")
      .Field<&Image::preserveAspect>("preserveAspect")
      .Field<&Image::fillAmount>("fillAmount")
      .Field<&Image::alphaHitTestMinimumThreshold>("alphaHitTestMinimumThreshold")
      .Method<&Image::SetNativeSize>("SetNativeSize");
  Register<RawImage>(m, kUINamespace, "RawImage")
      .Base<Graphic>()
      .Constructor<>()
      .Field<&RawImage::texture>("texture")
      .Field<&RawImage::uvRect>("uvRect");
  Register<Text>(m, kUINamespace, "Text")
      .Base<Graphic>()
      .Constructor<>()
      .Field<&Text::text>("text")
      .Field<&Text::fontSize>("fontSize")
      .Field<&Text::alignment>("alignment")
      .Field<&Text::supportRichText>("supportRichText");
  // Sits in the rich text namespace but derives from Text, so text, size and alignment are reached
  // through the base. It has to follow the registration of Text.
  Register<RichTextLabel>(m, kRichTextNamespace, "RichTextLabel")
      .Base<Text>()
      .Constructor<>()
      .Method<&RichTextLabel::GetParsedText>("GetParsedText");
  Register<Mask>(m, kUINamespace, "Mask").Base<Behaviour>().Constructor<>().Field<&Mask::showMaskGraphic>("showMaskGraphic");
  Register<RectMask2D>(m, kUINamespace, "RectMask2D")
      .Base<Behaviour>()
      .Constructor<>()
      .Field<&RectMask2D::padding>("padding")
      .Field<&RectMask2D::softness>("softness");
  Register<GraphicRaycaster>(m, kUINamespace, "GraphicRaycaster")
      .Base<BaseRaycaster>()
      .Constructor<>()
      .Field<&GraphicRaycaster::ignoreReversedGraphics>("ignoreReversedGraphics");
  // The class has only static functions on an empty tag type. In the first two, the last parameter
  // is a reference that receives the result, while the return value tells whether there is one.
  // Only RectangleContainsScreenPoint lets the script leave out cam, which is then null.
  Register<RectTransformUtilityApi>(m, kEngineNamespace, "RectTransformUtility")
      .Method<&ScreenToLocal>("ScreenPointToLocalPointInRectangle",
                              {Arg("rect"), Arg("screenPoint"), Arg("cam"), Arg("localPoint")})
      .Method<&ScreenToWorld>("ScreenPointToWorldPointInRectangle",
                              {Arg("rect"), Arg("screenPoint"), Arg("cam"), Arg("worldPoint")})
      .Method<&Contains>("RectangleContainsScreenPoint", {Arg("rect"), Arg("screenPoint"), Arg("cam", nullptr)})
      .Method<&WorldToScreen>("WorldToScreenPoint", {Arg("cam"), Arg("worldPoint")});
}

// Registers Selectable before the controls that name it as their base. Value changes follow one
// pattern: assigning the property notifies listeners, and a separate method with WithoutNotify in
// its name changes the value silently.
void RegisterControls(object::Module& m) {
  // The property covers the control's own flag through a setter, while IsInteractable is a
  // separate method; a script can't create a bare Selectable, as no constructor is registered.
  Register<Selectable>(m, kUINamespace, "Selectable")
      .Base<Behaviour>()
      .Property<&Selectable::interactable, &Selectable::SetInteractable>("interactable")
      .Method<&Selectable::IsInteractable>("IsInteractable")
      .Method<&Selectable::Select>("Select");
  Register<Button>(m, kUINamespace, "Button").Base<Selectable>().Constructor<>().Field<&Button::onClick>("onClick");
  // Register and unregister calls aren't exposed. A script puts a toggle into a group by assigning
  // the toggle's group property, which keeps both sides of the link in step.
  Register<ToggleGroup>(m, kUINamespace, "ToggleGroup")
      .Base<Behaviour>()
      .Constructor<>()
      .Field<&ToggleGroup::allowSwitchOff>("allowSwitchOff")
      .Method<&ToggleGroup::AnyTogglesOn>("AnyTogglesOn")
      .Method<&ToggleGroup::SetAllTogglesOff>("SetAllTogglesOff", {Arg("sendCallback", true)});
  // Assigning isOn calls SetIsOn and so notifies, but only on a real change, since Set returns
  // early for an equal state. Assigning group moves the toggle, and null takes it out of its
  // group.
  Register<Toggle>(m, kUINamespace, "Toggle")
      .Base<Selectable>()
      .Constructor<>()
      .Property<&Toggle::isOn, &Toggle::SetIsOn>("isOn")
      .Property<&Toggle::group, &Toggle::SetGroup>("group")
      .Method<&Toggle::SetIsOnWithoutNotify>("SetIsOnWithoutNotify", {Arg("value")})
      .Field<&Toggle::onValueChanged>("onValueChanged");
  // Limits, whole-number mode and both forms of the value run through setters, so the slider can
  // react to them. Direction is a plain field, and assigning it runs no code on the slider.
  Register<Slider>(m, kUINamespace, "Slider")
      .Base<Selectable>()
      .Constructor<>()
      .Property<&Slider::minValue, &Slider::SetMinValue>("minValue")
      .Property<&Slider::maxValue, &Slider::SetMaxValue>("maxValue")
      .Property<&Slider::wholeNumbers, &Slider::SetWholeNumbers>("wholeNumbers")
      .Property<&Slider::value, &Slider::SetValue>("value")
      .Property<&Slider::normalizedValue, &Slider::SetNormalizedValue>("normalizedValue")
      .Field<&Slider::direction>("direction")
      .Method<&Slider::SetValueWithoutNotify>("SetValueWithoutNotify", {Arg("input")})
      .Field<&Slider::onValueChanged>("onValueChanged");
  // Value and size have setters, while numberOfSteps is a bare store that runs no code when it is
  // assigned.
  Register<Scrollbar>(m, kUINamespace, "Scrollbar")
      .Base<Selectable>()
      .Constructor<>()
      .Property<&Scrollbar::value, &Scrollbar::SetValue>("value")
      .Property<&Scrollbar::size, &Scrollbar::SetSize>("size")
      .Field<&Scrollbar::numberOfSteps>("numberOfSteps")
      .Method<&Scrollbar::SetValueWithoutNotify>("SetValueWithoutNotify", {Arg("input")})
      .Field<&Scrollbar::onValueChanged>("onValueChanged");
  using SR = ScrollRect;
  Enum<SR::MovementType>(m, kUINamespace, "MovementType",
                         {{"Unrestricted", SR::MovementType::Unrestricted}, {"Elastic", SR::MovementType::Elastic},
                          {"Clamped", SR::MovementType::Clamped}});
  // Content and viewport are Linked members, hence the pointer adapters. The scroll position can
  // be set as a pair or for one axis; each form has its own getter and setter. Movement settings
  // are plain fields.
  Register<SR>(m, kUINamespace, "ScrollRect")
      .Base<Behaviour>()
      .Constructor<>()
      .Property<&PtrGet<SR, RectTransform, &SR::content>, &PtrSet<SR, RectTransform, &SR::content>>("content")
      .Property<&PtrGet<SR, RectTransform, &SR::viewport>, &PtrSet<SR, RectTransform, &SR::viewport>>("viewport")
      .Field<&SR::horizontal>("horizontal")
      .Field<&SR::vertical>("vertical")
      .Field<&SR::movementType>("movementType")
      .Field<&SR::elasticity>("elasticity")
      .Field<&SR::inertia>("inertia")
      .Field<&SR::decelerationRate>("decelerationRate")
      .Field<&SR::scrollSensitivity>("scrollSensitivity")
      .Property<&SR::velocity, &SR::SetVelocity>("velocity")
      .Property<&SR::normalizedPosition, &SR::SetNormalizedPosition>("normalizedPosition")
      .Property<&SR::horizontalNormalizedPosition, &SR::SetHorizontalNormalizedPosition>("horizontalNormalizedPosition")
      .Property<&SR::verticalNormalizedPosition, &SR::SetVerticalNormalizedPosition>("verticalNormalizedPosition")
      .Method<&SR::StopMovement>("StopMovement")
      .Field<&SR::onValueChanged>("onValueChanged");
  // Nests the enum that was registered just before the class, now that its owner is registered.
  object::Extend<SR::MovementType>().NestedIn<SR>();
  // Options cross over as strings only: optionTexts returns a copy of the texts, and AddOptions
  // takes a list of them. Changing the returned list doesn't change the dropdown, so scripts use
  // AddOptions and ClearOptions.
  Register<Dropdown>(m, kUINamespace, "Dropdown")
      .Base<Selectable>()
      .Constructor<>()
      .Property<&Dropdown::value, &Dropdown::SetValue>("value")
      .Method<&Dropdown::SetValueWithoutNotify>("SetValueWithoutNotify", {Arg("input")})
      .Property<&OptionTexts>("optionTexts")
      .InstanceMethod<&AddOptionTexts>("AddOptions", {Arg("options")})
      .Method<&Dropdown::ClearOptions>("ClearOptions")
      .Method<&Dropdown::RefreshShownValue>("RefreshShownValue")
      .Method<&Dropdown::Show>("Show")
      .Method<&Dropdown::Hide>("Hide")
      .Property<&Dropdown::IsExpanded>("IsExpanded")
      .Field<&Dropdown::onValueChanged>("onValueChanged");
  using IF = InputField;
  // Text and caret position go through setters. Focus, selection ends and keyboard status can only
  // be read. The contentType and lineType fields are declared here before their enum types, which
  // follow the class because they are nested in it.
  Register<IF>(m, kUINamespace, "InputField")
      .Base<Selectable>()
      .Constructor<>()
      .Property<&IF::text, &IF::SetText>("text")
      .Method<&IF::SetTextWithoutNotify>("SetTextWithoutNotify", {Arg("input")})
      .Property<&IF::isFocused>("isFocused")
      .Property<&IF::caretPosition, &IF::SetCaretPosition>("caretPosition")
      .Property<&IF::selectionAnchorPosition>("selectionAnchorPosition")
      .Property<&IF::selectionFocusPosition>("selectionFocusPosition")
      .Property<&IF::keyboardStatus>("keyboardStatus")
      .Field<&IF::characterLimit>("characterLimit")
      .Field<&IF::readOnly>("readOnly")
      .Field<&IF::contentType>("contentType")
      .Field<&IF::lineType>("lineType")
      .Method<&IF::ActivateInputField>("ActivateInputField")
      .Method<&IF::DeactivateInputField>("DeactivateInputField")
      .Field<&IF::onValueChanged>("onValueChanged")
      .Field<&IF::onEndEdit>("onEndEdit")
      .Field<&IF::onSubmit>("onSubmit")
      .Field<&IF::onSelect>("onSelect")
      .Field<&IF::onDeselect>("onDeselect")
      .Field<&IF::onTextSelection>("onTextSelection")
      .Field<&IF::onEndTextSelection>("onEndTextSelection");
  // Registered after InputField, so NestedIn can be chained right on the builder that Enum
  // returns.
  Enum<IF::ContentType>(m, kUINamespace, "ContentType",
                        {{"Standard", IF::ContentType::Standard}, {"Autocorrected", IF::ContentType::Autocorrected},
                         {"IntegerNumber", IF::ContentType::IntegerNumber}, {"DecimalNumber", IF::ContentType::DecimalNumber},
                         {"Alphanumeric", IF::ContentType::Alphanumeric}, {"Name", IF::ContentType::Name},
                         {"EmailAddress", IF::ContentType::EmailAddress}, {"Password", IF::ContentType::Password},
                         {"Pin", IF::ContentType::Pin}, {"Custom", IF::ContentType::Custom}})
      .NestedIn<IF>();
  Enum<IF::LineType>(m, kUINamespace, "LineType",
                     {{"SingleLine", IF::LineType::SingleLine}, {"MultiLineSubmit", IF::LineType::MultiLineSubmit},
                      {"MultiLineNewline", IF::LineType::MultiLineNewline}})
      .NestedIn<IF>();
  // Declared inside InputField in C++, but scripts see it as a separate type in the engine
  // namespace, under the name TouchScreenKeyboardStatus.
  Enum<IF::KeyboardStatus>(m, kEngineNamespace, "TouchScreenKeyboardStatus",
                           {{"Visible", IF::KeyboardStatus::Visible}, {"Done", IF::KeyboardStatus::Done},
                            {"Canceled", IF::KeyboardStatus::Canceled}, {"LostFocus", IF::KeyboardStatus::LostFocus}});
  // Adds one field. The text, events and enums come from InputField, which must be registered
  // first.
  Register<RichTextInputField>(m, kRichTextNamespace, "RichTextInputField")
      .Base<IF>()
      .Constructor<>()
      .Field<&RichTextInputField::richText>("richText");
}

// Registers the padding type, then the layout groups from base to derived, then the fitters and
// the static helpers.
void RegisterLayout(object::Module& m) {
  // The argument order is left, right, top, bottom. All four are ints, so the compiler wouldn't
  // notice if the names here and the constructor's parameters got out of step.
  Register<RectOffset>(m, kEngineNamespace, "RectOffset")
      .Constructor<>()
      .Constructor<int, int, int, int>({Arg("left"), Arg("right"), Arg("top"), Arg("bottom")})
      .Field<&RectOffset::left>("left")
      .Field<&RectOffset::right>("right")
      .Field<&RectOffset::top>("top")
      .Field<&RectOffset::bottom>("bottom")
      .Property<&RectOffset::horizontal>("horizontal")
      .Property<&RectOffset::vertical>("vertical")
      .Method<&RectOffset::Add>("Add", {Arg("rect")})
      .Method<&RectOffset::Remove>("Remove", {Arg("rect")});
  // Several script names differ from the members behind them: ignoreLayout reads ignoreLayoutFlag,
  // the sizes drop their Value suffix, and layoutPriority reads priority. All are plain fields.
  Register<LayoutElement>(m, kUINamespace, "LayoutElement")
      .Base<Behaviour>()
      .Constructor<>()
      .Field<&LayoutElement::ignoreLayoutFlag>("ignoreLayout")
      .Field<&LayoutElement::minWidthValue>("minWidth")
      .Field<&LayoutElement::minHeightValue>("minHeight")
      .Field<&LayoutElement::preferredWidthValue>("preferredWidth")
      .Field<&LayoutElement::preferredHeightValue>("preferredHeight")
      .Field<&LayoutElement::flexibleWidthValue>("flexibleWidth")
      .Field<&LayoutElement::flexibleHeightValue>("flexibleHeight")
      .Field<&LayoutElement::priority>("layoutPriority");
  // The minimum and preferred sizes have getters only, so scripts can read but not assign them.
  // Padding goes through the adapter that ignores null.
  Register<LayoutGroup>(m, kUINamespace, "LayoutGroup")
      .Base<Behaviour>()
      .Property<&PaddingOf, &SetPaddingOf>("padding")
      .Field<&LayoutGroup::childAlignment>("childAlignment")
      .Property<&LayoutGroup::minWidth>("minWidth")
      .Property<&LayoutGroup::preferredWidth>("preferredWidth")
      .Property<&LayoutGroup::minHeight>("minHeight")
      .Property<&LayoutGroup::preferredHeight>("preferredHeight");
  using HV = HorizontalOrVerticalLayoutGroup;
  // Carries the spacing and child options once for both directions. It has no constructor, so
  // scripts create the horizontal or the vertical group.
  Register<HV>(m, kUINamespace, "HorizontalOrVerticalLayoutGroup")
      .Base<LayoutGroup>()
      .Field<&HV::spacing>("spacing")
      .Field<&HV::childForceExpandWidth>("childForceExpandWidth")
      .Field<&HV::childForceExpandHeight>("childForceExpandHeight")
      .Field<&HV::childControlWidth>("childControlWidth")
      .Field<&HV::childControlHeight>("childControlHeight")
      .Field<&HV::childScaleWidth>("childScaleWidth")
      .Field<&HV::childScaleHeight>("childScaleHeight")
      .Field<&HV::reverseArrangement>("reverseArrangement");
  // The two concrete groups add no members of their own; whatever scripts use on them comes from
  // the shared base.
  Register<HorizontalLayoutGroup>(m, kUINamespace, "HorizontalLayoutGroup").Base<HV>().Constructor<>();
  Register<VerticalLayoutGroup>(m, kUINamespace, "VerticalLayoutGroup").Base<HV>().Constructor<>();
  using G = GridLayoutGroup;
  // Its own spacing field is registered here, because the grid derives from LayoutGroup directly
  // and not from the base that the row and column groups share.
  Register<G>(m, kUINamespace, "GridLayoutGroup")
      .Base<LayoutGroup>()
      .Constructor<>()
      .Field<&G::cellSize>("cellSize")
      .Field<&G::spacing>("spacing")
      .Field<&G::startCorner>("startCorner")
      .Field<&G::startAxis>("startAxis")
      .Field<&G::constraint>("constraint")
      .Field<&G::constraintCount>("constraintCount");
  // The short names Corner, Axis and Constraint are placed inside the grid type by NestedIn, as
  // are the next two enums.
  Enum<G::Corner>(m, kUINamespace, "Corner",
                  {{"UpperLeft", G::Corner::UpperLeft}, {"UpperRight", G::Corner::UpperRight},
                   {"LowerLeft", G::Corner::LowerLeft}, {"LowerRight", G::Corner::LowerRight}})
      .NestedIn<G>();
  Enum<G::Axis>(m, kUINamespace, "Axis", {{"Horizontal", G::Axis::Horizontal}, {"Vertical", G::Axis::Vertical}}).NestedIn<G>();
  Enum<G::Constraint>(m, kUINamespace, "Constraint",
                      {{"Flexible", G::Constraint::Flexible}, {"FixedColumnCount", G::Constraint::FixedColumnCount},
                       {"FixedRowCount", G::Constraint::FixedRowCount}})
      .NestedIn<G>();
  using CSF = ContentSizeFitter;
  // Both axes use the same nested FitMode, which is registered right after the class.
  Register<CSF>(m, kUINamespace, "ContentSizeFitter")
      .Base<Behaviour>()
      .Constructor<>()
      .Field<&CSF::horizontalFit>("horizontalFit")
      .Field<&CSF::verticalFit>("verticalFit");
  Enum<CSF::FitMode>(m, kUINamespace, "FitMode",
                     {{"Unconstrained", CSF::FitMode::Unconstrained}, {"MinSize", CSF::FitMode::MinSize},
                      {"PreferredSize", CSF::FitMode::PreferredSize}})
      .NestedIn<CSF>();
  using ARF = AspectRatioFitter;
  Register<ARF>(m, kUINamespace, "AspectRatioFitter")
      .Base<Behaviour>()
      .Constructor<>()
      .Field<&ARF::aspectMode>("aspectMode")
      .Field<&ARF::aspectRatio>("aspectRatio");
  Enum<ARF::AspectMode>(m, kUINamespace, "AspectMode",
                        {{"None", ARF::AspectMode::None}, {"WidthControlsHeight", ARF::AspectMode::WidthControlsHeight},
                         {"HeightControlsWidth", ARF::AspectMode::HeightControlsWidth},
                         {"FitInParent", ARF::AspectMode::FitInParent}, {"EnvelopeParent", ARF::AspectMode::EnvelopeParent}})
      .NestedIn<ARF>();
  // Two ways to ask for a rebuild: one forces it at once, the other marks the rect for it. Neither
  // adapter tests the rect; the pointer is passed on as it came.
  Register<LayoutRebuilderApi>(m, kUINamespace, "LayoutRebuilder")
      .Method<&RebuildNow>("ForceRebuildLayoutImmediate", {Arg("layoutRoot")})
      .Method<&MarkRebuild>("MarkLayoutForRebuild", {Arg("rect")});
  // The axis has no default, so a script has to name it in each call. A null rect yields 0 from
  // all three.
  Register<LayoutUtilityApi>(m, kUINamespace, "LayoutUtility")
      .Method<&MinSize>("GetMinSize", {Arg("rect"), Arg("axis")})
      .Method<&PreferredSize>("GetPreferredSize", {Arg("rect"), Arg("axis")})
      .Method<&FlexibleSize>("GetFlexibleSize", {Arg("rect"), Arg("axis")});
}

// Registers StyleValue for one value type. The constructor taking T lets a script build a style
// from a plain value, and the two properties use the adapters above, so assigning value replaces
// the keyword too.
template <class T>
auto RegisterStyle(object::Module& m, const char* name) {
  return Register<StyleValue<T>>(m, kElementsNamespace, name)
      .template Constructor<>()
      .template Constructor<T>({Arg("v")})
      .template Property<&StyleValueOf<T>, &SetStyleValueOf<T>>("value")
      .template Property<&StyleKeywordOf<T>, &SetStyleKeywordOf<T>>("keyword");
}

void RegisterElements(object::Module& m) {
  // The unit defaults to Pixel, so a Length made from 50 alone means 50 pixels. Value and unit
  // have no setters: a script makes a new Length to change one.
  Register<Length>(m, kElementsNamespace, "Length")
      .Constructor<>()
      .Constructor<float, LengthUnit>({Arg("value"), Arg("unit", LengthUnit::Pixel)})
      .Property<&LengthValue>("value")
      .Property<&LengthUnitOf>("unit")
      .Method<&Length::Percent>("Percent", {Arg("value")});
  RegisterStyle<Color>(m, "StyleColor");
  RegisterStyle<Length>(m, "StyleLength");
  RegisterStyle<float>(m, "StyleFloat");
  // The name ends in the .NET suffix for a generic type with one type parameter. Only the
  // DisplayStyle form is registered, so no other enum is available through it.
  RegisterStyle<DisplayStyle>(m, "StyleEnum`1");
  // Tree changes go through adapters that take references, and lookups wrap what they find. Style
  // values appear as properties of the element itself, because no style object is registered here.
  // Both search arguments can be left out, and className has to be given by name or after name.
  Register<VisualElement>(m, kElementsNamespace, "VisualElement")
      .Constructor<>()
      .Constructor<std::string>({Arg("name")})
      .Field<&VisualElement::name>("name")
      .Field<&VisualElement::tooltip>("tooltip")
      .Property<&ParentOf>("parent")
      .Property<&VisualElement::childCount>("childCount")
      .InstanceMethod<&ElementAt>("ElementAt", {Arg("index")})
      .Method<&VisualElement::IndexOf>("IndexOf", {Arg("element")})
      .InstanceMethod<&AddChild>("Add", {Arg("child")})
      .InstanceMethod<&InsertChild>("Insert", {Arg("index"), Arg("element")})
      .InstanceMethod<&RemoveChild>("Remove", {Arg("element")})
      .Method<&VisualElement::RemoveAt>("RemoveAt", {Arg("index")})
      .Method<&VisualElement::RemoveFromHierarchy>("RemoveFromHierarchy")
      .Method<&VisualElement::Clear>("Clear")
      .InstanceMethod<&QueryOne>("Q", {Arg("name", std::string()), Arg("className", std::string())})
      .InstanceMethod<&QueryAll>("Query", {Arg("name", std::string()), Arg("className", std::string())})
      .InstanceMethod<&AddClass>("AddToClassList", {Arg("className")})
      .InstanceMethod<&RemoveClass>("RemoveFromClassList", {Arg("className")})
      .InstanceMethod<&HasClass>("ClassListContains", {Arg("className")})
      .Property<&Classes>("classList")
      .Property<&VisualElement::enabledSelf>("enabledSelf")
      .Property<&VisualElement::enabledInHierarchy>("enabledInHierarchy")
      .Method<&VisualElement::SetEnabled>("SetEnabled", {Arg("value")})
      .Property<&VisualElement::visible, &VisualElement::SetVisible>("visible")
      .Property<&DisplayOf, &SetDisplayOf>("display")
      .Property<&BackgroundOf, &SetBackgroundOf>("backgroundColor")
      .Property<&ColorOf, &SetColorOf>("color")
      .Property<&WidthOf, &SetWidthOf>("width")
      .Property<&HeightOf, &SetHeightOf>("height")
      .Property<&OpacityOf, &SetOpacityOf>("opacity");
  // Inherits the tree and style members from VisualElement and adds only its templateId.
  Register<TemplateContainer>(m, kElementsNamespace, "TemplateContainer")
      .Base<VisualElement>()
      .Constructor<>()
      .Field<&TemplateContainer::templateId>("templateId");
  // The target is read through a property but set by a method. Unlike the controls' UI events,
  // which are fields holding an event object, clicked is registered as an Event.
  Register<Clickable>(m, kElementsNamespace, "Clickable")
      .Constructor<>()
      .Property<&ClickableTarget>("target")
      .Method<&Clickable::SetTarget>("SetTarget", {Arg("target")})
      .Method<&Clickable::SimulateClick>("SimulateClick")
      .Event<&Clickable::clicked>("clicked");
}

// Instance methods act on a running tween, while the methods taking a target are static factories
// that start one. Duration, delay, ease and the time choice are plain fields that Step and StepAll
// read again each frame, so changing them on a running tween takes effect at its next step.
// Elapsed counts the delay as well; progress doesn't.
void RegisterTweens(object::Module& m) {
  Register<Tween>(m, kTweenNamespace, "Tween")
      .Field<&Tween::duration>("duration")
      .Field<&Tween::delay>("delay")
      .Field<&Tween::ease>("ease")
      .Field<&Tween::useUnscaledTime>("useUnscaledTime")
      .Property<&Tween::elapsed>("elapsed")
      .Property<&Tween::isActive>("isActive")
      .Property<&Tween::progress>("progress")
      .InstanceMethod<&KillTween>("Kill", {Arg("complete", false)})
      .InstanceMethod<&SetEaseOf>("SetEase", {Arg("ease")})
      .InstanceMethod<&SetDelayOf>("SetDelay", {Arg("delay")})
      .Event<&Tween::onComplete>("onComplete")
      .Event<&Tween::onKill>("onKill")
      .Method<&TweenLocalScale>("LocalScale", {Arg("target"), Arg("to"), Arg("duration")})
      .Method<&TweenGraphicAlpha>("GraphicAlpha", {Arg("target"), Arg("to"), Arg("duration")})
      .Method<&TweenPosition>("Position", {Arg("target"), Arg("to"), Arg("duration")})
      .Method<&TweenRotation>("Rotation", {Arg("target"), Arg("to"), Arg("duration")})
      .Method<&TweenAnchoredY>("AnchoredPositionY", {Arg("target"), Arg("to"), Arg("duration")})
      .Method<&TweenAnchoredX>("AnchoredPositionX", {Arg("target"), Arg("to"), Arg("duration")})
      .Method<&TweenAnchored>("AnchoredPosition", {Arg("target"), Arg("to"), Arg("duration")})
      .Method<&TweenSizeDelta>("SizeDelta", {Arg("target"), Arg("to"), Arg("duration")})
      .Method<&TweenLocalPosition>("LocalPosition", {Arg("target"), Arg("to"), Arg("duration")})
      .Method<&TweenLocalRotation>("LocalRotation", {Arg("target"), Arg("to"), Arg("duration")})
      .Method<&TweenColor>("GraphicColor", {Arg("target"), Arg("to"), Arg("duration")})
      .Method<&KillTweensOf>("KillAll", {Arg("target"), Arg("complete", false)})
      .Method<&EvaluateEase>("Evaluate", {Arg("ease"), Arg("t")});
  // The drivers, as nested types of the tween type.
  Register<Tween::LocalScale>(m, kTweenNamespace, "LocalScale").Base<Tween>().NestedIn<Tween>();
  // The drivers have no constructors here, so scripts get one only from the factories. Each shares
  // its name with the factory that creates it, as in GraphicAlpha, and adds no members to Tween.
  Register<Tween::GraphicAlpha>(m, kTweenNamespace, "GraphicAlpha").Base<Tween>().NestedIn<Tween>();
  Register<Tween::Position>(m, kTweenNamespace, "Position").Base<Tween>().NestedIn<Tween>();
  Register<Tween::Rotation>(m, kTweenNamespace, "Rotation").Base<Tween>().NestedIn<Tween>();
  Register<Tween::AnchoredPositionY>(m, kTweenNamespace, "AnchoredPositionY").Base<Tween>().NestedIn<Tween>();
  Register<Tween::AnchoredPositionX>(m, kTweenNamespace, "AnchoredPositionX").Base<Tween>().NestedIn<Tween>();
  Register<Tween::AnchoredPosition>(m, kTweenNamespace, "AnchoredPosition").Base<Tween>().NestedIn<Tween>();
  Register<Tween::SizeDelta>(m, kTweenNamespace, "SizeDelta").Base<Tween>().NestedIn<Tween>();
  Register<Tween::LocalPosition>(m, kTweenNamespace, "LocalPosition").Base<Tween>().NestedIn<Tween>();
  Register<Tween::LocalRotation>(m, kTweenNamespace, "LocalRotation").Base<Tween>().NestedIn<Tween>();
  // The list covers the drivers declared in the tween header; a new one needs a line here and also
  // a wrapper and a factory entry above.
  Register<Tween::GraphicColor>(m, kTweenNamespace, "GraphicColor").Base<Tween>().NestedIn<Tween>();
}

// Clears the runner's list without raising onKill or onComplete, so handlers of tweens from before
// the reset aren't called.
void ResetUIState() { Tween::Reset(); }

}  // namespace

void RegisterUITypes() {
  // Makes repeated calls harmless: without the flag the hooks would be added again. It is set
  // before the work starts, so a nested call made during registration returns at once.
  static bool done = false;
  if (done) return;
  done = true;
  // The media, input and screen types come first, since the UI types refer to some of them, such
  // as the Camera behind a canvas's worldCamera.
  RegisterMediaTypes();
  RegisterInputTypes();
  RegisterScreenTypes();
  object::Module& m = object::DefineModule(kEngineUIModule);
  // Within the module, a base type is registered ahead of the types that name it in Base. That
  // fixes part of this order: GraphicRaycaster in the canvas group needs BaseRaycaster from the
  // event system group.
  RegisterEnums(m);
  RegisterEventSystem(m);
  RegisterCanvas(m);
  RegisterControls(m);
  RegisterLayout(m);
  RegisterElements(m);
  RegisterTweens(m);
  // Has its own run-once flag, so it does no harm if the tween runner was installed before.
  Tween::Install();
  // Canvases are updated in LateUpdate, and tweens are stepped in Update, so the values that
  // tweens write in a frame are in place when the canvases update.
  PlayerLoop::AddEngineHook(PlayerLoopPhase::LateUpdate, -10, "Canvas.Update", &Canvas::ForceUpdateCanvases);
  // Drops leftover tweens at the subsystem registration phase of startup, so a new run doesn't go
  // on stepping those of the previous one.
  StartupHooks::Register(StartupPhase::SubsystemRegistration, "UI.Reset", &ResetUIState);
}

}  // namespace corvend::engine
