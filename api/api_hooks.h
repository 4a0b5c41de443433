#pragma once

// What the script API reaches in later subsystems (the microphone, the content packages,
// the presentation components). Each subsystem implements its interface and fills its
// slot from its own registration function; an empty slot means the process has no such
// subsystem, and the API answers as it does before that subsystem has started.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvend::engine {
class Behaviour;
class SceneObject;
class WebRequest;
}  // namespace corvend::engine

namespace corvend::api {

// Voice capture (the networking subsystem).
class IMicrophone {
 public:
  virtual ~IMicrophone() = default;
  // These make the microphone when there is none yet.
  virtual std::vector<std::string> Devices() = 0;
  virtual void SetDeviceIndex(int index) = 0;
  virtual int CurrentDeviceIndex() = 0;
  virtual void StartRecording(int frequency, int sampleLength) = 0;
  // These never make one.
  virtual void StopRecording() = 0;
  virtual bool IsRecording() = 0;
};

// The voice chat transport (the networking subsystem).
class IVoiceChat {
 public:
  virtual ~IVoiceChat() = default;
  // The first voice transport of the loaded scenes, inactive ones included; null for none.
  virtual engine::Behaviour* Network() = 0;
};

// The running game's configuration.
class IGameConfig {
 public:
  virtual ~IGameConfig() = default;
  // Differs between two configurations (caches keyed on one are emptied for another).
  virtual int32_t ConfigId() const = 0;
  // Index = engine layer.
  virtual const std::vector<std::string>& GameLayers() const = 0;
  virtual std::optional<std::string> TryGetRuntimeTag(std::string_view creatorTag) const = 0;
  virtual std::optional<std::string> TryGetUserTag(std::string_view runtimeTag) const = 0;
};

// The content packages: the package manager, the game configuration and the web proxy.
class IContentServices {
 public:
  virtual ~IContentServices() = default;
  // The behaviour scene loads run their routines on; null before the package manager exists.
  virtual engine::Behaviour* RoutineHost() = 0;
  // The scene paths of every loaded bundle, bundle by bundle in the manager's order.
  virtual std::vector<std::string> LoadedScenePaths() = 0;
  // Null when the running game has none.
  virtual const IGameConfig* GameConfig() = 0;
  virtual bool IsWebProxyActive() = 0;
  // Rewrites the request to go through the proxy when it is active.
  virtual void ApplyWebProxy(engine::WebRequest* request) = 0;
};

// The presentation components (the avatar subsystem).
class IPresentationServices {
 public:
  virtual ~IPresentationServices() = default;
  // Runs `handler` each time the object's watcher is disabled and once when it is destroyed.
  virtual void WatchDisableAndDestroy(engine::SceneObject& sceneObject, std::function<void()> handler) = 0;
  // The angle clamped into [min, max] within the angle's own turn.
  virtual float ClampAngle(float angle, float min, float max) = 0;
};

// Leaving the game server (the networking subsystem).
class ITransferServices {
 public:
  virtual ~ITransferServices() = default;
  // Disconnects from the game server and returns to the main menu.
  virtual void Disconnect() = 0;
};

struct ApiHooks {
  static inline IMicrophone* microphone = nullptr;
  static inline ITransferServices* transfer = nullptr;
  static inline IVoiceChat* voiceChat = nullptr;
  static inline IContentServices* content = nullptr;
  static inline IPresentationServices* presentation = nullptr;
};

}  // namespace corvend::api
