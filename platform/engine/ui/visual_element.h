#pragma once
// The UI toolkit's element tree: named elements with classes, children, queries and
// inline style values, enabled and visible state; the template container; and the
// Clickable manipulator.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/color.h"
#include "platform/engine/event.h"
#include "platform/engine/engine_object.h"

namespace corvend::engine {

enum class DisplayStyle : std::int32_t { Flex = 0, None = 1 };
enum class Visibility : std::int32_t { Visible = 0, Hidden = 1 };
enum class StyleKeyword : std::int32_t { Undefined = 0, Null = 1, Auto = 2, None = 3, Initial = 4 };
enum class LengthUnit : std::int32_t { Pixel = 0, Percent = 1 };

struct Length {
  float value = 0;
  LengthUnit unit = LengthUnit::Pixel;
  static Length Percent(float v) { return {v, LengthUnit::Percent}; }
  bool operator==(const Length&) const = default;
};

// A style value: set to a value, or to a keyword (Undefined: not set inline).
template <class T>
struct StyleValue {
  T value{};
  StyleKeyword keyword = StyleKeyword::Undefined;
  StyleValue() = default;
  StyleValue(T v) : value(v), keyword(StyleKeyword::Null) {}  // NOLINT: implicit like the engine's
  StyleValue(StyleKeyword k) : keyword(k) {}                  // NOLINT
  bool isSet() const { return keyword == StyleKeyword::Null; }
  bool operator==(const StyleValue&) const = default;
};
using StyleColor = StyleValue<Color>;
using StyleLength = StyleValue<Length>;
using StyleFloat = StyleValue<float>;
template <class E>
using StyleEnum = StyleValue<E>;

struct Style {
  StyleEnum<DisplayStyle> display;
  StyleEnum<Visibility> visibility;
  StyleColor color;
  StyleColor backgroundColor;
  StyleLength width;
  StyleLength height;
  StyleFloat opacity;
  StyleLength left, top, right, bottom;
};

class VisualElement : public object::Object {
  CORVEND_OBJECT(VisualElement)

 public:
  VisualElement() = default;
  explicit VisualElement(std::string name) : name(std::move(name)) {}
  ~VisualElement() override;

  std::string name;
  Style style;
  std::string tooltip;
  void* userData = nullptr;

  // Classes.
  const std::vector<std::string>& classList() const { return classes_; }
  void AddToClassList(std::string c);
  void RemoveFromClassList(std::string_view c);
  bool ClassListContains(std::string_view c) const;
  void ToggleInClassList(std::string c);
  void ClearClassList() { classes_.clear(); }

  // Children: an element has at most one parent; adding it elsewhere moves it.
  VisualElement* parent() const { return parent_; }
  int childCount() const { return static_cast<int>(children_.size()); }
  VisualElement* ElementAt(int i) const;  // null outside 0..childCount-1
  int IndexOf(const VisualElement* child) const;
  void Add(Ref<VisualElement> child);
  void Insert(int index, Ref<VisualElement> child);  // index clamped to 0..childCount
  void Remove(VisualElement* child);  // throws std::invalid_argument when not a child
  void RemoveAt(int index);           // throws std::out_of_range
  void RemoveFromHierarchy();
  void Clear();
  std::vector<VisualElement*> Children() const;
  // Where children added to this element go (the element itself unless a template says
  // otherwise).
  virtual VisualElement* contentContainer() { return this; }

  // Queries over the descendants (not the element itself), depth first: an empty name
  // or class matches any.
  VisualElement* Q(std::string_view name = {}, std::string_view className = {}) const;
  std::vector<VisualElement*> Query(std::string_view name = {}, std::string_view className = {}) const;

  bool enabledSelf() const { return enabled_; }
  bool enabledInHierarchy() const;
  void SetEnabled(bool enabled) { enabled_ = enabled; }
  // Shown when displayed (display Flex) and not hidden by visibility, up the tree.
  bool visible() const;
  void SetVisible(bool v) { style.visibility = v ? Visibility::Visible : Visibility::Hidden; }
  bool displayed() const;

 private:
  void Collect(std::string_view n, std::string_view c, std::vector<VisualElement*>* all, VisualElement** first) const;
  std::vector<std::string> classes_;
  std::vector<Ref<VisualElement>> children_;
  VisualElement* parent_ = nullptr;
  bool enabled_ = true;
};

// The root of an instantiated template; its children go into its content container.
class TemplateContainer final : public VisualElement {
  CORVEND_OBJECT(TemplateContainer)

 public:
  TemplateContainer() = default;
  explicit TemplateContainer(std::string templateId) : templateId(std::move(templateId)) {}
  std::string templateId;
  VisualElement* contentContainer() override { return content_ ? content_ : this; }
  void SetContentContainer(VisualElement* e) { content_ = e; }

 private:
  VisualElement* content_ = nullptr;
};

// Raises `clicked` when its target element is clicked while enabled in its hierarchy.
class Clickable final : public object::Object {
  CORVEND_OBJECT(Clickable)

 public:
  Clickable() = default;
  explicit Clickable(std::function<void()> handler) {
    if (handler) clicked.Add(std::move(handler));
  }
  Event<> clicked;
  VisualElement* target() const { return target_.get(); }
  void SetTarget(VisualElement* e) { target_ = Ref<VisualElement>(e); }
  // A pointer press and release on the target; false (and nothing raised) when the
  // target is missing, disabled or not visible.
  bool SimulateClick();

 private:
  Ref<VisualElement> target_;
};

}  // namespace corvend::engine
