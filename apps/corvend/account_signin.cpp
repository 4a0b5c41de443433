// `corvend account login`: the sign-in flow on a terminal. The Google sign-in goes
// through the system browser (its address printed, and opened with xdg-open when there
// is a display), then the account query; an account-less player chooses a username at a
// prompt that checks the name as it is typed. The session is saved as the "Login" scene
// saves it. No token is ever printed.
#include "apps/corvend/account_signin.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

#include "apps/corvend/commands.h"
#include "platform/engine/application.h"
#include "platform/engine/debug.h"
#include "platform/engine/engine.h"
#include "platform/engine/player_loop.h"
#include "platform/engine/time.h"
#include "services/auth_manager.h"
#include "services/internal_http_manager.h"
#include "services/login_app.h"
#include "services/platform_settings.h"
#include "services/saved_session.h"
#include "services/services_registration.h"

namespace corvend::cli {

namespace {

// Each frame advances the manual clock by 0.01 s and sleeps 10 ms, so engine time runs close to
// real time. Change both together.
constexpr double kFrameDelta = 0.01;
constexpr std::size_t kMaxNameBytes = 64;
constexpr char kCtrlC = 3, kCtrlD = 4, kBackspace = 127, kCtrlH = 8;

// Flushes at once, because the prompt line has no newline and could otherwise stay in the buffer.
void Out(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// The terminal in character mode while the prompt runs (restored on every exit path).
class RawTerminal {
 public:
  RawTerminal() {
    // When input is not a terminal, such as a pipe, nothing is changed and active_ stays false, so
    // the destructor has nothing to restore.
    if (!::isatty(STDIN_FILENO) || ::tcgetattr(STDIN_FILENO, &saved_) != 0) return;
    termios raw = saved_;
    // Without ICANON bytes arrive before Enter, without ECHO only Draw shows the name, and without
    // ISIG Ctrl-C arrives as byte 3 instead of a signal that could end the program with the
    // terminal still changed.
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG);
    // With both at 0 a read returns at once, even when nothing was typed.
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    active_ = ::tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
  }
  ~RawTerminal() {
    if (active_) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
  }
  bool active() const { return active_; }

 private:
  termios saved_{};
  bool active_ = false;
};

// The username prompt: one line redrawn with the live check's verdict.
class UsernamePrompt final : public services::PickUsernameView {
 public:
  services::PickUsernamePage page{*this};
  std::string name;
  std::string response;
  bool created = false;
  bool closed = false;

  void SetResponse(const std::string& text) override {
    response = text;
    Draw();
  }
  void SetContinueButtonState(bool enabled) override {
    enabled_ = enabled;
    Draw();
  }
  // The page calls this in place of changing scene; here it just ends the prompt loop with
  // success.
  void LoadMainMenu() override { created = true; }

  void Draw() {
    // A response text wins over the availability mark. With neither, the name stands alone, as
    // while a check is still pending.
    std::string status;
    if (!response.empty()) status = "  (" + response + ")";
    else if (enabled_ && !name.empty()) status = "  (available)";
    // Returns to the first column and clears the line before writing, so a shorter name leaves no
    // old letters behind.
    Out("\r\x1b[KUsername: " + name + status);
  }

  // Reads what was typed since the last frame.
  void Read() {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    // The zero timeout takes what is waiting and never blocks, so frames keep running between
    // keys.
    while (!closed && ::poll(&p, 1, 0) > 0) {
      char c = 0;
      const ssize_t n = ::read(STDIN_FILENO, &c, 1);
      // The poll has just reported something to read, so 0 bytes means the end of input and closes
      // the prompt.
      if (n <= 0) {
        closed = true;
        return;
      }
      if (c == kCtrlC || c == kCtrlD) {
        closed = true;
      } else if (c == '\r' || c == '\n') {
        // Enter submits only when the page allows it. Otherwise a non-empty name shows the
        // unavailable text, and an empty one does nothing.
        if (page.continueBtnEnabled) page.Submit(name);
        else if (!name.empty()) SetResponse(page.usernameTakenText);
      } else if (c == kBackspace || c == kCtrlH) {
        if (!name.empty()) {
          name.pop_back();
          Changed();
        }
      } else if (static_cast<unsigned char>(c) >= 0x20 && name.size() < kMaxNameBytes) {
        name += c;
        Changed();
      }
    }
  }

