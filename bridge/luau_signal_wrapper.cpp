#include "bridge/luau_signal_wrapper.h"

#include <exception>
#include <map>
#include <string>
#include <stdexcept>
#include <tuple>
#include <vector>

#include "bridge/event_connections.h"
#include "core/luau_core.h"
#include "core/luau_values.h"
#include "core/luau_plugin.h"
#include "platform/object/attributes.h"
#include "core/luau_state.h"
#include "platform/engine/debug.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/startup_hooks.h"
#include "platform/engine/ui/event_system.h"
#include "platform/engine/vector.h"
#include "platform/object/registration.h"

namespace corvend::bridge {

using core::LuauContext;
using core::LuauCore;
namespace luau_values = core::luau_values;
using core::LuauPlugin;
using object::Value;

namespace {

// One signal owner: its id and, for an object, a hold on it while bindings use the id
// (an address reused by a later object must not inherit the id, and so the plugin's
// signal). `users` counts the bindings of both contexts.
struct OwnerEntry {
  int32_t id = 0;
  Value hold;
  int32_t users = 0;
};

std::map<const void*, OwnerEntry>& InstanceIds() {
  static std::map<const void*, OwnerEntry> ids;
  return ids;
}

using BindingKey = std::tuple<int32_t, int32_t, uint64_t>;  // context, owner id, name hash
std::map<BindingKey, std::shared_ptr<LuauSignalWrapper>>& Bindings() {
  static std::map<BindingKey, std::shared_ptr<LuauSignalWrapper>> bindings;
  return bindings;
}

BindingKey KeyOf(LuauContext context, int32_t id, uint64_t hash) {
  return {static_cast<int32_t>(context), id, hash};
}

// An object entry that no binding uses is dropped (static owners, keyed by class, stay).
void ReleaseIfUnused(const object::Object* key) {
  if (key == nullptr) return;
  auto& ids = InstanceIds();
  auto it = ids.find(key);
  if (it != ids.end() && it->second.users <= 0) ids.erase(it);
}

template <class F>
void Guarded(const char* what, F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    engine::Debug::LogError(std::string("[Corvend] Signal ") + what + " failed: " + e.what());
  } catch (...) {
    engine::Debug::LogError(std::string("[Corvend] Signal ") + what + " failed");
  }
}

// Per context, the thread firings are written onto before they are emitted: one of the
// host's own that never runs. The thread that read an event may be one the plugin lends
// to other runs afterwards (component handlers run on pooled threads), so values pushed
// onto it later could land under another run's call.
void*& EmitThreadSlot(LuauContext context) {
  static void* threads[2] = {nullptr, nullptr};
  return threads[context == LuauContext::Protected ? 1 : 0];
}

void* EmitThread(LuauContext context) {
  void*& slot = EmitThreadSlot(context);
  if (slot != nullptr) return slot;
  static const std::vector<uint8_t> bytecode = [] {
    const ::CompilationResult* r =
        LuauPlugin::CompileCode("return", "signals", core::LuauOptimizationLevel::Baseline);
    if (r == nullptr || r->Compiled == 0) throw std::runtime_error("Error: the signal thread could not be compiled");
    return std::vector<uint8_t>(r->Data, r->Data + r->DataSize);
  }();
  void* thread = LuauPlugin::CreateThread(context, bytecode, "signals", -1, false);
  if (thread == nullptr) throw std::runtime_error("Error: no thread to emit signals on");
  LuauPlugin::PinThread(thread);
  slot = thread;
  return slot;
}

void InstallOnce() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  // A reset drops the context's threads with its state.
  LuauCore::onResetInstance.Add([](LuauContext context) { EmitThreadSlot(context) = nullptr; });
  // Registered so that a copy of an object carrying a watcher copies it quietly (a fresh
  // watcher, serving the copy's own bindings).
  object::Register<LuauSignalWrapper::LuauSignalDestroyWatcher>(object::DefineModule("Corvend.Bridge"), "Code.Luau",
                                                                "LuauSignalDestroyWatcher")
      .Base<engine::Behaviour>()
      .Constructor<>();
  engine::StartupHooks::Register(engine::StartupPhase::SubsystemRegistration, "LuauSignalWrapper.ResetOnReload",
                                 &LuauSignalWrapper::ResetOnReload);
  // Every UI event type the engine declares.
  LuauSignalWrapper::RegisterEngineEventType<>();
  LuauSignalWrapper::RegisterEngineEventType<bool>();
  LuauSignalWrapper::RegisterEngineEventType<int>();
  LuauSignalWrapper::RegisterEngineEventType<float>();
  LuauSignalWrapper::RegisterEngineEventType<std::string>();
  LuauSignalWrapper::RegisterEngineEventType<engine::Vector2>();
  LuauSignalWrapper::RegisterEngineEventType<std::string, int, int>();
  LuauSignalWrapper::RegisterEngineEventType<engine::BaseEventData*>();
}

}  // namespace

