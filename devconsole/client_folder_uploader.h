#pragma once

// The player-log upload behind a button of the client's interface: the log files of the
// engine log's folder ("Player.log", "Player-prev.log", "Editor.log", "Editor-prev.log",
// the current ones copied first) go into "logs.zip" in the temporary cache folder, which
// is uploaded to the content service through a signed URL; at most one start per 10 s of
// unscaled time. The archive is built and read on a worker thread; its lines and result
// reach the main thread, and the log, in order.

#include <cstdint>
#include <string>
#include <vector>

#include "devconsole/diagnostics_hooks.h"
#include "platform/engine/component.h"
#include "platform/engine/routine.h"

namespace corvend::devconsole {

class ClientFolderUploader final : public engine::Behaviour {
  CORVEND_OBJECT(ClientFolderUploader)

 public:
  static constexpr float kMinSecondsBetweenUploads = 10;
  static constexpr const char* kArchiveName = "logs.zip";
  static constexpr const char* kSignedUrlPath = "/artifacts/platform/signed-url";

  float timeOfLastUpload = -10;

  // Starts an upload unless the last one started less than 10 s ago.
  void ButtonClick();
  bool uploading() const { return uploading_; }

  // What building the archive did (worker thread; also used by the benchmark).
  struct ArchiveResult {
    std::vector<std::string> lines;  // "[ClientFolderUploader] Adding ..." in order
    std::vector<std::string> temporaryFiles;  // the archive first, then the "-cur" copies
    int added = 0;
    std::string error;  // set when building failed
    std::string bytes;  // the archive's content, when something was added
  };
  static ArchiveResult BuildArchive(const std::string& logFolder, const std::string& archivePath);
  // The folder of the engine's log file (of its default place when none is open).
  static std::string LogFolder();

 private:
  engine::Routine Upload();
  bool uploading_ = false;
};

}  // namespace corvend::devconsole