 private:
  void Changed() {
    // The page gets the time of the edit from the same clock that Tick uses later, so the two can
    // be compared.
    page.UsernameValueChanged(engine::Time::time());
    Draw();
  }
  bool enabled_ = false;
};

int Usage(const char* why) {
  std::fprintf(stderr, "corvend account login: %s\nusage: corvend account login [--data DIR]\n", why);
  return kExitUsage;
}

}  // namespace

int AccountLoginMain(std::span<const std::string_view> args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--data" && i + 1 < args.size()) engine::Application::SetPersistentDataPath(std::string(args[++i]));
    else return Usage(args[i] == "--data" ? "--data needs a value" : "unknown option");
  }
  services::RegisterServices();
  engine::Application::SetBatchMode(true);
  engine::Engine::Initialize();
  // Only failures reach the terminal, as the program's own lines; none holds a token.
  engine::Debug::SetSink([](engine::LogType type, const std::string& line) {
    if (type == engine::LogType::Error || type == engine::LogType::Exception)
      std::fprintf(stderr, "\r\x1b[Kcorvend account: %s\n", line.c_str());
  });
  // Wraps the browser launch to print the address first, so the user can open it by hand if no
  // browser appears.
  services::AuthManager::openBrowser = [](const std::string& url) {
    Out("Sign in with Google in your browser:\n\n  " + url + "\n\nWaiting for the browser (5 minutes)...\n");
    return services::AuthManager::OpenSystemBrowser(url);
  };
  engine::ManualClock clock;
  auto frame = [&] {
    clock.StepFrame(kFrameDelta);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  };
  // Undoes the process-wide setup on every return. It is declared after the clock and before the
  // task, so the task is released before the engine shuts down, and the clock outlives both.
  struct Cleanup {
    ~Cleanup() {
      services::AuthManager::openBrowser = nullptr;
      engine::Engine::Shutdown();
      engine::Debug::SetSink(nullptr);
    }
  } cleanup;

  object::Ref<services::SignInTask> task = services::AuthManager::AuthWithGoogle();
  while (!task->IsCompleted()) frame();
  if (task->Status() != object::TaskStatus::Completed) {
    std::fprintf(stderr, "corvend account: Google sign-in failed: %s\n", task->ErrorMessage().c_str());
    return 1;
  }
  const object::Ref<services::SignInResult> result = task->Result();
  // A task can complete and still carry a refusal: Item1 false with the reason in Item2. An empty
  // reason or a missing result reads as "Sign in cancelled".
  if (!result || !result->Item1) {
    const std::string text = result && !result->Item2.empty() ? result->Item2 : "Sign in cancelled";
    std::fprintf(stderr, "corvend account: %s\n", text.c_str());
    return 1;
  }
  Out("Signed in with Google; the session is saved (" + services::SavedSessionFile::Path() + ").\n");

  // The callback fills this by reference, possibly frames later, so the loop below must not leave
  // before it is set.
  std::optional<services::AccountOutcome> outcome;
  services::AccountStep::QueryAccount(services::SignInProvider::Google,
                                      [&](services::AccountOutcome o) { outcome = std::move(o); });
  while (!outcome) frame();
  if (outcome->kind == services::AccountOutcome::Kind::Failed) {
    std::fprintf(stderr, "corvend account: %s\n", outcome->message.c_str());
    return 1;
  }
  if (outcome->kind == services::AccountOutcome::Kind::MainMenu) {
    Out("Your account is ready.\n");
    return 0;
  }

  Out("Choose a username (Enter to confirm, Ctrl-C to stop; you can also choose it at the next start):\n");
  // Created only now, so Ctrl-C still works as a normal signal while waiting for the browser.
  RawTerminal terminal;
  UsernamePrompt prompt;
  prompt.Draw();
  while (!prompt.created && !prompt.closed) {
    // Keys are read before the tick, so the page sees the name as it stands in this frame. The
    // loop ends on a created account or a closed prompt.
    prompt.Read();
    prompt.page.Tick(engine::Time::time(), prompt.name);
    frame();
  }
  Out("\n");
  // Gives 1 although the Google sign-in succeeded, because there is still no account; the saved
  // session is left alone.
  if (!prompt.created) {
    std::fprintf(stderr, "corvend account: no username chosen; the session stays saved\n");
    return 1;
  }
  Out("Account created: " + prompt.name + "\n");
  return 0;
}

}  // namespace corvend::cli
