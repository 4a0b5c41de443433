#pragma once
// Networked objects: the identity a scene object carries, the behaviours on it with
// their start/stop hooks, role flags and synced state, and the synced dictionary.
//
// Ids: netId counts from 1 per server; assetId is the 32-bit hash of a template's asset
// path; sceneId (objects placed in a scene) is the hash of the scene's path in the high
// 32 bits and the object's id in the scene file in the low 32.
//
// Synced state: each behaviour has a u64 dirty mask; a setter marks its field's bit
// only when the value changes. The full state is every field in declaration order; a
// change is the mask, then the fields whose bit is set. Bits follow declaration order
// (1, 2, 4, ...); a subclass's fields continue after its base's.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/engine/component.h"
#include "platform/engine/event.h"
#include "platform/netfw/network_writer.h"

namespace corvend::engine {
class SceneObject;
}

namespace corvend::netfw {

class NetworkConnection;
class NetworkConnectionToClient;
class NetworkServerObjects;
class NetworkClientObjects;
class NetworkBehaviour;

// FNV-1a, 32 bits.
constexpr std::uint32_t StableHash32(std::string_view s) {
  std::uint32_t h = 2166136261u;
  for (char c : s) {
    h ^= static_cast<std::uint8_t>(c);
    h *= 16777619u;
  }
  return h;
}
inline std::uint32_t AssetIdOf(std::string_view assetPath) { return StableHash32(assetPath); }
inline std::uint64_t SceneIdOf(std::string_view scenePath, std::int64_t fileId) {
  return (static_cast<std::uint64_t>(StableHash32(scenePath)) << 32) | static_cast<std::uint32_t>(fileId);
}

class NetworkIdentity : public engine::Behaviour {
  CORVEND_OBJECT(NetworkIdentity)

 public:
  NetworkIdentity() = default;

  std::uint32_t netId() const { return netId_; }
  std::uint32_t assetId() const { return assetId_; }
  std::uint64_t sceneId() const { return sceneId_; }
  void SetAssetId(std::uint32_t id) { assetId_ = id; }
  void SetSceneId(std::uint64_t id) { sceneId_ = id; }

  bool isServer() const { return isServer_; }
  bool isClient() const { return isClient_; }
  bool isLocalPlayer() const { return isLocalPlayer_; }
  // This client owns it (client side).
  bool isOwned() const { return isOwned_; }
  bool isServerOnly() const { return isServer_ && !isClient_; }
  bool isClientOnly() const { return isClient_ && !isServer_; }
  bool isSpawned() const { return netId_ != 0; }
  // Server side: the owner's connection, or null.
  NetworkConnectionToClient* connectionToClient() const { return owner_; }

  // The networked behaviours of the object, in component order (at most 64).
  const std::vector<NetworkBehaviour*>& behaviours();
  bool AnyDirty();

  // Framework-internal.
  void ServerAssign(NetworkServerObjects* server, std::uint32_t netId, NetworkConnectionToClient* owner);
  void ClientAssign(NetworkClientObjects* client, std::uint32_t netId, bool isOwned, bool isLocalPlayer);
  void ResetState();
  NetworkServerObjects* serverObjects() const { return server_; }
  NetworkClientObjects* clientObjects() const { return client_; }
  void StartServerHooks();
  void StopServerHooks();
  void StartClientHooks();
  void StopClientHooks();
  // The object's state: the included behaviours (a mask), then each one's part with a
  // u32 length. Initial: every behaviour, full; otherwise the dirty ones, changes only.
  void SerializeState(NetworkWriter& w, bool initial);
  // Applies a state; a behaviour whose part cannot be read is logged and skipped.
  void DeserializeState(NetworkReader& r, bool initial);
  void ClearAllDirtyBits();
  bool clientStarted = false;
  bool serverStarted = false;

 protected:
  void Awake() override;
  void OnDestroy() override;

 private:
  std::uint32_t netId_ = 0;
  std::uint32_t assetId_ = 0;
  std::uint64_t sceneId_ = 0;
  bool isServer_ = false, isClient_ = false, isLocalPlayer_ = false, isOwned_ = false;
  NetworkConnectionToClient* owner_ = nullptr;
  NetworkServerObjects* server_ = nullptr;
  NetworkClientObjects* client_ = nullptr;
  std::vector<NetworkBehaviour*> behaviours_;
  bool behavioursFound_ = false;
};

// Writes a behaviour's synced fields: all of them for the full state, else the mask
// (written by the framework before the first field) and the dirty ones.
class SyncWriter {
 public:
  SyncWriter(NetworkWriter& w, bool initial, std::uint64_t mask) : w_(w), initial_(initial), mask_(mask) {}
  template <class T>
  void Field(const T& value) {
    std::uint64_t bit = NextBit();
    if (initial_ || (mask_ & bit)) Write(w_, value);
  }
  template <class T>
  void Custom(const T& value, void (*write)(NetworkWriter&, const T&)) {
    std::uint64_t bit = NextBit();
    if (initial_ || (mask_ & bit)) write(w_, value);
  }
  NetworkWriter& writer() { return w_; }
  bool initial() const { return initial_; }
  std::uint64_t NextBit() { return std::uint64_t{1} << index_++; }
  bool Includes(std::uint64_t bit) const { return initial_ || (mask_ & bit); }

