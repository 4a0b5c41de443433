/*
 * Stores the contents of arrays, lists and dictionaries as Values that are converted to the
 * container's element type on the way in, and makes the containers usable by name through
 * reflection. The setters and adders here go through ConvertElement, so a value that does not fit
 * throws before the container changes. The small functions near the end adapt the containers to
 * Int32 counts and indices, and EnsureRuntimeMembers registers them under the names that
 * reflection looks up.
 */
#include "platform/object/containers.h"

#include <limits>
#include <mutex>
#include <stdexcept>

#include "platform/object/member.h"
#include "platform/object/registration.h"

namespace corvend::object {

namespace {

// Conversion is strict: a double 5.0 does not go into an array of System.Int32. The message spells
// out null itself instead of asking a null value for its type.
Value ConvertElement(const Value& v, const Type& element, const Type& container) {
  Value out;
  if (!ConvertValue(v, element, out, false))
    throw BindingError("cannot store " + (v.IsNull() ? std::string("null") : std::string(v.GetType().FullName())) +
                       " in " + std::string(container.FullName()));
  return out;
}

void CheckIndex(std::size_t i, std::size_t n, const Type& container) {
  if (i >= n)
    throw std::out_of_range("index " + std::to_string(i) + " out of range for " + std::string(container.FullName()) +
                            " of " + std::to_string(n));
}

}  // namespace

// ---- Array ----------------------------------------------------------------------

Array::Array(const Type& type, std::size_t length)
    : type_(&type), items_(length, type.ElementType()->DefaultValue()) {}

Ref<Array> Array::Create(const Type& elementType, std::size_t length) {
  if (elementType.IsVoid()) throw BindingError("array of System.Void");
  return Ref<Array>(new Array(ArrayTypeOf(elementType), length));
}

std::string Array::ToString() const { return std::string(type_->FullName()); }

Value Array::Get(std::size_t i) const {
  CheckIndex(i, items_.size(), *type_);
  return items_[i];
}

// The index is checked first, then the value is converted; if either throws, the slot keeps its
// old value.
void Array::Set(std::size_t i, const Value& v) {
  CheckIndex(i, items_.size(), *type_);
  items_[i] = ConvertElement(v, ElementType(), *type_);
}

void Array::Add(const Value&) { throw NotSupportedError("arrays have a fixed size"); }

// ---- List -----------------------------------------------------------------------

Ref<List> List::Create(const Type& elementType) {
  if (elementType.IsVoid()) throw BindingError("list of System.Void");
  return Ref<List>(new List(ListTypeOf(elementType)));
}

std::string List::ToString() const { return std::string(type_->FullName()); }

Value List::Convert(const Value& v) const { return ConvertElement(v, ElementType(), *type_); }

Value List::Get(std::size_t i) const {
  CheckIndex(i, items_.size(), *type_);
  return items_[i];
}

void List::Set(std::size_t i, const Value& v) {
  CheckIndex(i, items_.size(), *type_);
  items_[i] = Convert(v);
}

// The bound is one past the usual, so that i == size appends: with two items, 0, 1 and 2 are
// accepted and 3 is refused.
void List::Insert(std::size_t i, const Value& v) {
  CheckIndex(i, items_.size() + 1, *type_);
  items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(i), Convert(v));
}

void List::RemoveAt(std::size_t i) {
  CheckIndex(i, items_.size(), *type_);
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
}

void List::Add(const Value& v) { items_.push_back(Convert(v)); }

// ---- Dictionary -----------------------------------------------------------------

Ref<Dictionary> Dictionary::Create(const Type& keyType, const Type& valueType) {
  if (keyType.IsVoid() || valueType.IsVoid()) throw BindingError("dictionary of System.Void");
  return Ref<Dictionary>(new Dictionary(DictionaryTypeOf(keyType, valueType)));
}

std::string Dictionary::ToString() const { return std::string(type_->FullName()); }

// The key is looked up as given, without conversion to the key type. On a miss, out keeps what it
// held.
bool Dictionary::TryGetValue(const Value& key, Value& out) const {
  auto it = index_.find(key);
  if (it == index_.end()) return false;
  out = values_[it->second];
  return true;
}

