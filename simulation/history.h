#pragma once
// History: recent per-tick records (inputs, states, poses), at most one per tick, with the
// ticks whose entries the server confirmed (authoritative marks). ObservableHistory: the
// same keyed by time, aged by the network time, without marks.
//
// T is a shared record (std::shared_ptr, no entry = null) or a plain value record (no
// entry = the value-initialised record). Entries are stored as given: a returned shared
// record is the stored one. Main thread only.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace corvend::simulation {

namespace detail {
// The warning of a refused duplicate (engine log), kept out of the templates.
void WarnDuplicateEntry(const std::string& key);
std::string TimeText(double time);
// ceil(seconds / the engine's fixed unscaled step), in single precision.
int HistoryTickLimit(float maxSizeSec);
// The networking framework's network time.
double NetworkTimeNow();

// The shared body: a sorted array of (key, entry), ascending by key.
template <class K, class T>
class SortedEntries {
 public:
  using Entry = std::pair<K, T>;

  const std::vector<Entry>& entries() const { return entries_; }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  K KeyAt(std::size_t i) const { return entries_[i].first; }
  const T& ValueAt(std::size_t i) const { return entries_[i].second; }
  std::vector<K> Keys() const {
    std::vector<K> out;
    out.reserve(entries_.size());
    for (const Entry& e : entries_) out.push_back(e.first);
    return out;
  }
  std::vector<T> Values() const {
    std::vector<T> out;
    out.reserve(entries_.size());
    for (const Entry& e : entries_) out.push_back(e.second);
    return out;
  }

  bool Has(K key) const { return Find(key) != nullptr; }
  T GetExact(K key) const {
    const Entry* e = Find(key);
    return e ? e->second : T{};
  }
  T Get(K key) const {
    if (entries_.empty()) return T{};
    if (key <= entries_.front().first) return entries_.front().second;
    if (key >= entries_.back().first) return entries_.back().second;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (entries_[i].first == key) return entries_[i].second;
      if (entries_[i].first > key) return entries_[i - 1].second;
    }
    return entries_.back().second;
  }
  template <class Q>
  bool GetAround(Q at, T& before, T& after) const {
    before = T{};
    after = T{};
    if (entries_.size() < 2) return false;
    if (at < static_cast<Q>(entries_.front().first) || at > static_cast<Q>(entries_.back().first)) return false;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      const Q k = static_cast<Q>(entries_[i].first);
      if (k < at) continue;
      after = entries_[i].second;
      before = (k == at || i == 0) ? entries_[i].second : entries_[i - 1].second;
      return true;
    }
    return false;
  }
  std::vector<T> GetAllAfter(K key) const {
    std::vector<T> out;
    if (entries_.empty() || entries_.back().first < key) return out;
    for (const Entry& e : entries_)
      if (e.first >= key) out.push_back(e.second);
    return out;
  }

  // False (nothing changed) when the key is taken.
  bool Insert(K key, T entry) {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                               [](const Entry& e, K k) { return e.first < k; });
    if (it != entries_.end() && it->first == key) return false;
    entries_.insert(it, Entry{key, std::move(entry)});
    return true;
  }
  bool Overwrite(K key, T entry) {
    for (Entry& e : entries_) {
      if (e.first != key) continue;
      e.second = std::move(entry);
      return true;
    }
    return false;
  }
  const T* FindValue(K key) const {
    const Entry* e = Find(key);
    return e ? &e->second : nullptr;
  }
  bool Erase(K key) {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                               [](const Entry& e, K k) { return e.first < k; });
    if (it == entries_.end() || it->first != key) return false;
    entries_.erase(it);
    return true;
  }
  void EraseAt(std::size_t i) { entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i)); }
  void EraseFront() { entries_.erase(entries_.begin()); }
  void Clear() { entries_.clear(); }

 private:
  const Entry* Find(K key) const {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                               [](const Entry& e, K k) { return e.first < k; });
    return it != entries_.end() && it->first == key ? &*it : nullptr;
  }
  std::vector<Entry> entries_;
};
}  // namespace detail

template <class T>
class History {
 public:
  // Lifetime in seconds, counted in ticks of the engine's fixed step; 0 keeps everything.
  explicit History(float maxSizeSec) : maxSizeSec_(maxSizeSec) {}

  float maxSizeSec() const { return maxSizeSec_; }
  std::size_t Count() const { return map_.size(); }
  std::vector<T> Values() const { return map_.Values(); }
  std::vector<std::int32_t> Keys() const { return map_.Keys(); }
  const std::vector<std::int32_t>& authoritativeEntries() const { return marks_; }
  // (tick, entry) pairs, oldest first, without a copy.
  const std::vector<std::pair<std::int32_t, T>>& Entries() const { return map_.entries(); }

