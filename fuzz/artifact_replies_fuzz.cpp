// The content service's replies to the artifact calls (the profile's signed URL and
// download link, the log archive's signed URL) come from the network: any bytes must read
// as a reply or be refused with a message, never crash, and an accepted reply always
// names an http or https URL.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "devconsole/artifact_replies.h"

namespace {

bool WebUrl(const std::string& url) { return url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0; }

template <class F>
void Check(F read) {
  try {
    if (!read()) __builtin_trap();
  } catch (const std::runtime_error& e) {
    if (std::string_view(e.what()).empty()) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvend::devconsole;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Check([&] { return WebUrl(ReadSignedUrlResponse(text).url); });
  Check([&] { return WebUrl(ReadPostArtifactResponse(text).url); });
  Check([&] { return WebUrl(ReadArtifactDownloadResponse(text)); });
  return 0;
}
