#include "content/server_bootstrap.h"

#include <cstdlib>
#include <mutex>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "content/web_request_proxy_helper.h"
#include "core/luau_context.h"
#include "platform/engine/debug.h"
#include "platform/engine/engine_object.h"
#include "platform/object/attributes.h"
#include "platform/object/registration.h"

namespace corvend::content {

bool ServerBootstrap::IsAgonesEnvironment() { return std::getenv(kAgonesPortVariable) != nullptr; }

namespace {

// A required allocation annotation; its absence stops the intake.
const std::string& Required(const std::map<std::string, std::string>& annotations, const std::string& key) {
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
  std::string text = "{\"packages\":" + std::string(annotation) + "}";
  if (wrapped != nullptr) *wrapped = text;
  return PackageRecords::ParseRequiredPackages(text).packages;
}

void ServerBootstrap::OnGameServerChange(const agones::GameServer* record) {
  if (record == nullptr) {
    engine::Debug::Log(kNullRecordLine);
    return;
  }
  gameServer = *record;
  hasGameServer_ = true;
  if (hooks.label && hooks.label(*this, gameServer)) return;
  if (allocatedByAgones) return;
  const auto& annotations = gameServer.objectMeta.annotations;
  if (!annotations.count(kGameIdKey) || !annotations.count(kJwtKey) || !annotations.count(kRequiredPackagesKey))
    return;
  try {
    TakeAllocation(annotations);
  } catch (const std::exception& e) {
    engine::Debug::LogError(std::string("[Agones]: ") + e.what() + "; the game is not started.", this);
  }
}

void ServerBootstrap::TakeAllocation(const std::map<std::string, std::string>& annotations) {
  const std::string& game = annotations.at(kGameIdKey);
  engine::Debug::Log("[Agones]: Server " + Optional(annotations, kServerIdKey) + " will run game " + game +
                     " with (Assets v" + Optional(annotations, kGameAssetVersionKey) + ") and (Code v" +
                     Optional(annotations, kGameCodeVersionKey) + ")");
  allocatedByAgones = true;
  startupConfig.GameBundleId = game;
  startupConfig.GameAssetVersion = Required(annotations, kGameAssetVersionKey);
  startupConfig.GameCodeVersion = Required(annotations, kGameCodeVersionKey);
  startupConfig.GamePublishVersion = Required(annotations, kGamePublishVersionKey);

  std::string wrapped;
  std::vector<RequiredPackageDto> required = ParseRequiredPackages(annotations.at(kRequiredPackagesKey), &wrapped);
  engine::Debug::Log("RequiredPackages: " + wrapped);
  startupConfig.packages.clear();
  for (const RequiredPackageDto& p : required) {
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

  corvendJWT = annotations.at(kJwtKey);
  WebRequestProxyHelper::ProxyAuthCredentials = corvendJWT;
  if (hooks.tokenSet) hooks.tokenSet(corvendJWT);

  gameId = game;
  codeArchiveUrl = Required(annotations, game + kCodeSuffix);
  if (auto it = annotations.find(kServerIdKey); it != annotations.end())
    serverId = it->second;
  else
    engine::Debug::LogError(kServerIdMissing, this);
  organizationId = Required(annotations, kOrganizationIdKey);

  privateBundleFiles.clear();
  for (const char* suffix : {"resources", "scenes"})
    privateBundleFiles.emplace_back(std::string("server/") + suffix,
                                    Required(annotations, startupConfig.GameBundleId + "_" + suffix),
                                    startupConfig.GameBundleId, startupConfig.GameAssetVersion);
  if (hooks.load) hooks.load(*this, privateBundleFiles, codeArchiveUrl);
}

ServerBootstrap* ServerBootstrap::Find() { return engine::EngineObject::FindFirstObjectByType<ServerBootstrap>(); }

// Scripts subscribe to the events and ask about the orchestrator; the server's
// credentials and identifiers are not script-visible.
void RegisterServerBootstrap() {
  static std::once_flag once;
  std::call_once(once, [] {
    object::Module& module = object::DefineModule("Corvend.Content.Server");
    object::Register<ServerBootstrap>(module, "Code.Bootstrap", "ServerBootstrap")
        .Base<engine::Behaviour>()
        .Constructor<>()
        .Method<&ServerBootstrap::IsAgonesEnvironment>("IsAgonesEnvironment")
        .Method<&ServerBootstrap::GetJoinCode>("GetJoinCode")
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