// ---- the destroy watcher ----

LuauSignalWrapper::LuauSignalDestroyWatcher::LuauSignalDestroyWatcher() {
  SetHideFlags(engine::HideFlags::HideInInspector);
  resetToken_ = LuauCore::onResetInstance.Add([this](LuauContext ctx) { OnContextReset(ctx); });
}

LuauSignalWrapper::LuauSignalDestroyWatcher::~LuauSignalDestroyWatcher() {
  // A watcher on an object that never became active gets no OnDestroy; its release with
  // the object is the last word.
  HandleDestroyedEvent(false);
}

void LuauSignalWrapper::LuauSignalDestroyWatcher::OnContextReset(LuauContext ctx) {
  if (ctx == Context) HandleDestroyedEvent(true);
}

void LuauSignalWrapper::LuauSignalDestroyWatcher::OnDestroy() { HandleDestroyedEvent(false); }

void LuauSignalWrapper::LuauSignalDestroyWatcher::HandleDestroyedEvent(bool contextReset) {
  if (_destroyed) return;
  if (!contextReset) {
    _destroyed = true;
    if (resetToken_ != 0) LuauCore::onResetInstance.Remove(resetToken_);
    resetToken_ = 0;
  }
  // The callbacks are one-shot. After a reset the object lives on, so the watcher stays
  // armed for the bindings its context makes next.
  Guarded("clean-up", [&] { DestroyCallbacks.Raise(contextReset); });
  DestroyCallbacks.Clear();
}

// ---- ids, owners and watchers ----

int32_t LuauSignalWrapper::IdForKey(const void* key, const Value& hold) {
  auto& ids = InstanceIds();
  auto it = ids.find(key);
  if (it == ids.end()) it = ids.emplace(key, OwnerEntry{_instanceIdGen++, hold, 0}).first;
  return it->second.id;
}

int32_t LuauSignalWrapper::GetOrCreateId(const Value& obj) {
  const object::Object* o = obj.AsObject();
  return o ? IdForKey(o, obj) : -1;
}

engine::SceneObject* LuauSignalWrapper::GetSceneObjectFromObject(const Value& obj) {
  object::Object* o = obj.AsObject();
  if (auto* go = dynamic_cast<engine::SceneObject*>(o)) return engine::EngineObject::IsAlive(go) ? go : nullptr;
  // Any component, not only scripted ones: its object's destruction is what ends it.
  if (auto* c = dynamic_cast<engine::Component*>(o); engine::EngineObject::IsAlive(c)) {
    engine::SceneObject* go = c->sceneObject();
    return engine::EngineObject::IsAlive(go) ? go : nullptr;
  }
  return nullptr;
}

