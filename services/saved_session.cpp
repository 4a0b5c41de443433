/*
 * Keeps an AuthSave record on disk, encrypted with AES-256-GCM under a key held in the desktop
 * keyring or, when the keyring does not store it, in a key file in the config folder. Writing
 * finds or makes the key, seals the record, replaces the session file atomically and last of all
 * leaves a marker file. Reading tries each key it finds; a plain record is accepted only while the
 * marker is absent, and is then sealed at once. A session that cannot be used is logged and read
 * as none, while a failed write throws.
 */
#include "services/saved_session.h"

#include <fcntl.h>
#include <libsecret/secret.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "platform/engine/application.h"
#include "platform/engine/debug.h"

// GLib, under libsecret, keeps one-time blocks (type system, per-thread data) for the
// life of the process; sanitizer runs that skip thread-local storage would report them
// as leaks in every process linking the saved session.
extern "C" const char* __lsan_default_suppressions();
// LeakSanitizer finds this hook by its exact name, hence the C linkage.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libglib-2.0.so\nleak:libgobject-2.0.so\nleak:libgio-2.0.so\n";
}

namespace corvend::services {

namespace fs = std::filesystem;

namespace {

// 12 bytes is the nonce length OpenSSL assumes for GCM, so neither sealing nor opening sets one.
// Changing this number alone would break both.
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;
constexpr std::size_t kMaxFileBytes = 64 * 1024;  // a session is a few hundred bytes
// The name stays the same for plain and sealed contents; the first bytes of the file tell which it
// is.
constexpr const char* kAccountFile = "account.json";
constexpr const char* kKeyFile = "account.key";
constexpr const char* kMarkerFile = "account.sealed";

// Holds the outcome of the latest lookup or store, and false before the first. A lookup that finds
// no entry but reports no error counts as answered.
std::atomic<bool> keyringAnswered{false};

// Frees the context on every way out, including the throws and the continue statements below. The
// allocation can fail, so users test ctx before the first call.
struct CipherContext {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~CipherContext() { EVP_CIPHER_CTX_free(ctx); }
};

const unsigned char* Bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

std::string Hex(const SessionKey& key) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : key) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// Reverses Hex: "3f" becomes 3 * 16 + 15 = 63. Line ends are dropped first because the key file is
// written with one. Anything but exactly 64 hex digits gives none, so a damaged key is not used in
// part.
std::optional<SessionKey> FromHex(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  if (text.size() != 64) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  SessionKey key{};
  for (std::size_t i = 0; i < key.size(); ++i) {
    const int hi = digit(text[2 * i]), lo = digit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    key[i] = static_cast<unsigned char>(hi * 16 + lo);
  }
  return key;
}

// Reads a regular file, not through a link. Sets `missing` when there is none.
std::optional<std::string> ReadSmallFile(const std::string& path, bool& missing, std::string& error) {
  // The caller has to pass `error` in empty: the end of this function takes any text in it as a
  // failure, even after a good read.
  missing = false;
  // O_NOFOLLOW makes a link in the last part of the path fail with ELOOP, which gets its own
  // message below.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    missing = errno == ENOENT;
    error = errno == ELOOP ? "it is a symbolic link" : std::strerror(errno);
    return std::nullopt;
  }
  struct stat st{};
  std::string out;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error = "it is not a regular file";
  } else if (static_cast<std::size_t>(st.st_size) > kMaxFileBytes) {
    error = "it is larger than " + std::to_string(kMaxFileBytes) + " bytes";
  } else {
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error = std::strerror(errno);
        break;
      }
      if (n == 0) break;
      out.append(buf, static_cast<std::size_t>(n));
      // The size is checked again while reading, because the file can grow after fstat measured
      // it.
      if (out.size() > kMaxFileBytes) {
        error = "it is larger than " + std::to_string(kMaxFileBytes) + " bytes";
        break;
      }
    }
  }
  ::close(fd);
  // An empty file gives an empty string, not none, so callers can tell it from a failed read.
  if (!error.empty()) return std::nullopt;
  return out;
}

// The keyring's entry of this installation: one per config folder.
const SecretSchema& Schema() {
  // Built once and kept for the life of the process. The zeroed entries after "folder" end the
  // attribute list.
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "org.corvend.SavedSessionKey";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0].name = "folder";
    s.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    return s;
  }();
  return schema;
}

