#pragma once

// Signals over host events. A script that reads an event of an object (an event member,
// a class's static event, or a member holding one of the engine's UI events such as a
// button's click) receives a signal that lives in the plugin; the host event is bound to
// it here: each firing's arguments are written onto a host thread of the context and
// emitted to the signal's listeners. A binding stays hooked while the plugin keeps its
// signal, listeners or not (a script may hold the signal and connect to it again later),
// and is cleaned up when its owner's scene object is destroyed or its context is reset.
// Owners without a scene object (plain objects, and classes for static events) keep
// their bindings until their context is reset.
//
// Signal instance ids are this file's own (not object ids): one per owner object, shared
// by its events and by both contexts, and kept while a binding of either uses it. Main
// thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/luau_context.h"
#include "platform/engine/component.h"
#include "platform/engine/event.h"
#include "platform/engine/ui/ui_event.h"
#include "platform/object/member.h"
#include "platform/object/type.h"
#include "platform/object/value.h"

namespace corvend::engine {
class SceneObject;
}

namespace corvend::bridge {

class LuauSignalWrapper : public std::enable_shared_from_this<LuauSignalWrapper> {
 public:
  using Thread = void*;
  // Events whose handlers take more parameters have no forwarder.
  static constexpr size_t kMaxEventParameters = 4;

  // One per scene object and context: runs the clean-up of the signals bound through the
  // object when the object is destroyed (false) or the context is reset (true).
  class LuauSignalDestroyWatcher final : public engine::Behaviour {
    CORVEND_OBJECT(LuauSignalDestroyWatcher)

   public:
    LuauSignalDestroyWatcher();
    ~LuauSignalDestroyWatcher() override;

    core::LuauContext Context = core::LuauContext::Game;
    engine::Event<bool> DestroyCallbacks;

    void OnContextReset(core::LuauContext ctx);
    void HandleDestroyedEvent(bool contextReset);
    bool destroyed() const { return _destroyed; }

   protected:
    void OnDestroy() override;

   private:
    bool _destroyed = false;
    engine::EventToken resetToken_ = 0;
  };

  // ---- entry points of the property-read path; each answers the number of values pushed
  // (1, the signal) or -1 after a script error was raised with LuauCore::LuauError ----

  // An event member of `objectReference`, or of a class (`staticClass`: the event must be
  // static). A static event belongs to the class declaring it, however it was reached, and
  // then `objectReference` is not used. `instanceId`, the object id, is not used either:
  // signals have ids of their own.
  static int32_t HandleCsEvent(core::LuauContext context, Thread thread, const object::Value& objectReference,
                               int32_t instanceId, uint64_t propNameHash, const object::EventMember& eventInfo,
                               bool staticClass);

  // A UI event held by a property of `objectReference`.
  static int32_t HandleEngineEvent0(core::LuauContext context, Thread thread, const object::Value& objectReference,
                                    int32_t instanceId, uint64_t propNameHash,
                                    const object::Ref<engine::UIEvent<>>& uiEvent);
  template <class A>
  static int32_t HandleEngineEvent1(core::LuauContext context, Thread thread, const object::Value& objectReference,
                                    int32_t /*instanceId*/, uint64_t propNameHash,
                                    const object::Ref<engine::UIEvent<A>>& uiEvent) {
    return BindEngineEvent(context, thread, objectReference, propNameHash, uiEvent);
  }
  template <class A, class B>
  static int32_t HandleEngineEvent2(core::LuauContext context, Thread thread, const object::Value& objectReference,
                                    int32_t /*instanceId*/, uint64_t propNameHash,
                                    const object::Ref<engine::UIEvent<A, B>>& uiEvent) {
    return BindEngineEvent(context, thread, objectReference, propNameHash, uiEvent);
  }
  template <class A, class B, class C>
  static int32_t HandleEngineEvent3(core::LuauContext context, Thread thread, const object::Value& objectReference,
                                    int32_t /*instanceId*/, uint64_t propNameHash,
                                    const object::Ref<engine::UIEvent<A, B, C>>& uiEvent) {
    return BindEngineEvent(context, thread, objectReference, propNameHash, uiEvent);
  }
  template <class A, class B, class C, class D>
  static int32_t HandleEngineEvent4(core::LuauContext context, Thread thread, const object::Value& objectReference,
                                    int32_t /*instanceId*/, uint64_t propNameHash,
                                    const object::Ref<engine::UIEvent<A, B, C, D>>& uiEvent) {
    return BindEngineEvent(context, thread, objectReference, propNameHash, uiEvent);
  }

  // For a member value of unknown type: whether it is a UI event of a type known here
  // (every UI event type the engine declares, those added with RegisterEngineEventType,
  // and classes derived from them), and the matching HandleEngineEventN for it.
  static bool IsEngineEvent(const object::Value& value);
  static int32_t HandleEngineEvent(core::LuauContext context, Thread thread, const object::Value& objectReference,
                                   int32_t instanceId, uint64_t propNameHash, const object::Value& uiEvent);
  template <class... A>
  static void RegisterEngineEventType() {
    EngineEventBinders()[&object::TypeOf<engine::UIEvent<A...>>()] =
        [](core::LuauContext context, Thread thread, const object::Value& owner, uint64_t hash,
           const object::Value& ev) {
          return BindEngineEvent(context, thread, owner, hash, ev.GetRef<engine::UIEvent<A...>>());
        };
  }

