/*
 * Reads, replaces and creates files below the persistent data folder through POSIX calls and
 * std::filesystem. Each operation first hands its relative path to Resolve, which answers with a
 * resolved path inside the folder or with a reason for refusing, and works from that answer alone.
 * Reading collects the text piece by piece up to a fixed limit; writing fills a temporary file and
 * renames it. The folder itself is looked up on each call, so a changed data path applies to the
 * next operation.
 */
#include "services/disk_manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/engine/application.h"
#include "platform/engine/debug.h"

namespace corvend::services {

namespace fs = std::filesystem;

namespace {

void LogError(const std::string& message) { engine::Debug::LogError("DiskManager: " + message); }

// Whether `path` is `root` or lies below it (both absolute and normal).
bool Inside(const fs::path& root, const fs::path& path) {
  // Compares whole components, not characters: "/data/app2/x" is not inside "/data/app", because
  // "app2" differs from "app".
  auto r = root.begin(), p = path.begin();
  for (; r != root.end(); ++r, ++p) {
    if (r->empty() && std::next(r) == root.end()) break;  // a trailing separator
    if (p == path.end() || *r != *p) return false;
  }
  return true;
}

std::string Why(int error) { return std::strerror(error); }

}  // namespace

std::optional<fs::path> DiskManager::Resolve(const std::string& relative, std::string& error) {
  // A NUL would end the name early at the system call: "a\0b" would open "a", not the path that
  // was checked.
  if (relative.find('\0') != std::string::npos) {
    error = "the path holds a NUL character";
    return std::nullopt;
  }
  const fs::path given(relative);
  // Joining an absolute path with operator/ would discard the root, so it is turned away before
  // the join.
  if (given.is_absolute()) {
    error = "'" + relative + "' is not a relative path";
    return std::nullopt;
  }
  std::error_code ec;
  // The root is resolved like the target, so both have the same form when compared; a data folder
  // reached through a link would otherwise match nothing. The weak form also accepts a target that
  // does not exist yet, which a first write needs.
  const fs::path root = fs::weakly_canonical(fs::path(engine::Application::persistentDataPath()), ec);
  if (ec || root.empty()) {
    error = "the persistent data folder cannot be resolved";
    return std::nullopt;
  }
  // Links are followed here, so what is checked is what the system would open.
  const fs::path resolved = fs::weakly_canonical(root / given, ec);
  if (ec) {
    error = "'" + relative + "' cannot be resolved: " + ec.message();
    return std::nullopt;
  }
  if (!Inside(root, resolved)) {
    error = "'" + relative + "' lies outside the persistent data folder";
    return std::nullopt;
  }
  return resolved;
}

std::string DiskManager::ReadFile(const std::string& relative) {
  std::string error;
  const std::optional<fs::path> path = Resolve(relative, error);
  if (!path) {
    LogError("read refused: " + error);
    return {};
  }
  // The resolved path holds no link; one swapped in since is not followed.
  const int fd = ::open(path->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) LogError("cannot read '" + relative + "': " + Why(errno));
    return {};
  }
  std::string out;
  struct stat st {};
  // Asks about the open descriptor, so the answer concerns the very file that will be read. A
  // folder can be opened for reading and is turned away here.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    LogError("cannot read '" + relative + "': not a regular file");
  } else if (static_cast<std::size_t>(st.st_size) > kMaxReadBytes) {
    LogError("cannot read '" + relative + "': larger than " + std::to_string(kMaxReadBytes) + " bytes");
  } else {
    out.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        LogError("cannot read '" + relative + "': " + Why(errno));
        out.clear();
        break;
      }
      if (n == 0) break;
      // The file may grow after fstat, so the limit is applied again to what was really read.
      // Exactly 67108864 bytes still pass; one more empties the answer, so no caller gets a
      // cut-off text.
      if (out.size() + static_cast<std::size_t>(n) > kMaxReadBytes) {
        LogError("cannot read '" + relative + "': larger than " + std::to_string(kMaxReadBytes) + " bytes");
        out.clear();
        break;
      }
      out.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return out;
}

bool DiskManager::WriteFile(const std::string& relative, const std::string& contents) {
  std::string error;
  const std::optional<fs::path> path = Resolve(relative, error);
  if (!path) {
    LogError("write refused: " + error);
    return false;
  }
  if (!path->has_filename() || *path == path->root_path()) {
    LogError("cannot write '" + relative + "': no file name");
    return false;
  }
  static std::atomic<unsigned> counter{0};
  // Sits in the target's own folder because rename cannot cross file systems. Process id and
  // counter keep concurrent writes apart: the first write of "a.txt" in process 4242 uses
  // ".a.txt.tmp-4242-1".
  const fs::path temporary = path->parent_path() / ("." + path->filename().string() + ".tmp-" +
                                                    std::to_string(::getpid()) + "-" + std::to_string(++counter));
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    LogError("cannot write '" + relative + "': " + Why(errno));
    return false;
  }
  bool ok = true;
  std::size_t done = 0;
  // One write may take fewer bytes than offered, so the loop goes on from `done`. Empty contents
  // skip it and leave an empty file.
  while (ok && done < contents.size()) {
    const ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      LogError("cannot write '" + relative + "': " + Why(errno));
      ok = false;
    } else {
      done += static_cast<std::size_t>(n);
    }
  }
  // Flushed before the rename, so that the target's name does not come to stand for data that has
  // not reached the disk.
  if (ok && ::fsync(fd) != 0) {
    LogError("cannot write '" + relative + "': " + Why(errno));
    ok = false;
  }
  ::close(fd);
  if (ok && ::rename(temporary.c_str(), path->c_str()) != 0) {
    LogError("cannot write '" + relative + "': " + Why(errno));
    ok = false;
  }
  if (!ok) ::unlink(temporary.c_str());
  return ok;
}

void DiskManager::EnsureDirectory(const std::string& relative) {
  std::string error;
  const std::optional<fs::path> path = Resolve(relative, error);
  if (!path) {
    LogError("folder refused: " + error);
    return;
  }
  std::error_code ec;
  // The return value is false for a folder that already exists, so only `ec` tells a failure.
  fs::create_directories(*path, ec);
  if (ec) LogError("cannot create the folder '" + relative + "': " + ec.message());
}

}  // namespace corvend::services
