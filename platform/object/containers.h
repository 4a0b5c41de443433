// Containers: typed arrays, generic lists and dictionaries (reference types whose type
// descriptors carry their element types), their non-generic views, and typed C++
// handles over them.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/object/object.h"
#include "platform/object/value.h"

namespace corvend::object {

// Non-generic views. Enumeration is by index, in order.
class IEnumerable {
 public:
  virtual ~IEnumerable() = default;
  virtual std::size_t Count() const = 0;
  // Element i (for dictionaries, the value of entry i).
  virtual Value GetAt(std::size_t i) const = 0;
};

// Lets code work on an Array or a List without knowing its element type at compile time.
// IsFixedSize tells beforehand whether Add will throw.
class IList : public IEnumerable {
 public:
  virtual const Type& ElementType() const = 0;
  virtual bool IsFixedSize() const = 0;
  // Values are converted strictly to the element type; BindingError when they do not fit.
  virtual void SetAt(std::size_t i, const Value& v) = 0;
  // NotSupportedError on fixed-size lists (arrays).
  virtual void Add(const Value& v) = 0;
};

// KeyAt(i) and ValueAt(i) belong to the same entry. Positions hold until a Remove, which moves the
// later entries down by one.
class IDictionary : public IEnumerable {
 public:
  virtual const Type& KeyType() const = 0;
  virtual const Type& ValueType() const = 0;
  virtual bool Contains(const Value& key) const = 0;
  virtual bool TryGetValue(const Value& key, Value& out) const = 0;
  virtual void Set(const Value& key, const Value& value) = 0;
  virtual bool Remove(const Value& key) = 0;
  virtual Value KeyAt(std::size_t i) const = 0;
  virtual Value ValueAt(std::size_t i) const = 0;
};

// One-dimensional, zero-based array of a fixed length.
class Array final : public Object, public IList {
 public:
  // Elements start as the element type's default (null for reference types).
  static Ref<Array> Create(const Type& elementType, std::size_t length);
  // Writes the slots directly instead of through Set: the array was created for T itself, so the
  // boxed items need no conversion.
  template <class T>
  static Ref<Array> FromVector(const std::vector<T>& items) {
    Ref<Array> a = Create(TypeOf<T>(), items.size());
    for (std::size_t i = 0; i < items.size(); ++i) a->items_[i] = Value(items[i]);
    return a;
  }
  template <class T>
  std::vector<T> ToVector() const {
    std::vector<T> out;
    out.reserve(items_.size());
    for (const Value& v : items_) out.push_back(ValueCast<T>(v));
    return out;
  }

  const Type& GetType() const override { return *type_; }
  std::string ToString() const override;
  std::size_t Length() const { return items_.size(); }
  // Bounds-checked; std::out_of_range.
  Value Get(std::size_t i) const;
  void Set(std::size_t i, const Value& v);

  std::size_t Count() const override { return items_.size(); }
  Value GetAt(std::size_t i) const override { return Get(i); }
  const Type& ElementType() const override { return *type_->ElementType(); }
  bool IsFixedSize() const override { return true; }
  void SetAt(std::size_t i, const Value& v) override { Set(i, v); }
  void Add(const Value& v) override;

 private:
  // Private, so that outside code goes through Create, which refuses void and picks the matching
  // array type.
  Array(const Type& type, std::size_t length);
  // Not owned, so the descriptor must outlive the array. Handles and unboxing compare descriptors
  // by address, which relies on there being one descriptor per array type.
  const Type* type_;
  std::vector<Value> items_;
};

// Generic list List`1[T].
class List final : public Object, public IList {
 public:
  static Ref<List> Create(const Type& elementType);

  const Type& GetType() const override { return *type_; }
  std::string ToString() const override;
  Value Get(std::size_t i) const;
  void Set(std::size_t i, const Value& v);
  void Insert(std::size_t i, const Value& v);
  void RemoveAt(std::size_t i);
  void Clear() { items_.clear(); }
  // Makes room ahead of a run of adds; Count does not change.
  void Reserve(std::size_t n) { items_.reserve(n); }

  std::size_t Count() const override { return items_.size(); }
  Value GetAt(std::size_t i) const override { return Get(i); }
  // Relies on Create having passed a List`1 type, whose one generic argument is the element type.
  const Type& ElementType() const override { return *type_->GenericArguments()[0]; }
  bool IsFixedSize() const override { return false; }
  void SetAt(std::size_t i, const Value& v) override { Set(i, v); }
  void Add(const Value& v) override;

 private:
  explicit List(const Type& type) : type_(&type) {}
  // Shared by Set, Insert and Add, so the three accept the same values.
  Value Convert(const Value& v) const;
  const Type* type_;
  std::vector<Value> items_;
};

// Generic dictionary Dictionary`2[K,V]; keys compare by content (value types, strings)
// or identity (objects). Entries enumerate in insertion order.
class Dictionary final : public Object, public IDictionary {
 public:
  static Ref<Dictionary> Create(const Type& keyType, const Type& valueType);

  const Type& GetType() const override { return *type_; }
  std::string ToString() const override;

