// The coordinator's refusal of the user, end to end in one player process: the socket
// (against the Node socket.io peer) is refused with the access error, the transfer manager
// leaves as kicked and the disconnected page offers only logout and quit.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "content/startup/client_startup.h"
#include "content/startup/loading_screens.h"
#include "core/cross_scene_state.h"
#include "core/main_thread_dispatcher.h"
#include "core/run_core.h"
#include "net/transfer_manager.h"
#include "platform/engine/detail/engine_test_support.h"
#include "platform/engine/engine.h"
#include "platform/engine/scene/scene_manager.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/ui/button.h"
#include "platform/engine/ui/canvas.h"
#include "services/internal_http_manager.h"
#include "services/platform_settings.h"
#include "services/services_registration.h"
#include "services/socket_manager.h"
#include "services/testing/socketio_peer.h"

namespace corvend::content {
namespace {

// The page is reached through the real chain: the refused connect calls transferDisconnect, that
// calls TransferManager::Disconnect, and the scene change builds the page. The classes involved
// keep process-wide state, so the test resets it before it starts and again at the end, to leave
// nothing for the next test.
TEST(ForcedLogoutEndToEnd, TheCoordinatorsRefusalEndsOnTheDisconnectedPageWithoutContinue) {
  CORVEND_NEED_SOCKETIO_PEER();
  services::testing::SocketIoPeer peer;
  ASSERT_TRUE(peer.Start({})) << peer.error();

  engine::Engine::Initialize();
  engine::ManualClock clock;
  RegisterLoadingScreens();
  net::RegisterNetTypes();
  services::RegisterServices();
  core::RunCore::SetProcessRole(core::RunCore::Role::Client);
  core::CrossSceneState::Reset();
  services::SocketManager::Reset();
  services::PlatformSettings settings;
  // The peer must have started by now, because its origin is the address the socket connects to.
  settings.gameCoordinatorSocket = peer.origin();
  services::SetSettingsForTesting(settings);
  services::InternalHttpManager::ResetForTesting();
  services::InternalHttpManager::SetAuthToken("no-gc-edge");
  // As the program joins them (services/ does not link net/).
  services::SocketManager::transferDisconnect = [](bool kicked, std::string message) {
    if (net::TransferManager* tm = net::TransferManager::Instance()) tm->Disconnect(kicked, std::move(message));
  };
  // Stays null until the Disconnected scene is built, which is what the wait loop below tests. The
  // scene callback captures it by reference.
  DisconnectedScreen* page = nullptr;
  engine::SceneManager::RegisterBuiltInScene("CoreScene");
  engine::SceneManager::RegisterBuiltInScene("Disconnected", {}, [&](engine::Scene) {
    page = engine::SceneObject::Create("DisconnectedScreen")->AddComponent<DisconnectedScreen>();
    for (auto* slot : {&page->continueButton, &page->logoutButton, &page->quitButton})
      *slot = object::Ref<engine::Button>(engine::SceneObject::Create("Button")->AddComponent<engine::Button>());
    page->reasonText = object::Ref<engine::Text>(engine::SceneObject::Create("Reason")->AddComponent<engine::Text>());
  });
  ASSERT_TRUE(engine::SceneManager::LoadScene("CoreScene").IsValid());

  auto connected = services::SocketManager::ConnectAsyncInternal();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Both ends are awaited because the connect result and the scene change can arrive in either
  // order. Each turn steps the engine by one sixtieth of a second and sleeps 2 ms, which gives the
  // socket real time to answer.
  while ((page == nullptr || !connected->IsCompleted()) && std::chrono::steady_clock::now() < until) {
    clock.StepFrame(1.0 / 60);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // The page pointer is set as soon as the component is added, so a few more frames let its Start
  // run and choose the buttons.
  for (int i = 0; i < 3; ++i) clock.StepFrame(1.0 / 60);
  ASSERT_TRUE(connected->IsCompleted());
  EXPECT_FALSE(connected->Result());
  ASSERT_NE(page, nullptr) << peer.Log();
  EXPECT_TRUE(core::CrossSceneState::disconnectKicked);
  // ReasonText puts the transport error after a line break, so the text is compared up to that
  // break.
  EXPECT_EQ(page->reasonText->text.substr(0, page->reasonText->text.find('\n')),
            "User does not have permission to access Corvend");
  EXPECT_FALSE(page->continueButton->sceneObject()->activeSelf());
  EXPECT_TRUE(page->logoutButton->sceneObject()->activeSelf());
  EXPECT_TRUE(page->quitButton->sceneObject()->activeSelf());

  // The socket goes first, while its hook is still set, and the engine goes last, after the scenes
  // that live in it.
  services::SocketManager::Reset();
  services::SocketManager::transferDisconnect = nullptr;
  core::MainThreadDispatcher::Clear();
  services::InternalHttpManager::ResetForTesting();
  services::SetSettingsForTesting(services::PlatformSettings());
  engine::SceneManager::Reset();
  core::CrossSceneState::Reset();
  engine::Engine::Shutdown();
}

}  // namespace
}  // namespace corvend::content