void Dictionary::Set(const Value& key, const Value& value) {
  // This has to come before the conversion: a null converted to a string arrives as an empty
  // string and would be stored under that key.
  if (key.IsNull()) throw BindingError("null key for " + std::string(type_->FullName()));
  Value k = ConvertElement(key, KeyType(), *type_);
  Value v = ConvertElement(value, ValueType(), *type_);
  // A known key keeps its place in the order; just its value changes.
  if (auto it = index_.find(k); it != index_.end()) {
    values_[it->second] = std::move(v);
    return;
  }
  // The size before the push is the position the new entry will get. The key is copied here
  // because the next line moves it away.
  index_.emplace(k, keys_.size());
  keys_.push_back(std::move(k));
  values_.push_back(std::move(v));
}

bool Dictionary::Remove(const Value& key) {
  auto it = index_.find(key);
  if (it == index_.end()) return false;
  // Copied out because erasing the entry invalidates the iterator.
  const std::size_t at = it->second;
  index_.erase(it);
  keys_.erase(keys_.begin() + static_cast<std::ptrdiff_t>(at));
  values_.erase(values_.begin() + static_cast<std::ptrdiff_t>(at));
  // Closes the gap in the index: with keys a, b, c at 0, 1, 2, removing b moves c from 2 to 1.
  // This makes removal linear in the number of entries.
  for (auto& [k, i] : index_)
    if (i > at) --i;
  return true;
}

// ---- members visible through reflection --------------------------------------------

namespace {

std::int32_t CountOf(const IEnumerable& e) {
  return static_cast<std::int32_t>(std::min<std::size_t>(e.Count(), std::numeric_limits<std::int32_t>::max()));
}
// Refused before the cast, which would turn -1 into a huge unsigned number and put that in the
// error message.
std::size_t IndexOf(std::int32_t i) {
  if (i < 0) throw std::out_of_range("negative index " + std::to_string(i));
  return static_cast<std::size_t>(i);
}
std::int32_t ArrayLength(const Array& a) { return CountOf(a); }
std::int32_t ListCount(const List& l) { return CountOf(l); }
void ListAdd(List& l, const Value& v) { l.Add(v); }
void ListInsert(List& l, std::int32_t i, const Value& v) { l.Insert(IndexOf(i), v); }
void ListRemoveAt(List& l, std::int32_t i) { l.RemoveAt(IndexOf(i)); }
void ListClear(List& l) { l.Clear(); }
bool ListContains(const List& l, const Value& v) {
  for (std::size_t i = 0; i < l.Count(); ++i)
    if (l.Get(i) == v) return true;
  return false;
}
std::int32_t DictionaryCount(const Dictionary& d) { return CountOf(d); }
bool DictionaryContainsKey(const Dictionary& d, const Value& key) { return d.Contains(key); }
bool DictionaryRemove(Dictionary& d, const Value& key) { return d.Remove(key); }
// Works from the back, so that no entry behind the removed one has to move. KeyAt returns a copy,
// which stays valid while Remove erases the stored key.
void DictionaryClear(Dictionary& d) {
  while (d.Count() > 0) d.Remove(d.KeyAt(d.Count() - 1));
}

}  // namespace

namespace detail {

void EnsureRuntimeMembers() {
  static std::once_flag once;
  // Concurrent callers wait until the first has finished, so none goes on with members half
  // registered.
  std::call_once(once, [] {
    Extend<Array>().Property<&ArrayLength>("Length");
    Extend<List>()
        .Property<&ListCount>("Count")
        .InstanceMethod<&ListAdd>("Add", {"item"})
        .InstanceMethod<&ListInsert>("Insert", {"index", "item"})
        .InstanceMethod<&ListRemoveAt>("RemoveAt", {"index"})
        .InstanceMethod<&ListClear>("Clear")
        .InstanceMethod<&ListContains>("Contains", {"item"});
    Extend<Dictionary>()
        .Property<&DictionaryCount>("Count")
        .InstanceMethod<&DictionaryContainsKey>("ContainsKey", {"key"})
        .InstanceMethod<&DictionaryRemove>("Remove", {"key"})
        .InstanceMethod<&DictionaryClear>("Clear");
  });
}

}  // namespace detail

}  // namespace corvend::object