 private:
  NetworkWriter& w_;
  bool initial_;
  std::uint64_t mask_;
  int index_ = 0;
};

// Reads what SyncWriter wrote. Field with a hook calls it (old, new) when the value
// changed.
class SyncReader {
 public:
  SyncReader(NetworkReader& r, bool initial, std::uint64_t mask) : r_(r), initial_(initial), mask_(mask) {}
  template <class T>
  void Field(T& field) {
    std::uint64_t bit = NextBit();
    if (initial_ || (mask_ & bit)) field = Read<T>(r_);
  }
  template <class T, class Hook>
  void Field(T& field, Hook&& hook) {
    std::uint64_t bit = NextBit();
    if (!(initial_ || (mask_ & bit))) return;
    T value = Read<T>(r_);
    if (value == field) return;
    T old = std::move(field);
    field = std::move(value);
    hook(old, field);
  }
  NetworkReader& reader() { return r_; }
  bool initial() const { return initial_; }
  std::uint64_t NextBit() { return std::uint64_t{1} << index_++; }
  bool Includes(std::uint64_t bit) const { return initial_ || (mask_ & bit); }

 private:
  NetworkReader& r_;
  bool initial_;
  std::uint64_t mask_;
  int index_ = 0;
};

// A synced collection held by a behaviour; it marks its bit in the owner's mask.
class SyncObject {
 public:
  virtual ~SyncObject() = default;
  virtual void ClearChanges() = 0;
};

class NetworkBehaviour : public engine::Behaviour {
  CORVEND_OBJECT(NetworkBehaviour)

 public:
  NetworkIdentity* netIdentity() const;
  std::uint32_t netId() const;
  bool isServer() const;
  bool isClient() const;
  bool isLocalPlayer() const;
  bool isOwned() const;
  bool isServerOnly() const;
  bool isClientOnly() const;
  NetworkConnectionToClient* connectionToClient() const;
  // This behaviour's position among its object's networked behaviours.
  int componentIndex() const;

  std::uint64_t syncVarDirtyBits() const { return dirtyBits_; }
  void SetSyncVarDirtyBit(std::uint64_t bit) { dirtyBits_ |= bit; }
  void ClearAllDirtyBits();
  bool IsDirty() const { return dirtyBits_ != 0; }

  // Hooks, called by the framework in this order on each side.
  virtual void OnStartServer() {}
  virtual void OnStopServer() {}
  virtual void OnStartClient() {}
  virtual void OnStopClient() {}
  virtual void OnStartLocalPlayer() {}
  virtual void OnStopLocalPlayer() {}
  virtual void OnStartAuthority() {}
  virtual void OnStopAuthority() {}

  // The synced-variable serialisation slots. Overrides call the base first, so that
  // bits continue across the class chain.
  virtual void SerializeSyncVars(SyncWriter&) {}
  virtual void DeserializeSyncVars(SyncReader&) {}
  // Whole part of this behaviour (the mask and the fields by default).
  virtual void OnSerialize(NetworkWriter& w, bool initialState);
  virtual void OnDeserialize(NetworkReader& r, bool initialState);

  // Framework-internal.
  void AddSyncObject(SyncObject* o) { syncObjects_.push_back(o); }

 protected:
  NetworkBehaviour() = default;

  // Equality-gated setter: stores the value and marks the bit when it differs; on a
  // host (server and client in one) the hook runs at once.
  template <class T>
  bool SetSyncVar(T& field, T value, std::uint64_t bit) {
    if (field == value) return false;
    field = std::move(value);
    dirtyBits_ |= bit;
    return true;
  }
  template <class T, class Hook>
  bool SetSyncVar(T& field, T value, std::uint64_t bit, Hook&& hook) {
    if (field == value) return false;
    T old = std::move(field);
    field = std::move(value);
    dirtyBits_ |= bit;
    if (isServer() && isClient()) hook(old, field);
    return true;
  }

 private:
  std::uint64_t dirtyBits_ = 0;
  std::vector<SyncObject*> syncObjects_;
  mutable NetworkIdentity* identity_ = nullptr;
};

// A dictionary the server changes and every client mirrors. Changes are sent as
// operations; the full state is every entry. onChange(op, key, value) runs on clients
// for each applied change (and on a host when the server changes it).
enum class SyncDictionaryOp : std::uint8_t { Add = 0, Set = 1, Remove = 2, Clear = 3 };

template <class K, class V>
class SyncDictionary final : public SyncObject {
 public:
  SyncDictionary(NetworkBehaviour* owner, std::uint64_t bit) : owner_(owner), bit_(bit) { owner->AddSyncObject(this); }
  SyncDictionary(const SyncDictionary&) = delete;
  SyncDictionary& operator=(const SyncDictionary&) = delete;

