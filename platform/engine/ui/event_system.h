#pragma once
// The UI event system: event data, the handler interfaces, dispatch up the hierarchy,
// the EventSystem (selection, raycasts over every raycaster in sort order, pointer and
// keyboard navigation driven by the input devices) and EventTrigger.
//
// Dispatch: Execute<H> calls H on every active and enabled component of one object that
// implements it; ExecuteHierarchy<H> walks from an object up to the root and stops at the
// first object that handled it; GetEventHandler<H> finds that object without calling.
//
// Pointer processing, once per frame in the EventSystem's Update, for the mouse (left,
// right and middle buttons share one position) and the touch screen's primary touch:
//   enter/exit as the object under the pointer changes (every object from the old one up
//   to the common ancestor gets exit, from the new one up to it gets enter);
//   press: deselect when pressing outside the selection, pointer down up the hierarchy,
//   the drag handler gets initialize-potential-drag;
//   move with the button held past the drag threshold: begin drag, then drag each frame
//   (a press that turned into a drag gets pointer up and no click);
//   release: pointer up on the pressed object, click when released over the same click
//   handler, drop on the object under the pointer when dragging, end drag;
//   the wheel: scroll up the hierarchy from the object under the pointer.
// Keyboard: the selected object gets update-selected first; unless that used the event,
// arrows send move, Enter submit and Escape cancel to the selected object.

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/engine/component.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/ui/linked.h"
#include "platform/engine/ui/ui_event.h"
#include "platform/engine/vector.h"

namespace corvend::engine {

class BaseRaycaster;
class Camera;
class EventSystem;

struct RaycastResult {
  SceneObject* gameObject = nullptr;
  BaseRaycaster* module = nullptr;
  float distance = 0.0f;
  float index = 0.0f;
  int depth = 0;
  int sortingLayer = 0;
  int sortingOrder = 0;
  Vector3 worldPosition;
  Vector3 worldNormal;
  Vector2 screenPosition;
  int displayIndex = 0;
  bool isValid() const { return module != nullptr && gameObject != nullptr; }
  void Clear() { *this = RaycastResult{}; }
};

class BaseEventData : public object::Object {
  CORVEND_OBJECT(BaseEventData)

 public:
  explicit BaseEventData(EventSystem* system = nullptr) : eventSystem_(system) {}
  bool used() const { return used_; }
  void Use() { used_ = true; }
  void Reset() { used_ = false; }
  SceneObject* selectedObject() const;
  void SetSelectedObject(SceneObject* o);
  EventSystem* eventSystem() const { return eventSystem_; }

 private:
  EventSystem* eventSystem_;
  bool used_ = false;
};

enum class PointerButton : std::int32_t { Left = 0, Right = 1, Middle = 2 };
enum class MoveDirection : std::int32_t { Left = 0, Up = 1, Right = 2, Down = 3, None = 4 };

class PointerEventData final : public BaseEventData {
  CORVEND_OBJECT(PointerEventData)

 public:
  explicit PointerEventData(EventSystem* system = nullptr) : BaseEventData(system) {}

  int pointerId = -1;
  Vector2 position;
  Vector2 delta;
  Vector2 pressPosition;
  Vector2 scrollDelta;
  PointerButton button = PointerButton::Left;
  RaycastResult pointerCurrentRaycast;
  RaycastResult pointerPressRaycast;
  Ref<SceneObject> pointerEnter;
  Ref<SceneObject> pointerPress;
  Ref<SceneObject> rawPointerPress;
  Ref<SceneObject> pointerDrag;
  Ref<SceneObject> pointerClick;
  Ref<SceneObject> lastPress;
  std::vector<Ref<SceneObject>> hovered;
  bool eligibleForClick = false;
  bool dragging = false;
  bool useDragThreshold = true;
  int clickCount = 0;
  float clickTime = 0.0f;

  bool IsPointerMoving() const { return delta.sqrMagnitude() > 0.0f; }
  bool IsScrolling() const { return scrollDelta.sqrMagnitude() > 0.0f; }
  Camera* enterEventCamera() const;
  Camera* pressEventCamera() const;
};

class AxisEventData final : public BaseEventData {
  CORVEND_OBJECT(AxisEventData)

