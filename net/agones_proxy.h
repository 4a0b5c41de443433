#pragma once
// The game server's bridge to its orchestrator, for scripts and the program's own parts:
// AgonesSdk is the SDK component on the bootstrap's scene object (one SDK client per
// process behind it); AgonesProxy, beside it, is what scripts call; AgonesCore.Agones is
// the scene's proxy. Everything acts on a server only: on a client the proxy removes the
// SDK component and answers every query with a neutral value without reaching the SDK.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/agones/sdk_client.h"
#include "platform/engine/component.h"
#include "platform/object/containers.h"
#include "platform/object/event.h"
#include "platform/object/task.h"

namespace corvend::net {

class AgonesSdk final : public engine::Behaviour {
  CORVEND_OBJECT(AgonesSdk)

 public:
  // The process's SDK client (made on first use).
  agones::SdkClient& client() const { return agones::SdkClient::Process(); }
};

class AgonesProxy final : public engine::Behaviour {
  CORVEND_OBJECT(AgonesProxy)

 public:
  static constexpr const char* kConnectFailed = "Failed to connect to Agones";
  static constexpr const char* kReadyFailed = "Failed to mark Agones as ready";
  static constexpr const char* kShutdownFailed = "Failed to signal shutdown";

  object::Event<> connected;
  object::Event<> ready;
  AgonesSdk* sdk = nullptr;
  bool attemptConnectInEditor = false;

  void Connect();
  void Ready();
  void Shutdown();
  object::Ref<object::TaskOf<bool>> SetAnnotation(const std::string& key, const std::string& value);
  object::Ref<object::TaskOf<bool>> SetLabel(const std::string& key, const std::string& value);
  object::Ref<object::TaskOf<bool>> AppendListValue(const std::string& list, const std::string& value);
  object::Ref<object::TaskOf<bool>> DeleteListValue(const std::string& list, const std::string& value);
  object::Ref<object::TaskOf<std::vector<std::string>>> GetListValues(const std::string& list);
  object::Ref<object::TaskOf<bool>> ListContains(const std::string& list, const std::string& value);

 protected:
  void OnEnable() override;
  void Start() override;
  void OnDestroy() override;

 private:
  // The SDK client on a server with an SDK component; null (and the reason logged or
  // faulted by the caller) otherwise.
  agones::SdkClient* Client() const;
  // Starts an unawaited operation: true raises `event` (when given), false logs `failed`.
  void Unawaited(void (agones::SdkClient::*op)(agones::Done<bool>), object::Event<>* event, const char* failed);
};

class AgonesCore final : public object::Object {
  CORVEND_OBJECT(AgonesCore)

 public:
  static AgonesProxy* GetAgones() { return agones_; }
  static void SetAgones(AgonesProxy* proxy) { agones_ = proxy; }
  static void SetAgonesProxy(AgonesProxy* proxy) { agones_ = proxy; }
  static void Forget(AgonesProxy* proxy) {
    if (agones_ == proxy) agones_ = nullptr;
  }

 private:
  static inline AgonesProxy* agones_ = nullptr;
};

// Shuts the server down through the proxy when asked to (next frame). Its delayed check
// for games that never loaded a bundle is not started: nothing in the system runs it.
class AutoShutdownBridge final : public engine::Behaviour {
  CORVEND_OBJECT(AutoShutdownBridge)

 public:
  static constexpr const char* kShutdownLine = "Agones has been shutdown.";
  std::int32_t shutdownDelaySeconds = 120;
  bool assetBundlesLoaded = false;
  bool shutdownBridgeNextFrame = false;

  void SetBundlesLoaded(bool loaded) { assetBundlesLoaded = loaded; }

 protected:
  void OnEnable() override;
  void OnDisable() override;
  void Update() override;

 private:
  object::Ref<object::Object> bootstrap_;
  std::uint64_t token_ = 0;
};

void RegisterAgonesTypes();

}  // namespace corvend::net
