#pragma once
// The program's own network messages and the records they carry, and NetworkCodecs: one
// table of (full name, writer, reader) that InitReadWriters hands to the framework's
// codec registry at start-up, before the first scene.
//
// Fields go in wire order with the framework's primitive encodings. Strings of messages
// are nullable (std::nullopt travels as the framework's null string). A class record
// travels behind a presence bool (std::optional here); value types have none. The full
// names are the message-id hash input, so both peers must keep them as they are.
//
// Every reader refuses what the value it builds cannot hold, so anything that reads
// writes back to the same bytes.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/binary_blob.h"
#include "core/luau_context.h"
#include "core/luau_plugin.h"
#include "platform/engine/debug.h"
#include "platform/netfw/network_writer.h"
#include "platform/physics/collider.h"
#include "platform/physics/collision.h"

// The compiled-script bundle is content's record; content registers its codec (the
// framework's codec of LuauScriptsDtoRef) in its own registration step, as net does not
// link content. Without it a LuauBytesMessage cannot be sent or read.
namespace corvend::content {
struct LuauScriptsDto;
}

namespace corvend::net {

using NullableString = std::optional<std::string>;

// The wire forms of the package list's records. The package model is the content
// subsystem's; these hold exactly what travels (null strings, a null list, null
// entries), and the start-up code converts.
struct CorvendPackageDocument {
  NullableString id;
  NullableString assetVersion;
  NullableString codeVersion;
  NullableString publishVersionNumber;
  bool game = false;
  bool localSource = false;
  bool disabled = false;
  bool defaultPackage = false;
  bool forceLatestVersion = false;
};
using PackageDocumentRecord = std::optional<CorvendPackageDocument>;
using PackageDocumentList = std::optional<std::vector<PackageDocumentRecord>>;

// A value type: written inline, no presence bool.
struct StartupConfig {
  NullableString GameBundleId;
  NullableString GameAssetVersion;
  NullableString GameCodeVersion;
  NullableString StartingSceneName;
  NullableString GamePublishVersion;
  NullableString CdnUrl;
  PackageDocumentList packages;
};

// Login handshake.
struct LoginMessage {
  static constexpr std::string_view kTypeName = "Code.Authentication.LoginMessage";
  NullableString authToken;
  std::int32_t playerVersion = 0;
  NullableString editorUserId;
  NullableString editorUsername;
  NullableString editorProfileImageId;
  NullableString passkey;
};
struct LoginResponseMessage {
  static constexpr std::string_view kTypeName = "Code.Authentication.LoginResponseMessage";
  bool passed = false;
  NullableString disconnectMessage;
  bool updateRequried = false;  // the wire name keeps its spelling
};
struct KickMessage {
  static constexpr std::string_view kTypeName = "Code.Authentication.KickMessage";
  NullableString reason;
};
struct ServerStartupFailureMessage {
  static constexpr std::string_view kTypeName = "Code.Authentication.ServerStartupFailureMessage";
  NullableString reason;
};

// Game handshake (script delivery).
struct GreetingMessage {
  static constexpr std::string_view kTypeName = "Code.Bootstrap.GreetingMessage";
};
struct InitializeGameMessage {
  static constexpr std::string_view kTypeName = "Code.Bootstrap.InitializeGameMessage";
  StartupConfig startupConfig;  // inline, no presence bool
  NullableString scriptsHash;
};
struct RequestScriptsMessage {
  static constexpr std::string_view kTypeName = "Code.Bootstrap.RequestScriptsMessage";
};
struct ClientFinishedPreparingMessage {
  static constexpr std::string_view kTypeName = "Code.Bootstrap.ClientFinishedPreparingMessage";
};
// One chunk of the game's compiled scripts. A null bundle travels as the empty one; a read
// one is never null.
struct LuauBytesMessage {
  static constexpr std::string_view kTypeName = "Code.Bootstrap.LuauBytesMessage";
  NullableString hash;
  std::shared_ptr<const content::LuauScriptsDto> scriptsDto;
  bool first = false;
  bool final = false;
};

// A script's blob; the only message that may travel on the unreliable channel.
struct NetBroadcast {
  static constexpr std::string_view kTypeName = "Assets.Luau.Network.NetBroadcast";
  bool FromProtectedContext = false;
  std::optional<core::BinaryBlob> Blob;
};

// Server log relay and profiling (their handlers come with the developer console).
struct ServerConsoleBroadcast {
  static constexpr std::string_view kTypeName = "Code.RemoteConsole.ServerConsoleBroadcast";
  NullableString message;
  NullableString stackTrace;
  engine::LogType logType = engine::LogType::Log;
  NullableString time;
  bool startup = false;
};
struct RequestServerConsoleStartupLogs {
  static constexpr std::string_view kTypeName = "Code.RemoteConsole.RequestServerConsoleStartupLogs";
};
struct ClientProfileUploadRequest {
  static constexpr std::string_view kTypeName = "Code.Health.ClientProfileUploadRequest";
  NullableString logLocation;
  NullableString fileName;
  float duration = 0;
  std::int64_t contentSize = 0;
};
struct ClientProfileUploadResponse {
  static constexpr std::string_view kTypeName = "Code.Health.ClientProfileUploadResponse";
  NullableString logLocation;
  NullableString id;
  NullableString url;
};
struct StartServerProfileMessage {
  static constexpr std::string_view kTypeName = "Code.Health.StartServerProfileMessage";
  std::int32_t DurationSecs = 0;
  bool CallstacksEnabled = false;
};
struct ServerProfileCompleteMessage {
  static constexpr std::string_view kTypeName = "Code.Health.ServerProfileCompleteMessage";
  NullableString gameId;
  NullableString artifactId;
};

// Records' wire types (the framework's registry is keyed by these C++ types).
using BinaryBlobRecord = std::optional<core::BinaryBlob>;
using MemoryDumpItemRecord = std::optional<core::LuauMemoryCategoryDumpItem>;
using MemoryDumpItemList = std::optional<std::vector<MemoryDumpItemRecord>>;

class NetworkCodecs {
 public:
  // One row of the table. readWrite reads one value of the row's type from `bytes`,
  // writes it back into `out` and answers how many bytes it read; it throws
  // netfw::NetworkReadError for bytes the reader refuses.
  struct Entry {
    std::string fullName;
    bool isMessage = false;
    std::function<std::size_t(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& out)> readWrite;
    // False for a row with compressed fields: it writes back the same value, but not
    // always the bytes it read (written again, those bytes then stay).
    bool sameBytes = true;
  };

  // Registers the framework's codecs and then every row; runs once per process (a
  // start-up hook calls it before the first scene). Safe to call again.
  static void InitReadWriters();
  // The rows in registration order (after InitReadWriters).
  static const std::vector<Entry>& Entries();
  static const Entry* Find(std::string_view fullName);
};

// Registers InitReadWriters as a start-up hook (SubsystemRegistration).
void RegisterNetworkCodecsHook();

}  // namespace corvend::net
