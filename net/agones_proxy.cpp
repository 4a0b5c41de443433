/*
 * Lets scripts and scene components use the Agones SDK client on a game server. AgonesProxy finds
 * the AgonesSdk component on its own scene object and passes calls to that component's client.
 * Connect, Ready and Shutdown return nothing and report through events or the log, while the
 * annotation, label and list calls return a task that the client's answer completes. Off the
 * server no call reaches the SDK. An enabled proxy registers with AgonesCore, where
 * AutoShutdownBridge looks it up when its flag asks for a shutdown.
 */
#include "net/agones_proxy.h"

#include <mutex>

#include "core/luau_context.h"
#include "core/run_core.h"
#include "platform/engine/debug.h"
#include "platform/engine/engine_object.h"
#include "platform/engine/scene_object.h"
#include "platform/object/attributes.h"
#include "platform/object/registration.h"
#include "platform/object/type.h"

namespace corvend::net {

namespace {

// Logged by the calls that return nothing, and set as the fault of the task by those that return
// one.
constexpr const char* kNoSdk = "AgonesProxy: no SDK component on its scene object";
// The start-up component lives in a layer beside this one; it is found by its name.
constexpr const char* kBootstrapType = "Code.Bootstrap.ServerBootstrap";
// Subscribing and unsubscribing both look the event up by this name.
constexpr const char* kStartLoadingEvent = "OnStartLoadingGame";

// A task that is already complete, so a caller off the server gets its value at once instead of
// waiting for an answer that never comes.
template <class T>
object::Ref<object::TaskOf<T>> Finished(T value) {
  auto task = object::MakeRef<object::TaskOf<T>>();
  task->SetResult(std::move(value));
  return task;
}

// Turns a task into the callback the SDK client expects. The callback holds a Ref, so the task
// lives until the answer even if the caller drops it. A false answer is a normal result here; only
// an error faults the task.
template <class T>
agones::Done<T> Into(object::Ref<object::TaskOf<T>> task) {
  return [task](const agones::Result<T>& r) {
    if (r.faulted())
      task->SetFaulted(r.error);
    else
      task->SetResult(r.value);
  };
}

}  // namespace

// Null means either not a server or no SDK component, so callers test IsServer first to tell the
// two apart. The lookup covers calls made before Start has filled in sdk.
agones::SdkClient* AgonesProxy::Client() const {
  if (!core::RunCore::IsServer()) return nullptr;
  AgonesSdk* component = sdk != nullptr ? sdk : GetComponent<AgonesSdk>();
  return component != nullptr ? &component->client() : nullptr;
}

// A client has no use for the SDK component, so it is destroyed there and the proxy is not
// registered.
void AgonesProxy::OnEnable() {
  if (core::RunCore::IsClient()) {
    if (AgonesSdk* component = GetComponent<AgonesSdk>()) engine::EngineObject::Destroy(component);
    return;
  }
  AgonesCore::SetAgonesProxy(this);
}

void AgonesProxy::Start() { sdk = GetComponent<AgonesSdk>(); }

// Shutdown is sent first, while the component can still be looked up; off the server it does
// nothing. Its answer may come after this object is destroyed, which Unawaited allows for.
void AgonesProxy::OnDestroy() {
  Shutdown();
  AgonesCore::Forget(this);
}

// Runs one SDK operation whose caller gets no task. An error logs its own text, a plain false logs
// the failed text, and true raises the event if there is one. The failed pointer is kept until the
// answer, so it must point to a string that lives that long.
void AgonesProxy::Unawaited(void (agones::SdkClient::*op)(agones::Done<bool>), object::Event<>* event,
                            const char* failed) {
  if (!core::RunCore::IsServer()) return;
  agones::SdkClient* client = Client();
  if (client == nullptr) {
    engine::Debug::LogError(kNoSdk);
    return;
  }
  // The proxy may be gone when the answer comes: the event is raised only while it lives.
  object::Ref<AgonesProxy> self(this);
  (client->*op)([self, event, failed](const agones::Result<bool>& r) {
    // The event is a member of the proxy, so holding self also keeps the event pointer valid.
    if (r.faulted())
      engine::Debug::LogError(r.error);
    else if (!r.value)
      engine::Debug::LogError(failed);
    else if (event != nullptr && !self->IsDestroyed())
      event->Raise();
  });
}

void AgonesProxy::Connect() { Unawaited(&agones::SdkClient::Connect, &connected, kConnectFailed); }
void AgonesProxy::Ready() { Unawaited(&agones::SdkClient::Ready, &ready, kReadyFailed); }
// Passes no event, so a successful shutdown is silent.
void AgonesProxy::Shutdown() { Unawaited(&agones::SdkClient::Shutdown, nullptr, kShutdownFailed); }

// The whole body of a call that answers a bool. It declares client and task and returns on every
// path, so it must be the only thing in its function. SetLabel, for example, ends in
// client->SetLabel(key, value, Into(task)). Off the server the task is already finished with
// false; on a server without the SDK component it is faulted.
#define CORVEND_AGONES_BOOL_CALL(Name, ...)                   \
  if (!core::RunCore::IsServer()) return Finished(false);    \
  agones::SdkClient* client = Client();                      \
  auto task = object::MakeRef<object::TaskOf<bool>>();       \
  if (client == nullptr) {                                   \
    task->SetFaulted(kNoSdk);                                \
    return task;                                             \
  }                                                          \
  client->Name(__VA_ARGS__, Into(task));                     \
  return task;

object::Ref<object::TaskOf<bool>> AgonesProxy::SetAnnotation(const std::string& key, const std::string& value) {
  CORVEND_AGONES_BOOL_CALL(SetAnnotation, key, value)
}
object::Ref<object::TaskOf<bool>> AgonesProxy::SetLabel(const std::string& key, const std::string& value) {
  CORVEND_AGONES_BOOL_CALL(SetLabel, key, value)
}
object::Ref<object::TaskOf<bool>> AgonesProxy::AppendListValue(const std::string& list, const std::string& value) {
  CORVEND_AGONES_BOOL_CALL(AppendListValue, list, value)
}
object::Ref<object::TaskOf<bool>> AgonesProxy::DeleteListValue(const std::string& list, const std::string& value) {
  CORVEND_AGONES_BOOL_CALL(DeleteListValue, list, value)
}
// Off the server the answer is false, the same as for a value that is not in the list.
object::Ref<object::TaskOf<bool>> AgonesProxy::ListContains(const std::string& list, const std::string& value) {
  CORVEND_AGONES_BOOL_CALL(ListContains, list, value)
}
#undef CORVEND_AGONES_BOOL_CALL

// Follows the same steps as the bool calls, written out because the result is a list; off the
// server that list is empty.
object::Ref<object::TaskOf<std::vector<std::string>>> AgonesProxy::GetListValues(const std::string& list) {
  if (!core::RunCore::IsServer()) return Finished(std::vector<std::string>{});
  agones::SdkClient* client = Client();
  auto task = object::MakeRef<object::TaskOf<std::vector<std::string>>>();
  if (client == nullptr) {
    task->SetFaulted(kNoSdk);
    return task;
  }
  client->GetListValues(list, Into(task));
  return task;
}

// Subscribes to the start-up component if there is one. An unknown type, no active instance or no
// such event each end quietly with bootstrap_ still null. The search is not repeated until the
// bridge is enabled again.
void AutoShutdownBridge::OnEnable() {
  if (!core::RunCore::IsServer()) return;
  const object::Type* type = object::FindType(kBootstrapType);
  if (type == nullptr) return;
  engine::EngineObject* found = engine::EngineObject::FindFirstObjectByType(*type, engine::FindObjectsInactive::Exclude);
  const object::EventMember* event = found != nullptr ? type->FindEvent(kStartLoadingEvent) : nullptr;
  if (event == nullptr) return;
  // Set only once every lookup has succeeded, so a non-null bootstrap_ means a handler is
  // attached. The Ref also keeps the object there for the removal.
  bootstrap_ = object::Ref<object::Object>(found);
  // The handler does nothing: the bridge only follows the start-up's progress.
  token_ = event->AddHandler(object::Value(bootstrap_), [](std::span<const object::Value>) {});
}

// Undoes OnEnable, and does nothing if that found no event to follow.
void AutoShutdownBridge::OnDisable() {
  if (!bootstrap_) return;
  if (const object::EventMember* event = bootstrap_->GetType().FindEvent(kStartLoadingEvent))
    event->RemoveHandler(object::Value(bootstrap_), token_);
  // Cleared so that a second disable removes nothing and the next enable starts afresh.
  bootstrap_ = nullptr;
  token_ = 0;
}

// Acts once for each time the flag is set: it is cleared before the shutdown is asked for. The
// line is logged even when no proxy is registered, and does not wait for the SDK's answer.
void AutoShutdownBridge::Update() {
  if (!shutdownBridgeNextFrame) return;
  shutdownBridgeNextFrame = false;
  if (AgonesProxy* proxy = AgonesCore::GetAgones()) proxy->Shutdown();
  engine::Debug::Log(kShutdownLine);
}

// Can be called repeatedly and from several threads: the first call registers the types, and the
// others return once that is done.
void RegisterAgonesTypes() {
  static std::once_flag once;
  std::call_once(once, [] {
    using object::LuauAPIAttribute;
    object::Module& m = object::DefineModule("Corvend.Net.Agones");
    // Registered without methods or fields and under the Protected context; the script-facing
    // calls are on AgonesProxy.
    object::Register<AgonesSdk>(m, "Agones", "AgonesSdk")
        .Base<engine::Behaviour>()
        .Constructor<>()
        .Attribute(LuauAPIAttribute(core::ToInt(core::LuauContext::Protected)));
    object::Register<AgonesProxy>(m, "Code.Agones", "AgonesProxy")
        .Base<engine::Behaviour>()
        .Constructor<>()
        .Event<&AgonesProxy::connected>("connected")
        .Event<&AgonesProxy::ready>("ready")
        .Field<&AgonesProxy::attemptConnectInEditor>("attemptConnectInEditor")
        .Method<&AgonesProxy::Connect>("Connect")
        .Method<&AgonesProxy::Ready>("Ready")
        .Method<&AgonesProxy::Shutdown>("Shutdown")
        .Method<&AgonesProxy::SetAnnotation>("SetAnnotation", {"key", "value"})
        .Method<&AgonesProxy::SetLabel>("SetLabel", {"key", "value"})
        .Method<&AgonesProxy::AppendListValue>("AppendListValue", {"list", "value"})
        .Method<&AgonesProxy::DeleteListValue>("DeleteListValue", {"list", "value"})
        .Method<&AgonesProxy::GetListValues>("GetListValues", {"list"})
        .Method<&AgonesProxy::ListContains>("ListContains", {"list", "value"})
        .Attribute(LuauAPIAttribute());
    object::Register<AgonesCore>(m, "Code.Agones", "AgonesCore")
        .Static()
        .Property<&AgonesCore::GetAgones, &AgonesCore::SetAgones>("Agones")
        .Method<&AgonesCore::SetAgonesProxy>("SetAgonesProxy", {"agones"})
        .Attribute(LuauAPIAttribute());
    // The flag is a registered field, so it can be set by name, and the next Update acts on it.
    object::Register<AutoShutdownBridge>(m, "Code.Agones", "AutoShutdownBridge")
        .Base<engine::Behaviour>()
        .Constructor<>()
        .Field<&AutoShutdownBridge::shutdownDelaySeconds>("shutdownDelaySeconds")
        .Field<&AutoShutdownBridge::assetBundlesLoaded>("assetBundlesLoaded")
        .Field<&AutoShutdownBridge::shutdownBridgeNextFrame>("shutdownBridgeNextFrame")
        .Method<&AutoShutdownBridge::SetBundlesLoaded>("SetBundlesLoaded", {"assetBundlesLoaded"})
        .Attribute(LuauAPIAttribute());
  });
}

}  // namespace corvend::net