LuauSignalWrapper::LuauSignalDestroyWatcher* LuauSignalWrapper::GetSignalDestroyWatcherByContext(
    engine::SceneObject* go, LuauContext context) {
  for (auto* w : go->GetComponents<LuauSignalDestroyWatcher>())
    if (w->Context == context && !w->destroyed()) return w;
  auto* w = go->AddComponent<LuauSignalDestroyWatcher>();
  w->Context = context;
  return w;
}

void LuauSignalWrapper::AddSignalDestroyWatcher(engine::SceneObject* go, LuauContext context,
                                                std::function<void(bool)> onDestroy) {
  GetSignalDestroyWatcherByContext(go, context)->DestroyCallbacks.Add(std::move(onDestroy));
}

// ---- binding ----

LuauSignalWrapper::LuauSignalWrapper(LuauContext context, Thread thread, int32_t instanceId, uint64_t propNameHash)
    : _context(context), _thread(thread), _instanceId(instanceId), _propNameHash(propNameHash) {}

std::unordered_map<const object::Type*, LuauSignalWrapper::EngineEventBinder>&
LuauSignalWrapper::EngineEventBinders() {
  static std::unordered_map<const object::Type*, EngineEventBinder> binders;
  return binders;
}

int32_t LuauSignalWrapper::HandleCsEvent(LuauContext context, Thread thread, const Value& objectReference,
                                         int32_t /*instanceId*/, uint64_t propNameHash,
                                         const object::EventMember& eventInfo, bool staticClass) {
  const size_t n = eventInfo.HandlerParameterTypes().size();
  if (n > kMaxEventParameters) {
    // Refused before the signal exists or the thread is pinned, so nothing is left behind.
    return LuauCore::LuauError(thread, "Error: event " + std::string(eventInfo.Name()) + " has " + std::to_string(n) +
                                           " parameters; scripts can read events of at most " +
                                           std::to_string(kMaxEventParameters));
  }
  if (staticClass && !eventInfo.IsStatic())
    return LuauCore::LuauError(thread, "Error: " + std::string(eventInfo.Name()) + " is not a static event");
  const object::EventMember* ev = &eventInfo;
  // A static event read through an instance is still the class's.
  const bool isStatic = eventInfo.IsStatic();
  const Value target = isStatic ? Value() : objectReference;
  // An event that carries its context first is raised for that context's listeners only.
  const bool perContext = eventInfo.GetAttribute<object::AttachContext>() != nullptr;
  return Bind(context, thread, target, isStatic ? &eventInfo.DeclaringType() : nullptr, propNameHash,
              eventInfo.Name(),
              [ev, target, perContext, context](const std::shared_ptr<LuauSignalWrapper>& w) -> std::function<void()> {
                std::weak_ptr<LuauSignalWrapper> weak = w;
                const object::EventToken token =
                    ev->AddHandler(target, [weak, perContext, context](std::span<const Value> a) {
                      if (perContext && !a.empty())
                        if (const LuauContext* raised = a[0].TryGet<LuauContext>(); raised && *raised != context)
                          return;
                      if (auto s = weak.lock()) s->HandleEvent(a);
                    });
                return [ev, target, token] { ev->RemoveHandler(target, token); };
              });
}

int32_t LuauSignalWrapper::HandleEngineEvent0(LuauContext context, Thread thread, const Value& objectReference,
                                              int32_t /*instanceId*/, uint64_t propNameHash,
                                              const object::Ref<engine::UIEvent<>>& uiEvent) {
  return BindEngineEvent(context, thread, objectReference, propNameHash, uiEvent);
}

LuauSignalWrapper::EngineEventBinder LuauSignalWrapper::FindEngineEventBinder(const Value& value) {
  InstallOnce();
  if (!value.IsObject()) return nullptr;
  // A class derived from a UI event binds as that event.
  const auto& binders = EngineEventBinders();
  for (const object::Type* t = value.TypeOrNull(); t != nullptr; t = t->BaseType())
    if (auto it = binders.find(t); it != binders.end()) return it->second;
  return nullptr;
}

