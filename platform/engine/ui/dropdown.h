/*
 * Declares a selectable control that pairs a list of options with the index of the chosen one and
 * can show the options as a temporary child object. Both setters pass through one private method
 * whose flag decides about notification, and the pointer, submit and cancel handlers let the event
 * system drive it.
 */
#pragma once

#include <string>
#include <vector>

#include "platform/engine/ui/selectable.h"
#include "platform/engine/ui/ui_event.h"

namespace corvend::engine {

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
  // Openness is derived from the list object's life, so a list destroyed elsewhere reads as closed
  // even if list_ still refers to it.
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

}  // namespace corvend::engine
