#pragma once
// A "CoreScene" component that ties the server's start-up component to the main-thread
// dispatcher, so both are found from one object of the scene. It has no behaviour of its
// own: references only, set when the scene is composed.

#include "content/server_bootstrap.h"
#include "core/main_thread_dispatcher.h"
#include "platform/engine/component.h"

namespace corvend::content {

class SignalHandler final : public engine::Behaviour {
  CORVEND_OBJECT(SignalHandler)

 public:
  object::Ref<ServerBootstrap> serverBootstrap;
  object::Ref<core::MainThreadDispatcher> mainThreadDispatcher;
};

}  // namespace corvend::content