  // A taken tick is refused with a warning and its stored entry returned.
  T Add(std::int32_t tick, T entry) {
    if (const T* existing = map_.FindValue(tick)) {
      detail::WarnDuplicateEntry(std::to_string(tick));
      return *existing;
    }
    map_.Insert(tick, entry);
    Trim();
    return entry;
  }
  // Replaces (or adds) the tick's entry; its mark stays.
  T Set(std::int32_t tick, T entry) {
    map_.Erase(tick);
    return Add(tick, std::move(entry));
  }
  // Only a tick that has an entry; no trimming, the mark unchanged.
  void Overwrite(std::int32_t tick, T entry) { map_.Overwrite(tick, std::move(entry)); }

  void SetAuthoritativeEntry(std::int32_t tick, bool authority) {
    auto it = std::find(marks_.begin(), marks_.end(), tick);
    if (authority && it == marks_.end()) marks_.push_back(tick);
    if (!authority && it != marks_.end()) marks_.erase(it);
  }
  bool IsAuthoritativeEntry(std::int32_t tick) const {
    return std::find(marks_.begin(), marks_.end(), tick) != marks_.end();
  }

  T Get(std::int32_t tick) const { return map_.Get(tick); }
  bool Has(std::int32_t tick) const { return map_.Has(tick); }
  bool GetAround(double fractionalTick, T& before, T& after) const { return map_.GetAround(fractionalTick, before, after); }
  T GetExact(std::int32_t tick) const { return map_.GetExact(tick); }
  std::vector<T> GetAllAfter(std::int32_t tick) const { return map_.GetAllAfter(tick); }

  void RemoveAt(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= map_.size()) return;
    Unmark(map_.KeyAt(static_cast<std::size_t>(index)));
    map_.EraseAt(static_cast<std::size_t>(index));
  }
  bool Remove(std::int32_t tick) {
    Unmark(tick);
    return map_.Erase(tick);
  }
  void Clear() {
    map_.Clear();
    marks_.clear();
  }
  void ClearAllBefore(std::int32_t tick) {
    while (!map_.empty() && map_.KeyAt(0) < tick) {
      Unmark(map_.KeyAt(0));
      map_.EraseFront();
    }
  }

 private:
  void Unmark(std::int32_t tick) { SetAuthoritativeEntry(tick, false); }
  void Trim() {
    if (maxSizeSec_ == 0) return;
    const std::size_t limit = static_cast<std::size_t>(std::max(detail::HistoryTickLimit(maxSizeSec_), 0));
    while (map_.size() > limit) {
      Unmark(map_.KeyAt(0));
      map_.EraseFront();
    }
  }

  float maxSizeSec_;
  detail::SortedEntries<std::int32_t, T> map_;
  std::vector<std::int32_t> marks_;
};

template <class T>
class ObservableHistory {
 public:
  using Clock = std::function<double()>;
  // Lifetime in seconds of network time; 0 keeps everything. `now` is the network time
  // (the framework's by default).
  explicit ObservableHistory(float maxSizeSec, Clock now = {}) : maxSizeSec_(maxSizeSec), now_(std::move(now)) {}

  float maxSizeSec() const { return maxSizeSec_; }
  std::size_t Count() const { return map_.size(); }
  std::vector<T> Values() const { return map_.Values(); }
  std::vector<double> Keys() const { return map_.Keys(); }

  T Add(double time, T entry) {
    if (const T* existing = map_.FindValue(time)) {
      detail::WarnDuplicateEntry(detail::TimeText(time));
      return *existing;
    }
    map_.Insert(time, entry);
    Age();
    return entry;
  }
  T Set(double time, T entry) {
    map_.Erase(time);
    return Add(time, std::move(entry));
  }
  void Overwrite(double time, T entry) { map_.Overwrite(time, std::move(entry)); }

  T Get(double time) const { return map_.Get(time); }
  bool Has(double time) const { return map_.Has(time); }
  bool GetAround(double time, T& before, T& after) const { return map_.GetAround(time, before, after); }
  T GetExact(double time) const { return map_.GetExact(time); }
  std::vector<T> GetAllAfter(double time) const { return map_.GetAllAfter(time); }

  void RemoveAt(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= map_.size()) return;
    map_.EraseAt(static_cast<std::size_t>(index));
  }
  bool Remove(double time) { return map_.Erase(time); }
  void Clear() { map_.Clear(); }
  void ClearAllBefore(double time) {
    while (!map_.empty() && map_.KeyAt(0) < time) map_.EraseFront();
  }

 private:
  double Now() const { return now_ ? now_() : detail::NetworkTimeNow(); }
  void Age() {
    if (maxSizeSec_ == 0) return;
    while (!map_.empty() && Now() - map_.KeyAt(0) > maxSizeSec_) map_.EraseFront();
  }

  float maxSizeSec_;
  Clock now_;
  detail::SortedEntries<double, T> map_;
};

}  // namespace corvend::simulation
