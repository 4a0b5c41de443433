#pragma once

// The client's scene-load values and events for scripts (the join flow's loading screen
// shows them). Scripts raise the events and write the values; nothing else does.

#include <string>

#include "platform/engine/component.h"
#include "platform/object/event.h"

namespace corvend::net {

class ClientSceneListener final : public engine::Behaviour {
  CORVEND_OBJECT(ClientSceneListener)

 public:
  bool IsGameSceneLoaded = false;
  object::Event<std::string> sceneLoadedEvent;  // sceneName
  float SceneLoadPercent = 0.0f;
  object::Event<float> sceneLoadPercentChanged;  // percent
  std::string prevLoadingStep;
};

}  // namespace corvend::net
