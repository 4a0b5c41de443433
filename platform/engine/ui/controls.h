#pragma once
// UI controls: selectables (button, toggle, slider, scrollbar, dropdown, input fields)
// and the scroll view, with their UI events.
//
// A selectable is interactable when its own flag and every canvas group above it allow
// it. Pointer down selects it (when the event system exists); arrows move the selection
// to the nearest interactable selectable in that direction (automatic navigation).

#include <functional>
#include <string>
#include <vector>

#include "platform/engine/input/key.h"
#include "platform/engine/ui/canvas.h"
#include "platform/engine/ui/event_system.h"
#include "platform/engine/ui/linked.h"
#include "platform/engine/ui/ui_event.h"

namespace corvend::engine {

class Selectable : public Behaviour,
                   public IPointerDownHandler, public IPointerUpHandler, public IPointerEnterHandler,
                   public IPointerExitHandler, public ISelectHandler, public IDeselectHandler, public IMoveHandler {
  CORVEND_OBJECT(Selectable)

 public:
  enum class SelectionState : std::int32_t { Normal = 0, Highlighted = 1, Pressed = 2, Selected = 3, Disabled = 4 };
  enum class NavigationMode : std::int32_t { None = 0, Horizontal = 1, Vertical = 2, Automatic = 3, Explicit = 4 };

  bool interactable() const { return interactable_; }
  void SetInteractable(bool v);
  bool IsInteractable() const;
  SelectionState currentSelectionState() const;
  NavigationMode navigation = NavigationMode::Automatic;
  Linked<Selectable> selectOnLeft;  // explicit navigation targets
  Linked<Selectable> selectOnRight;
  Linked<Selectable> selectOnUp;
  Linked<Selectable> selectOnDown;
  Linked<Graphic> targetGraphic;

  void Select();
  Selectable* FindSelectable(Vector3 worldDirection) const;
  Selectable* FindSelectableOnLeft() const;
  Selectable* FindSelectableOnRight() const;
  Selectable* FindSelectableOnUp() const;
  Selectable* FindSelectableOnDown() const;
  static const std::vector<Selectable*>& allSelectables();

  void OnPointerDown(PointerEventData& e) override;
  void OnPointerUp(PointerEventData& e) override;
  void OnPointerEnter(PointerEventData& e) override;
  void OnPointerExit(PointerEventData& e) override;
  void OnSelect(BaseEventData& e) override;
  void OnDeselect(BaseEventData& e) override;
  void OnMove(AxisEventData& e) override;

 protected:
  void OnEnable() override;
  void OnDisable() override;
  bool IsActiveAndInteractable() const { return isActiveAndEnabled() && IsInteractable(); }
  Selectable* FindOnAxis(Selectable* explicitTarget, NavigationMode axisMode, Vector3 direction) const;
  bool hasSelection_ = false;
  bool isPointerInside_ = false;
  bool isPointerDown_ = false;

 private:
  bool interactable_ = true;
};

class Button final : public Selectable, public IPointerClickHandler, public ISubmitHandler {
  CORVEND_OBJECT(Button)

 public:
  Ref<UIEvent<>> onClick = object::MakeRef<UIEvent<>>();
  void OnPointerClick(PointerEventData& e) override;
  void OnSubmit(BaseEventData& e) override;
};

class ToggleGroup;

class Toggle final : public Selectable, public IPointerClickHandler, public ISubmitHandler {
  CORVEND_OBJECT(Toggle)

 public:
  ~Toggle() override;
  Ref<UIEvent<bool>> onValueChanged = object::MakeRef<UIEvent<bool>>();
  Linked<Graphic> graphic;  // shown while on

  bool isOn() const { return isOn_; }
  void SetIsOn(bool on) { Set(on, true); }
  void SetIsOnWithoutNotify(bool on) { Set(on, false); }
  ToggleGroup* group() const { return group_; }
  void SetGroup(ToggleGroup* g);

  void OnPointerClick(PointerEventData& e) override;
  void OnSubmit(BaseEventData& e) override;

 private:
  friend class ToggleGroup;
  void Set(bool on, bool notify);
  bool isOn_ = true;
  ToggleGroup* group_ = nullptr;
};

class ToggleGroup final : public Behaviour {
  CORVEND_OBJECT(ToggleGroup)

