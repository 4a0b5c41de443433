// The orchestrator agent's answers: a game-server record, a list, the watch stream cut
// into lines at every split of the input, and the allocation's "RequiredPackages" text.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "content/server_bootstrap.h"
#include "platform/agones/game_server.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvend;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    (void)agones::ParseGameServer(text);
  } catch (const agones::RecordError&) {
  }
  try {
    (void)agones::ParseList(text);
  } catch (const agones::RecordError&) {
  }

  // The same stream fed whole and in two pieces must give the same lines.
  auto lines = [&](std::size_t cut) {
    agones::StreamSplitter splitter(4096);
    std::string out;
    auto take = [&](std::string_view line) {
      out.append(line).push_back('\n');
      agones::GameServer record;
      std::string error;
      try {
        (void)agones::ParseWatchLine(line, record, error);
      } catch (const agones::RecordError&) {
      }
    };
    splitter.Feed(text.substr(0, cut), take);
    splitter.Feed(text.substr(cut), take);
    return out;
  };
  if (lines(0) != lines(size / 2)) __builtin_trap();

  try {
    std::string wrapped;
    for (const auto& p : content::ServerBootstrap::ParseRequiredPackages(text, &wrapped)) (void)p.packageSlug.size();
  } catch (const std::invalid_argument&) {
  }
  return 0;
}