bool LuauSignalWrapper::IsEngineEvent(const Value& value) { return FindEngineEventBinder(value) != nullptr; }

int32_t LuauSignalWrapper::HandleEngineEvent(LuauContext context, Thread thread, const Value& objectReference,
                                             int32_t /*instanceId*/, uint64_t propNameHash, const Value& uiEvent) {
  const EngineEventBinder bind = FindEngineEventBinder(uiEvent);
  if (bind == nullptr) {
    const object::Type* t = uiEvent.TypeOrNull();
    return LuauCore::LuauError(thread, "Error: " + std::string(t ? t->Name() : "nil") + " is not a UI event");
  }
  return bind(context, thread, objectReference, propNameHash, uiEvent);
}

int32_t LuauSignalWrapper::Bind(LuauContext context, Thread thread, const Value& owner,
                                const object::Type* staticOwner, uint64_t propNameHash, std::string_view what,
                                Hook hook) {
  InstallOnce();
  engine::SceneObject* go = nullptr;
  const object::Object* ownerObject = nullptr;
  if (staticOwner == nullptr) {
    ownerObject = owner.AsObject();
    if (ownerObject == nullptr)
      return LuauCore::LuauError(thread, "Error: " + std::string(what) + " can only be read from an object");
    if (auto* e = dynamic_cast<const engine::EngineObject*>(ownerObject); e && e->IsDestroyed())
      return LuauCore::LuauError(thread, "Error: " + std::string(what) + " cannot be read: the object was destroyed");
    go = GetSceneObjectFromObject(owner);
  }
  const void* key = staticOwner ? static_cast<const void*>(staticOwner) : ownerObject;
  const int32_t id = IdForKey(key, staticOwner ? Value() : owner);

  try {
    LuauPlugin::PushSignal(context, thread, id, propNameHash);
    // Bound already: the plugin kept its signal, and the binding is hooked.
    if (Find(context, id, propNameHash)) return 1;
    LuauPlugin::PinThread(thread);
  } catch (...) {
    ReleaseIfUnused(ownerObject);
    throw;
  }
  auto w = std::make_shared<LuauSignalWrapper>(context, thread, id, propNameHash);
  w->hook_ = std::move(hook);
  try {
    w->HookEvent();
    if (!w->hooked_) throw std::runtime_error("the event could not be bound");
    Bindings()[KeyOf(context, id, propNameHash)] = w;
    if (ownerObject) {
      ++InstanceIds()[ownerObject].users;
      w->ownerKey_ = ownerObject;
    }
    std::weak_ptr<LuauSignalWrapper> weak = w;
    if (go != nullptr) {
      AddSignalDestroyWatcher(go, context, [weak](bool contextReset) {
        if (auto s = weak.lock()) s->Cleanup(contextReset);
      });
    } else {
      // A static event, or an owner without a scene object: bound for the life of the
      // context (or until no listener is left).
      w->resetToken_ = LuauCore::onResetInstance.Add([weak](LuauContext ctx) {
        if (auto s = weak.lock(); s && s->_context == ctx) s->Cleanup(true);
      });
    }
  } catch (...) {
    // Host side undone; the plugin's signal stays, and a later read binds it.
    w->Cleanup(true);
    Guarded("unpin", [&] { LuauPlugin::UnpinThread(thread); });
    ReleaseIfUnused(ownerObject);
    throw;
  }
  return 1;
}

void LuauSignalWrapper::HookEvent() {
  if (hooked_ || cleaned_ || !hook_) return;
  std::function<void()> unhook = hook_(shared_from_this());
  if (!unhook) return;
  hooked_ = true;
  RequestDisconnect.Add([this, unhook = std::move(unhook)] {
    hooked_ = false;
    RequestDisconnect.Clear();  // the next hook adds its own
    unhook();
  });
}

void LuauSignalWrapper::Destroy() { RequestDisconnect.Raise(); }

