#include "apps/corvend/demo_backend.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <random>

#include <nlohmann/json.hpp>

#ifndef CORVEND_VERSION
#define CORVEND_VERSION "0.0.0"
#endif

namespace corvend::cli {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr int kListCapacity = 16;
constexpr int kPortAttempts = 20;

// Binds a socket of `type` on 127.0.0.1:`port` (0: the kernel's pick); the bound port, or
// 0. The socket stays open in `fd` for the caller to close.
int BindLoopback(int type, int port, int& fd) {
    // Close-on-exec keeps the socket out of child processes, where it would go on holding the
    // port. fd is set even when a later step fails, so the caller closes it whenever it is not
    // negative.
    fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    socklen_t size = sizeof address;
    // getsockname overwrites the address with the one actually bound, which is how the kernel's
    // choice becomes known when port is 0.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return 0;
    return ntohs(address.sin_port);
}

std::string Text(int n) {
    return std::to_string(n);
}

}  // namespace

// Follows the Linux link to the running executable, so the result does not depend on the working
// directory. If the link cannot be read, it falls back to "demo" relative to that directory.
fs::path DemoContent::BesideExecutable() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path("demo") : self.parent_path() / "demo";
}

// Finds a port number free for both UDP and TCP: the kernel picks one for UDP, then the same
// number is tried for TCP. If TCP has it in use, another round starts, up to 20, and then 0 is
// returned. Both sockets are closed before returning, so the server can bind the port itself.
int DemoBackEnd::PickFreePort() {
    for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
        int udp = -1, tcp = -1;
        const int port = BindLoopback(SOCK_DGRAM, 0, udp);
        const bool tcpFree = port != 0 && BindLoopback(SOCK_STREAM, port, tcp) == port;
        if (udp >= 0) ::close(udp);
        if (tcp >= 0) ::close(tcp);
        if (tcpFree) return port;
    }
    return 0;
}

std::string DemoBackEnd::RandomToken(std::size_t bytes) {
    std::random_device device;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < bytes; ++i) {
        // Each byte becomes two hex digits, high half first: 0xAF gives "af". The 16 bytes asked
        // for by the constructor thus make 32 characters.
        const unsigned b = device() & 0xFFu;
        out += kHex[b >> 4];
        out += kHex[b & 0xFu];
    }
    return out;
}

DemoBackEnd::DemoBackEnd(fs::path content, fs::path work)
    : contentRoot_(std::move(content)),
      settingsFile_(std::move(work) / "platform.json"),
      serverToken_("demo-server-" + RandomToken(16)),
      userToken_("demo-user-" + RandomToken(16)) {}

DemoBackEnd::~DemoBackEnd() {
    Stop();
}

bool DemoBackEnd::Start(std::string* error) {
    // Stops whatever had already started, so a failed Start leaves no service running. A null
    // error pointer just drops the message.
    auto fail = [&](std::string why) {
        if (error != nullptr) *error = std::move(why);
        Stop();
        return false;
    };
    std::error_code ec;
    if (!fs::is_regular_file(contentRoot_ / DemoContent::kMarker, ec))
        return fail("no packed demo at " + contentRoot_.string() + " (the build makes bin/demo)");

    content_ = std::make_unique<standins::ContentServer>(contentRoot_);
    coordinator_ = std::make_unique<standins::GameCoordinator>();
    coordinator_->SetPlatformVersion(DemoContent::kCoreAsset, CORVEND_VERSION, 0);
    coordinator_->SetServerToken(serverToken_);
    coordinator_->AddUser(userToken_, {kUserId, kUsername, "", "Member"});
    deployment_ = std::make_unique<standins::DeploymentService>();
    deployment_->SetToken(serverToken_);
    deployment_->SetLatest(DemoContent::kCoreId, {DemoContent::kCoreAsset, DemoContent::kCoreCode, 1});
    deployment_->SetLatest(DemoContent::kGameId,
                           {DemoContent::kGameAsset, DemoContent::kGameCode, DemoContent::kGamePublish});
    egress_ = std::make_unique<standins::EgressProxy>(serverToken_);
    const std::pair<const char*, standins::StandIn*> servers[] = {{"content server", content_.get()},
                                                                  {"game coordinator", coordinator_.get()},
                                                                  {"deployment service", deployment_.get()},
                                                                  {"egress proxy", egress_.get()}};
    for (const auto& [name, server] : servers)
        if (!server->Start())
            return fail(std::string("the ") + name + " stand-in did not start on 127.0.0.1");

    agent_ = std::make_unique<standins::OrchestratorAgent>();
    agent_->SetList("players", kListCapacity, {});
    agent_->SetList("reservations", kListCapacity, {});
    try {
        agent_->Start();
    } catch (const std::exception& e) {
        return fail(std::string("the orchestrator agent did not start: ") + e.what());
    }

    // Both roles read the service addresses from this file (and the environment's overrides).
    const json settings{{"gameCdn", content_->url()},
                        {"cdn", content_->url()},
                        {"gameCoordinator", coordinator_->url()},
                        {"deploymentService", deployment_->url()}};
    // Written last because the URLs are taken from the running services. Opening the file does not
    // create its folder, so the work folder must exist; the flush reveals a failed open as well as
    // a failed write.
    std::ofstream file(settingsFile_);
    file << settings.dump(2) << "\n";
    if (!file.flush()) return fail("cannot write " + settingsFile_.string());
    return true;
}

