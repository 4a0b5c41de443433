/*
 * Keeps a chosen index into a list of options, shows its text in the caption, and builds a
 * temporary list of toggles under the control when opened. A toggle switching on sets the value,
 * which updates the caption and notifies listeners, and then closes the list. The list exists only
 * while open and is built anew from the options each time.
 */
#include "platform/engine/ui/dropdown.h"

#include <algorithm>

#include "platform/engine/transform.h"
#include "platform/engine/ui/toggle.h"

namespace corvend::engine {

void Dropdown::AddOptions(const std::vector<std::string>& texts) {
  for (const auto& t : texts) options.push_back(object::MakeRef<OptionData>(t));
  RefreshShownValue();
}
// Resets the index directly, so listeners of onValueChanged are not told.
void Dropdown::ClearOptions() {
  options.clear();
  value_ = 0;
  RefreshShownValue();
}
void Dropdown::RefreshShownValue() {
  if (!captionText) return;
  captionText->text = value_ >= 0 && value_ < static_cast<int>(options.size()) ? options[static_cast<size_t>(value_)]->text : "";
}
void Dropdown::Set(int v, bool notify) {
  // With no options the upper bound would be -1, so it is raised to 0 to keep the clamp range
  // valid.
  v = std::clamp(v, 0, std::max(0, static_cast<int>(options.size()) - 1));
  if (v == value_) return;
  value_ = v;
  RefreshShownValue();
  if (notify) onValueChanged->Invoke(value_);
}

void Dropdown::Show() {
  if (!IsActiveAndInteractable() || IsExpanded() || options.empty()) return;
  list_ = SceneObject::CreateWithRectTransform("Dropdown List");
  auto* lrt = static_cast<RectTransform*>(list_->transform());
  lrt->SetParent(transform(), false);
  lrt->SetAnchorMin({0, 0});
  lrt->SetAnchorMax({1, 0});
  lrt->SetPivot({0.5f, 1});
  lrt->SetAnchoredPosition(Vector2::zero);
  const float itemHeight = std::max(20.0f, static_cast<RectTransform*>(transform())->rect().height);
  lrt->SetSizeDelta({0, itemHeight * options.size()});
  list_->AddComponent<Image>();
  auto* group = list_->AddComponent<ToggleGroup>();
  group->allowSwitchOff = false;
  for (size_t i = 0; i < options.size(); ++i) {
    auto item = SceneObject::CreateWithRectTransform("Item " + std::to_string(i) + ": " + options[i]->text);
    auto* irt = static_cast<RectTransform*>(item->transform());
    irt->SetParent(lrt, false);
    irt->SetAnchorMin({0, 1});
    irt->SetAnchorMax({1, 1});
    irt->SetPivot({0.5f, 1});
    irt->SetSizeDelta({0, itemHeight});
    // Items stack downwards from the list's top edge: at a height of 30, item 2 starts at -60.
    irt->SetAnchoredPosition({0, -itemHeight * static_cast<float>(i)});
    item->AddComponent<Image>();
    auto* label = item->AddComponent<Text>();
    label->text = options[i]->text;
    auto* toggle = item->AddComponent<Toggle>();
    // Set before the listener is added and without notifying, so building the list neither changes
    // the value nor closes it.
    toggle->SetIsOnWithoutNotify(static_cast<int>(i) == value_);
    toggle->SetGroup(group);
    const int index = static_cast<int>(i);
    toggle->onValueChanged->AddListener(UIAction<bool>::Keyed(this, [this, index](bool on) {
      // Choosing an item also switches the previous one off; only the switch to on carries the
      // choice.
      if (!on) return;
      SetValue(index);
      Hide();
    }));
  }
  Canvas::ForceUpdateCanvases();
}

void Dropdown::Hide() {
  if (IsExpanded()) EngineObject::Destroy(list_.get());
  list_ = nullptr;
  Select();
}

void Dropdown::OnPointerClick(PointerEventData& e) {
  if (e.button == PointerButton::Left) Show();
}
void Dropdown::OnSubmit(BaseEventData&) { Show(); }
void Dropdown::OnCancel(BaseEventData&) { Hide(); }
// Drops an open list as Hide does, but without selecting a control that is being disabled.
void Dropdown::OnDisable() {
  if (IsExpanded()) EngineObject::Destroy(list_.get());
  list_ = nullptr;
  Selectable::OnDisable();
}

}  // namespace corvend::engine
