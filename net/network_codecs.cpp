/*
 * Turns the program's network messages and records into bytes and back, and lists them in one
 * table. Each type has a writer and a reader that handle the same fields in the same order,
 * because nothing on the wire names a field. Record, ListRecord and Message each do two things:
 * they register the codec with the framework and append a row to the table, whose readWrite
 * function round-trips raw bytes through that codec. InitReadWriters makes all these calls once,
 * so Entries and Find see an empty table until it has run. Readers report bad input through Fail,
 * which leaves by an exception, and the code after each check relies on that.
 */
#include "net/network_codecs.h"

#include <fmt/format.h>

#include <mutex>

#include "platform/engine/startup_hooks.h"
#include "platform/netfw/messages.h"

namespace corvend::net {

namespace {

using netfw::NetworkReader;
using netfw::NetworkWriter;

// A function-local static is built on first use, so the table does not depend on the
// initialization order of globals in other source files.
std::vector<NetworkCodecs::Entry>& Table() {
  static std::vector<NetworkCodecs::Entry> table;
  return table;
}

// The memory dump's item holds a plain name: a null one can only come from a broken peer.
std::string ReadPresentString(NetworkReader& r, std::string_view field) {
  std::optional<std::string> s = r.ReadNullableString();
  // Fail has to throw: the next line dereferences the optional without another check.
  if (!s) r.Fail(field, "null string");
  return std::move(*s);
}

// Records.

void WriteDocument(NetworkWriter& w, const PackageDocumentRecord& d) {
  w.WriteBool(d.has_value());
  if (!d) return;
  w.WriteNullableString(d->id);
  w.WriteNullableString(d->assetVersion);
  w.WriteNullableString(d->codeVersion);
  w.WriteNullableString(d->publishVersionNumber);
  w.WriteBool(d->game);
  w.WriteBool(d->localSource);
  w.WriteBool(d->disabled);
  w.WriteBool(d->defaultPackage);
  w.WriteBool(d->forceLatestVersion);
}
// Must mirror WriteDocument field by field. Swapping two strings or two flags in just one of the
// functions would still read without an error and yield a document with exchanged values.
PackageDocumentRecord ReadDocument(NetworkReader& r) {
  if (!r.ReadBool()) return std::nullopt;
  CorvendPackageDocument d;
  d.id = r.ReadNullableString();
  d.assetVersion = r.ReadNullableString();
  d.codeVersion = r.ReadNullableString();
  d.publishVersionNumber = r.ReadNullableString();
  d.game = r.ReadBool();
  d.localSource = r.ReadBool();
  d.disabled = r.ReadBool();
  d.defaultPackage = r.ReadBool();
  d.forceLatestVersion = r.ReadBool();
  return d;
}

void WriteStartupConfig(NetworkWriter& w, const StartupConfig& c) {
  w.WriteNullableString(c.GameBundleId);
  w.WriteNullableString(c.GameAssetVersion);
  w.WriteNullableString(c.GameCodeVersion);
  w.WriteNullableString(c.StartingSceneName);
  w.WriteNullableString(c.GamePublishVersion);
  w.WriteNullableString(c.CdnUrl);
  // The list goes through the framework's list codec, so a null list, an empty list and a list
  // with absent entries stay distinct. The count is sent plus one: 0 is null, 1 is empty, 2 is one
  // entry.
  netfw::WriteList<PackageDocumentRecord>(w, c.packages);
}
StartupConfig ReadStartupConfig(NetworkReader& r) {
  StartupConfig c;
  c.GameBundleId = r.ReadNullableString();
  c.GameAssetVersion = r.ReadNullableString();
  c.GameCodeVersion = r.ReadNullableString();
  c.StartingSceneName = r.ReadNullableString();
  c.GamePublishVersion = r.ReadNullableString();
  c.CdnUrl = r.ReadNullableString();
  c.packages = netfw::ReadList<PackageDocumentRecord>(r);
  return c;
}

void WriteBlob(NetworkWriter& w, const BinaryBlobRecord& b) {
  w.WriteBool(b.has_value());
  if (!b) return;
  // The length travels twice: here as a plain int32 and again inside the byte array, where it is
  // sent plus one. Bytes 01 02 give 02000000, then 03000000, then 0102.
  w.WriteInt32(b->dataSize());
  w.WriteByteArray(b->data());
}
// Our blob has one length: a size that is negative or differs from the bytes sent can
// only come from a broken or hostile peer.
BinaryBlobRecord ReadBlob(NetworkReader& r) {
  if (!r.ReadBool()) return std::nullopt;
  const std::int32_t dataSize = r.ReadInt32();
  // Checked before the cast below, where -1 would become a huge unsigned number and be reported as
  // a size mismatch instead of a negative size.
  if (dataSize < 0) r.Fail("BinaryBlob.dataSize", fmt::format("negative size {}", dataSize));
  std::optional<std::vector<std::uint8_t>> data = r.ReadNullableByteArray();
  // A present blob must have an array, even an empty one. A null array is refused even when
  // dataSize is 0, since the blob would write it back as an empty array and the bytes would
  // change.
  if (!data) r.Fail("BinaryBlob.data", "null data");
  // Example: dataSize 2 with an array count of 2 on the wire means one byte of data, so 2 and 1
  // differ and the read fails.
  if (data->size() != static_cast<std::size_t>(dataSize))
    r.Fail("BinaryBlob", fmt::format("dataSize {} but {} bytes of data", dataSize, data->size()));
  // The blob is built from the bytes alone. dataSize has served as a check and is derived from the
  // data again when the blob is written.
  return core::BinaryBlob(std::move(*data));
}

void WriteBytecodeVersion(NetworkWriter& w, const LuauBytecodeVersion& v) {
  w.WriteInt32(v.Min);
  w.WriteInt32(v.Max);
  w.WriteInt32(v.Target);
}
LuauBytecodeVersion ReadBytecodeVersion(NetworkReader& r) {
  LuauBytecodeVersion v;
  v.Min = r.ReadInt32();
  v.Max = r.ReadInt32();
  v.Target = r.ReadInt32();
  return v;
}

// The short name is not sent: the receiver derives it.
void WriteDumpItem(NetworkWriter& w, const MemoryDumpItemRecord& item) {
  w.WriteBool(item.has_value());
  if (!item) return;
  // Written as a plain string, not a nullable one; ReadDumpItem refuses the null marker in this
  // place.
  w.WriteString(item->Name);
  w.WriteUInt64(item->Bytes);
}
MemoryDumpItemRecord ReadDumpItem(NetworkReader& r) {
  if (!r.ReadBool()) return std::nullopt;
  // The name is read in its own statement because C++ does not fix the order in which function
  // arguments are evaluated. With both reads inside the constructor call, the byte count could be
  // taken from the stream before the name.
  std::string name = ReadPresentString(r, "LuauMemoryCategoryDumpItem.Name");
  return core::LuauMemoryCategoryDumpItem(std::move(name), r.ReadUInt64());
}

void WriteContext(NetworkWriter& w, const core::LuauContext& c) { w.WriteInt32(core::ToInt(c)); }
core::LuauContext ReadContext(NetworkReader& r) {
  const std::int32_t v = r.ReadInt32();
  // Checked before the cast, so no value without an enumerator gets into the program. A new
  // context must be added to this condition, or its messages are refused on arrival.
  if (v != core::ToInt(core::LuauContext::Game) && v != core::ToInt(core::LuauContext::Protected))
    r.Fail("LuauContext", fmt::format("unknown context {}", v));
  return static_cast<core::LuauContext>(v);
}

void WriteLogType(NetworkWriter& w, const engine::LogType& t) { w.WriteInt32(static_cast<std::int32_t>(t)); }
engine::LogType ReadLogType(NetworkReader& r) {
  const std::int32_t v = r.ReadInt32();
  // A range check, which relies on the enumerators being contiguous from Error to Exception. An
  // enumerator added after Exception would be refused until the upper bound is moved.
  if (v < static_cast<std::int32_t>(engine::LogType::Error) || v > static_cast<std::int32_t>(engine::LogType::Exception))
    r.Fail("LogType", fmt::format("unknown log type {}", v));
  return static_cast<engine::LogType>(v);
}

// A ray-cast hit never carries data: nothing is written and the all-zero hit is read.
void WriteRaycastHit(NetworkWriter&, const physics::RaycastHit&) {}
physics::RaycastHit ReadRaycastHit(NetworkReader&) {
  physics::RaycastHit hit;
  // Set explicitly so that the result is 0 here whatever value a default-constructed hit carries
  // in this field.
  hit.triangleIndex = 0;
  return hit;
}

// Messages.

void WriteLogin(NetworkWriter& w, const LoginMessage& m) {
  // Example: token "t", version 16 and passkey "k", with the editor fields null, give 0200 74,
  // 10000000, three times 0000, then 0200 6b. A string's length prefix is its byte count plus one,
  // which leaves 0 free for null.
  w.WriteNullableString(m.authToken);
  w.WriteInt32(m.playerVersion);
  w.WriteNullableString(m.editorUserId);
  w.WriteNullableString(m.editorUsername);
  w.WriteNullableString(m.editorProfileImageId);
  w.WriteNullableString(m.passkey);
}
LoginMessage ReadLogin(NetworkReader& r) {
  LoginMessage m;
  m.authToken = r.ReadNullableString();
  m.playerVersion = r.ReadInt32();
  m.editorUserId = r.ReadNullableString();
  m.editorUsername = r.ReadNullableString();
  m.editorProfileImageId = r.ReadNullableString();
  m.passkey = r.ReadNullableString();
  return m;
}

void WriteLoginResponse(NetworkWriter& w, const LoginResponseMessage& m) {
  w.WriteBool(m.passed);
  w.WriteNullableString(m.disconnectMessage);
  w.WriteBool(m.updateRequried);
}
LoginResponseMessage ReadLoginResponse(NetworkReader& r) {
  LoginResponseMessage m;
  m.passed = r.ReadBool();
  m.disconnectMessage = r.ReadNullableString();
  m.updateRequried = r.ReadBool();
  return m;
}

// Shared by the messages whose one field is a reason. Each M is still registered as a type of its
// own, so equal payloads stay different messages.
template <class M>
void WriteReason(NetworkWriter& w, const M& m) {
  w.WriteNullableString(m.reason);
}
template <class M>
M ReadReason(NetworkReader& r) {
  M m;
  m.reason = r.ReadNullableString();
  return m;
}

// For messages without fields: nothing is written, and the arrival of the message is the whole
// information. A field added to such a message needs a writer and reader of its own, or it is
// silently dropped.
template <class M>
void WriteEmpty(NetworkWriter&, const M&) {}
template <class M>
M ReadEmpty(NetworkReader&) {
  return M{};
}

void WriteInitializeGame(NetworkWriter& w, const InitializeGameMessage& m) {
  // Calls the config's writer directly, so its fields sit inline ahead of the hash. Any change to
  // the StartupConfig layout changes this message as well.
  WriteStartupConfig(w, m.startupConfig);
  w.WriteNullableString(m.scriptsHash);
}
InitializeGameMessage ReadInitializeGame(NetworkReader& r) {
  InitializeGameMessage m;
  m.startupConfig = ReadStartupConfig(r);
  m.scriptsHash = r.ReadNullableString();
  return m;
}

using ScriptsDtoRef = std::shared_ptr<const content::LuauScriptsDto>;

void WriteLuauBytes(NetworkWriter& w, const LuauBytesMessage& m) {
  w.WriteNullableString(m.hash);
  // Goes through the framework's registry because LuauScriptsDto is just a forward declaration
  // here and its layout belongs to content. That codec must be registered before this runs.
  netfw::Write(w, m.scriptsDto);
  w.WriteBool(m.first);
  w.WriteBool(m.final);
}
LuauBytesMessage ReadLuauBytes(NetworkReader& r) {
  LuauBytesMessage m;
  m.hash = r.ReadNullableString();
  m.scriptsDto = netfw::Read<ScriptsDtoRef>(r);
  m.first = r.ReadBool();
  m.final = r.ReadBool();
  return m;
}

void WriteNetBroadcast(NetworkWriter& w, const NetBroadcast& m) {
  w.WriteBool(m.FromProtectedContext);
  WriteBlob(w, m.Blob);
}
NetBroadcast ReadNetBroadcast(NetworkReader& r) {
  NetBroadcast m;
  m.FromProtectedContext = r.ReadBool();
  m.Blob = ReadBlob(r);
  return m;
}

void WriteConsoleBroadcast(NetworkWriter& w, const ServerConsoleBroadcast& m) {
  w.WriteNullableString(m.message);
  w.WriteNullableString(m.stackTrace);
  WriteLogType(w, m.logType);
  w.WriteNullableString(m.time);
  w.WriteBool(m.startup);
}
ServerConsoleBroadcast ReadConsoleBroadcast(NetworkReader& r) {
  ServerConsoleBroadcast m;
  m.message = r.ReadNullableString();
  m.stackTrace = r.ReadNullableString();
  // Uses the checked reader, so one unknown log type rejects the whole broadcast.
  m.logType = ReadLogType(r);
  m.time = r.ReadNullableString();
  m.startup = r.ReadBool();
  return m;
}

void WriteUploadRequest(NetworkWriter& w, const ClientProfileUploadRequest& m) {
  w.WriteNullableString(m.logLocation);
  w.WriteNullableString(m.fileName);
  w.WriteFloat(m.duration);
  w.WriteInt64(m.contentSize);
}
ClientProfileUploadRequest ReadUploadRequest(NetworkReader& r) {
  ClientProfileUploadRequest m;
  m.logLocation = r.ReadNullableString();
  m.fileName = r.ReadNullableString();
  m.duration = r.ReadFloat();
  m.contentSize = r.ReadInt64();
  return m;
}

void WriteUploadResponse(NetworkWriter& w, const ClientProfileUploadResponse& m) {
  w.WriteNullableString(m.logLocation);
  w.WriteNullableString(m.id);
  w.WriteNullableString(m.url);
}
ClientProfileUploadResponse ReadUploadResponse(NetworkReader& r) {
  ClientProfileUploadResponse m;
  m.logLocation = r.ReadNullableString();
  m.id = r.ReadNullableString();
  m.url = r.ReadNullableString();
  return m;
}

void WriteStartProfile(NetworkWriter& w, const StartServerProfileMessage& m) {
  w.WriteInt32(m.DurationSecs);
  w.WriteBool(m.CallstacksEnabled);
}
StartServerProfileMessage ReadStartProfile(NetworkReader& r) {
  StartServerProfileMessage m;
  m.DurationSecs = r.ReadInt32();
  m.CallstacksEnabled = r.ReadBool();
  return m;
}

void WriteProfileComplete(NetworkWriter& w, const ServerProfileCompleteMessage& m) {
  w.WriteNullableString(m.gameId);
  w.WriteNullableString(m.artifactId);
}
ServerProfileCompleteMessage ReadProfileComplete(NetworkReader& r) {
  ServerProfileCompleteMessage m;
  m.gameId = r.ReadNullableString();
  m.artifactId = r.ReadNullableString();
  return m;
}

// Adding rows: a record under its wire name, a message under its full name.

template <class T>
NetworkCodecs::Entry MakeEntry(std::string name, bool isMessage) {
  // The lambdas capture nothing; T is fixed at compile time, which lets rows of unrelated types
  // share one vector. A row works once the codec for its T is registered.
  return {std::move(name), isMessage,
          [](std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& out) {
            NetworkReader r(bytes);
            T value = netfw::Read<T>(r);
            NetworkWriter w;
            netfw::Write(w, value);
            // Reached after a successful read and write, so out keeps its old content when the
            // reader throws. Otherwise the old content is replaced, not appended to.
            out.assign(w.data().begin(), w.data().end());
            return r.position();
          },
          true};
}

// minWireBytes is the size of the smallest encoding a value can have. The default of 1 fits
// records that may be absent, as these shrink to their presence bool.
template <class T>
void Record(const char* name, void (*write)(NetworkWriter&, const T&), T (*read)(NetworkReader&),
            std::size_t minWireBytes = 1) {
  netfw::RegisterCodec<T>(name, write, read, minWireBytes);
  Table().push_back(MakeEntry<T>(name, false));
}

template <class T>
void ListRecord(const char* name) {
  // The framework gets the element's name and the table gets the name with "[]" added. The row's
  // type is an optional vector, so a null list round-trips too.
  netfw::RegisterListCodec<T>(name);
  Table().push_back(MakeEntry<std::optional<std::vector<T>>>(std::string(name) + "[]", false));
}

template <class M>
void Message(void (*write)(NetworkWriter&, const M&), M (*read)(NetworkReader&)) {
  netfw::RegisterMessage<M>(write, read);
  // The row takes its name from kTypeName, so the table cannot drift from the constant in the
  // message type.
  Table().push_back(MakeEntry<M>(std::string(M::kTypeName), true));
}

}  // namespace

void NetworkCodecs::InitReadWriters() {
  // Later calls return without adding rows, which keeps one row per name. A call that arrives
  // while the first is still running waits for it to finish.
  static std::once_flag once;
  std::call_once(once, [] {
    // The framework's primitives, engine values and own messages come first.
    netfw::RegisterFrameworkMessages();

    // The script host's records.
    Record<core::LuauContext>("LuauContext", &WriteContext, &ReadContext, 4);
    // Three int32 fields of four bytes each make 12.
    Record<LuauBytecodeVersion>("LuauBytecodeVersion", &WriteBytecodeVersion, &ReadBytecodeVersion, 12);
    Record<MemoryDumpItemRecord>("LuauMemoryCategoryDumpItem", &WriteDumpItem, &ReadDumpItem);
    ListRecord<MemoryDumpItemRecord>("LuauMemoryCategoryDumpItem");
    // The program's records.
    Record<PackageDocumentRecord>("Code.GameBundle.CorvendPackageDocument", &WriteDocument, &ReadDocument);
    ListRecord<PackageDocumentRecord>("Code.GameBundle.CorvendPackageDocument");
    // The smallest config has six null strings of two bytes each and a null list of four bytes: 12
    // + 4 = 16.
    Record<StartupConfig>("StartupConfig", &WriteStartupConfig, &ReadStartupConfig, 16);
    Record<BinaryBlobRecord>("Assets.Luau.BinaryBlob", &WriteBlob, &ReadBlob);
    Record<engine::LogType>("LogType", &WriteLogType, &ReadLogType, 4);
    // A hit takes no bytes at all, so the default minimum of 1 would be wrong for it.
    Record<physics::RaycastHit>("RaycastHit", &WriteRaycastHit, &ReadRaycastHit, 0);
    // The framework's arrays of int16 and int32 (voice chat) are its own rows; listed
    // here so that the table covers every record the program sends.
    Table().push_back(MakeEntry<std::optional<std::vector<std::int16_t>>>("Int16[]", false));
    Table().push_back(MakeEntry<std::optional<std::vector<std::int32_t>>>("Int32[]", false));

    // Messages.
    Message<LoginMessage>(&WriteLogin, &ReadLogin);
    Message<LoginResponseMessage>(&WriteLoginResponse, &ReadLoginResponse);
    Message<KickMessage>(&WriteReason<KickMessage>, &ReadReason<KickMessage>);
    Message<ServerStartupFailureMessage>(&WriteReason<ServerStartupFailureMessage>,
                                         &ReadReason<ServerStartupFailureMessage>);
    Message<GreetingMessage>(&WriteEmpty<GreetingMessage>, &ReadEmpty<GreetingMessage>);
    Message<InitializeGameMessage>(&WriteInitializeGame, &ReadInitializeGame);
    Message<RequestScriptsMessage>(&WriteEmpty<RequestScriptsMessage>, &ReadEmpty<RequestScriptsMessage>);
    Message<ClientFinishedPreparingMessage>(&WriteEmpty<ClientFinishedPreparingMessage>,
                                            &ReadEmpty<ClientFinishedPreparingMessage>);
    Message<LuauBytesMessage>(&WriteLuauBytes, &ReadLuauBytes);
    // Applies to the row appended last, so this must stay directly after the LuauBytesMessage
    // registration. A registration placed in between would get the flag instead.
    Table().back().sameBytes = false;  // zstd frames are compressed anew
    Message<NetBroadcast>(&WriteNetBroadcast, &ReadNetBroadcast);
    Message<ServerConsoleBroadcast>(&WriteConsoleBroadcast, &ReadConsoleBroadcast);
    Message<RequestServerConsoleStartupLogs>(&WriteEmpty<RequestServerConsoleStartupLogs>,
                                             &ReadEmpty<RequestServerConsoleStartupLogs>);
    Message<ClientProfileUploadRequest>(&WriteUploadRequest, &ReadUploadRequest);
    Message<ClientProfileUploadResponse>(&WriteUploadResponse, &ReadUploadResponse);
    Message<StartServerProfileMessage>(&WriteStartProfile, &ReadStartProfile);
    Message<ServerProfileCompleteMessage>(&WriteProfileComplete, &ReadProfileComplete);
  });
}

const std::vector<NetworkCodecs::Entry>& NetworkCodecs::Entries() { return Table(); }

// A linear search for an exact match that returns null for an unknown name. The pointer refers
// into the vector and stays valid as long as no row is added, which holds once InitReadWriters has
// finished.
const NetworkCodecs::Entry* NetworkCodecs::Find(std::string_view fullName) {
  for (const Entry& e : Table())
    if (e.fullName == fullName) return &e;
  return nullptr;
}

// This just queues the work: the table stays empty until the start-up phase runs the hook.
void RegisterNetworkCodecsHook() {
  engine::StartupHooks::Register(engine::StartupPhase::SubsystemRegistration, "NetworkCodecs.InitReadWriters",
                                 &NetworkCodecs::InitReadWriters);
}

}  // namespace corvend::net