// Runs again from the destructor after an explicit Stop or a failed Start, and may find some
// services not yet created, hence the null checks. The objects are kept, so recorded requests are
// not discarded here.
void DemoBackEnd::Stop() {
    if (agent_) agent_->Stop();
    for (standins::StandIn* s : std::initializer_list<standins::StandIn*>{content_.get(), coordinator_.get(),
                                                                          deployment_.get(), egress_.get()})
        if (s != nullptr) s->Stop();
}

std::vector<std::string> DemoBackEnd::ServerArgs(int port, const fs::path& data) const {
    return {"server", "--port", Text(port), "--data", data.string()};
}

std::vector<std::string> DemoBackEnd::ServerEnvironment() const {
    return {"AGONES_SDK_HTTP_PORT=" + agent_->portText(),
            "CORVEND_PLATFORM_CONFIG=" + settingsFile_.string(),
            "CORVEND_GAME_CDN_URL=" + content_->url(),
            "CORVEND_GAME_CDN=" + content_->url(),
            "CORVEND_DEPLOYMENT_URL=" + deployment_->url(),
            "CORVEND_DEPLOYMENT_SERVICE=" + deployment_->url(),
            "CORVEND_COORDINATOR_URL=" + coordinator_->url(),
            "CORVEND_GAME_COORDINATOR=" + coordinator_->url(),
            "CORVEND_EGRESS_PROXY_HOST=127.0.0.1",
            "CORVEND_EGRESS_PROXY_PORT=" + Text(egress_->port())};
}

std::vector<std::string> DemoBackEnd::ClientArgs(int port, const fs::path& data, int frames) const {
    return {"client", "127.0.0.1:" + Text(port), "--data", data.string(), "--frames", Text(frames)};
}

// An empty token selects the demo user registered with the coordinator; another value lets the
// caller join as someone else.
std::vector<std::string> DemoBackEnd::ClientEnvironment(const std::string& token) const {
    // A client is never under the orchestrator, whatever the demo's own environment says.
    return {"AGONES_SDK_HTTP_PORT",
            "CORVEND_ID_TOKEN=" + (token.empty() ? userToken_ : token),
            "CORVEND_PLATFORM_CONFIG=" + settingsFile_.string(),
            "CORVEND_GAME_CDN_URL=" + content_->url(),
            "CORVEND_GAME_CDN=" + content_->url(),
            "CORVEND_COORDINATOR_URL=" + coordinator_->url(),
            "CORVEND_GAME_COORDINATOR=" + coordinator_->url()};
}

// Its watch open too: the agent streams only the records that change after a watch
// connects, so an allocation pushed before would never reach the server.
bool DemoBackEnd::ServerMarkedReady() const {
    return !agent_->RequestsTo("/ready").empty() && agent_->openStreams() > 0;
}

std::size_t DemoBackEnd::ShutdownCalls() const {
    return agent_->RequestsTo("/shutdown").size();
}

// Call this once ServerMarkedReady returns true. The annotations and the reservation are all set
// before the single PushRecord, so the server receives one complete record instead of a series of
// partial ones.
void DemoBackEnd::Allocate() {
    const std::string game = DemoContent::kGameId;
    const std::string privateBase =
        content_->url() + "/private/" + game + "/" + Text(DemoContent::kGameAsset);
    // An array with one object, the core package. Annotation values are strings, so it is sent as
    // dumped JSON text.
    const json required = json::array({{{"packageSlug", DemoContent::kCoreId},
                                        {"packetVersionId", "vorn-core-" + Text(DemoContent::kCoreAsset)},
                                        {"assetVersionNumber", DemoContent::kCoreAsset},
                                        {"codeVersionNumber", DemoContent::kCoreCode},
                                        {"publishVersionNumber", 1}}});
    const std::pair<std::string, std::string> annotations[] = {
        {"GameId", game},
        {"JWT", serverToken_},
        {"RequiredPackages", required.dump()},
        {"ServerId", kServerId},
        {"GameAssetVersion", Text(DemoContent::kGameAsset)},
        {"GameCodeVersion", Text(DemoContent::kGameCode)},
        {"GamePublishVersion", Text(DemoContent::kGamePublish)},
        {"GameSceneId", DemoContent::kStartingScene},
        {"ShareCode", kShareCode},
        {"OrganizationId", kOrganizationId},
        {game + "_code", privateBase + "/code.zip"},
        {game + "_resources", privateBase + "/server/resources"},
        {game + "_scenes", privateBase + "/server/scenes"}};
    for (const auto& [key, value] : annotations) agent_->SetAnnotation(key, value);
    agent_->SetList("reservations", kListCapacity, {kUserId});
    agent_->PushRecord();
}

// Setting the label changes only the agent's record; the push is what sends it to the watching
// server.
void DemoBackEnd::MarkForShutdown() {
    agent_->SetLabel(kShutdownLabel, "true");
    agent_->PushRecord();
}

}  // namespace corvend::cli
