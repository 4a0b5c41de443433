/*
 * Fetches asset bundles into a disk cache and loads them, as an operation advanced by polling.
 * Start picks the first stage: a cached file is opened directly, and otherwise a request writes
 * the body to a temporary file. Poll then moves from download to validation, rename and load, and
 * falls back from an unreadable cache file to a download. Failures end in Fail, which records the
 * reason, drops the temporary file and completes the operation, so callers check the bundle after
 * completion.
 */
#include "platform/engine/web/bundle_download.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <system_error>

#include "platform/engine/application.h"
#include "platform/engine/scene/bundle_archive.h"

namespace corvend::engine {
namespace {

// Fills out with the first N bytes of the digest, and fails if the algorithm yields fewer. The two
// uses here match exactly: 16 bytes for MD5 and 32 for SHA-256.
template <std::size_t N>
bool Digest(const EVP_MD* md, std::string_view text, std::array<std::uint8_t, N>& out) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &length, md, nullptr) != 1 || length < N) return false;
  for (std::size_t i = 0; i < N; ++i) out[i] = digest[i];
  return true;
}

std::string Hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  // The high half of each byte comes first, so 0xa3 becomes "a3".
  for (std::uint8_t b : bytes) s += kHex[b >> 4], s += kHex[b & 15];
  return s;
}

// Writes the body to the temporary file (on the transfer's thread), at most `max` bytes.
class CappedFileHandler final : public DownloadHandler {
 public:
  CappedFileHandler(std::filesystem::path path, std::size_t max) : path_(std::move(path)), max_(max) {}
  ~CappedFileHandler() override {
    if (file_) std::fclose(file_);
  }
  bool ReceiveData(std::span<const std::uint8_t> bytes) override {
    if (failed_) return false;
    // Comparing with the space left cannot overflow, because written_ never exceeds max_. With a
    // limit of 100 and 60 written, 40 more bytes pass and 41 are refused before reaching the file.
    if (bytes.size() > max_ - written_) return Failed("The bundle is larger than " + std::to_string(max_) + " bytes");
    if (!file_ && !Open()) return false;
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) return Failed("Cannot write the bundle");
    written_ += bytes.size();
    return true;
  }
  void Complete(bool success) override {
    // The file is otherwise opened by the first data received, so a successful transfer without a
    // body still needs one for the checks that follow.
    if (!file_ && success && !failed_) Open();
    // Buffered bytes are flushed on closing, so a full disk may only show up here.
    if (file_ && std::fclose(file_) != 0 && !failed_) Failed("Cannot write the bundle");
    file_ = nullptr;
  }
  bool ok() const { return !failed_; }

 private:
  bool Open() {
    // The x mode makes fopen fail if the file exists, so another download's file is never
    // overwritten.
    file_ = std::fopen(path_.c_str(), "wbx");
    return file_ != nullptr || Failed("Cannot open '" + path_.string() + "' for writing");
  }
  bool Failed(std::string reason) {
    failed_ = true;
    error_ = std::move(reason);
    return false;
  }
  std::filesystem::path path_;
  std::size_t max_;
  std::size_t written_ = 0;
  std::FILE* file_ = nullptr;
  bool failed_ = false;
};

// Used for clean-up, where a file that is already gone or cannot be removed must not raise a
// second error.
void RemoveQuietly(const std::filesystem::path& p) {
  std::error_code ec;
  if (!p.empty()) std::filesystem::remove(p, ec);
}

}  // namespace

bool Hash128::isValid() const {
  for (std::uint8_t b : bytes)
    if (b != 0) return true;
  return false;
}

std::string Hash128::ToString() const { return Hex(bytes); }

Hash128 Hash128::FromETag(std::string_view etag) {
  if (etag.starts_with("W/")) etag.remove_prefix(2);
  std::string text;
  for (char c : etag)
    if (c != '"') text += c;
  Hash128 h;
  // A failed digest leaves the all-zero value that isValid() rejects.
  if (!Digest(EVP_md5(), text, h.bytes)) h.bytes.fill(0);
  return h;
}

std::filesystem::path BundleDownload::CachePath(const std::string& url, const Hash128& version) {
  std::array<std::uint8_t, 32> key{};
  Digest(EVP_sha256(), url + '\n' + version.ToString(), key);
  return std::filesystem::path(Application::temporaryCachePath()) / kCacheFolder / (Hex(key) + ".bundle");
}