void LuauSignalWrapper::Cleanup(bool contextReset) {
  if (cleaned_) return;
  cleaned_ = true;
  std::shared_ptr<LuauSignalWrapper> self = shared_from_this();
  if (!contextReset && core::LuauState::IsContextActive(_context)) {
    Guarded("destroy", [&] { LuauPlugin::DestroySignals(_context, EmitThread(_context), _instanceId); });
    Guarded("unpin", [&] { LuauPlugin::UnpinThread(_thread); });
  }
  Guarded("unhook", [&] { Destroy(); });
  hook_ = nullptr;
  if (resetToken_ != 0) LuauCore::onResetInstance.Remove(resetToken_);
  resetToken_ = 0;
  auto& bindings = Bindings();
  if (auto it = bindings.find(KeyOf(_context, _instanceId, _propNameHash)); it != bindings.end() && it->second == self)
    bindings.erase(it);
  if (ownerKey_ != nullptr) {
    auto& ids = InstanceIds();
    if (auto it = ids.find(ownerKey_); it != ids.end() && --it->second.users <= 0) ids.erase(it);
    ownerKey_ = nullptr;
  }
}

// ---- forwarding ----

void LuauSignalWrapper::WritePropertyToThread(Thread thread, const Value& parameter) {
  if (parameter.IsNull()) {
    luau_values::WritePropertyToThreadNull(thread);
    return;
  }
  // A value the writers cannot take still fills its place, so the listeners' arguments
  // keep their positions.
  if (!luau_values::WritePropertyToThread(thread, parameter, parameter.GetType()))
    luau_values::WritePropertyToThreadNull(thread);
}

void LuauSignalWrapper::HandleEvent(std::span<const Value> p) {
  if (!core::LuauState::IsContextActive(_context)) return;
  std::shared_ptr<LuauSignalWrapper> self = shared_from_this();
  void* thread = nullptr;
  int32_t pushed = 0;
  try {
    thread = EmitThread(_context);
    for (const Value& v : p) {
      // A Game listener never gets a platform object from what the event carries.
      WritePropertyToThread(thread, EventConnections::ArgumentFor(_context, v));
      ++pushed;
    }
    // Whether listeners are left does not unhook: the plugin keeps the signal after its
    // last listener went, and a script that holds it may connect again without reading
    // the event anew, which the host never hears of. The binding stays hooked until its
    // clean-up (owner destroyed, context reset).
    LuauPlugin::EmitSignal(_context, thread, _instanceId, _propNameHash, static_cast<int32_t>(p.size()));
    pushed = 0;
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    if (pushed > 0) Guarded("pop", [&] { core::LuauPluginRaw::Pop(thread, pushed); });
    Guarded("firing", [&] { std::rethrow_exception(failure); });
  }
}

// ---- registry ----

std::shared_ptr<LuauSignalWrapper> LuauSignalWrapper::Find(LuauContext context, int32_t instanceId,
                                                           uint64_t propNameHash) {
  auto& bindings = Bindings();
  auto it = bindings.find(KeyOf(context, instanceId, propNameHash));
  return it == bindings.end() ? nullptr : it->second;
}

size_t LuauSignalWrapper::BindingCount(LuauContext context) {
  size_t n = 0;
  for (const auto& [key, w] : Bindings()) n += std::get<0>(key) == static_cast<int32_t>(context);
  return n;
}

void LuauSignalWrapper::ResetOnReload() {
  // The states of an earlier run are gone with their threads: host side only.
  std::vector<std::shared_ptr<LuauSignalWrapper>> all;
  for (const auto& [key, w] : Bindings()) all.push_back(w);
  for (const auto& w : all) w->Cleanup(true);
  Bindings().clear();
  InstanceIds().clear();
  EmitThreadSlot(LuauContext::Game) = nullptr;
  EmitThreadSlot(LuauContext::Protected) = nullptr;
}

}  // namespace corvend::bridge
