/*
 * Turns the command's arguments into one UDP ping and an exit code. The arguments are searched for
 * a help flag, parsed into an options struct and then checked by the ping tool, and only after
 * that is a request sent. The calling thread blocks until the request's task ends. The round trip
 * goes to standard output and failures go to standard error.
 */
#include "apps/corvend/ping_command.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "apps/corvend/commands.h"
#include "net/udp_ping_tool.h"

namespace corvend::cli {
namespace {

constexpr int kExitFailed = 1;
// What the developer console's ping waits.
constexpr std::int32_t kDefaultTimeoutMs = 1000;

void PrintUsage(std::FILE* out) {
  std::fprintf(out,
               "usage: corvend ping IP:PORT [--timeout MS]\n"
               "\n"
               "Sends one UDP ping to a game-server cluster's echo at IP:PORT (a dotted IPv4\n"
               "address; host names are not resolved) and prints the round trip in milliseconds.\n"
               "MS is how long to wait for the echo (default %d).\n"
               "\n"
               "Exits 0, 1 when the ping failed (no echo in time, a wrong echo, a socket error),\n"
               "2 for bad usage or arguments.\n",
               static_cast<int>(kDefaultTimeoutMs));
}

struct Options {
  // Empty until a positional argument is seen, which is how Parse detects both a second address
  // and a missing one.
  std::optional<std::string> url;
  std::int32_t timeoutMs = kDefaultTimeoutMs;
};

bool Parse(std::span<const std::string_view> args, Options& o, std::string& error) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    if (a == "--timeout") {
      if (i + 1 >= args.size()) {
        error = "--timeout needs a value";
        return false;
      }
      const std::string_view v = args[++i];
      // The end check rejects trailing text: for "1s", from_chars reads 1 and stops at the s,
      // short of the end. A minus sign parses, so "-1" passes here and is left to CheckArguments.
      const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), o.timeoutMs);
      if (ec != std::errc() || end != v.data() + v.size() || v.empty()) {
        error = "--timeout takes a whole number of milliseconds, not '" + std::string(v) + "'";
        return false;
      }
    } else if (a.starts_with("-") && a.size() > 1) {
      error = "unknown option '" + std::string(a) + "'";
      return false;
    } else if (o.url) {
      error = "name one IP:PORT";
      return false;
    } else {
      o.url = std::string(a);
    }
  }
  if (!o.url) error = "name the IP:PORT to ping";
  return error.empty();
}

}  // namespace

int PingMain(std::span<const std::string_view> args) {
  // Help wins wherever it stands, even after an option that Parse would refuse.
  for (const std::string_view a : args) {
    if (a == "--help" || a == "-h") {
      PrintUsage(stdout);
      return 0;
    }
  }
  Options o;
  if (std::string error; !Parse(args, o, error)) {
    std::fprintf(stderr, "corvend ping: %s\n\n", error.c_str());
    PrintUsage(stderr);
    return kExitUsage;
  }
  // Parse returned true, so url holds a value and can be dereferenced from here on.
  if (const std::string error = net::UdpPingTool::CheckArguments(*o.url, o.timeoutMs); !error.empty()) {
    std::fprintf(stderr, "corvend ping: %s\n", error.c_str());
    return kExitUsage;
  }
  const auto task = net::UdpPingTool::GetPing(*o.url, o.timeoutMs);
  task->Wait();
  if (task->Status() != object::TaskStatus::Completed) {
    std::fprintf(stderr, "corvend ping: %s\n", task->ErrorMessage().c_str());
    return kExitFailed;
  }
  std::printf("Latency to %s is %lldms\n", o.url->c_str(), static_cast<long long>(task->Result()));
  return 0;
}

}  // namespace corvend::cli
