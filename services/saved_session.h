#pragma once
// The saved session on disk: "account.json" in the persistent data folder, sealed with
// AES-256-GCM under a random key of this installation. The key lives in the Secret
// Service when a keyring answers, else in a 0600 file in the config folder (never the
// data folder scripts write). A plain JSON file is read once, as the migration of an
// installation that never sealed one; after the first seal a plain file reads as none.
// Writes are atomic and 0600. Nothing here logs a token.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "services/platform_records.h"

namespace corvend::services {

using SessionKey = std::array<unsigned char, 32>;

// The sealed form: the magic, a 12-byte nonce, the ciphertext and a 16-byte tag (the
// magic is authenticated too).
inline constexpr std::string_view kSealedMagic{"CVSS\x01", 5};
// Throws std::runtime_error when the cipher fails.
std::string SealSession(std::string_view plain, const SessionKey& key);

struct OpenedSession {
  std::optional<AuthSave> save;
  bool wasPlain = false;  // read from plain JSON (the migration)
  std::string error;      // why nothing was read; empty for an empty text
};
// Reads `bytes`: the sealed form under any of `keys`, or plain JSON when `plainAllowed`.
OpenedSession OpenSession(std::string_view bytes, std::span<const SessionKey> keys, bool plainAllowed);

// Where the key is kept.
class SessionKeyStore {
 public:
  // $XDG_CONFIG_HOME/corvend, else ~/.config/corvend; empty when neither can be named.
  static std::string ConfigFolder();
  static std::string KeyFilePath();
  // Present once this installation has written a sealed session.
  static std::string SealedMarkerPath();
  // The keys found: the keyring's first, then the file's.
  static std::vector<SessionKey> Find();
  // The key to seal with: the first found, else a new one (kept in the keyring when it
  // answers, else in the file). Throws std::runtime_error.
  static SessionKey ForSealing();
  static bool SealedEverWritten();
  // Whether the Secret Service answered the last lookup or store.
  static bool KeyringAnswered();
  // Removes this installation's keyring entry (tests).
  static void ForgetKeyringKeyForTesting();
};

class SavedSessionFile {
 public:
  static std::string Path();
  // None for a missing or empty file (no log line); an unreadable, undecryptable or
  // refused one is none with the failure logged. A migrated plain file is sealed at once.
  static std::optional<AuthSave> Read();
  // Throws std::runtime_error (the message names no token).
  static void Write(const AuthSave& save);
  static void Remove();
};

// Writes `bytes` to `path` through a 0600 temporary file and a rename. Throws
// std::runtime_error naming the path.
void WriteFileAtomically(const std::string& path, std::string_view bytes);

}  // namespace corvend::services
