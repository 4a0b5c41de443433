#pragma once
// Calls to the platform's own services with the bearer token. GET and POST wait behind
// a one-shot gate until a token is known (code starts before sign-in); PUT, PATCH and
// DELETE go out at once. The bearer is set on the request, never through the header
// string, and only for a URL whose origin and path match a service base URL at a "/"
// or "?" boundary, over https or to a loopback address. Protected scripts only.

#include <functional>
#include <string>
#include <vector>

#include "services/http_manager.h"

namespace corvend::services {

class InternalHttpManager {
 public:
  static Ref<HttpCall> GetAsync(const std::string& url);
  static Ref<HttpCall> GetAsyncWithHeaders(const std::string& url, const std::string& headers);
  static Ref<HttpCall> PostAsync(const std::string& url, const std::string& data);
  static Ref<HttpCall> PostAsync(const std::string& url);
  static Ref<HttpCall> PutAsync(const std::string& url, const std::string& data);
  // Only a regular file that starts with PNG or JPEG bytes is sent; otherwise null after
  // logging.
  static Ref<HttpCall> PutImageAsync(const std::string& url, const std::string& filePath);
  static Ref<HttpCall> PatchAsync(const std::string& url, const std::string& data);
  static Ref<HttpCall> DeleteAsync(const std::string& url);

  // Stores the token and opens the gate (from any thread: off the main thread the
  // waiting calls start at the next frame).
  static void SetAuthToken(const std::string& token);
  static void SetEditorAuthToken(const std::string& token);
  // Empties the token; the gate stays as it is (an empty bearer after sign-out).
  static void ClearAuthToken();
  static std::string AuthToken();
  static bool GateOpen();

  // The token a request carries when it starts: the user's on a client, the server's
  // own (from its start-up) on a game server. Filled by the program.
  static inline std::function<std::string()> serverToken;
  // Whether `url` may carry the bearer given the service base URLs.
  static bool MatchesServiceUrl(const std::string& url, const std::vector<std::string>& bases);
  // "localhost", "::1" or a dotted 127.0.0.0/8 address.
  static bool IsLoopbackHost(const std::string& host);

  // Empties the token and closes the gate (tests only: the gate opens once a process).
  static void ResetForTesting();
};

}  // namespace corvend::services