 public:
  explicit AxisEventData(EventSystem* system = nullptr) : BaseEventData(system) {}
  Vector2 moveVector;
  MoveDirection moveDir = MoveDirection::None;
};

// Handler interfaces; components implement the ones they answer.
struct IEventSystemHandler { virtual ~IEventSystemHandler() = default; };
struct IPointerEnterHandler : virtual IEventSystemHandler { virtual void OnPointerEnter(PointerEventData& e) = 0; };
struct IPointerExitHandler : virtual IEventSystemHandler { virtual void OnPointerExit(PointerEventData& e) = 0; };
struct IPointerDownHandler : virtual IEventSystemHandler { virtual void OnPointerDown(PointerEventData& e) = 0; };
struct IPointerUpHandler : virtual IEventSystemHandler { virtual void OnPointerUp(PointerEventData& e) = 0; };
struct IPointerClickHandler : virtual IEventSystemHandler { virtual void OnPointerClick(PointerEventData& e) = 0; };
struct IInitializePotentialDragHandler : virtual IEventSystemHandler {
  virtual void OnInitializePotentialDrag(PointerEventData& e) = 0;
};
struct IBeginDragHandler : virtual IEventSystemHandler { virtual void OnBeginDrag(PointerEventData& e) = 0; };
struct IDragHandler : virtual IEventSystemHandler { virtual void OnDrag(PointerEventData& e) = 0; };
struct IEndDragHandler : virtual IEventSystemHandler { virtual void OnEndDrag(PointerEventData& e) = 0; };
struct IDropHandler : virtual IEventSystemHandler { virtual void OnDrop(PointerEventData& e) = 0; };
struct IScrollHandler : virtual IEventSystemHandler { virtual void OnScroll(PointerEventData& e) = 0; };
struct IUpdateSelectedHandler : virtual IEventSystemHandler { virtual void OnUpdateSelected(BaseEventData& e) = 0; };
struct ISelectHandler : virtual IEventSystemHandler { virtual void OnSelect(BaseEventData& e) = 0; };
struct IDeselectHandler : virtual IEventSystemHandler { virtual void OnDeselect(BaseEventData& e) = 0; };
struct IMoveHandler : virtual IEventSystemHandler { virtual void OnMove(AxisEventData& e) = 0; };
struct ISubmitHandler : virtual IEventSystemHandler { virtual void OnSubmit(BaseEventData& e) = 0; };
struct ICancelHandler : virtual IEventSystemHandler { virtual void OnCancel(BaseEventData& e) = 0; };

class ExecuteEvents {
 public:
  template <class H, class D>
  using Call = void (*)(H&, D&);

  // Components of `target` that handle H and are active and enabled.
  template <class H>
  static std::vector<H*> Handlers(SceneObject* target) {
    std::vector<H*> out;
    if (!EngineObject::IsAlive(target) || !target->activeInHierarchy()) return out;
    for (Component* c : target->GetAllComponents()) {
      auto* h = dynamic_cast<H*>(c);
      if (!h) continue;
      if (auto* b = dynamic_cast<Behaviour*>(c); b && !b->isActiveAndEnabled()) continue;
      out.push_back(h);
    }
    return out;
  }
  template <class H>
  static bool CanHandle(SceneObject* target) { return !Handlers<H>(target).empty(); }

  // True when at least one handler ran. A handler may destroy its object; the rest are
  // skipped then.
  template <class H, class D>
  static bool Execute(SceneObject* target, D& data, void (H::*fn)(D&)) {
    auto handlers = Handlers<H>(target);
    Ref<SceneObject> keep(target);
    for (H* h : handlers) {
      if (!EngineObject::IsAlive(target)) break;
      try {
        (h->*fn)(data);
      } catch (...) {
        Debug::LogException(std::current_exception());
      }
    }
    return !handlers.empty();
  }
  template <class H>
  static SceneObject* GetEventHandler(SceneObject* start) {
    for (SceneObject* o = start; EngineObject::IsAlive(o); o = Parent(o))
      if (CanHandle<H>(o)) return o;
    return nullptr;
  }
  template <class H, class D>
  static SceneObject* ExecuteHierarchy(SceneObject* start, D& data, void (H::*fn)(D&)) {
    for (SceneObject* o = start; EngineObject::IsAlive(o); o = Parent(o))
      if (Execute<H, D>(o, data, fn)) return o;
    return nullptr;
  }

  static SceneObject* Parent(SceneObject* o);
};

// A raycaster finds the UI objects under a screen point; the event system asks every
// enabled one and sorts the hits.
class BaseRaycaster : public Behaviour {
  CORVEND_OBJECT(BaseRaycaster)

 public:
  virtual void Raycast(const PointerEventData& data, std::vector<RaycastResult>& results) = 0;
  virtual Camera* eventCamera() const = 0;
  // Larger first when results of different raycasters are sorted.
  virtual int sortOrderPriority() const { return INT_MIN; }
  virtual int renderOrderPriority() const { return INT_MIN; }
  // Hits of raycasters with the same root compare by depth (graphics of one root canvas).
  virtual const EngineObject* rootRaycaster() const { return this; }
  // The enabled raycasters, in the order they were enabled.
  static const std::vector<BaseRaycaster*>& all();

 protected:
  void OnEnable() override;
  void OnDisable() override;
};

class EventSystem final : public Behaviour {
  CORVEND_OBJECT(EventSystem)

 public:
  static constexpr int kDefaultDragThreshold = 10;

  // The first enabled event system (the one that processes input).
  static EventSystem* current();

  SceneObject* currentSelectedGameObject() const { return selected_.get(); }
  bool alreadySelecting() const { return selecting_; }
  // Sends deselect to the old selection and select to the new one. Ignored while a
  // selection change is under way.
  void SetSelectedGameObject(SceneObject* selected);
  void SetSelectedGameObject(SceneObject* selected, BaseEventData& data);
  void ClearSelected() { SetSelectedGameObject(nullptr); }
  Linked<SceneObject> firstSelectedGameObject;

