#pragma once
// The engine's base object. Every engine object has a process-unique instance id, a name,
// hide flags and a destroyed state. Engine objects may be created on any thread (the
// table of live objects is locked); everything else about them is main-thread work. A destroyed object stays allocated while anything
// holds it, tests as missing (IsAlive is false) and throws MissingReferenceException from
// its members. Destroy is deferred to the end of the frame; DestroyImmediate is at once.

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/object/object.h"
#include "platform/object/type.h"

namespace corvend::engine {

using object::MakeRef;
using object::Ref;

// Raised by members of a destroyed engine object.
class MissingReferenceException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class HideFlags : int {
  None = 0,
  HideInHierarchy = 1,
  HideInInspector = 2,
  DontSaveInEditor = 4,
  NotEditable = 8,
  DontSaveInBuild = 16,
  DontUnloadUnusedAsset = 32,
  DontSave = 52,
  HideAndDontSave = 61,
};
inline HideFlags operator|(HideFlags a, HideFlags b) { return static_cast<HideFlags>(static_cast<int>(a) | static_cast<int>(b)); }
inline bool HasFlag(HideFlags set, HideFlags flag) { return (static_cast<int>(set) & static_cast<int>(flag)) == static_cast<int>(flag); }

enum class FindObjectsInactive { Exclude = 0, Include = 1 };
enum class FindObjectsSortMode { None = 0, InstanceID = 1 };

class EngineObject : public object::Object {
  CORVEND_OBJECT(EngineObject)

 public:
  ~EngineObject() override;

  int GetInstanceID() const { return instanceId_; }
  // The name; throws when destroyed (a destroyed object's name cannot be read).
  virtual const std::string& name() const;
  virtual void SetName(std::string name);
  HideFlags hideFlags() const { return hideFlags_; }
  void SetHideFlags(HideFlags flags) { hideFlags_ = flags; }

  bool IsDestroyed() const { return destroyed_; }
  // Destroy was called and the end of the frame has not come yet.
  bool IsPendingDestroy() const { return pendingDestroy_; }
  // Throws MissingReferenceException when destroyed.
  void CheckAlive() const {
    if (destroyed_) ThrowDestroyed();
  }
  // "name (Type)"; "null" once destroyed.
  std::string ToString() const override;

  // Not null and not destroyed: the engine's "is this object there" test.
  static bool IsAlive(const EngineObject* o) { return o && !o->destroyed_; }

  // Deferred: at the end of this frame, or after `delay` seconds of scaled time.
  static void Destroy(EngineObject* o, float delay = 0.0f);
  static void DestroyImmediate(EngineObject* o);
  // Keeps a scene object (a component's object; its root) alive across scene loads.
  static void DontDestroyOnLoad(EngineObject* o);

  // A live object by instance id, or null.
  static EngineObject* FindByInstanceId(int instanceId);
  // Live objects whose type is `type` or derives from it. Components and scene objects
  // on inactive objects are left out unless includeInactive.
  static std::vector<EngineObject*> FindObjectsByType(const object::Type& type, FindObjectsInactive inactive,
                                                      FindObjectsSortMode sort);
  static EngineObject* FindFirstObjectByType(const object::Type& type, FindObjectsInactive inactive);
  template <class T>
  static std::vector<T*> FindObjectsByType(FindObjectsInactive inactive = FindObjectsInactive::Exclude,
                                           FindObjectsSortMode sort = FindObjectsSortMode::None) {
    std::vector<T*> out;
    ForEachLive([&](EngineObject* o) {
      if (auto* t = dynamic_cast<T*>(o); t && (inactive == FindObjectsInactive::Include || o->IsActiveForFind()))
        out.push_back(t);
      return true;
    });
    (void)sort;  // the live table is kept in instance-id order, so both orders agree
    return out;
  }
  // The first active object of type T in instance-id order, or null.
  template <class T>
  static T* FindFirstObjectByType(FindObjectsInactive inactive = FindObjectsInactive::Exclude) {
    T* found = nullptr;
    ForEachLive([&](EngineObject* o) {
      if (auto* t = dynamic_cast<T*>(o); t && (inactive == FindObjectsInactive::Include || o->IsActiveForFind())) {
        found = t;
        return false;
      }
      return true;
    });
    return found;
  }
  template <class T>
  static T* FindAnyObjectByType(FindObjectsInactive inactive = FindObjectsInactive::Exclude) {
    return FindFirstObjectByType<T>(inactive);
  }

  // Number of live engine objects (diagnostics and tests).
  static size_t LiveObjectCount();

 protected:
  explicit EngineObject(std::string name = {});

  // The type-specific work of DestroyImmediate; the base marks this object destroyed.
  virtual void DestroyNow();
  // Whether Find* without include-inactive sees this object.
  virtual bool IsActiveForFind() const { return true; }
  void MarkDestroyed();
  [[noreturn]] void ThrowDestroyed() const;

  std::string name_;

 private:
  friend struct EngineObjectAccess;
  // Visits live objects in instance-id order until fn returns false.
  static void ForEachLive(const std::function<bool(EngineObject*)>& fn);

  int instanceId_;
  HideFlags hideFlags_ = HideFlags::None;
  bool destroyed_ = false;
  bool pendingDestroy_ = false;
};

// A reference that does not keep its object: Get() is null once the object is destroyed
// (or freed). Costs one locked table lookup per Get.
template <class T>
class WeakRef {
 public:
  WeakRef() = default;
  explicit WeakRef(const T* o) : id_(o ? o->GetInstanceID() : 0), raw_(o) {}
  T* Get() const {
    if (!id_) return nullptr;
    EngineObject* live = EngineObject::FindByInstanceId(id_);
    return live == static_cast<const EngineObject*>(raw_) ? const_cast<T*>(raw_) : nullptr;
  }
  explicit operator bool() const { return Get() != nullptr; }
  int instanceId() const { return id_; }

 private:
  int id_ = 0;
  const T* raw_ = nullptr;
};

namespace detail {
// End of frame: runs due delayed destroys and every deferred Destroy.
void FlushDeferredDestroys();
// Releases the engine's hold on objects destroyed so far (called at the end of a frame,
// after which nothing of the engine still points at them).
void ReleaseDestroyedObjects();
// Drops every pending destroy (reset).
void ClearDeferredDestroys();
}  // namespace detail

}  // namespace corvend::engine