 public:
  ~ToggleGroup() override;
  bool allowSwitchOff = false;
  void RegisterToggle(Toggle* t);
  void UnregisterToggle(Toggle* t);
  // Turns the other toggles of the group off; each one that changes notifies its
  // listeners when sendCallback is set.
  void NotifyToggleOn(Toggle* t, bool sendCallback = true);
  bool AnyTogglesOn() const;
  std::vector<Toggle*> ActiveToggles() const;
  Toggle* GetFirstActiveToggle() const;
  void SetAllTogglesOff(bool sendCallback = true);
  void EnsureValidState();

 private:
  std::vector<Toggle*> toggles_;
};

enum class SliderDirection : std::int32_t { LeftToRight = 0, RightToLeft = 1, BottomToTop = 2, TopToBottom = 3 };

class Slider final : public Selectable, public IDragHandler, public IInitializePotentialDragHandler {
  CORVEND_OBJECT(Slider)

 public:
  Ref<UIEvent<float>> onValueChanged = object::MakeRef<UIEvent<float>>();
  Linked<RectTransform> fillRect;
  Linked<RectTransform> handleRect;
  SliderDirection direction = SliderDirection::LeftToRight;

  float minValue() const { return min_; }
  void SetMinValue(float v);
  float maxValue() const { return max_; }
  void SetMaxValue(float v);
  bool wholeNumbers() const { return whole_; }
  void SetWholeNumbers(bool v);
  float value() const { return value_; }
  void SetValue(float v) { Set(v, true); }
  void SetValueWithoutNotify(float v) { Set(v, false); }
  float normalizedValue() const;
  void SetNormalizedValue(float v);

  void OnPointerDown(PointerEventData& e) override;
  void OnDrag(PointerEventData& e) override;
  void OnInitializePotentialDrag(PointerEventData& e) override { e.useDragThreshold = false; }
  void OnMove(AxisEventData& e) override;

