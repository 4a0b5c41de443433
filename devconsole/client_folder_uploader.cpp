/*
 * Collects log files into a zip archive and uploads it in two steps: a POST that yields a signed
 * URL, then a PUT of the archive bytes to that URL. A button click passes a time limit and starts
 * a routine, which hands the file work to a pool thread and waits for it before touching the
 * result. Each request then ends in a callback that fills a shared reply, and the routine waits
 * for that reply before going on. Temporary files are deleted once the PUT has been answered.
 */
#include "devconsole/client_folder_uploader.h"

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>

#include "devconsole/artifact_replies.h"
#include "platform/engine/application.h"
#include "platform/engine/debug.h"
#include "platform/engine/jobs/thread_pool.h"
#include "platform/engine/scene/zip_writer.h"
#include "platform/engine/time.h"

namespace corvend::devconsole {

namespace fs = std::filesystem;
using engine::Debug;

namespace {

constexpr const char* kTag = "[ClientFolderUploader] ";

// For example, Player.log is copied to Player-cur.log and the copy is zipped under the entry name
// Player.log, while Player-prev.log is added directly.
struct Candidate {
  const char* file;
  const char* copy;  // the copy made first, or null to add the file itself
};
constexpr Candidate kCandidates[] = {
    {"Player.log", "Player-cur.log"},
    {"Player-prev.log", nullptr},
    {"Editor.log", "Editor-cur.log"},
    {"Editor-prev.log", nullptr},
};

// Waits on the main thread for a handler's reply.
struct PendingReply {
  // Empty until the callback runs, so has_value() is the signal that ends the wait, for failed
  // replies too.
  std::optional<ServiceReply> reply;
};

}  // namespace

std::string ClientFolderUploader::LogFolder() {
  const std::string log = Debug::logFilePath();
  if (!log.empty()) return fs::path(log).parent_path().string();
  return fs::path(engine::Application::consoleLogPath()).parent_path().string();
}

// Runs on a pool thread, so it returns its log lines and error text in the result instead of
// logging them. Exceptions derived from std::exception end up in result.error.
ClientFolderUploader::ArchiveResult ClientFolderUploader::BuildArchive(const std::string& logFolder,
                                                                       const std::string& archivePath) {
  ArchiveResult result;
  result.temporaryFiles.push_back(archivePath);
  try {
    std::error_code ec;
    // The error_code overload keeps a missing old archive from throwing.
    fs::remove(archivePath, ec);
    if (fs::path(archivePath).has_parent_path()) fs::create_directories(fs::path(archivePath).parent_path(), ec);
    engine::ZipWriter zip;
    zip.Create(archivePath);
    for (const Candidate& c : kCandidates) {
      const fs::path source = fs::path(logFolder) / c.file;
      // A missing log is skipped, not treated as an error. A failed copy below does throw and ends
      // the build.
      if (!fs::is_regular_file(source, ec)) continue;
      fs::path added = source;
      if (c.copy != nullptr) {
        added = fs::path(logFolder) / c.copy;
        fs::copy_file(source, added, fs::copy_options::overwrite_existing);
        result.temporaryFiles.push_back(added.string());
      }
      result.lines.push_back(std::string(kTag) + "Adding " + c.file);
      zip.AddFile(added.string(), c.file);
      ++result.added;
    }
    // A zip's central directory is written last, so the archive must be closed before its bytes
    // are read back.
    zip.Close();
    if (result.added > 0) {
      std::ifstream in(archivePath, std::ios::binary);
      if (!in) throw std::runtime_error("cannot read the archive '" + archivePath + "'");
      result.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  } catch (const std::exception& e) {
    result.error = e.what();
  }
  return result;
}

void ClientFolderUploader::ButtonClick() {
  const float now = engine::Time::unscaledTime();
  if (now - timeOfLastUpload < kMinSecondsBetweenUploads) {
    Debug::LogWarning(std::string(kTag) + "Upload already in progress or too soon after last upload");
    return;
  }
  // Set before the routine starts, so a failed upload also counts towards the waiting time.
  timeOfLastUpload = now;
  StartRoutine(Upload());
}

engine::Routine ClientFolderUploader::Upload() {
  uploading_ = true;
  // Only logs and resets the flag; each caller must still co_return.
  auto fail = [this](const std::string& message) {
    Debug::LogError(std::string(kTag) + "Error during upload process: " + message);
    Debug::LogError(std::string(kTag) + "Upload failed: " + message);
    uploading_ = false;
  };

  const std::string logFolder = LogFolder();
  const std::string archivePath = (fs::path(engine::Application::temporaryCachePath()) / kArchiveName).string();
  Debug::Log(std::string(kTag) + "Creating zip archive");
  auto archive = std::make_shared<ArchiveResult>();
  // The job holds its own reference to the result and copies of both paths, so it doesn't depend
  // on this routine's frame.
  engine::jobs::WorkHandle work = engine::jobs::ThreadPool::Shared().QueueUserWorkItem(
      [archive, logFolder, archivePath] { *archive = BuildArchive(logFolder, archivePath); });
  co_await engine::WaitUntil([&work] { return work.IsCompleted(); });
  for (const std::string& line : archive->lines) Debug::Log(line);
  if (!archive->error.empty()) {
    Debug::LogError(std::string(kTag) + "Zip creation failed: " + archive->error);
    fail(archive->error);
    co_return;
  }
  if (archive->added == 0) {
    Debug::Log(std::string(kTag) + "Upload completed successfully");
    uploading_ = false;
    co_return;
  }

  Debug::Log(std::string(kTag) + "Creating artifact");
  const std::string base = DiagnosticsHooks::contentServiceUrl ? DiagnosticsHooks::contentServiceUrl() : "";
  // All three hooks are checked before the first request, so a missing put is found before a
  // signed URL is asked for. hasAuthToken is optional: without it the plain post is used.
  if (base.empty() || !DiagnosticsHooks::post || !DiagnosticsHooks::postWithToken || !DiagnosticsHooks::put) {
    fail("the content service is not configured in this process");
    co_return;
  }
  const std::string body = WriteLogArchiveRequest(static_cast<std::int64_t>(archive->bytes.size()));
  auto signedUrl = std::make_shared<PendingReply>();
  auto store = [signedUrl](const ServiceReply& r) { signedUrl->reply = r; };
  if (DiagnosticsHooks::hasAuthToken && DiagnosticsHooks::hasAuthToken())
    DiagnosticsHooks::postWithToken(base + kSignedUrlPath, body, store);
  else
    DiagnosticsHooks::post(base + kSignedUrlPath, body, "", store);
  co_await engine::WaitUntil([&signedUrl] { return signedUrl->reply.has_value(); });
  const ServiceReply& answer = *signedUrl->reply;
  // Any 2xx status passes: 204 goes on, 301 fails.
  if (answer.statusCode < 200 || answer.statusCode > 299) {
    Debug::LogError(fmt::format("{}Error response from server: {} - {}", kTag, answer.statusCode, answer.error));
    fail("Failed to get signed URL: " + answer.error);
    co_return;
  }
  SignedUrlReply target;
  try {
    target = ReadPostArtifactResponse(answer.data);
  } catch (const std::exception& e) {
    fail(e.what());
    co_return;
  }

  Debug::Log(std::string(kTag) + "Uploading file");
  auto uploaded = std::make_shared<PendingReply>();
  DiagnosticsHooks::put(target.url, archive->bytes, "Content-Type=application/zip",
                        [uploaded](const ServiceReply& r) { uploaded->reply = r; });
  archive->bytes.clear();
  archive->bytes.shrink_to_fit();
  co_await engine::WaitUntil([&uploaded] { return uploaded->reply.has_value(); });

  Debug::Log(std::string(kTag) + "Deleting temporary files");
  // Runs before the PUT result is examined, so a rejected upload is cleaned up too. The list holds
  // the archive and the copies made, not the source logs.
  for (const std::string& file : archive->temporaryFiles) {
    std::error_code ec;
    fs::remove(file, ec);
  }
  const ServiceReply& put = *uploaded->reply;
  if (!put.success) {
    Debug::LogError(fmt::format("{}Error response from server: {} - {}", kTag, put.statusCode, put.error));
    fail(put.error);
    co_return;
  }
  Debug::Log(std::string(kTag) + "Upload completed successfully");
  uploading_ = false;
}

}  // namespace corvend::devconsole
