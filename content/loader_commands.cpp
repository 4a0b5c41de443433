/*
 * Implements the loader's console commands, which answer through the debug log. Registration wraps
 * each handler in a command record and hands it to the console hooks. Handlers look up the scene's
 * SystemRoot, the server diagnostics or the network registry when they run and keep no pointer
 * afterwards, so they follow whatever scene is current. Without a SystemRoot the commands that
 * need one do nothing, while those asking for server data log a notice.
 */
#include "content/loader_commands.h"

#include <fmt/format.h>

#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "bridge/bridge_hooks.h"
#include "content/corvend_package.h"
#include "content/network_template_loader.h"
#include "content/system_root.h"
#include "core/luau_object_listing.h"
#include "core/luau_plugin.h"
#include "core/string_util.h"
#include "platform/engine/application.h"
#include "platform/engine/debug.h"
#include "platform/engine/engine_object.h"

namespace corvend::content {
namespace {

namespace fs = std::filesystem;
using core::LuauContext;
using engine::Debug;

// Inactive objects are searched too. The result can be null, so each caller checks it before use.
SystemRoot* Root() {
  return engine::EngineObject::FindFirstObjectByType<SystemRoot>(engine::FindObjectsInactive::Include);
}

// The hook itself may be unset, and calling an empty std::function throws, so it is tested first.
// Callers see null both for an unset hook and for a scene without diagnostics.
IServerDiagnostics* Diagnostics() { return IServerDiagnostics::find ? IServerDiagnostics::find() : nullptr; }

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

// The summary line is for listings of a single package; the listing of all bundles passes false
// and logs one combined total.
void ListScripts(const std::string& key, const ScriptTable& scripts, bool summary) {
  Debug::Log(key + ":");
  for (const auto& [path, script] : scripts) Debug::Log("  - " + path);
  if (summary) Debug::Log(fmt::format("Listed {0} scripts.", scripts.size()));
}

// A null argument lists everything, "game" in any letter case picks the loaded game, and other
// text is looked up as a package key.
void Scripts(const std::string* argument) {
  SystemRoot* root = Root();
  if (root == nullptr) return;
  if (argument == nullptr) {
    size_t count = 0;
    for (const auto& [key, scripts] : root->luauFiles) {
      ListScripts(key, scripts, false);
      count += scripts.size();
    }
    Debug::Log(fmt::format("Listed {0} scripts in {1} bundles.", count, root->luauFiles.size()));
    return;
  }
  if (core::ToLowerAscii(*argument) == "game") {
    for (const auto& [key, loaded] : root->loadedAssetBundles) {
      if (loaded.packageType != CorvendPackageType::Game) continue;
      // A Game bundle with no scripts under its package id is passed over and the search goes on.
      // Returning at the first match lists the scripts once, even if several bundles belong to one
      // game.
      if (const ScriptTable* scripts = root->luauFiles.Find(loaded.corvendPackage.id)) {
        ListScripts(loaded.corvendPackage.id, *scripts, true);
        return;
      }
    }
    Debug::LogError("There are no games loaded.");
    return;
  }
  if (const ScriptTable* scripts = root->luauFiles.Find(*argument)) {
    ListScripts(*argument, *scripts, true);
    return;
  }
  Debug::LogError("Unable to find package named " + Quoted(*argument) + ". All available packages:");
  for (const auto& [key, scripts] : root->luauFiles) {
    // Suggests only keys that start with "@"; a game id without that prefix is reachable through
    // "game" or by typing it.
    if (key.starts_with("@")) Debug::Log("  - " + key);
  }
}

// The folder must be a non-empty relative name: joining an empty one gives the data directory
// itself, and an absolute one replaces it. The removal is recursive.
void DeleteCacheFolder(const char* folder, const char* done) {
  const fs::path path = fs::path(engine::Application::persistentDataPath()) / folder;
  std::error_code ec;
  // The error_code overloads report failure through ec instead of throwing. A folder that does not
  // exist sets no error, so clearing an absent cache counts as success.
  if (fs::exists(path, ec)) fs::remove_all(path, ec);
  if (ec) {
    Debug::LogError("Could not delete " + path.string() + ": " + ec.message());
    return;
  }
  Debug::Log(done);
}

// A given value is stored as it is; no value flips the current setting.
void SetCodeCache(std::optional<bool> enabled) {
  SystemRoot* root = Root();
  if (root == nullptr) return;
  root->codeZipCacheEnabled = enabled.value_or(!root->codeZipCacheEnabled);
  Debug::Log(std::string("Set code.zip caching enabled to: ") + (root->codeZipCacheEnabled ? "True" : "False"));
}

// Accepts true, false, 1 and 0, ignoring letter case. Other text throws before SetCodeCache is
// entered, so the setting stays as it was.
bool ParseBool(const std::string& text) {
  const std::string lower = core::ToLowerAscii(text);
  if (lower == "true" || lower == "1") return true;
  if (lower == "false" || lower == "0") return false;
  throw std::invalid_argument("\"" + text + "\" is not true or false");
}

// Without an argument this only reports memory use; with one it changes the collector's per-frame
// mode, and an unknown word changes nothing.
void Gc(const std::string* argument) {
  if (argument == nullptr) {
    const int32_t game = core::LuauPlugin::CountGC(LuauContext::Game);
    const int32_t prot = core::LuauPlugin::CountGC(LuauContext::Protected);
    // One operand is widened before the addition, so the sum is done in 64 bits. Two counts of
    // 1500000000 KB give 3000000000, which an int32_t cannot hold.
    Debug::Log(fmt::format("Luau GC: [Game: {0} KB] [Protected: {1} KB] [Total: {2} KB]", game, prot,
                           static_cast<int64_t>(game) + prot));
    return;
  }
  const std::string state = core::ToLowerAscii(*argument);
  if (state == "full") {
    core::LuauPlugin::SetGCState(core::LuauGCState::Full);
    Debug::Log("Luau per-frame GC set to FULL");
  } else if (state == "step") {
    core::LuauPlugin::SetGCState(core::LuauGCState::Step);
    Debug::Log("Luau per-frame GC set to STEP");
  } else if (state == "off") {
    core::LuauPlugin::SetGCState(core::LuauGCState::Off);
    Debug::Log("Luau per-frame GC set to OFF");
  } else {
    Debug::Log("Invalid Luau GC state: " + Quoted(*argument));
  }
}

std::string VersionLine(const char* side, const std::string& version, const LuauBytecodeVersion& bytecode) {
  return fmt::format("{0}: {1} - Bytecode Version: {2} (Min: {3}, Max: {4})", side, version, bytecode.Target,
                     bytecode.Min, bytecode.Max);
}

// The client line goes out before the server is looked up, so it appears even without diagnostics.
// The mismatch warning compares only the plugin version strings; bytecode ranges are printed for
// the reader to compare.
void Luau() {
  const std::string client = core::LuauPlugin::GetLuauPluginVersion();
  Debug::Log(VersionLine("CLIENT", client, core::LuauPlugin::GetBytecodeVersion()));
  IServerDiagnostics* server = Diagnostics();
  if (server == nullptr) {
    Debug::Log(LoaderCommands::kNoServerDiagnostics);
    return;
  }
  const std::string serverVersion = server->luauPluginVersion();
  Debug::Log(VersionLine("SERVER", serverVersion, server->bytecodeVersion()));
  if (serverVersion != client) Debug::LogWarning("Luau plugin version mismatch between server and client");
}

void LuauRegistry(const std::string& argument) {
  const std::string context = core::ToLowerAscii(argument);
  // Has no value until a branch sets it, so the branch for unknown names must return before it is
  // used.
  LuauContext selected;
  if (context == "game") selected = LuauContext::Game;
  else if (context == "protected") selected = LuauContext::Protected;
  else {
    Debug::Log("Invalid context: " + Quoted(argument));
    return;
  }
  Debug::Log(core::LuauPlugin::DebugCountAllRegistryItems(selected));
}

// The argument carries two choices: which context to list, and, through the "_server" suffix,
// whether this process or the server answers.
void LuauObjects(const std::string& argument) {
  const std::string context = core::ToLowerAscii(argument);
  LuauContext selected;
  if (context == "game" || context == "game_server") selected = LuauContext::Game;
  else if (context == "protected" || context == "protected_server") selected = LuauContext::Protected;
  else {
    Debug::Log("Invalid context: " + Quoted(argument));
    return;
  }
  // Testing the suffix alone is enough, since unknown names have already returned. The server call
  // only sends a request; its listing is logged when the answer arrives.
  if (context.ends_with("_server")) {
    if (IServerDiagnostics* server = Diagnostics()) server->FetchServerLuauInstanceIds(selected);
    else Debug::Log(LoaderCommands::kNoServerDiagnostics);
    return;
  }
  Debug::Log(LoaderCommands::FetchLuauEngineInstanceIds(selected));
}

void Version() {
  Debug::Log("Client: #" + CorvendVersion::GetVersionHash());
  if (IServerDiagnostics* server = Diagnostics()) Debug::Log("Server: #" + server->serverPlayerVersion());
  else Debug::Log(LoaderCommands::kNoServerDiagnostics);
}

void TrackedIdentities() {
  INetworkTemplateRegistry* registry = INetworkTemplateRegistry::current;
  // Without a registry the total is reported as 0, not as an error.
  Debug::Log("Total tracked network identities: " + std::to_string(registry ? registry->CountTrackedIdentities() : 0));
}

bridge::ConsoleCommand Plain(const char* name, const char* help, std::function<void()> run) {
  bridge::ConsoleCommand c;
  c.name = name;
  c.help = help;
  c.run = std::move(run);
  return c;
}

// The console gets two callbacks: runWith receives the typed text and run serves a call without
// any. Passing nullptr for the latter leaves run empty, marking a command that has no form without
// an argument.
bridge::ConsoleCommand WithParameter(const char* name, const char* help, bridge::ConsoleParameter parameter,
                                     std::function<void(const std::string&)> runWith,
                                     std::function<void()> withoutArgument) {
  bridge::ConsoleCommand c;
  c.name = name;
  c.help = help;
  c.parameter = std::move(parameter);
  c.runWith = std::move(runWith);
  c.run = std::move(withoutArgument);
  return c;
}

}  // namespace

void LoaderCommands::Register() {
  static std::once_flag once;
  // Later calls skip the body, so no command is offered twice; a call arriving from another thread
  // meanwhile waits for the first to finish.
  std::call_once(once, [] {
    using bridge::BridgeHooks;
    // Scripts takes a pointer so that a missing argument (null) stays distinct from an empty one.
    // The pointer is valid only during the call and must not be kept.
    BridgeHooks::AddConsoleCommand(WithParameter(
        "scripts", "Lists all scripts loaded from code.zip",
        {"package", "string", "A package name or \"game\""}, [](const std::string& a) { Scripts(&a); },
        [] { Scripts(nullptr); }));
    BridgeHooks::AddConsoleCommand(Plain("bundles", "view loaded asset bundles", [] {
      SystemRoot* root = Root();
      if (root == nullptr) return;
      size_t i = 0;
      for (const auto& [key, loaded] : root->loadedAssetBundles) Debug::Log(fmt::format("{0}. {1}", ++i, key));
    }));
    BridgeHooks::AddConsoleCommand(Plain("delcode", "Clears all code.zip caches", [] {
      DeleteCacheFolder("Scripts", "Successfully cleared code.zip cache.");
    }));
    BridgeHooks::AddConsoleCommand(WithParameter(
        "cachecode", "Toggles code.zip caching", {"enabled", "bool", ""},
        [](const std::string& a) { SetCodeCache(ParseBool(a)); }, [] { SetCodeCache(std::nullopt); }));
    BridgeHooks::AddConsoleCommand(Plain("trackedidentities", "Network Identity Leaks", &TrackedIdentities));
    BridgeHooks::AddConsoleCommand(WithParameter("gc", "Luau GC", {"state", "string", "Options: full, step, off"},
                                                 [](const std::string& a) { Gc(&a); }, [] { Gc(nullptr); }));
    BridgeHooks::AddConsoleCommand(Plain("delpackages", "Clears all package caches", [] {
      // The helper expects a C string, and data() passes no length, so the constant must be
      // null-terminated.
      DeleteCacheFolder(CorvendPackage::kPackagesFolder.data(), "Successfully deleted package cache.");
    }));
    BridgeHooks::AddConsoleCommand(Plain("luau", "Prints info about the Luau plugin", &Luau));
    BridgeHooks::AddConsoleCommand(WithParameter("luauregistry", "Prints info about the Luau plugin",
                                                 {"context", "string", "Options: game, protected"}, &LuauRegistry,
                                                 nullptr));
    BridgeHooks::AddConsoleCommand(
        WithParameter("luauobjects", "Prints count of Engine objects tracked by Luau plugin",
                      {"context", "string", "Options: game, protected, game_server, protected_server"}, &LuauObjects,
                      nullptr));
    BridgeHooks::AddConsoleCommand(Plain("version", "Prints version git hash", &Version));
  });
}

std::string LoaderCommands::FetchLuauEngineInstanceIds(LuauContext context) {
  return core::LuauObjectListing::FetchLuauEngineInstanceIds(context);
}

}  // namespace corvend::content

namespace corvend::content {

// Several roots may call this during one process without adding duplicates, because Register does
// its work once.
void SystemRoot::RegisterCommands() { LoaderCommands::Register(); }

}  // namespace corvend::content