// The keyring's key; none when it has none or does not answer.
std::optional<SessionKey> KeyringLookup(const std::string& folder) {
  GError* error = nullptr;
  gchar* secret = secret_password_lookup_sync(&Schema(), nullptr, &error, "folder", folder.c_str(), nullptr);
  // A null secret means either no entry or a failed call; only the error tells the two apart.
  keyringAnswered = error == nullptr;
  if (error) g_error_free(error);
  if (!secret) return std::nullopt;
  std::optional<SessionKey> key = FromHex(secret);
  secret_password_free(secret);
  if (!key) engine::Debug::LogError("Saved session: the keyring's key has the wrong form; it is not used");
  return key;
}

bool KeyringStore(const std::string& folder, const SessionKey& key) {
  GError* error = nullptr;
  const std::string hex = Hex(key);
  const gboolean ok = secret_password_store_sync(&Schema(), SECRET_COLLECTION_DEFAULT, "Corvend saved session key",
                                                 hex.c_str(), nullptr, &error, "folder", folder.c_str(), nullptr);
  keyringAnswered = error == nullptr && ok;
  if (error) g_error_free(error);
  return ok != 0;
}

void EnsureFolder(const std::string& folder, bool privateFolder) {
  std::error_code ec;
  // create_directories returns true only when it made the folder, so the mode of a folder that was
  // already there is left alone.
  const bool made = fs::create_directories(folder, ec);
  if (ec) throw std::runtime_error("cannot create the folder " + folder + ": " + ec.message());
  if (made && privateFolder) ::chmod(folder.c_str(), 0700);
}

}  // namespace

std::string SealSession(std::string_view plain, const SessionKey& key) {
  // Each sealing draws a new nonce, since GCM loses its protection when one is used twice with the
  // same key. It is stored in the open, as opening needs it.
  unsigned char nonce[kNonceBytes];
  if (RAND_bytes(nonce, sizeof nonce) != 1) throw std::runtime_error("no random bytes for the nonce");
  CipherContext c;
  std::string out(kSealedMagic);
  out.append(reinterpret_cast<const char*>(nonce), sizeof nonce);
  const std::size_t start = out.size();
  // The output is the magic, 12 bytes of nonce, the ciphertext and 16 bytes of tag; a 300-byte
  // record takes 328 bytes plus the magic. Room for all of it is made before the pointer is taken,
  // because growing the string later could move it.
  out.resize(start + plain.size() + kTagBytes);
  auto* cipher = reinterpret_cast<unsigned char*>(out.data() + start);
  int len = 0, total = 0;
  // The update without an output buffer feeds in the magic as authenticated data: it stays
  // readable, but a change to it makes opening fail. OpenSession has to feed the same bytes in the
  // same order.
  if (!c.ctx || EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, key.data(), nonce) != 1 ||
      EVP_EncryptUpdate(c.ctx, nullptr, &len, Bytes(kSealedMagic), static_cast<int>(kSealedMagic.size())) != 1 ||
      EVP_EncryptUpdate(c.ctx, cipher, &len, Bytes(plain), static_cast<int>(plain.size())) != 1)
    throw std::runtime_error("the cipher failed");
  total = len;
  if (EVP_EncryptFinal_ex(c.ctx, cipher + total, &len) != 1) throw std::runtime_error("the cipher failed");
  total += len;
  // The tag exists only after the final call, and goes straight behind the ciphertext.
  if (EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, kTagBytes, cipher + total) != 1)
    throw std::runtime_error("the cipher failed");
  out.resize(start + static_cast<std::size_t>(total) + kTagBytes);
  return out;
}

