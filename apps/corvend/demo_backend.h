#pragma once
// The demo's back end: the stand-ins (content server over the packed demo, game
// coordinator, deployment service, egress proxy) and the orchestrator's agent, in this
// process on 127.0.0.1 at free ports, with the tokens, the demo user, the allocation and
// the shutdown label of one demo run; and the command lines and environments of the game
// server and the clients that use them. `corvend demo` drives it; the end-to-end tests
// start the same processes against it.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "standins/orchestrator_agent.h"
#include "standins/standins.h"

namespace corvend::cli {

// What the build packs into bin/demo (examples/demo/CMakeLists.txt).
struct DemoContent {
    static constexpr const char* kGameId = "corvend-demo";
    static constexpr int kGameAsset = 1;
    static constexpr int kGameCode = 1;
    static constexpr int kGamePublish = 1;
    static constexpr const char* kStartingScene = "Arena";
    static constexpr const char* kCoreId = "@Vorn/Core";
    static constexpr int kCoreAsset = 1;
    static constexpr int kCoreCode = 1;
    // A file every packed demo holds, to tell the folder from a wrong one.
    static constexpr const char* kMarker = "game/corvend-demo/code/1/gameConfig.json";
    // bin/demo beside the running executable.
    static std::filesystem::path BesideExecutable();
};

class DemoBackEnd {
  public:
    static constexpr const char* kUserId = "demo-user-1";
    static constexpr const char* kUsername = "DemoPlayer";
    static constexpr const char* kServerId = "demo-server-1";
    static constexpr const char* kOrganizationId = "demo-org";
    static constexpr const char* kShareCode = "DEMO42";
    static constexpr const char* kShutdownLabel = "MarkedForShutdown";

    // `content`: the packed demo; `work`: a folder for the platform settings file.
    DemoBackEnd(std::filesystem::path content, std::filesystem::path work);
    ~DemoBackEnd();
    DemoBackEnd(const DemoBackEnd&) = delete;
    DemoBackEnd& operator=(const DemoBackEnd&) = delete;

    // Starts every stand-in and the agent and writes the settings file; false with the
    // reason in `error`.
    bool Start(std::string* error);
    void Stop();

    standins::ContentServer& content() { return *content_; }
    standins::GameCoordinator& coordinator() { return *coordinator_; }
    standins::DeploymentService& deployment() { return *deployment_; }
    standins::EgressProxy& egress() { return *egress_; }
    standins::OrchestratorAgent& agent() { return *agent_; }

    // Fresh per run: the server's credentials and the demo user's identity token.
    const std::string& serverToken() const { return serverToken_; }
    const std::string& userToken() const { return userToken_; }

    // `corvend server` under the agent, listening on `port`, with its data in `data`.
    std::vector<std::string> ServerArgs(int port, const std::filesystem::path& data) const;
    std::vector<std::string> ServerEnvironment() const;
    // `corvend client` joining 127.0.0.1:`port` for `frames` frames, its data in `data`.
    std::vector<std::string> ClientArgs(int port, const std::filesystem::path& data, int frames) const;
    // The demo user's token, unless `token` names another.
    std::vector<std::string> ClientEnvironment(const std::string& token = {}) const;

    // Whether the server has told the agent it is ready for an allocation, its record watched.
    bool ServerMarkedReady() const;
    std::size_t ShutdownCalls() const;
    // The annotations of an allocation to the demo game with "@Vorn/Core" required, the
    // demo user's reservation, and the record pushed down the server's watch.
    void Allocate();
    // The orchestrator's shutdown label on the record, pushed.
    void MarkForShutdown();

    // A port free for both UDP and TCP on 127.0.0.1 a moment ago; 0 when none was found.
    static int PickFreePort();
    // `bytes` random bytes as hex text.
    static std::string RandomToken(std::size_t bytes);

  private:
    std::filesystem::path contentRoot_;
    std::filesystem::path settingsFile_;
    std::string serverToken_;
    std::string userToken_;
    std::unique_ptr<standins::ContentServer> content_;
    std::unique_ptr<standins::GameCoordinator> coordinator_;
    std::unique_ptr<standins::DeploymentService> deployment_;
    std::unique_ptr<standins::EgressProxy> egress_;
    std::unique_ptr<standins::OrchestratorAgent> agent_;
};

}  // namespace corvend::cli
