/*
 * Declares the behaviours that put sign-in on screen. LoginScreen and PickUsernameScreen each
 * implement a view interface and own the logic object built from that same view: input goes in
 * through app() or page(), and the view overrides are the way back to the widgets. The widgets are
 * public links, so code outside these classes can connect them. Movement and fades are routines
 * whose handles are kept as members.
 */
#pragma once
// The "Login" scene's components: the screen that shows the sign-in flow on the desktop
// and phone layouts, the username page, and the provider button with its spinner. The
// scene is built in code (BuildLoginScene). Main thread only.

#include <string>
#include <vector>

#include "platform/engine/color.h"
#include "platform/engine/component.h"
#include "platform/engine/rect_transform.h"
#include "platform/engine/routine.h"
#include "platform/engine/scene.h"
#include "platform/engine/ui/button.h"
#include "platform/engine/ui/canvas.h"
#include "platform/engine/ui/input_field.h"
#include "platform/engine/ui/linked.h"
#include "services/login_app.h"

namespace corvend::services {

class LoginButton final : public engine::Behaviour {
  CORVEND_OBJECT(LoginButton)

 public:
  // With loading true this child shows and its siblings hide; with false it is the reverse. It has
  // to be a child of the button for SetLoading to reach it.
  engine::Linked<engine::SceneObject> loadingIndicator;
  // Every child is shown exactly when (it is the indicator) equals `loading`.
  void SetLoading(bool loading);
};

class LoginScreen final : public engine::Behaviour, public LoginView {
  CORVEND_OBJECT(LoginScreen)

 public:
  static constexpr float kSheetSeconds = 0.12f;
  static constexpr float kSheetFullTop = 0.74f, kSheetTop = 0.46f;

  engine::Linked<engine::SceneObject> desktopCanvas, mobileCanvas;
  engine::Linked<engine::SceneObject> loginPage, pickUsernamePage;
  // The phone layout has page objects of its own beside the desktop ones, plus a loading page with
  // no desktop twin here.
  engine::Linked<engine::SceneObject> mobileLoginPage, mobilePickUsernamePage, mobileLoadingPage;
  engine::Linked<engine::RectTransform> mobileBottom;
  engine::Linked<engine::SceneObject> errorMessage, mobileErrorMessage;
  engine::Linked<engine::Text> errorMessageText, mobileErrorMessageText;
  engine::Linked<engine::SceneObject> appleBtn;
  engine::Linked<LoginButton> steamLoginButton;
  engine::Linked<engine::SceneObject> quitButton, backButton;

  LoginApp& app() { return app_; }

  // LoginView
  void RouteToPage(LoginPage page, bool fullScreen, bool instant) override;
  void ShowError(const std::string& message) override;
  void SetSteamLoading(bool loading) override;
  void LoadMainMenu() override;
  void SetLoadingPage(bool shown) override;
  void SetQuitButtonVisible(bool shown) override;
  void SetMobileMode(bool mobile) override;
  void HideStartButtons(bool apple, bool steamAndQuit) override;

 protected:
  void Start() override;
  void Update() override;

 private:
  engine::Routine MoveSheet(float top, float seconds);
  // Receives the screen while it is still being constructed: the links above already exist, but
  // sheet_ is built after this member and destroyed before it.
  LoginApp app_{*this};
  engine::RoutineHandle sheet_;
};

class PickUsernameScreen final : public engine::Behaviour, public PickUsernameView {
  CORVEND_OBJECT(PickUsernameScreen)

 public:
  static constexpr float kFadeSeconds = 0.12f;
  static constexpr float kSlideSeconds = 0.15f;
  static constexpr float kSlideUpOffset = 400.0f;

  engine::Linked<engine::InputField> usernameField;
  engine::Linked<engine::Button> continueBtn;
  engine::Linked<engine::Text> responseTxt;
  engine::Color enabledBtnColor = engine::Color::white;
  engine::Color disableBtnColor{1, 1, 1, 0.4f};
  bool slideUpWhileInputting = false;
  bool inputSlidUp = false;
  std::vector<engine::Linked<engine::InputField>> tabOrdering;

  PickUsernamePage& page() { return page_; }
  // Asks Name() afresh on each call, so no copy of the text is kept here that could go stale.
  void Submit() { page_.Submit(Name()); }
  std::string Name() const;

  // PickUsernameView
  void SetResponse(const std::string& text) override;
  void SetContinueButtonState(bool enabled) override;
  void LoadMainMenu() override;

 protected:
  void Awake() override;
  void OnEnable() override;
  void Update() override;

 private:
  engine::Routine Fade(engine::Color to);
  engine::Routine Slide(float y);
  // Handed the view before the handles and wired_ below are constructed, so the order of these
  // members matters.
  PickUsernamePage page_{*this};
  // Separate handles let a fade and a slide be tracked independently of each other.
  engine::RoutineHandle fade_, slide_;
  bool wired_ = false;
};

// Builds the "Login" scene: both layouts, their pages, error panels and buttons.
void BuildLoginScene(engine::Scene scene);

}  // namespace corvend::services
