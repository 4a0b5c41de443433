/*
 * Takes over a script's CaptureScreenshot call in every context except Protected and turns it into
 * a PNG file in one fixed folder. The steps run in a set order: the argument's type, the form of
 * the name, the folder, then the capture and the write, so a refused name never touches the disk.
 * A bad argument or name raises a Luau error on the calling thread, while a disk failure is only
 * logged and the script goes on. Nothing is kept between calls.
 */
#include "api/screen_capture_api.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "api/api_call_args.h"
#include "core/luau_core.h"
#include "platform/engine/application.h"
#include "platform/engine/media/texture2d.h"

namespace corvend::api {

namespace {

// Creates or replaces the file without following a link at its place, so the folder
// cannot be used to write anywhere else.
bool WriteNoFollow(const std::string& path, const std::vector<std::uint8_t>& bytes, std::string& error) {
  // O_TRUNC empties a file already there, so a second capture under the same name replaces the
  // first. O_CLOEXEC keeps the descriptor out of programs this process starts.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = fmt::format("cannot write {}: {}", path, std::strerror(errno));
    return false;
  }
  size_t done = 0;
  // One write may take fewer bytes than asked: of 10000 bytes the first call may take 4096, and
  // the next starts at offset 4096 with 5904 left. An empty vector skips the loop and leaves an
  // empty file.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // A signal came before any byte was written; `done` is unchanged, so the same range is tried
    // again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The message is built before close, which may overwrite errno.
      error = fmt::format("cannot write {}: {}", path, std::strerror(errno));
      ::close(fd);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  // Some file systems report a failed write only on close, so its result counts as well.
  if (::close(fd) != 0) {
    error = fmt::format("cannot write {}: {}", path, std::strerror(errno));
    return false;
  }
  return true;
}

// The name as the error shows it: control characters as '?', cut short.
std::string Printable(std::string_view name) {
  constexpr size_t kShown = 80;
  std::string out;
  // The cast matters where char is signed: bytes of 0x80 and up, as in UTF-8 names, would be
  // negative there and turn into '?'.
  for (const char c : name.substr(0, kShown))
    out += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c;
  if (name.size() > kShown) out += "...";
  return out;
}

}  // namespace

std::string ScreenCaptureAPI::ScreenshotsFolder() {
  return (std::filesystem::path(engine::Application::persistentDataPath()) / kScreenshotsFolderName).string();
}

std::string ScreenCaptureAPI::WhyNotPlainFileName(std::string_view name) {
  if (name.empty()) return "the file name is empty";
  if (name.size() > kMaxFileNameBytes) return fmt::format("the file name is longer than {} bytes", kMaxFileNameBytes);
  // Refused anywhere in the name, so "a..b.png" fails too, not only a leading "..".
  if (name.find("..") != std::string_view::npos) return "the file name holds \"..\"";
  if (name == ".") return "\".\" is not a file name";
  for (const char c : name) {
    if (c == '/' || c == '\\') return "the file name holds a folder separator";
    if (c == ':') return "the file name holds a drive or stream separator";
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return "the file name holds a control character";
  }
  return {};
}

const object::Type& ScreenCaptureAPI::GetAPIType() const { return detail::TypeNamed("Corvend.Engine.ScreenCapture"); }

int32_t ScreenCaptureAPI::OverrideStaticMethod(core::LuauContext context, void* thread, std::string_view methodName,
                                               int32_t numParameters, std::span<const int32_t> kinds,
                                               std::span<const void* const> data, std::span<const int32_t> sizes) {
  // -1 leaves the call to the engine's own member; 0 further down means it was handled here.
  if (context == core::LuauContext::Protected || methodName != "CaptureScreenshot") return -1;
  const detail::CallArgs args{thread, numParameters, kinds, data, sizes};
  if (!args.IsText(0))
    return core::LuauCore::LuauError(thread, "[Corvend] ScreenCapture.CaptureScreenshot needs a file name (text) "
                                             "as its first parameter");
  const std::string name = args.String(0);
  if (const std::string why = WhyNotPlainFileName(name); !why.empty())
    return core::LuauCore::LuauError(
        thread, fmt::format("[Corvend] Access denied when trying to write screenshot \"{}\" from context Game: {}; "
                            "a Game script's captures go into the screenshots folder under a plain file name",
                            Printable(name), why));
  const std::string folder = ScreenshotsFolder();
  std::error_code ec;
  // The error_code form reports failure without throwing, and a folder that already exists is not
  // an error.
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    engine::Debug::LogError(fmt::format("ScreenCapture.CaptureScreenshot: cannot make the screenshots folder {}: {}",
                                        folder, ec.message()));
    return 0;
  }
  const auto png = engine::ScreenCapture::CaptureScreenshotAsTexture(args.IntOr(1, 1))->EncodeToPNG();
  // Joining paths with / would drop the folder if the name were absolute; the name check has
  // already refused every separator, so the result stays inside the folder.
  if (std::string error; !WriteNoFollow((std::filesystem::path(folder) / name).string(), png, error))
    engine::Debug::LogError("ScreenCapture.CaptureScreenshot: " + error);
  return 0;
}

}  // namespace corvend::api
