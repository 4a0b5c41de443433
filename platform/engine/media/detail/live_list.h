#pragma once
// The objects of one kind that exist, for the per-frame passes of the player loop.
#include <algorithm>
#include <vector>

namespace corvend::engine::detail {
template <class T>
class LiveList {
 public:
  static void Add(T* o) { List().push_back(o); }
  static void Remove(T* o) {
    auto& l = List();
    l.erase(std::remove(l.begin(), l.end(), o), l.end());
  }
  // A copy: a pass may create or destroy objects of the kind while it runs.
  static std::vector<T*> Snapshot() { return List(); }

 private:
  static std::vector<T*>& List() {
    static auto* list = new std::vector<T*>();  // outlives objects released at exit
    return *list;
  }
};
}  // namespace corvend::engine::detail
