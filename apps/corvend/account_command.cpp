/*
 * Runs the account sub-commands: login is handed on with the remaining arguments, while status and
 * logout are handled here on the saved session. Options are applied before the session is touched,
 * since --data changes the data path. Exit code 0 means signed in or signed out, 1 means no
 * session or a failed logout, and kExitUsage a bad command line.
 */
#include "apps/corvend/account_command.h"

#include <cstdio>
#include <ctime>
#include <exception>
#include <string>

#include "apps/corvend/account_signin.h"
#include "apps/corvend/commands.h"
#include "platform/engine/application.h"
#include "services/auth_manager.h"
#include "services/saved_session.h"

namespace corvend::cli {

namespace {

int Usage(const char* why) {
  std::fprintf(stderr, "corvend account: %s\nusage: corvend account login|status|logout [--data DIR]\n", why);
  return kExitUsage;
}

// Formats epoch seconds as UTC, so 0 becomes 1970-01-01T00:00:00Z. If the conversion or the
// formatting fails, the plain number is returned.
std::string UtcTime(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (!::gmtime_r(&t, &tm)) return std::to_string(seconds);
  char buf[32];
  return std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm) ? std::string(buf) : std::to_string(seconds);
}

}  // namespace

int AccountMain(std::span<const std::string_view> args) {
  if (args.empty()) return Usage("a sub-command is needed");
  const std::string_view action = args[0];
  if (action == "login") return AccountLoginMain(args.subspan(1));
  if (action != "status" && action != "logout") return Usage("unknown sub-command");
  for (std::size_t i = 1; i < args.size(); ++i) {
    // A trailing --data has no value after it, so it falls to the else branch and gets its own
    // message.
    if (args[i] == "--data" && i + 1 < args.size()) {
      engine::Application::SetPersistentDataPath(std::string(args[++i]));
    } else {
      return Usage(args[i] == "--data" ? "--data needs a value" : "unknown option");
    }
  }
  // Failures reach the user as the program's own lines; none holds a token.
  engine::Debug::SetSink([](engine::LogType type, const std::string& line) {
    if (type == engine::LogType::Error || type == engine::LogType::Exception)
      std::fprintf(stderr, "corvend account: %s\n", line.c_str());
  });
  const std::string path = services::SavedSessionFile::Path();
  if (action == "logout") {
    try {
      services::AuthManager::ClearSavedAccount();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "corvend account: %s\n", e.what());
      return 1;
    }
    std::printf("signed out (%s removed)\n", path.c_str());
    return 0;
  }
  const std::optional<services::AuthSave> save = services::AuthManager::GetSavedAccount();
  // A save with an empty refresh token counts as not signed in, the same as no save.
  if (!save || save->refreshToken.empty()) {
    std::printf("not signed in (%s)\n", path.c_str());
    return 1;
  }
  std::printf("signed in: session saved %s (%s)\n", UtcTime(save->time).c_str(), path.c_str());
  return 0;
}

}  // namespace corvend::cli
