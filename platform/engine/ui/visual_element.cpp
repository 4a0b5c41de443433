/*
 * Keeps a tree of elements in which a parent owns its children through references and a child
 * points back with a plain pointer. Insert and RemoveAt change both sides together, and the other
 * ways to add or remove one child end in them. Queries walk down the tree, while the enabled and
 * visible checks walk up the parent pointers, so a stale pointer would break both checks.
 * Clickable relies on those checks before it raises its event.
 */
#include "platform/engine/ui/visual_element.h"

#include <algorithm>
#include <stdexcept>

namespace corvend::engine {

// Children may outlive this element through other references, so their back pointers must be
// cleared.
VisualElement::~VisualElement() {
  for (auto& c : children_) c->parent_ = nullptr;
}

void VisualElement::AddToClassList(std::string c) {
  if (!ClassListContains(c)) classes_.push_back(std::move(c));
}
void VisualElement::RemoveFromClassList(std::string_view c) { std::erase(classes_, std::string(c)); }
bool VisualElement::ClassListContains(std::string_view c) const {
  return std::find(classes_.begin(), classes_.end(), c) != classes_.end();
}
void VisualElement::ToggleInClassList(std::string c) {
  if (ClassListContains(c)) RemoveFromClassList(c);
  else AddToClassList(std::move(c));
}

VisualElement* VisualElement::ElementAt(int i) const {
  return i >= 0 && i < childCount() ? children_[static_cast<size_t>(i)].get() : nullptr;
}
int VisualElement::IndexOf(const VisualElement* child) const {
  for (size_t i = 0; i < children_.size(); ++i)
    if (children_[i].get() == child) return static_cast<int>(i);
  return -1;
}

void VisualElement::Add(Ref<VisualElement> child) {
  VisualElement* target = contentContainer();
  // Follows content containers until an element names itself, so a template nested as a container
  // redirects again. Insert does not redirect: it works on this element's own children.
  if (target != this) return target->Add(std::move(child));
  Insert(childCount(), std::move(child));
}

void VisualElement::Insert(int index, Ref<VisualElement> child) {
  if (!child) throw std::invalid_argument("cannot add a null element");
  // Walking up from here finds the child if it is this element or an ancestor; linking it would
  // close a loop that the upward walks could not leave.
  for (const VisualElement* a = this; a; a = a->parent_)
    if (a == child.get()) throw std::invalid_argument("cannot add an element to itself or its descendants");
  if (child->parent_) {
    // The index counts positions before the move. In [a, b, c], moving a to 2 becomes 1 once a is
    // taken out, giving [b, a, c].
    if (child->parent_ == this && IndexOf(child.get()) < index) --index;
    child->RemoveFromHierarchy();
  }
  index = std::clamp(index, 0, childCount());
  child->parent_ = this;
  children_.insert(children_.begin() + index, std::move(child));
}

void VisualElement::Remove(VisualElement* child) {
  const int i = IndexOf(child);
  if (i < 0) throw std::invalid_argument("the element is not a child of '" + name + "'");
  RemoveAt(i);
}

void VisualElement::RemoveAt(int index) {
  if (index < 0 || index >= childCount()) throw std::out_of_range("child index " + std::to_string(index) + " out of range");
  // Holds the element until the list is consistent again, as the list may have owned the last
  // reference.
  Ref<VisualElement> keep = children_[static_cast<size_t>(index)];
  keep->parent_ = nullptr;
  children_.erase(children_.begin() + index);
}

void VisualElement::RemoveFromHierarchy() {
  if (parent_) parent_->RemoveAt(parent_->IndexOf(this));
}

void VisualElement::Clear() {
  for (auto& c : children_) c->parent_ = nullptr;
  children_.clear();
}

std::vector<VisualElement*> VisualElement::Children() const {
  std::vector<VisualElement*> out;
  for (const auto& c : children_) out.push_back(c.get());
  return out;
}

void VisualElement::Collect(std::string_view n, std::string_view c, std::vector<VisualElement*>* all,
                            VisualElement** first) const {
  for (const auto& child : children_) {
    if ((n.empty() || child->name == n) && (c.empty() || child->ClassListContains(c))) {
      // A non-null `first` selects the single-match mode, in which `all` is null and must not be
      // touched.
      if (first) {
        *first = child.get();
        return;
      }
      all->push_back(child.get());
    }
    child->Collect(n, c, all, first);
    // Passes a match up through the recursion; this test depends on Q starting with a null result.
    if (first && *first) return;
  }
}

VisualElement* VisualElement::Q(std::string_view n, std::string_view c) const {
  VisualElement* found = nullptr;
  Collect(n, c, nullptr, &found);
  return found;
}

std::vector<VisualElement*> VisualElement::Query(std::string_view n, std::string_view c) const {
  std::vector<VisualElement*> out;
  Collect(n, c, &out, nullptr);
  return out;
}

bool VisualElement::enabledInHierarchy() const {
  for (const VisualElement* e = this; e; e = e->parent_)
    if (!e->enabled_) return false;
  return true;
}

bool VisualElement::displayed() const {
  for (const VisualElement* e = this; e; e = e->parent_)
    if (e->style.display.isSet() && e->style.display.value == DisplayStyle::None) return false;
  return true;
}

bool VisualElement::visible() const {
  if (!displayed()) return false;
  // Visibility is inherited: the nearest element that sets it decides.
  for (const VisualElement* e = this; e; e = e->parent_)
    if (e->style.visibility.isSet()) return e->style.visibility.value == Visibility::Visible;
  return true;
}

bool Clickable::SimulateClick() {
  if (!target_ || !target_->enabledInHierarchy() || !target_->visible()) return false;
  clicked.Raise();
  return true;
}

}  // namespace corvend::engine
