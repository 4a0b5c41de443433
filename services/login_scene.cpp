/*
 * Builds the login scene in code and shows on it what LoginApp and PickUsernamePage decide.
 * BuildLoginScene creates a desktop and a phone canvas under one inactive root, links their parts
 * to LoginScreen and activates the root last. Clicks run through On into the flow, and the flow
 * answers through the view methods, which show or hide objects and start short animations. Each
 * layout has its own PickUsernameScreen, which passes input, frame time and the current name to
 * its page logic. Links to scene objects can be empty, so the view methods test them before use.
 */
#include "services/login_scene.h"

#include <mutex>

#include "platform/engine/input/legacy_input.h"
#include "platform/engine/scene/scene_manager.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/time.h"
#include "platform/engine/transform.h"
#include "platform/engine/ui/event_system.h"
#include "platform/object/registration.h"

namespace corvend::services {

namespace {

using engine::SceneObject;

constexpr const char* kMainMenuScene = "MainMenu";

// Accepts null, so callers can pass links to parts that are absent or already gone.
void SetShown(SceneObject* o, bool shown) {
  if (o) o->SetActive(shown);
}

object::Ref<SceneObject> Child(SceneObject* parent, std::string name) {
  object::Ref<SceneObject> child = SceneObject::Create(std::move(name));
  if (parent) child->transform()->SetParent(parent->transform(), false);
  return child;
}

// The returned pointer does not own the label; the holder hangs under `parent`, and callers store
// the result in a link.
engine::Text* AddText(SceneObject* parent, std::string name, std::string text = {}) {
  object::Ref<SceneObject> holder = Child(parent, std::move(name));
  auto* label = holder->AddComponent<engine::Text>();
  label->text = std::move(text);
  return label;
}

engine::Button* AddButton(SceneObject* parent, std::string name, std::string caption, std::function<void()> onClick) {
  object::Ref<SceneObject> holder = Child(parent, std::move(name));
  // The image sits on the button's own object because BuildUsernamePage and Fade look it up there
  // to colour the continue button.
  holder->AddComponent<engine::Image>();
  auto* button = holder->AddComponent<engine::Button>();
  AddText(holder.get(), "Text", std::move(caption));
  button->onClick->AddListener(std::move(onClick));
  return button;
}

// A click handler reaching `target` while it lives (weakly: the page owns its buttons).
template <class T>
std::function<void()> On(T* target, void (T::*handler)()) {
  return [link = engine::Linked<T>(target), handler] {
    if (T* t = link.get()) (t->*handler)();
  };
}
// The same for the screen's flow.
std::function<void()> On(LoginScreen* screen, void (LoginApp::*handler)()) {
  // Overload resolution picks this one because screen and handler belong to different classes, so
  // the template cannot deduce a single T.
  return [link = engine::Linked<LoginScreen>(screen), handler] {
    if (LoginScreen* s = link.get()) (s->app().*handler)();
  };
}

engine::InputField* AddInput(SceneObject* parent, std::string name) {
  object::Ref<SceneObject> holder = Child(parent, std::move(name));
  holder->AddComponent<engine::Image>();
  auto* field = holder->AddComponent<engine::InputField>();
  field->textComponent = AddText(holder.get(), "Text");
  return field;
}

}  // namespace

void LoginButton::SetLoading(bool loading) {
  engine::Transform* t = sceneObject()->transform();
  for (int i = 0; i < t->childCount(); ++i) {
    SceneObject* child = t->GetChild(i)->sceneObject();
    // The indicator is active exactly when loading, the other children exactly when not. While
    // loading, the indicator gives true == true and is shown, and the caption gives false == true
    // and is hidden; afterwards both flip.
    child->SetActive((child == loadingIndicator.get()) == loading);
  }
}

// ---- the login screen

void LoginScreen::Start() { app_.Start(); }
void LoginScreen::Update() { app_.Update(); }

// Slides the sheet's upper edge from wherever it stands, so a move that replaces an interrupted
// one continues without a jump.
engine::Routine LoginScreen::MoveSheet(float top, float seconds) {
  engine::RectTransform* sheet = mobileBottom.get();
  if (!sheet) co_return;
  const engine::Vector2 from = sheet->anchorMax(), to(1.0f, top);
  for (float t = 0; t < seconds; t += engine::Time::deltaTime()) {
    sheet->SetAnchorMax(engine::Vector2::Lerp(from, to, t / seconds));
    co_await engine::NextFrame{};
    // The sheet may have been destroyed during the wait, so the raw pointer is used again only
    // after the link has been tested.
    if (!mobileBottom.get()) co_return;
  }
  // The loop ends at or beyond `seconds` without drawing the last position, so the exact target is
  // set here.
  sheet->SetAnchorMax(to);
}

void LoginScreen::RouteToPage(LoginPage page, bool fullScreen, bool instant) {
  if (app_.mobileMode) {
    // An earlier move still running would set the same anchor each frame and fight the new one.
    if (sheet_) StopRoutine(sheet_);
    const float top = fullScreen ? kSheetFullTop : kSheetTop;
    // An inactive screen gets its final position directly instead of starting a routine. The sheet
    // reaches kSheetFullTop for a full-screen page and kSheetTop otherwise.
    if (instant || !sceneObject()->activeInHierarchy()) {
      if (mobileBottom.get()) mobileBottom->SetAnchorMax(engine::Vector2(1.0f, top));
    } else {
      sheet_ = StartRoutine(MoveSheet(top, kSheetSeconds));
    }
    // Both pages go off before one goes on, so the two are not shown together even for a moment.
    // The other layout's pages are left alone.
    SetShown(mobileLoginPage.get(), false);
    SetShown(mobilePickUsernamePage.get(), false);
    SetShown(page == LoginPage::Login ? mobileLoginPage.get() : mobilePickUsernamePage.get(), true);
  } else {
    SetShown(loginPage.get(), false);
    SetShown(pickUsernamePage.get(), false);
    SetShown(page == LoginPage::Login ? loginPage.get() : pickUsernamePage.get(), true);
    // On desktop, back is offered only where there is a page to return from.
    SetShown(backButton.get(), page != LoginPage::Login);
  }
}

void LoginScreen::ShowError(const std::string& message) {
  // Both layouts receive the message, so it is still there if a resize switches the canvas while
  // the panel is open.
  for (engine::Text* t : {errorMessageText.get(), mobileErrorMessageText.get()})
    if (t) t->text = message;
  SetShown(errorMessage.get(), !message.empty());
  SetShown(mobileErrorMessage.get(), !message.empty());
}

void LoginScreen::SetSteamLoading(bool loading) {
  if (LoginButton* b = steamLoginButton.get()) b->SetLoading(loading);
}

void LoginScreen::LoadMainMenu() { engine::SceneManager::LoadScene(kMainMenuScene); }

void LoginScreen::SetLoadingPage(bool shown) {
  SceneObject* page = mobileLoadingPage.get();
  // LoginApp::Update calls this every frame, so the object is touched only when its state really
  // changes.
  if (page && page->activeSelf() != shown) page->SetActive(shown);
}

void LoginScreen::SetQuitButtonVisible(bool shown) {
  SceneObject* quit = quitButton.get();
  if (quit && quit->activeSelf() != shown) quit->SetActive(shown);
}

void LoginScreen::SetMobileMode(bool mobile) {
  SetShown(desktopCanvas.get(), !mobile);
  SetShown(mobileCanvas.get(), mobile);
}

void LoginScreen::HideStartButtons(bool apple, bool steamAndQuit) {
  // The flags only hide: false leaves a button as it is and does not bring it back.
  if (apple) SetShown(appleBtn.get(), false);
  if (steamAndQuit) {
    // The link is to the component, so it has to be tested before its scene object can be reached.
    if (steamLoginButton.get()) SetShown(steamLoginButton->sceneObject(), false);
    SetShown(quitButton.get(), false);
  }
}

// ---- the username page

std::string PickUsernameScreen::Name() const {
  engine::InputField* field = usernameField.get();
  // Without a field the name is empty, which the page treats as nothing to check and keeps
  // continue off.
  return field ? field->text() : std::string();
}

void PickUsernameScreen::Awake() {
  // Listeners add up, so a second wiring would report each edit twice.
  if (wired_) return;
  wired_ = true;
  for (const engine::Linked<engine::InputField>& f : tabOrdering) {
    if (engine::InputField* field = f.get())
      field->onValueChanged->AddListener([link = engine::Linked<PickUsernameScreen>(this)](std::string) {
        // Stamped with the same clock that Update passes to Tick; the delays there compare the
        // two.
        if (PickUsernameScreen* p = link.get()) p->page_.UsernameValueChanged(engine::Time::time());
      });
  }
}

// The field may still hold text from an earlier visit, so the name is checked again each time the
// page is shown.
void PickUsernameScreen::OnEnable() { page_.OnBecameActive(Name()); }

void PickUsernameScreen::Update() {
  engine::EventSystem* events = engine::EventSystem::current();
  auto focusTo = [&](engine::InputField* f) {
    if (!f) return;
    if (events) events->SetSelectedGameObject(f->sceneObject());
    f->ActivateInputField();
  };
  // Stays -1 when no field has focus, which the Tab step below turns into the first field.
  int focused = -1;
  for (std::size_t i = 0; i < tabOrdering.size(); ++i)
    if (tabOrdering[i].get() && tabOrdering[i]->isFocused()) focused = static_cast<int>(i);
  // The modulo wraps from the last field to the first: with two fields and focus on index 1, (1 +
  // 1) % 2 gives 0. A single field simply gets the focus again.
  if (engine::Input::GetKeyDown(engine::Key::Tab) && !tabOrdering.empty())
    focusTo(tabOrdering[focused < 0 ? 0 : (focused + 1) % tabOrdering.size()].get());
  // Typing '#' in the first field moves on to the second. BuildUsernamePage adds one field only,
  // so there this does nothing.
  if (focused == 0 && tabOrdering.size() > 1 && engine::Input::inputString().find('#') != std::string::npos)
    focusTo(tabOrdering[1].get());
  if (engine::Input::GetKeyDown(engine::Key::Enter) && page_.continueBtnEnabled) Submit();
  page_.Tick(engine::Time::time(), Name());
  if (slideUpWhileInputting && usernameField.get()) {
    const bool focusedNow = usernameField->isFocused();
    // Compares with the last known state so that a slide starts only when focus is gained or lost,
    // not on every frame.
    if (focusedNow != inputSlidUp) {
      inputSlidUp = focusedNow;
      if (slide_) StopRoutine(slide_);
      slide_ = StartRoutine(Slide(focusedNow ? kSlideUpOffset : 0.0f));
    }
  }
}

engine::Routine PickUsernameScreen::Slide(float y) {
  auto* rect = sceneObject()->GetComponent<engine::RectTransform>();
  if (!rect) co_return;
  const engine::Vector2 from = rect->offsetMin(), to(0.0f, y);
  for (float t = 0; t < kSlideSeconds; t += engine::Time::deltaTime()) {
    const float u = t / kSlideSeconds;
    // Fast at first, then slowing: at half the time u is 0.5 and the blend is 1 - 0.25 = 0.75.
    rect->SetOffsetMin(engine::Vector2::Lerp(from, to, 1 - (1 - u) * (1 - u)));  // quadratic ease-out
    co_await engine::NextFrame{};
  }
  // Frame steps rarely land on the exact end, so the final offset is set outright.
  rect->SetOffsetMin(to);
}

engine::Routine PickUsernameScreen::Fade(engine::Color to) {
  // Looks for the image on the button's own object, where AddButton puts it; without a button or
  // image the fade ends at once.
  engine::Image* image = continueBtn.get() ? continueBtn->sceneObject()->GetComponent<engine::Image>() : nullptr;
  if (!image) co_return;
  const engine::Color from = image->color;
  for (float t = 0; t < kFadeSeconds; t += engine::Time::deltaTime()) {
    image->color = engine::Color::Lerp(from, to, t / kFadeSeconds);
    co_await engine::NextFrame{};
  }
  image->color = to;
}

void PickUsernameScreen::SetContinueButtonState(bool enabled) {
  if (fade_) StopRoutine(fade_);
  // Only the colour is handled here; whether continue works is kept in the page's
  // continueBtnEnabled. No fade is started while the page is hidden.
  if (sceneObject()->activeInHierarchy()) fade_ = StartRoutine(Fade(enabled ? enabledBtnColor : disableBtnColor));
}

void PickUsernameScreen::SetResponse(const std::string& text) {
  engine::Text* t = responseTxt.get();
  if (!t) return;
  t->text = text;
  t->sceneObject()->SetActive(!text.empty());
}

void PickUsernameScreen::LoadMainMenu() { engine::SceneManager::LoadScene(kMainMenuScene); }

// ---- the scene

namespace {

// One layout's username page under `parent`.
SceneObject* BuildUsernamePage(SceneObject* parent, const char* name) {
  object::Ref<SceneObject> root = Child(parent, name);
  // Awake attaches listeners to tabOrdering and OnEnable reads the name field, so both must be
  // filled before the object first becomes active.
  root->SetActive(false);  // set up before it wakes
  // Slide moves this component and returns without effect if it is missing.
  root->AddComponent<engine::RectTransform>();
  auto* page = root->AddComponent<PickUsernameScreen>();
  AddText(root.get(), "Title", "Choose a username");
  page->usernameField = AddInput(root.get(), "UsernameField");
  page->tabOrdering.push_back(page->usernameField);
  page->responseTxt = AddText(root.get(), "ResponseText");
  page->responseTxt->sceneObject()->SetActive(false);
  page->continueBtn = AddButton(root.get(), "ContinueButton", "Continue", On(page, &PickUsernameScreen::Submit));
  // Matches continueBtnEnabled, which starts as false; set directly because no fade runs while the
  // page is inactive.
  page->continueBtn->sceneObject()->GetComponent<engine::Image>()->color = page->disableBtnColor;
  // The object name decides the behaviour: "MobilePickUsernamePage" slides up while its field has
  // focus, "PickUsernamePage" does not. Renaming the phone page would turn this off.
  page->slideUpWhileInputting = std::string_view(name).starts_with("Mobile");
  return root.get();
}

// The caller needs both parts, so the text is returned and the panel goes out through the
// reference. The panel starts hidden until ShowError has a message.
engine::Text* BuildErrorPanel(SceneObject* parent, const char* name, LoginScreen* screen,
                              engine::Linked<engine::SceneObject>& panel) {
  object::Ref<SceneObject> root = Child(parent, name);
  panel = root.get();
  engine::Text* text = AddText(root.get(), "ErrorText");
  AddButton(root.get(), "CloseButton", "Close", On(screen, &LoginApp::CloseError));
  root->SetActive(false);
  return text;
}

}  // namespace

void BuildLoginScene(engine::Scene) {
  // Comes first so that the component types are registered before any of them is added below.
  RegisterLoginTypes();
  SceneObject::Create("EventSystem")->AddComponent<engine::EventSystem>();
  object::Ref<SceneObject> rootObject = SceneObject::Create("LoginApp");
  // Held inactive while the links are filled. If the screen started earlier, its view methods
  // would meet empty links and skip them silently, leaving pages and buttons in the wrong state.
  rootObject->SetActive(false);
  auto* screen = rootObject->AddComponent<LoginScreen>();

  // Desktop: the login page with its providers, the username page, quit and back.
  object::Ref<SceneObject> desktop = Child(rootObject.get(), "DesktopCanvas");
  desktop->AddComponent<engine::Canvas>();
  screen->desktopCanvas = desktop.get();
  object::Ref<SceneObject> login = Child(desktop.get(), "LoginPage");
  screen->loginPage = login.get();
  AddButton(login.get(), "GoogleButton", "Continue with Google", On(screen, &LoginApp::PressContinueWithGoogle));
  // The click only clears loading, and LoginApp::Start hides this button in any case.
  screen->appleBtn = AddButton(login.get(), "AppleButton", "Sign in with Apple", On(screen, &LoginApp::StopLoading))
                         ->sceneObject();
  engine::Button* steam =
      AddButton(login.get(), "SteamButton", "Continue with Steam", On(screen, &LoginApp::AuthenticateFirebaseWithSteam));
  auto* steamButton = steam->sceneObject()->AddComponent<LoginButton>();
  // Must be a direct child of the button, since SetLoading walks only that level. It is visible
  // until LoginApp::Start turns Steam loading off.
  steamButton->loadingIndicator = Child(steam->sceneObject(), "LoadingIndicator").get();
  screen->steamLoginButton = steamButton;
  AddButton(login.get(), "PrivacyButton", "Privacy Policy", On(screen, &LoginApp::OpenPrivacyPolicy));
  AddButton(login.get(), "TermsButton", "Terms of Service", On(screen, &LoginApp::OpenTermsAndConditions));
  screen->pickUsernamePage = BuildUsernamePage(desktop.get(), "PickUsernamePage");
  screen->quitButton = AddButton(desktop.get(), "QuitButton", "Quit", On(screen, &LoginApp::Button_QuitApp))->sceneObject();
  screen->backButton = AddButton(desktop.get(), "BackButton", "Back", On(screen, &LoginApp::BackToFirstPage))->sceneObject();
  screen->errorMessageText = BuildErrorPanel(desktop.get(), "ErrorMessage", screen, screen->errorMessage);

  // Phone: a bottom sheet holding the pages, a loading page over it.
  object::Ref<SceneObject> mobile = Child(rootObject.get(), "MobileCanvas");
  mobile->AddComponent<engine::Canvas>();
  screen->mobileCanvas = mobile.get();
  object::Ref<SceneObject> bottom = Child(mobile.get(), "MobileBottom");
  auto* sheet = bottom->AddComponent<engine::RectTransform>();
  // The same height RouteToPage uses for the login page, so the first instant route does not move
  // the sheet.
  sheet->SetAnchorMax(engine::Vector2(1.0f, LoginScreen::kSheetTop));
  screen->mobileBottom = sheet;
  object::Ref<SceneObject> mobileLogin = Child(bottom.get(), "MobileLoginPage");
  screen->mobileLoginPage = mobileLogin.get();
  AddButton(mobileLogin.get(), "GoogleButton", "Continue with Google", On(screen, &LoginApp::PressContinueWithGoogle));
  screen->mobilePickUsernamePage = BuildUsernamePage(bottom.get(), "MobilePickUsernamePage");
  AddButton(bottom.get(), "BackButton", "Back", On(screen, &LoginApp::BackToLoginPage));
  object::Ref<SceneObject> loadingPage = Child(mobile.get(), "MobileLoadingPage");
  AddText(loadingPage.get(), "Text", "Signing in...");
  loadingPage->SetActive(false);
  screen->mobileLoadingPage = loadingPage.get();
  screen->mobileErrorMessageText = BuildErrorPanel(mobile.get(), "MobileErrorMessage", screen, screen->mobileErrorMessage);

  // Last step: by now both layouts are linked, and the screen can start its flow.
  rootObject->SetActive(true);
}

void RegisterLoginTypes() {
  // BuildLoginScene calls this on each build, while the module and its types are to be defined
  // once per process.
  static std::once_flag once;
  std::call_once(once, [] {
    object::Module& m = object::DefineModule("Corvend.Services.Login");
    object::Register<LoginButton>(m, "Corvend", "LoginButton")
        .Base<engine::Behaviour>()
        .Constructor<>()
        .Method<&LoginButton::SetLoading>("SetLoading", {object::Arg("loading")});
    object::Register<LoginScreen>(m, "Corvend", "LoginScreen").Base<engine::Behaviour>();
    object::Register<PickUsernameScreen>(m, "Corvend", "PickUsernameScreen").Base<engine::Behaviour>();
  });
}

}  // namespace corvend::services