 private:
  void Set(float v, bool notify);
  float Clamp(float v) const;
  void UpdateVisuals();
  void UpdateDrag(const PointerEventData& e);
  int axis() const { return direction == SliderDirection::LeftToRight || direction == SliderDirection::RightToLeft ? 0 : 1; }
  bool reversed() const { return direction == SliderDirection::RightToLeft || direction == SliderDirection::TopToBottom; }
  float min_ = 0, max_ = 1, value_ = 0;
  bool whole_ = false;
};

class Scrollbar final : public Selectable, public IBeginDragHandler, public IDragHandler,
                        public IInitializePotentialDragHandler {
  CORVEND_OBJECT(Scrollbar)

 public:
  enum class Direction : std::int32_t { LeftToRight = 0, RightToLeft = 1, BottomToTop = 2, TopToBottom = 3 };
  Ref<UIEvent<float>> onValueChanged = object::MakeRef<UIEvent<float>>();
  Linked<RectTransform> handleRect;
  Direction direction = Direction::LeftToRight;
  int numberOfSteps = 0;  // 0 or 1: continuous

  float value() const;
  void SetValue(float v) { Set(v, true); }
  void SetValueWithoutNotify(float v) { Set(v, false); }
  float size() const { return size_; }
  void SetSize(float s);

  void OnBeginDrag(PointerEventData& e) override;
  void OnDrag(PointerEventData& e) override;
  void OnInitializePotentialDrag(PointerEventData& e) override { e.useDragThreshold = false; }
  void OnMove(AxisEventData& e) override;

 private:
  void Set(float v, bool notify);
  void UpdateVisuals();
  int axis() const { return direction == Direction::LeftToRight || direction == Direction::RightToLeft ? 0 : 1; }
  bool reversed() const { return direction == Direction::RightToLeft || direction == Direction::TopToBottom; }
  float value_ = 0, size_ = 0.2f;
  Vector2 dragOffset_;
};

class ScrollRect : public Behaviour, public IInitializePotentialDragHandler, public IBeginDragHandler,
                   public IDragHandler, public IEndDragHandler, public IScrollHandler {
  CORVEND_OBJECT(ScrollRect)

 public:
  enum class MovementType : std::int32_t { Unrestricted = 0, Elastic = 1, Clamped = 2 };
  Linked<RectTransform> content;
  Linked<RectTransform> viewport;
  bool horizontal = true;
  bool vertical = true;
  MovementType movementType = MovementType::Elastic;
  float elasticity = 0.1f;
  bool inertia = true;
  float decelerationRate = 0.135f;
  float scrollSensitivity = 1.0f;
  Linked<Scrollbar> horizontalScrollbar;
  Linked<Scrollbar> verticalScrollbar;
  Ref<UIEvent<Vector2>> onValueChanged = object::MakeRef<UIEvent<Vector2>>();

  Vector2 velocity() const { return velocity_; }
  void SetVelocity(Vector2 v) { velocity_ = v; }
  Vector2 normalizedPosition() const { return {horizontalNormalizedPosition(), verticalNormalizedPosition()}; }
  void SetNormalizedPosition(Vector2 p);
  float horizontalNormalizedPosition() const;
  void SetHorizontalNormalizedPosition(float v) { SetNormalizedPositionOnAxis(v, 0); }
  float verticalNormalizedPosition() const;
  void SetVerticalNormalizedPosition(float v) { SetNormalizedPositionOnAxis(v, 1); }
  void StopMovement() { velocity_ = Vector2::zero; }
  bool isDragging() const { return dragging_; }

  void OnInitializePotentialDrag(PointerEventData& e) override;
  void OnBeginDrag(PointerEventData& e) override;
  void OnDrag(PointerEventData& e) override;
  void OnEndDrag(PointerEventData& e) override;
  void OnScroll(PointerEventData& e) override;

 protected:
  void LateUpdate() override;
  void OnEnable() override;
  void OnDisable() override;

 private:
  struct Bounds2 {
    Vector2 min, max;
    Vector2 size() const { return max - min; }
  };
  RectTransform* viewRect() const;
  void UpdateBounds() const;
  Vector2 CalculateOffset(Vector2 delta) const;
  void SetContentAnchoredPosition(Vector2 p);
  void SetNormalizedPositionOnAxis(float v, int axis);
  void UpdateScrollbars();
  static float RubberDelta(float overStretching, float viewSize);

  mutable Bounds2 viewBounds_, contentBounds_;
  Vector2 velocity_;
  Vector2 pointerStartLocal_;
  Vector2 contentStartPosition_;
  Vector2 prevPosition_;
  bool dragging_ = false;
  bool updatingScrollbars_ = false;
};

class Dropdown final : public Selectable, public IPointerClickHandler, public ISubmitHandler, public ICancelHandler {
  CORVEND_OBJECT(Dropdown)

 public:
  class OptionData final : public object::Object {
    CORVEND_OBJECT(OptionData)

   public:
    OptionData() = default;
    explicit OptionData(std::string t) : text(std::move(t)) {}
    std::string text;
    Ref<Sprite> image;
  };
  Ref<UIEvent<int>> onValueChanged = object::MakeRef<UIEvent<int>>();
  Linked<Text> captionText;
  std::vector<Ref<OptionData>> options;

  int value() const { return value_; }
  void SetValue(int v) { Set(v, true); }
  void SetValueWithoutNotify(int v) { Set(v, false); }
  void AddOptions(const std::vector<std::string>& texts);
  void ClearOptions();
  void RefreshShownValue();
  // Opens the list: a child "Dropdown List" with one toggle per option (the current one
  // on); choosing one sets the value and closes the list.
  void Show();
  void Hide();
  bool IsExpanded() const { return EngineObject::IsAlive(list_.get()); }
  SceneObject* list() const { return IsExpanded() ? list_.get() : nullptr; }

  void OnPointerClick(PointerEventData& e) override;
  void OnSubmit(BaseEventData& e) override;
  void OnCancel(BaseEventData& e) override;

 protected:
  void OnDisable() override;