OpenedSession OpenSession(std::string_view bytes, std::span<const SessionKey> keys, bool plainAllowed) {
  OpenedSession r;
  // Nothing saved and no error: an empty file counts as no session, and Read stays silent about
  // it.
  if (bytes.empty()) return r;
  if (bytes.starts_with(kSealedMagic)) {
    if (bytes.size() < kSealedMagic.size() + kNonceBytes + kTagBytes) {
      r.error = "the sealed file is cut short";
      return r;
    }
    if (keys.empty()) {
      r.error = "no key of this installation is found";
      return r;
    }
    const auto* nonce = Bytes(bytes.substr(kSealedMagic.size(), kNonceBytes));
    const std::string_view body = bytes.substr(kSealedMagic.size() + kNonceBytes);
    const std::string_view cipher = body.substr(0, body.size() - kTagBytes);
    std::string tag(body.substr(cipher.size()));
    // A wrong key shows only when the tag is checked at the end, so each key gets a new context
    // and a full try.
    for (const SessionKey& key : keys) {
      CipherContext c;
      std::string plain(cipher.size(), '\0');
      int len = 0, total = 0;
      if (!c.ctx || EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, key.data(), nonce) != 1 ||
          EVP_DecryptUpdate(c.ctx, nullptr, &len, Bytes(kSealedMagic), static_cast<int>(kSealedMagic.size())) != 1 ||
          EVP_DecryptUpdate(c.ctx, reinterpret_cast<unsigned char*>(plain.data()), &len, Bytes(cipher),
                            static_cast<int>(cipher.size())) != 1)
        continue;
      total = len;
      if (EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) != 1) continue;
      // This call compares the tag. Until it succeeds the decrypted bytes are unproven and must
      // not be parsed.
      if (EVP_DecryptFinal_ex(c.ctx, reinterpret_cast<unsigned char*>(plain.data()) + total, &len) != 1) continue;
      std::string why;
      // The key is proven right here, so a record that does not parse ends the search instead of
      // trying the next key.
      r.save = ReadRecord<AuthSave>(plain, &why);
      if (!r.save) r.error = "the sealed record does not read: " + (why.empty() ? std::string("it is empty") : why);
      return r;
    }
    r.error = "it does not open with this installation's key (altered, or sealed elsewhere)";
    return r;
  }
  const std::size_t first = bytes.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || bytes[first] != '{') {
    r.error = "it is not a saved session";
    return r;
  }
  // Once the marker exists, a plain file that takes the place of the sealed one is not accepted.
  if (!plainAllowed) {
    r.error = "a plain saved session is refused once this installation has sealed one";
    return r;
  }
  std::string why;
  r.save = ReadRecord<AuthSave>(bytes, &why);
  // Tells Read to write the session back sealed.
  r.wasPlain = r.save.has_value();
  if (!r.save) r.error = "the plain record does not read: " + why;
  return r;
}

std::string SessionKeyStore::ConfigFolder() {
  // A variable that is set but empty counts as unset. With neither usable the result is empty, and
  // callers test for that before building a path.
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) return std::string(x) + "/corvend";
  if (const char* h = std::getenv("HOME"); h && *h) return std::string(h) + "/.config/corvend";
  return {};
}
std::string SessionKeyStore::KeyFilePath() {
  const std::string folder = ConfigFolder();
  return folder.empty() ? std::string() : folder + "/" + kKeyFile;
}
std::string SessionKeyStore::SealedMarkerPath() {
  const std::string folder = ConfigFolder();
  return folder.empty() ? std::string() : folder + "/" + kMarkerFile;
}

std::vector<SessionKey> SessionKeyStore::Find() {
  std::vector<SessionKey> keys;
  const std::string folder = ConfigFolder();
  if (folder.empty()) return keys;
  // The keyring's key goes first because ForSealing takes the front one. The key file is read as
  // well, since a session may have been sealed with its key while the keyring did not answer.
  if (std::optional<SessionKey> k = KeyringLookup(folder)) keys.push_back(*k);
  bool missing = false;
  std::string error;
  if (std::optional<std::string> text = ReadSmallFile(KeyFilePath(), missing, error)) {
    if (std::optional<SessionKey> k = FromHex(*text)) keys.push_back(*k);
    else engine::Debug::LogError("Saved session: the key file " + KeyFilePath() + " has the wrong form");
  } else if (!missing) {
    engine::Debug::LogError("Saved session: the key file " + KeyFilePath() + " cannot be read: " + error);
  }
  return keys;
}

SessionKey SessionKeyStore::ForSealing() {
  const std::vector<SessionKey> found = Find();
  // A key that exists is reused, because a session sealed earlier would not open with a new one.
  if (!found.empty()) return found.front();
  const std::string folder = ConfigFolder();
  if (folder.empty()) throw std::runtime_error("no config folder can be named for the session key");
  SessionKey key{};
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) throw std::runtime_error("no random bytes for the key");
  EnsureFolder(folder, true);
  // The key goes to a file only when the keyring did not store it, and that file is created
  // readable by its owner alone.
  if (!KeyringStore(folder, key)) WriteFileAtomically(KeyFilePath(), Hex(key) + "\n");
  return key;
}

