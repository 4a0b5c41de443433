#pragma once

// The object-id table. Ids are issued from 1 upward, so an open-addressed table with the
// id itself as its hash (Fibonacci-spread) finds one in a probe or two, without the node
// walk of a standard map. Linear probing with backward-shift removal: no tombstones, so a
// long session of issued and purged ids never slows lookups down.
//
// Each value lives in a block of its own, so a value found stays where it is while the
// table grows. While the table is pinned (a script call is using values it found), a
// removed value is kept until the last pin ends, so a member that makes the host purge
// ids cannot free the object it runs on.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "platform/object/value.h"

namespace corvend::core::detail {

class ObjectIdTable {
 public:
  ObjectIdTable() = default;
  ObjectIdTable(const ObjectIdTable&) = delete;
  ObjectIdTable& operator=(const ObjectIdTable&) = delete;
  ~ObjectIdTable() { Clear(); }

  // Null when the id is not in the table. Stays valid until the id is removed (and, while
  // pinned, until the last pin ends).
  object::Value* Find(int32_t id) const noexcept {
    if (id <= 0 || count_ == 0) return nullptr;
    for (size_t i = Home(id);; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (s.id == id) return s.value;
      if (s.id == kEmpty) return nullptr;
    }
  }
  bool Contains(int32_t id) const noexcept { return Find(id) != nullptr; }
  // Asks the cache for id's home slot: a caller walking many ids fetches ahead, since each
  // id's slot is a miss of its own. (An empty table has no slots and a mask of 0: the
  // hint names no memory, which a prefetch may; with a test for it GCC drops the hint.)
  void Prefetch(int32_t id) const noexcept { __builtin_prefetch(slots_.data() + Home(id)); }

  // Adds id (> 0) with its value; false, leaving the table as it was, when it is there.
  bool Insert(int32_t id, const object::Value& value) {
    if (id <= 0) return false;
    if ((count_ + 1) * 2 > slots_.size()) Rehash(slots_.empty() ? 64 : slots_.size() * 2);
    size_t i = Home(id);
    for (; slots_[i].id != kEmpty; i = (i + 1) & mask_)
      if (slots_[i].id == id) return false;
    slots_[i].value = new object::Value(value);
    slots_[i].id = id;
    ++count_;
    return true;
  }

  bool Erase(int32_t id) {
    if (id <= 0 || count_ == 0) return false;
    size_t i = Home(id);
    while (slots_[i].id != id) {
      if (slots_[i].id == kEmpty) return false;
      i = (i + 1) & mask_;
    }
    std::unique_ptr<object::Value> dying(slots_[i].value);
    // Shift later entries of the run back into the hole while they may sit there.
    for (size_t j = (i + 1) & mask_; slots_[j].id != kEmpty; j = (j + 1) & mask_) {
      const size_t home = Home(slots_[j].id);
      const bool movable = i <= j ? (home <= i || home > j) : (home <= i && home > j);
      if (!movable) continue;
      slots_[i] = slots_[j];
      i = j;
    }
    slots_[i] = Slot{};
    --count_;
    // Released once the table is whole again: the object's destructor may look ids up.
    if (pins_ > 0) deferred_.push_back(dying.release());
    return true;
  }

  // Gives back the room of a burst of ids once most of them are gone.
  void Compact() {
    if (slots_.size() <= 64 || count_ * 8 > slots_.size()) return;
    size_t n = 64;
    while (n < count_ * 4) n *= 2;
    Rehash(n);
  }

  void Clear() {
    std::vector<Slot> slots = std::move(slots_);
    slots_.clear();
    mask_ = 0;
    count_ = 0;
    for (Slot& s : slots) {
      if (s.id == kEmpty) continue;
      if (pins_ > 0) deferred_.push_back(s.value);
      else delete s.value;
    }
  }
  size_t size() const noexcept { return count_; }

  // Keeps removed values alive while a call uses values it found.
  class Pin {
   public:
    explicit Pin(ObjectIdTable& table) noexcept : table_(table) { ++table_.pins_; }
    ~Pin() {
      if (--table_.pins_ == 0 && !table_.deferred_.empty()) table_.ReleaseDeferred();
    }
    Pin(const Pin&) = delete;
    Pin& operator=(const Pin&) = delete;

   private:
    ObjectIdTable& table_;
  };

 private:
  static constexpr int32_t kEmpty = 0;
  struct Slot {
    int32_t id = kEmpty;
    object::Value* value = nullptr;
  };

  size_t Home(int32_t id) const noexcept {
    return static_cast<size_t>((static_cast<uint64_t>(static_cast<uint32_t>(id)) * 0x9E3779B97F4A7C15ull) >> 32) &
           mask_;
  }
  void Rehash(size_t n) {
    std::vector<Slot> slots(n);
    const size_t mask = n - 1;
    std::swap(slots, slots_);
    mask_ = mask;
    for (const Slot& s : slots) {
      if (s.id == kEmpty) continue;
      size_t i = Home(s.id);
      while (slots_[i].id != kEmpty) i = (i + 1) & mask_;
      slots_[i] = s;
    }
  }
  void ReleaseDeferred() noexcept {
    std::vector<object::Value*> list = std::move(deferred_);
    deferred_.clear();
    for (object::Value* v : list) delete v;
  }

  std::vector<Slot> slots_;
  size_t mask_ = 0;
  size_t count_ = 0;
  int32_t pins_ = 0;
  std::vector<object::Value*> deferred_;
};

}  // namespace corvend::core::detail