  std::size_t size() const { return items_.size(); }
  bool ContainsKey(const K& k) const { return items_.count(k) != 0; }
  const V* Find(const K& k) const {
    auto it = items_.find(k);
    return it == items_.end() ? nullptr : &it->second;
  }
  const std::map<K, V>& items() const { return items_; }

  // False (nothing changed) when the key is already there.
  bool Add(const K& k, V v) {
    if (items_.count(k)) return false;
    items_.emplace(k, v);
    Record(SyncDictionaryOp::Add, k, std::move(v));
    return true;
  }
  void Set(const K& k, V v) {
    auto it = items_.find(k);
    if (it != items_.end() && it->second == v) return;
    SyncDictionaryOp op = it == items_.end() ? SyncDictionaryOp::Add : SyncDictionaryOp::Set;
    items_[k] = v;
    Record(op, k, std::move(v));
  }
  bool Remove(const K& k) {
    auto it = items_.find(k);
    if (it == items_.end()) return false;
    V old = std::move(it->second);
    items_.erase(it);
    Record(SyncDictionaryOp::Remove, k, std::move(old));
    return true;
  }
  void Clear() {
    if (items_.empty()) return;
    items_.clear();
    changes_.clear();  // earlier operations are moot
    Record(SyncDictionaryOp::Clear, K{}, V{});
  }

  engine::Event<SyncDictionaryOp, const K&, const V&> onChange;

  void ClearChanges() override { changes_.clear(); }

  // Full state: count + entries. Changes: count + (op, key[, value]) each.
  void Serialize(NetworkWriter& w, bool initial) const {
    if (initial) {
      w.WriteUInt32(static_cast<std::uint32_t>(items_.size()));
      for (auto& [k, v] : items_) {
        Write(w, k);
        Write(w, v);
      }
      return;
    }
    w.WriteUInt32(static_cast<std::uint32_t>(changes_.size()));
    for (auto& c : changes_) {
      w.WriteByte(static_cast<std::uint8_t>(c.op));
      if (c.op == SyncDictionaryOp::Clear) continue;
      Write(w, c.key);
      if (c.op != SyncDictionaryOp::Remove) Write(w, c.value);
    }
  }
  void Deserialize(NetworkReader& r, bool initial) {
    std::uint32_t n = r.ReadUInt32();
    if (n > r.remaining()) r.Fail("SyncDictionary", "more entries than bytes left");
    if (initial) {
      std::map<K, V> fresh;
      for (std::uint32_t i = 0; i < n; ++i) {
        K k = Read<K>(r);
        fresh[k] = Read<V>(r);
      }
      items_ = std::move(fresh);
      return;
    }
    for (std::uint32_t i = 0; i < n; ++i) {
      std::uint8_t op = r.ReadByte();
      if (op > 3) r.Fail("SyncDictionary", "unknown operation");
      if (op == static_cast<std::uint8_t>(SyncDictionaryOp::Clear)) {
        items_.clear();
        onChange.Raise(SyncDictionaryOp::Clear, K{}, V{});
        continue;
      }
      K k = Read<K>(r);
      if (op == static_cast<std::uint8_t>(SyncDictionaryOp::Remove)) {
        auto it = items_.find(k);
        if (it == items_.end()) continue;
        V old = std::move(it->second);
        items_.erase(it);
        onChange.Raise(SyncDictionaryOp::Remove, k, old);
        continue;
      }
      V v = Read<V>(r);
      auto it = items_.find(k);
      if (it != items_.end() && it->second == v) continue;  // already in a full state
      items_[k] = v;
      onChange.Raise(static_cast<SyncDictionaryOp>(op), k, v);
    }
  }

 private:
  struct Change {
    SyncDictionaryOp op;
    K key;
    V value;
  };
  void Record(SyncDictionaryOp op, const K& k, V v) {
    owner_->SetSyncVarDirtyBit(bit_);
    changes_.push_back({op, k, v});
    if (owner_->isServer() && owner_->isClient()) onChange.Raise(op, k, v);
  }

  NetworkBehaviour* owner_;
  std::uint64_t bit_;
  std::map<K, V> items_;
  std::vector<Change> changes_;
};

// Writes or reads a dictionary as one synced field.
template <class K, class V>
void SyncField(SyncWriter& s, const SyncDictionary<K, V>& d) {
  std::uint64_t bit = s.NextBit();
  if (s.Includes(bit)) d.Serialize(s.writer(), s.initial());
}
template <class K, class V>
void SyncField(SyncReader& s, SyncDictionary<K, V>& d) {
  std::uint64_t bit = s.NextBit();
  if (s.Includes(bit)) d.Deserialize(s.reader(), s.initial());
}

}  // namespace corvend::netfw