bool SessionKeyStore::SealedEverWritten() {
  const std::string marker = SealedMarkerPath();
  if (marker.empty()) return false;
  struct stat st{};
  // Only the marker's presence counts, not its contents. lstat does not follow links, so a
  // dangling link counts as present too.
  return ::lstat(marker.c_str(), &st) == 0;
}

bool SessionKeyStore::KeyringAnswered() { return keyringAnswered; }

void SessionKeyStore::ForgetKeyringKeyForTesting() {
  GError* error = nullptr;
  secret_password_clear_sync(&Schema(), nullptr, &error, "folder", ConfigFolder().c_str(), nullptr);
  if (error) g_error_free(error);
}

std::string SavedSessionFile::Path() { return (fs::path(engine::Application::persistentDataPath()) / kAccountFile).string(); }

std::optional<AuthSave> SavedSessionFile::Read() {
  const std::string path = Path();
  bool missing = false;
  std::string error;
  std::optional<std::string> bytes = ReadSmallFile(path, missing, error);
  if (!bytes) {
    if (!missing) engine::Debug::LogError("Saved session " + path + " cannot be read: " + error);
    return std::nullopt;
  }
  if (bytes->empty()) return std::nullopt;
  std::vector<SessionKey> keys;
  // The keyring is asked only for a sealed file; a plain one needs no key to be read.
  if (std::string_view(*bytes).starts_with(kSealedMagic)) keys = SessionKeyStore::Find();
  OpenedSession opened = OpenSession(*bytes, keys, !SessionKeyStore::SealedEverWritten());
  if (!opened.save) {
    if (!opened.error.empty()) engine::Debug::LogError("Saved session " + path + " is not used: " + opened.error);
    return std::nullopt;
  }
  if (opened.wasPlain) {
    // A failure to seal is only logged, and the session just read is still returned.
    try {
      Write(*opened.save);
      engine::Debug::Log("Saved session: the plain file was sealed");
    } catch (const std::exception& e) {
      engine::Debug::LogError(std::string("Saved session: the plain file could not be sealed: ") + e.what());
    }
  }
  return opened.save;
}

void SavedSessionFile::Write(const AuthSave& save) {
  // The key and the sealed bytes are ready before any session file is touched, so a failure here
  // leaves the old session as it was.
  const SessionKey key = SessionKeyStore::ForSealing();
  const std::string sealed = SealSession(WriteRecord(save), key);
  EnsureFolder(engine::Application::persistentDataPath(), false);
  WriteFileAtomically(Path(), sealed);
  // From the first sealed file on, a plain one is never taken for a session. Written
  // after it, so a failed first write leaves a plain file to migrate on the next run.
  if (!SessionKeyStore::SealedEverWritten()) WriteFileAtomically(SessionKeyStore::SealedMarkerPath(), "");
}

void SavedSessionFile::Remove() {
  const std::string path = Path();
  // Removing a session that is not there succeeds. The key and the marker stay, so a plain file is
  // still refused afterwards.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    throw std::runtime_error("cannot remove " + path + ": " + std::strerror(errno));
}

void WriteFileAtomically(const std::string& path, std::string_view bytes) {
  unsigned char salt[6];
  if (RAND_bytes(salt, sizeof salt) != 1) throw std::runtime_error("no random bytes for a temporary name");
  // The temporary file lies beside the target, so the rename stays within one file system and
  // replaces the target in one step; readers see the old contents or the new, not a mixture.
  std::string temp = path + ".tmp." + std::to_string(::getpid()) + ".";
  for (unsigned char b : salt) temp += static_cast<char>('a' + b % 26);
  // O_EXCL refuses a name that already exists, and mode 0600 keeps the contents to the owner from
  // the start.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
  std::size_t done = 0;
  int failure = 0;
  // write may take fewer bytes than offered, so the loop goes on from where it stopped. Empty
  // input skips it and still makes a file, which is how the marker is written.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failure = errno;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // The data has to reach the disk before the rename; otherwise a crash could leave the final name
  // on an incomplete file.
  if (failure == 0 && ::fsync(fd) != 0) failure = errno;
  // The descriptor is closed in every case, but the first failure is the one reported.
  if (::close(fd) != 0 && failure == 0) failure = errno;
  if (failure == 0 && ::rename(temp.c_str(), path.c_str()) != 0) failure = errno;
  if (failure != 0) {
    ::unlink(temp.c_str());
    throw std::runtime_error("cannot write " + path + ": " + std::strerror(failure));
  }
}

}  // namespace corvend::services