 private:
  void Set(int v, bool notify);
  int value_ = 0;
  Ref<SceneObject> list_;
};

// A single- or multi-line text input field. Selecting it activates editing; while
// focused it takes typed characters and editing keys from the keyboard each frame.
// Enter submits a single-line field (onSubmit, then onEndEdit) and ends editing; Escape
// ends editing with the text restored to what it was when editing began.
class InputField : public Selectable, public IUpdateSelectedHandler, public IPointerClickHandler,
                   public ISubmitHandler, public IBeginDragHandler, public IDragHandler, public IEndDragHandler {
  CORVEND_OBJECT(InputField)

 public:
  enum class ContentType : std::int32_t {
    Standard = 0, Autocorrected = 1, IntegerNumber = 2, DecimalNumber = 3, Alphanumeric = 4, Name = 5,
    EmailAddress = 6, Password = 7, Pin = 8, Custom = 9,
  };
  enum class LineType : std::int32_t { SingleLine = 0, MultiLineSubmit = 1, MultiLineNewline = 2 };
  enum class KeyboardStatus : std::int32_t { Visible = 0, Done = 1, Canceled = 2, LostFocus = 3 };
  using Validator = std::function<char32_t(const std::string& text, int charIndex, char32_t addedChar)>;

  Ref<UIEvent<std::string>> onValueChanged = object::MakeRef<UIEvent<std::string>>();
  Ref<UIEvent<std::string>> onEndEdit = object::MakeRef<UIEvent<std::string>>();
  Ref<UIEvent<std::string>> onSubmit = object::MakeRef<UIEvent<std::string>>();
  Ref<UIEvent<std::string>> onSelect = object::MakeRef<UIEvent<std::string>>();
  Ref<UIEvent<std::string>> onDeselect = object::MakeRef<UIEvent<std::string>>();
  // Text, selection start and end (in characters) when a selection is made or cleared.
  Ref<UIEvent<std::string, int, int>> onTextSelection = object::MakeRef<UIEvent<std::string, int, int>>();
  Ref<UIEvent<std::string, int, int>> onEndTextSelection = object::MakeRef<UIEvent<std::string, int, int>>();
  // Called per typed character; returns the character to insert, or 0 to drop it.
  Validator onValidateInput;

  Linked<Text> textComponent;
  Linked<Graphic> placeholder;
  ContentType contentType = ContentType::Standard;
  LineType lineType = LineType::SingleLine;
  int characterLimit = 0;  // 0: no limit
  bool readOnly = false;
  bool restoreOriginalTextOnEscape = true;

  const std::string& text() const { return text_; }
  void SetText(std::string t) { Set(std::move(t), true); }
  void SetTextWithoutNotify(std::string t) { Set(std::move(t), false); }
  bool isFocused() const { return focused_; }
  KeyboardStatus keyboardStatus() const { return status_; }
  bool multiLine() const { return lineType != LineType::SingleLine; }
  // Positions in characters (code points) of the text.
  int caretPosition() const { return caret_; }
  void SetCaretPosition(int p);
  int selectionAnchorPosition() const { return anchor_; }
  int selectionFocusPosition() const { return caret_; }
  void SetSelection(int anchor, int focus);
  std::string selectedText() const;

  void ActivateInputField();
  void DeactivateInputField();
  // Applies the content type's rule to one character; 0 to reject it.
  char32_t Validate(const std::u32string& text, int pos, char32_t ch) const;

  void OnSelect(BaseEventData& e) override;
  void OnDeselect(BaseEventData& e) override;
  void OnUpdateSelected(BaseEventData& e) override;
  void OnPointerClick(PointerEventData& e) override;
  void OnSubmit(BaseEventData& e) override;
  void OnBeginDrag(PointerEventData& e) override;
  void OnDrag(PointerEventData& e) override;
  void OnEndDrag(PointerEventData&) override {}

 protected:
  void OnDisable() override;

 private:
  void Set(std::string t, bool notify);
  void Insert(char32_t c);
  void DeleteSelection();
  bool ProcessKey(Key key, bool shift, bool ctrl);
  void SendSelectionChange(int oldAnchor, int oldCaret);
  void UpdateLabel();
  int CharIndexAt(Vector2 screenPoint, Camera* cam) const;
  int length() const { return static_cast<int>(chars_.size()); }

  std::string text_;
  std::u32string chars_;
  std::string original_;
  int caret_ = 0;
  int anchor_ = 0;
  bool focused_ = false;
  bool wasCanceled_ = false;
  KeyboardStatus status_ = KeyboardStatus::LostFocus;
};

// The rich-text package's input field: the same field, showing its text through a rich
// text label.
class RichTextInputField final : public InputField {
  CORVEND_OBJECT(RichTextInputField)

 public:
  bool richText = true;
};

}  // namespace corvend::engine