  // ---- ids, owners and watchers ----
  // The owner's signal id; a new owner gets the next id (0 first, never reset). -1 for a
  // value without identity (null or a boxed value).
  static int32_t GetOrCreateId(const object::Value& obj);
  // A scene object is its own; a live component gives its object; anything else none.
  static engine::SceneObject* GetSceneObjectFromObject(const object::Value& obj);
  static LuauSignalDestroyWatcher* GetSignalDestroyWatcherByContext(engine::SceneObject* go,
                                                                    core::LuauContext context);
  static void AddSignalDestroyWatcher(engine::SceneObject* go, core::LuauContext context,
                                      std::function<void(bool)> onDestroy);

  // ---- one binding ----
  LuauSignalWrapper(core::LuauContext context, Thread thread, int32_t instanceId, uint64_t propNameHash);
  LuauSignalWrapper(const LuauSignalWrapper&) = delete;
  LuauSignalWrapper& operator=(const LuauSignalWrapper&) = delete;

  // Forwarders: pack the arguments, in order, and forward one firing.
  void HandleEvent_0() { HandleEvent({}); }
  template <class A>
  void HandleEvent_1(A a) {
    object::Value p[] = {object::Value(a)};
    HandleEvent(p);
  }
  template <class A, class B>
  void HandleEvent_2(A a, B b) {
    object::Value p[] = {object::Value(a), object::Value(b)};
    HandleEvent(p);
  }
  template <class A, class B, class C>
  void HandleEvent_3(A a, B b, C c) {
    object::Value p[] = {object::Value(a), object::Value(b), object::Value(c)};
    HandleEvent(p);
  }
  template <class A, class B, class C, class D>
  void HandleEvent_4(A a, B b, C c, D d) {
    object::Value p[] = {object::Value(a), object::Value(b), object::Value(c), object::Value(d)};
    HandleEvent(p);
  }
  // Dropped while the context is inactive. A Game listener gets nil in place of an object
  // the protected-scene rule keeps from it. Never throws.
  void HandleEvent(std::span<const object::Value> p);
  // Writes one argument by its run-time type (nil for null).
  static void WritePropertyToThread(Thread thread, const object::Value& parameter);
  // Unhooks the host event (RequestDisconnect).
  void Destroy();

  core::LuauContext context() const { return _context; }
  Thread thread() const { return _thread; }
  int32_t instanceId() const { return _instanceId; }
  uint64_t propNameHash() const { return _propNameHash; }
  bool hooked() const { return hooked_; }

  // The binding of (context, owner id, name hash), or null.
  static std::shared_ptr<LuauSignalWrapper> Find(core::LuauContext context, int32_t instanceId,
                                                 uint64_t propNameHash);
  static size_t BindingCount(core::LuauContext context);
  // Start-up hook: forgets every binding and owner (the id counter goes on).
  static void ResetOnReload();

 private:
  using EngineEventBinder = int32_t (*)(core::LuauContext, Thread, const object::Value&, uint64_t,
                                        const object::Value&);

  static std::unordered_map<const object::Type*, EngineEventBinder>& EngineEventBinders();
  static EngineEventBinder FindEngineEventBinder(const object::Value& value);
  static int32_t IdForKey(const void* key, const object::Value& hold);

  // Shared by both kinds of binding: the hook installs the forwarder and answers its
  // removal; null when there is nothing to bind.
  using Hook = std::function<std::function<void()>(const std::shared_ptr<LuauSignalWrapper>&)>;
  static int32_t Bind(core::LuauContext context, Thread thread, const object::Value& owner,
                      const object::Type* staticOwner, uint64_t propNameHash, std::string_view what,
                      Hook hook);

  template <class... A>
  static int32_t BindEngineEvent(core::LuauContext context, Thread thread, const object::Value& owner,
                                 uint64_t propNameHash, const object::Ref<engine::UIEvent<A...>>& uiEvent) {
    return Bind(context, thread, owner, nullptr, propNameHash, "UI event",
                [uiEvent](const std::shared_ptr<LuauSignalWrapper>& w) -> std::function<void()> {
                  if (!uiEvent) return nullptr;
                  // Keyed by the wrapper: a new action for it compares equal and removes this one.
                  const void* identity = w.get();
                  std::weak_ptr<LuauSignalWrapper> weak = w;
                  uiEvent->AddListener(engine::UIAction<A...>::Keyed(identity, [weak](A... a) {
                    if (auto s = weak.lock()) {
                      if constexpr (sizeof...(A) == 0) s->HandleEvent_0();
                      else if constexpr (sizeof...(A) == 1) s->HandleEvent_1<A...>(a...);
                      else if constexpr (sizeof...(A) == 2) s->HandleEvent_2<A...>(a...);
                      else if constexpr (sizeof...(A) == 3) s->HandleEvent_3<A...>(a...);
                      else s->HandleEvent_4<A...>(a...);
                    }
                  }));
                  return [uiEvent, identity] { uiEvent->RemoveListener(engine::UIAction<A...>::Keyed(identity, nullptr)); };
                });
  }

  void HookEvent();
  void Cleanup(bool contextReset);

  core::LuauContext _context;
  // The thread that read the event, pinned while bound.
  Thread _thread;
  int32_t _instanceId;
  uint64_t _propNameHash;
  // The unhook action of this binding.
  engine::Event<> RequestDisconnect;

  bool hooked_ = false;
  bool cleaned_ = false;
  Hook hook_;
  // The owner's key in the id table; null for a static event's class.
  const object::Object* ownerKey_ = nullptr;
  engine::EventToken resetToken_ = 0;

  static inline int32_t _instanceIdGen = 0;
};

}  // namespace corvend::bridge
