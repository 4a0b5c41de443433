#pragma once
// The client's built-in pages outside a game, composed of the start-up screens on the
// engine's UI: "MainMenu" (the main menu's loading screen beside its scene manager),
// "Disconnected" (why the last game ended), "CorvendUpdateApp" (this build is too
// old) and "Login" (the sign-in flow, both layouts). A headless player draws nothing: the loading screen passes its texts to
// LoadingScreenEcho itself, and the two pages pass each shown text there once whenever it
// changes; tests read the texts from the pages.

#include <string>
#include <vector>

#include "platform/engine/component.h"
#include "platform/engine/ui/canvas.h"
#include "platform/engine/ui/linked.h"

namespace corvend::cli {

inline constexpr const char* kMainMenuScene = "MainMenu";
inline constexpr const char* kDisconnectedScene = "Disconnected";
inline constexpr const char* kUpdateAppScene = "CorvendUpdateApp";
inline constexpr const char* kLoginScene = "Login";

// Passes the watched texts of a page to LoadingScreenEcho once each time a shown one
// changes; checked at the end of each frame, after the page has filled them in.
class PageTextEcho final : public engine::Behaviour {
  CORVEND_OBJECT(PageTextEcho)

 public:
  void Watch(engine::Text* text);
  // The watched texts now shown (active and not empty), in order.
  std::vector<std::string> Visible() const;

 protected:
  void LateUpdate() override;

 private:
  struct Watched {
    engine::Linked<engine::Text> text;
    std::string passed;
    bool shown = false;
  };
  std::vector<Watched> watched_;
};

// Registers the pages' types and the four scenes (before the engine starts; before the
// client's own composition, which fills in only the scenes nobody registered).
void RegisterMenuScenes();

}  // namespace corvend::cli