  std::size_t Count() const override { return keys_.size(); }
  Value GetAt(std::size_t i) const override { return ValueAt(i); }
  const Type& KeyType() const override { return *type_->GenericArguments()[0]; }
  const Type& ValueType() const override { return *type_->GenericArguments()[1]; }
  // The key is compared as it is, without conversion to the key type: a uint32 1 does not find an
  // entry stored under an int 1.
  bool Contains(const Value& key) const override { return index_.count(key) != 0; }
  bool TryGetValue(const Value& key, Value& out) const override;
  // A null key is refused with BindingError.
  void Set(const Value& key, const Value& value) override;
  bool Remove(const Value& key) override;
  // at() throws std::out_of_range past the end, as the indexed access of arrays and lists does.
  Value KeyAt(std::size_t i) const override { return keys_.at(i); }
  Value ValueAt(std::size_t i) const override { return values_.at(i); }

 private:
  explicit Dictionary(const Type& type) : type_(&type) {}
  const Type* type_;
  // Entry i is keys_[i] with values_[i], in insertion order, so both vectors must keep the same
  // length.
  std::vector<Value> keys_;
  std::vector<Value> values_;
  // Maps a key to its position in the two vectors. Set and Remove have to change all three
  // together, or lookups would return another entry's value.
  std::unordered_map<Value, std::size_t> index_;
};

// Typed handle over a List of T (shares the list; copying the handle does not copy it).
template <class T>
class ListOf {
 public:
  // A default handle owns a new, empty list rather than a null one.
  ListOf() : list_(List::Create(TypeOf<T>())) {}
  // Throws BindingError when `list` is not a List`1[T].
  explicit ListOf(Ref<List> list) : list_(std::move(list)) {
    // The types must be the same descriptor: a list of System.Object is refused as a ListOf<int>
    // even if it holds nothing but ints. A null reference passes, and Boxed() is then null.
    if (list_ && &list_->GetType() != &TypeOf<ListOf<T>>())
      throw BindingError("list of " + list_->ElementType().ToString() + " is not a list of " +
                         TypeOf<T>().ToString());
  }
  std::size_t Count() const { return list_->Count(); }
  // Unboxes into a separate T; to change an element that is a plain value, write it back with Set.
  T Get(std::size_t i) const { return ValueCast<T>(list_->Get(i)); }
  void Set(std::size_t i, T v) { list_->Set(i, Value(std::move(v))); }
  void Add(T v) { list_->Add(Value(std::move(v))); }
  const Ref<List>& Boxed() const { return list_; }

 private:
  Ref<List> list_;
};

// Typed handle over a Dictionary, sharing it in the way ListOf shares its list.
template <class K, class V>
class DictionaryOf {
 public:
  DictionaryOf() : dict_(Dictionary::Create(TypeOf<K>(), TypeOf<V>())) {}
  explicit DictionaryOf(Ref<Dictionary> dict) : dict_(std::move(dict)) {
    if (dict_ && &dict_->GetType() != &TypeOf<DictionaryOf<K, V>>())
      throw BindingError(dict_->GetType().ToString() + " is not " +
                         TypeOf<DictionaryOf<K, V>>().ToString());
  }
  std::size_t Count() const { return dict_->Count(); }
  void Set(K key, V value) { dict_->Set(Value(std::move(key)), Value(std::move(value))); }
  // out is assigned on a hit alone, so a caller can preset a default.
  bool TryGet(const K& key, V& out) const {
    Value v;
    if (!dict_->TryGetValue(Value(key), v)) return false;
    out = ValueCast<V>(v);
    return true;
  }
  bool Remove(const K& key) { return dict_->Remove(Value(key)); }
  const Ref<Dictionary>& Boxed() const { return dict_; }

 private:
  Ref<Dictionary> dict_;
};

namespace detail {
// Vectors cross by copy in both directions: changing the boxed array later does not change the
// vector it came from. Use ListOf where both sides must see the same container.
template <class T>
struct Boxer<std::vector<T>> {
  static Value Box(const std::vector<T>& v) { return Value(Array::FromVector(v)); }
  static std::vector<T> Unbox(const Value& v) {
    Ref<Array> a = v.GetRef<Array>();
    // Null unboxes to an empty vector, so the two cannot be told apart afterwards.
    if (!a) return {};
    // Asks for the exact array type before the elements are read, so a mismatch is reported for
    // the whole array and not for its first element.
    if (&a->GetType() != &TypeOf<std::vector<T>>()) ThrowUnbox(v, TypeOf<std::vector<T>>());
    return a->ToVector<T>();
  }
};
// Boxing passes on the reference, so changes made through the boxed value show in the handle. The
// type check on the way back is the one in the ListOf constructor.
template <class T>
struct Boxer<ListOf<T>> {
  static Value Box(const ListOf<T>& l) { return Value(l.Boxed()); }
  static ListOf<T> Unbox(const Value& v) { return ListOf<T>(v.GetRef<List>()); }
};
template <class K, class V>
struct Boxer<DictionaryOf<K, V>> {
  static Value Box(const DictionaryOf<K, V>& d) { return Value(d.Boxed()); }
  // The DictionaryOf constructor throws BindingError when the key or value type differs.
  static DictionaryOf<K, V> Unbox(const Value& v) { return DictionaryOf<K, V>(v.GetRef<Dictionary>()); }
};
}  // namespace detail

}  // namespace corvend::object