Ref<BundleDownload> BundleDownload::Start(const std::string& url, const Hash128& version) {
  Ref<BundleDownload> op(new BundleDownload());
  op->url_ = url;
  op->path_ = CachePath(url, version);
  std::error_code ec;
  // Works for a file that does not exist yet, and gives the resolved form to compare with the
  // source of each loaded archive.
  const std::string source = std::filesystem::weakly_canonical(op->path_, ec).string();
  for (const Ref<AssetBundle>& b : AssetBundle::GetAllLoadedAssetBundles())
    if (b->archive() && b->archive()->Source() == source) {
      op->Fail("The bundle of '" + url + "' at this version is loaded already");
      return op;
    }
  if (std::filesystem::is_regular_file(op->path_, ec)) {
    op->stage_ = Stage::OpenCached;
    op->open_ = AssetBundle::LoadFromFileAsync(op->path_.string());
  } else {
    op->BeginDownload();
  }
  // Fail may have completed the operation already, when the request could not be started, and then
  // there is nothing to poll.
  if (!op->isDone()) op->StartPolling();
  return op;
}

BundleDownload::~BundleDownload() {
  if (request_) request_->Abort();
  RemoveQuietly(temporary_);
}

void BundleDownload::BeginDownload() {
  static std::atomic<std::uint64_t> counter{0};
  stage_ = Stage::Downloading;
  std::error_code ec;
  std::filesystem::create_directories(path_.parent_path(), ec);
  temporary_ = path_;
  // Process id and counter keep parallel downloads of one bundle apart. Staying in the target's
  // folder lets the later rename work within one file system.
  temporary_ += "." + std::to_string(::getpid()) + "-" + std::to_string(++counter) + ".part";
  try {
    request_ = MakeRef<WebRequest>(url_, WebRequest::kGet);
    request_->SetDownloadHandler(MakeRef<CappedFileHandler>(temporary_, maxBundleBytes).get());
    request_->SendWebRequest();
  } catch (const std::exception& e) {
    request_ = nullptr;
    Fail(e.what());
  }
}

void BundleDownload::Fail(std::string reason) {
  error_ = std::move(reason);
  bundle_ = nullptr;
  RemoveQuietly(temporary_);
  temporary_.clear();
  // Guards against completing twice.
  if (!isDone()) Complete();
}

void BundleDownload::Poll() {
  switch (stage_) {
    case Stage::OpenCached:
      if (!open_->isDone()) return;
      bundle_ = open_->assetBundle();
      open_ = nullptr;
      if (bundle_) {
        fromCache_ = true;
        return Complete();
      }
      // A cache file that no longer opens is dropped and fetched again.
      RemoveQuietly(path_);
      // The operation carries on in the Downloading stage, so the caller sees no failure unless
      // the fetch fails too.
      return BeginDownload();
    case Stage::Downloading: {
      if (!request_->isDone()) return;
      // Holding the request locally keeps the handler and its error text valid until this case
      // returns.
      const Ref<WebRequest> r = std::move(request_);
      const auto* handler = static_cast<const CappedFileHandler*>(r->downloadHandler());
      // The handler's reason, such as an exceeded size limit, says more than the request's general
      // error, so it goes first.
      if (r->result() != WebRequest::Result::Success) return Fail(handler->error().empty() ? r->error() : handler->error());
      // A transfer can succeed although the file did not, for example when the final fclose fails.
      if (!handler->ok()) return Fail(handler->error());
      try {
        // Opened only to validate: an exception here keeps a body such as an HTML page from being
        // renamed into the cache.
        BundleArchive::OpenFile(temporary_);
      } catch (const std::exception& e) {
        return Fail(std::string("The download is not a bundle: ") + e.what());
      }
      std::error_code ec;
      std::filesystem::rename(temporary_, path_, ec);
      if (ec) return Fail("Cannot move the bundle into the cache: " + ec.message());
      temporary_.clear();
      stage_ = Stage::OpenDownloaded;
      open_ = AssetBundle::LoadFromFileAsync(path_.string());
      return;
    }
    case Stage::OpenDownloaded:
      if (!open_->isDone()) return;
      bundle_ = open_->assetBundle();
      open_ = nullptr;
      if (!bundle_) return Fail("The downloaded bundle does not load");
      return Complete();
  }
}

}  // namespace corvend::engine