  int pixelDragThreshold = kDefaultDragThreshold;
  bool sendNavigationEvents = true;

  // Every hit of every enabled raycaster at data.position, in sort order.
  void RaycastAll(const PointerEventData& data, std::vector<RaycastResult>& results);
  std::vector<RaycastResult> RaycastAll(const PointerEventData& data) {
    std::vector<RaycastResult> r;
    RaycastAll(data, r);
    return r;
  }
  // True when the pointer (-1 mouse, or a touch id) is over a UI object.
  bool IsPointerOverGameObject(int pointerId = -1) const;

  // One pass over the input devices (the behaviour's Update runs it each frame).
  void Process();

 protected:
  void OnEnable() override;
  void OnDisable() override;
  void Start() override;
  void Update() override;

 private:
  struct Pointer {
    Ref<PointerEventData> data;
    bool wasDown = false;
  };
  void ProcessPointer(Pointer& p, Vector2 position, Vector2 delta, Vector2 scroll, bool down, bool released,
                      PointerButton button);
  void HandleEnterExit(PointerEventData& data, SceneObject* newEnter);
  void ProcessPress(PointerEventData& data, SceneObject* over);
  void ProcessRelease(PointerEventData& data, SceneObject* over);
  void ProcessDrag(PointerEventData& data);
  void ProcessNavigation();

  Ref<SceneObject> selected_;
  bool selecting_ = false;
  Pointer mouse_[3];
  Pointer touch_;
};

enum class EventTriggerType : std::int32_t {
  PointerEnter = 0, PointerExit = 1, PointerDown = 2, PointerUp = 3, PointerClick = 4, Drag = 5, Drop = 6,
  Scroll = 7, UpdateSelected = 8, Select = 9, Deselect = 10, Move = 11, InitializePotentialDrag = 12,
  BeginDrag = 13, EndDrag = 14, Submit = 15, Cancel = 16,
};

using TriggerEvent = UIEvent<BaseEventData*>;

// Forwards every UI event it receives to the entries of that kind, in list order.
class EventTrigger : public Behaviour,
                     public IPointerEnterHandler, public IPointerExitHandler, public IPointerDownHandler,
                     public IPointerUpHandler, public IPointerClickHandler, public IInitializePotentialDragHandler,
                     public IBeginDragHandler, public IDragHandler, public IEndDragHandler, public IDropHandler,
                     public IScrollHandler, public IUpdateSelectedHandler, public ISelectHandler,
                     public IDeselectHandler, public IMoveHandler, public ISubmitHandler, public ICancelHandler {
  CORVEND_OBJECT(EventTrigger)

 public:
  class Entry final : public object::Object {
    CORVEND_OBJECT(Entry)

   public:
    EventTriggerType eventID = EventTriggerType::PointerClick;
    Ref<TriggerEvent> callback = object::MakeRef<TriggerEvent>();
  };
  std::vector<Ref<Entry>> triggers;
  // Appends an entry of that kind and returns its callback.
  TriggerEvent& Add(EventTriggerType kind);

  void OnPointerEnter(PointerEventData& e) override { Fire(EventTriggerType::PointerEnter, e); }
  void OnPointerExit(PointerEventData& e) override { Fire(EventTriggerType::PointerExit, e); }
  void OnPointerDown(PointerEventData& e) override { Fire(EventTriggerType::PointerDown, e); }
  void OnPointerUp(PointerEventData& e) override { Fire(EventTriggerType::PointerUp, e); }
  void OnPointerClick(PointerEventData& e) override { Fire(EventTriggerType::PointerClick, e); }
  void OnInitializePotentialDrag(PointerEventData& e) override { Fire(EventTriggerType::InitializePotentialDrag, e); }
  void OnBeginDrag(PointerEventData& e) override { Fire(EventTriggerType::BeginDrag, e); }
  void OnDrag(PointerEventData& e) override { Fire(EventTriggerType::Drag, e); }
  void OnEndDrag(PointerEventData& e) override { Fire(EventTriggerType::EndDrag, e); }
  void OnDrop(PointerEventData& e) override { Fire(EventTriggerType::Drop, e); }
  void OnScroll(PointerEventData& e) override { Fire(EventTriggerType::Scroll, e); }
  void OnUpdateSelected(BaseEventData& e) override { Fire(EventTriggerType::UpdateSelected, e); }
  void OnSelect(BaseEventData& e) override { Fire(EventTriggerType::Select, e); }
  void OnDeselect(BaseEventData& e) override { Fire(EventTriggerType::Deselect, e); }
  void OnMove(AxisEventData& e) override { Fire(EventTriggerType::Move, e); }
  void OnSubmit(BaseEventData& e) override { Fire(EventTriggerType::Submit, e); }
  void OnCancel(BaseEventData& e) override { Fire(EventTriggerType::Cancel, e); }

 private:
  void Fire(EventTriggerType kind, BaseEventData& e);
};

}  // namespace corvend::engine
