/*
 * Takes a game server from its orchestrator record to a loaded game, and later to its exit. Each
 * record enters through OnGameServerChange, which stores it, looks for the shutdown label and then
 * lets TakeAllocation turn the annotations into start-up settings and call the load hook. Exit
 * runs through InvokeOnProcessExit, the subscribed handlers and Shutdown, with ExitTimer as the
 * limit, and OnApplicationQuit tells the orchestrator. The boolean flags on the component make the
 * allocation and each exit step happen once, so their order relative to the calls matters.
 */
#include "content/server_bootstrap.h"

#include <cstdlib>
#include <mutex>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "content/server_context.h"
#include "content/web_request_proxy_helper.h"
#include "core/luau_context.h"
#include "core/run_core.h"
#include "platform/agones/sdk_client.h"
#include "platform/engine/application.h"
#include "platform/engine/debug.h"
#include "platform/engine/engine_object.h"
#include "platform/object/attributes.h"
#include "platform/object/registration.h"

namespace corvend::content {

// Only the variable's presence counts; an empty value is enough.
bool ServerBootstrap::IsAgonesEnvironment() { return std::getenv(kAgonesPortVariable) != nullptr; }

namespace {

// A required allocation annotation; its absence stops the intake.
const std::string& Required(const std::map<std::string, std::string>& annotations, const std::string& key) {
  // The result refers into the map, so it is valid only as long as the map is.
  auto it = annotations.find(key);
  if (it == annotations.end()) throw std::runtime_error("the allocation lacks the annotation \"" + key + "\"");
  return it->second;
}

std::string Optional(const std::map<std::string, std::string>& annotations, const std::string& key) {
  auto it = annotations.find(key);
  return it == annotations.end() ? std::string() : it->second;
}

}  // namespace

std::vector<RequiredPackageDto> ServerBootstrap::ParseRequiredPackages(std::string_view annotation,
                                                                       std::string* wrapped) {
  // The annotation must be one value by itself, so that it cannot add members to the wrapper.
  if (!nlohmann::json::accept(annotation.begin(), annotation.end()))
    throw std::invalid_argument("RequiredPackages is not JSON");
  // Without the check above, an annotation such as [],"a":1 would turn into a valid object with an
  // extra member. An annotation of [] gives {"packages":[]}.
  std::string text = "{\"packages\":" + std::string(annotation) + "}";
  if (wrapped != nullptr) *wrapped = text;
  return PackageRecords::ParseRequiredPackages(text).packages;
}

void ServerBootstrap::OnGameServerChange(const agones::GameServer* record) {
  if (record == nullptr) {
    engine::Debug::Log(kNullRecordLine);
    return;
  }
  // Stored before any decision, so the hooks and GetGameServer see this record even when the
  // intake stops early.
  gameServer = *record;
  hasGameServer_ = true;
  if (hooks.label && hooks.label(*this, gameServer)) return;
  // The flag keeps repeated records with the label from starting the exit again. The return also
  // means that an allocation in this same record is not taken.
  if (!processedMarkedForDeletion && gameServer.objectMeta.labels.count(kShutdownLabel)) {
    engine::Debug::Log(kShutdownLabelLine);
    processedMarkedForDeletion = true;
    InvokeOnProcessExit();
    return;
  }
  // Once an allocation is taken, later records update gameServer but leave the settings alone.
  if (allocatedByAgones) return;
  const auto& annotations = gameServer.objectMeta.annotations;
  // These three keys mark a record as an allocation. Until all are present the server simply
  // waits; any other required key that is missing then counts as a failed start.
  if (!annotations.count(kGameIdKey) || !annotations.count(kJwtKey) || !annotations.count(kRequiredPackagesKey))
    return;
  try {
    // Exceptions from the hooks called inside end up here too, and are handled like a bad
    // annotation.
    TakeAllocation(annotations);
  } catch (const std::exception& e) {
    const std::string reason = std::string("[Agones]: ") + e.what() + "; the game is not started.";
    engine::Debug::LogError(reason, this);
    // Taken all the same: a server left waiting for a game it cannot run would never end.
    if (hooks.startFailed) hooks.startFailed(*this, reason);
  }
}

// Fills the component step by step and throws at the first bad value, so the fields set before
// that point keep their new values.
void ServerBootstrap::TakeAllocation(const std::map<std::string, std::string>& annotations) {
  const std::string& game = annotations.at(kGameIdKey);
  engine::Debug::Log("[Agones]: Server " + Optional(annotations, kServerIdKey) + " will run game " + game +
                     " with (Assets v" + Optional(annotations, kGameAssetVersionKey) + ") and (Code v" +
                     Optional(annotations, kGameCodeVersionKey) + ")");
  // Set before the first check that can throw, so a bad allocation is reported once and not tried
  // again with each new record.
  allocatedByAgones = true;
  // The id and the versions become cache paths and content URLs.
  PackageIds::ValidateId("GameId", game, CorvendPackageType::Game);
  startupConfig.GameBundleId = game;
  startupConfig.GameAssetVersion = Required(annotations, kGameAssetVersionKey);
  startupConfig.GameCodeVersion = Required(annotations, kGameCodeVersionKey);
  startupConfig.GamePublishVersion = Required(annotations, kGamePublishVersionKey);
  PackageIds::ValidateVersion(kGameAssetVersionKey, startupConfig.GameAssetVersion);
  PackageIds::ValidateVersion(kGameCodeVersionKey, startupConfig.GameCodeVersion);

  std::string wrapped;
  std::vector<RequiredPackageDto> required = ParseRequiredPackages(annotations.at(kRequiredPackagesKey), &wrapped);
  engine::Debug::Log("RequiredPackages: " + wrapped);
  startupConfig.packages.clear();
  for (const RequiredPackageDto& p : required) {
    // Entries without a positive asset version are left out of the load.
    if (p.assetVersionNumber <= 0) continue;
    CorvendPackageDocument d;
    d.id = p.packageSlug;
    d.assetVersion = std::to_string(p.assetVersionNumber);
    d.codeVersion = std::to_string(p.codeVersionNumber);
    d.publishVersionNumber = std::to_string(p.publishVersionNumber);
    d.defaultPackage = true;
    startupConfig.packages.push_back(std::move(d));
  }

  startupConfig.StartingSceneName = Required(annotations, kGameSceneIdKey);
  if (auto it = annotations.find(kShareCodeKey); it != annotations.end()) _joinCode = it->second;

  // The token is in place here and in the proxy helper before the hook announces it, and before
  // the load begins.
  corvendJWT = annotations.at(kJwtKey);
  WebRequestProxyHelper::ProxyAuthCredentials = corvendJWT;
  if (hooks.tokenSet) hooks.tokenSet(corvendJWT);

  gameId = game;
  // The key is built from the game id: game "g1" needs the annotation "g1_code".
  codeArchiveUrl = Required(annotations, game + kCodeSuffix);
  // The context may be null or already destroyed. The ids are kept on this component in either
  // case.
  const bool context = engine::EngineObject::IsAlive(serverContext);
  if (context) serverContext->SetGameId(gameId);
  if (auto it = annotations.find(kServerIdKey); it != annotations.end()) {
    serverId = it->second;
    if (context) serverContext->SetServerId(serverId);
  } else {
    // Unlike the other ids, a missing ServerId is only logged, and the start goes on.
    engine::Debug::LogError(kServerIdMissing, this);
  }
  organizationId = Required(annotations, kOrganizationIdKey);
  if (context) serverContext->SetOrganizationId(organizationId);

  privateBundleFiles.clear();
  // For game "g1" this gives "server/resources" from the annotation "g1_resources" and
  // "server/scenes" from "g1_scenes".
  for (const char* suffix : {"resources", "scenes"})
    privateBundleFiles.emplace_back(std::string("server/") + suffix,
                                    Required(annotations, startupConfig.GameBundleId + "_" + suffix),
                                    startupConfig.GameBundleId, startupConfig.GameAssetVersion);
  // Comes last, so the load sees a complete configuration and never begins when a required
  // annotation is missing.
  if (hooks.load) hooks.load(*this, privateBundleFiles, codeArchiveUrl);
}

void ServerBootstrap::Start() {
  if (core::RunCore::IsServer() && hooks.start) hooks.start(*this);
}

// The tests run from the most final state down: scripts finished, orchestrator already told,
// handlers already started. Only a call that passes all three begins the exit.
void ServerBootstrap::InvokeOnProcessExit() {
  if (isShutdownComplete) {
    engine::Application::Quit(0);
    return;
  }
  if (isAgonesShutdownTriggered) {
    engine::Debug::Log(kAlreadyShutDownLine);
    return;
  }
  if (isShutdownEventTriggered) return;
  isShutdownEventTriggered = true;
  // Started before the handlers are raised, so the limit already runs when they begin. After Raise
  // the process stays up until Shutdown or this timer quits it.
  StartRoutine(ExitTimer());
  if (onProcessExit.HandlerCount() == 0) {
    engine::Application::Quit(0);
    return;
  }
  engine::Debug::Log(kInvokingHandlersLine);
  onProcessExit.Raise();
}

// Nothing here cancels the wait; it is left to end with the process when Shutdown comes first.
engine::Routine ServerBootstrap::ExitTimer() {
  co_await engine::WaitForSecondsRealtime(kExitLimitSeconds);
  engine::Debug::Log(kExitLimitLine);
  engine::Application::Quit(0);
}

void ServerBootstrap::Shutdown() {
  engine::Debug::LogWarning(kShutdownStartedLine);
  if (!isShutdownEventTriggered) engine::Debug::LogWarning(kShutdownEarlyLine);
  // Makes a later InvokeOnProcessExit quit at once instead of raising the handlers.
  isShutdownComplete = true;
  engine::Application::Quit(0);
}

void ServerBootstrap::OnApplicationQuit() {
  engine::Debug::Log(kQuitNoticeLine);
  if (agones == nullptr || isAgonesShutdownTriggered) return;
  // Set before sending, so a second quit notice sends nothing, and an InvokeOnProcessExit from now
  // on does not call the handlers.
  isAgonesShutdownTriggered = true;
  // Not awaited: the client's own quit notice holds the process briefly for it.
  agones->Shutdown([](const agones::Result<bool>&) {});
  engine::Debug::Log(kShutdownSentLine);
}

// An absent key and an empty value both give ""; HasAnnotation tells them apart.
std::string GameServerRecord::GetAnnotation(const std::string& key) const {
  auto it = record.objectMeta.annotations.find(key);
  return it == record.objectMeta.annotations.end() ? std::string() : it->second;
}

std::string GameServerRecord::GetLabel(const std::string& key) const {
  auto it = record.objectMeta.labels.find(key);
  return it == record.objectMeta.labels.end() ? std::string() : it->second;
}

// Scripts get a copy, so changes they make to it do not reach the stored record.
object::Ref<GameServerRecord> ServerBootstrap::GetGameServerForScripts() const {
  if (!hasGameServer_) return nullptr;
  return object::MakeRef<GameServerRecord>(gameServer);
}

void ServerBootstrap::OnGameServerChangeFromScripts(GameServerRecord* record) {
  OnGameServerChange(record != nullptr ? &record->record : nullptr);
}

ServerBootstrap* ServerBootstrap::Find() { return engine::EngineObject::FindFirstObjectByType<ServerBootstrap>(); }

// Scripts subscribe to the events, ask about the orchestrator and run the exit path; the
// server's credentials and identifiers are not script-visible, and the orchestrator's
// record (with the token among its annotations) and feeding records in are the
// platform's scripts' alone.
void RegisterServerBootstrap() {
  static std::once_flag once;
  std::call_once(once, [] {
    object::Module& module = object::DefineModule("Corvend.Content.Server");
    // On GameServerRecord this covers the whole type. On ServerBootstrap it is applied member by
    // member, each time to the member registered just before it.
    const object::LuauAPIAttribute protectedOnly(core::ToInt(core::LuauContext::Protected));
    object::Register<GameServerRecord>(module, "Code.Bootstrap", "GameServerRecord")
        .Property<&GameServerRecord::name>("name")
        .Property<&GameServerRecord::state>("state")
        .Method<&GameServerRecord::HasAnnotation>("HasAnnotation")
        .Method<&GameServerRecord::GetAnnotation>("GetAnnotation")
        .Method<&GameServerRecord::HasLabel>("HasLabel")
        .Method<&GameServerRecord::GetLabel>("GetLabel")
        .Attribute(protectedOnly);
    object::Register<ServerBootstrap>(module, "Code.Bootstrap", "ServerBootstrap")
        .Base<engine::Behaviour>()
        .Constructor<>()
        .Method<&ServerBootstrap::IsAgonesEnvironment>("IsAgonesEnvironment")
        .Method<&ServerBootstrap::GetJoinCode>("GetJoinCode")
        .Method<&ServerBootstrap::InvokeOnProcessExit>("InvokeOnProcessExit")
        .Method<&ServerBootstrap::Shutdown>("Shutdown")
        .Method<&ServerBootstrap::FinishedSetup>("FinishedSetup")
        .Method<&ServerBootstrap::GetGameServerForScripts>("GetGameServer")
        .MemberAttribute(protectedOnly)
        .Method<&ServerBootstrap::OnGameServerChangeFromScripts>("OnGameServerChange")
        .MemberAttribute(protectedOnly)
        .Field<&ServerBootstrap::isServerReady>("isServerReady")
        .MemberAttribute(object::LuauAPIAttribute(core::ToInt(core::LuauContext::Protected)))
        .Event<&ServerBootstrap::OnStartLoadingGame>("OnStartLoadingGame")
        .Event<&ServerBootstrap::OnServerReady>("OnServerReady")
        .Event<&ServerBootstrap::OnStartupConfigReady>("OnStartupConfigReady")
        .Event<&ServerBootstrap::onProcessExit>("onProcessExit")
        .Attribute(object::LuauAPIAttribute());
  });
}

}  // namespace corvend::content
