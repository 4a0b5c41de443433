/*
 * Copies a server's voxel world to its clients and keeps them up to date through remote calls. A
 * client waits until its connection is ready and sends a command; the server then adds the
 * connection id to receivers_ and starts a routine that streams the chunks over several frames.
 * That set ties the parts together: the edit senders loop over it, and the routine stops once its
 * id is gone. The receiving methods on the client check a whole call before they change the world,
 * and throw if it is unacceptable.
 */
#include "voxel/voxel_world_networker.h"

#include <fmt/format.h>

#include <cmath>
#include <mutex>

#include "core/run_core.h"
#include "platform/engine/debug.h"
#include "platform/netfw/network.h"
#include "platform/netfw/network_objects.h"
#include "platform/netfw/remote_calls.h"
#include "voxel/chunk_serializer.h"

namespace corvend::voxel {

using engine::Debug;
using netfw::NetworkConnectionToClient;
using N = VoxelWorldNetworker;

namespace {

constexpr const char* kTypeName = "Corvend.Voxel.VoxelWorldNetworker";
constexpr const char* kTag = "[VoxelWorldNetworker] ";

// Each call object is a local static, built on first use and shared afterwards. The sender is not
// limited to one client here, so OnReadyCommand does its own checks on it.
const netfw::Command<N>& ReadyCall() {
  static const netfw::Command<N> call(kTypeName, "OnReadyCommand", &N::OnReadyCommand, /*anyClient=*/true);
  return call;
}
const netfw::TargetRpc<N, const N::Keys&, const N::Chunks&>& WriteChunksCall() {
  static const netfw::TargetRpc<N, const N::Keys&, const N::Chunks&> call(kTypeName, "TargetWriteChunksRpc", &N::TargetWriteChunksRpc);
  return call;
}
const netfw::TargetRpc<N>& FinishedCall() {
  static const netfw::TargetRpc<N> call(kTypeName, "TargetFinishedSendingWorldRpc", &N::TargetFinishedSendingWorldRpc);
  return call;
}
const netfw::TargetRpc<N, Vector3Int, std::uint16_t>& WriteVoxelCall() {
  static const netfw::TargetRpc<N, Vector3Int, std::uint16_t> call(kTypeName, "TargetWriteVoxelRpc",
                                                                   &N::TargetWriteVoxelRpc);
  return call;
}
const netfw::TargetRpc<N, const N::Positions&, const N::Values&, bool>& WriteGroupCall() {
  static const netfw::TargetRpc<N, const N::Positions&, const N::Values&, bool> call(kTypeName, "TargetWriteVoxelGroupRpc",
                                                                       &N::TargetWriteVoxelGroupRpc);
  return call;
}

// The TargetWriteChunksRpc payload of a batch whose records are already written.
netfw::NetworkWriter ChunksPayload(const std::vector<Vector3Int>& keys, const netfw::NetworkWriter& records) {
  // Writes both arguments in order: key count, keys, chunk count, records. The count appears twice
  // because keys and chunks are separate arrays, with one record for each key. The bytes must
  // match what the typed Send in SlowlySendChunks produces, since the same method receives both.
  netfw::NetworkWriter w;
  w.WriteCount(keys.size());
  for (const Vector3Int& k : keys) netfw::Write(w, k);
  w.WriteCount(keys.size());
  w.WriteBytes(records.data().data(), records.size());
  return w;
}

// The range whose floor fits an int32. The upper bound is exclusive because 2147483648 is one more
// than the largest int32.
bool Floorable(float v) { return v >= -2147483648.0f && v < 2147483648.0f; }  // NaN fails too

}  // namespace

// --- life ---

void VoxelWorldNetworker::SetWorld(Ref<VoxelWorld> w) {
  // Detaches from the old world before taking the new one. Passing the current world, as Awake
  // does, is fine: the link is cleared and then set again below.
  Unlink();
  world = std::move(w);
  if (!world) return;
  world->worldNetworker = this;
  // TargetFinishedSendingWorldRpc clears this flag.
  if (!core::RunCore::IsServer()) world->renderingDisabled = true;  // idle until the world has arrived
}

void VoxelWorldNetworker::Unlink() {
  // Clears the link only while it points here, so a networker that has since taken over the world
  // keeps its own.
  if (world && world->worldNetworker == this) world->worldNetworker = nullptr;
}

void VoxelWorldNetworker::Awake() {
  // Links a world that was assigned straight to the public field, without SetWorld.
  if (world) SetWorld(world);
}

void VoxelWorldNetworker::Start() {
  if (core::RunCore::IsClient()) StartRoutine(ClientSendReadyWhenAble());
}

void VoxelWorldNetworker::OnDestroy() {
  // May run after the server has already stopped. A second OnStopServer finds no server reference
  // and only resets empty state.
  OnStopServer();
  Unlink();
}

void VoxelWorldNetworker::OnStartClient() {
  NetworkBehaviour::OnStartClient();
  if (!core::RunCore::IsServer()) SetupClientVoxelWorld();
}

void VoxelWorldNetworker::SetupClientVoxelWorld() {
  if (world && world->voxelBlocks) world->voxelBlocks->Reload(false);
}

// Polls once a frame. The identity is fetched again on each turn because it can disappear while
// the routine is suspended; in that case the routine ends and no command is sent.
engine::Routine VoxelWorldNetworker::ClientSendReadyWhenAble() {
  for (;;) {
    netfw::NetworkIdentity* id = netIdentity();
    if (!IsAlive(id)) co_return;
    if (id->isClient() && id->clientObjects() && id->clientObjects()->client().ready()) break;
    co_await engine::NextFrame{};
  }
  ReadyCall().Send(*this);
}

void VoxelWorldNetworker::OnStartServer() {
  netfw::NetworkIdentity* id = netIdentity();
  if (!id || !id->serverObjects()) return;
  netfw::NetworkServer& server = id->serverObjects()->server();
  // Kept so that OnStopServer can unsubscribe from this same server without going through
  // netIdentity.
  serverRef_ = Ref<object::Object>(&server);
  // The handler captures this, so it must be removed before the networker goes away; OnDestroy
  // sees to that through OnStopServer. Erasing the id stops forwarded edits, ends a running
  // SendWorld at its next check and lets a later connection with the same id ask again.
  disconnectToken_ = server.onDisconnected.Add([this](NetworkConnectionToClient* c) {
    if (c) receivers_.erase(c->connectionId());
  });
}

void VoxelWorldNetworker::OnStopServer() {
  // The cast holds because OnStartServer is the only place that fills serverRef_, and it stores a
  // NetworkServer.
  if (auto* server = static_cast<netfw::NetworkServer*>(serverRef_.get()); server && disconnectToken_)
    server->onDisconnected.Remove(disconnectToken_);
  disconnectToken_ = 0;
  serverRef_.reset();
  receivers_.clear();
}

// --- server ---

void VoxelWorldNetworker::OnReadyCommand(NetworkConnectionToClient* sender) {
  if (!sender) return;
  if (!sender->isAuthenticated() || !sender->isReady()) {
    Debug::LogWarning(fmt::format("{}{} sent its ready command before it was authenticated and ready; ignored", kTag,
                                  sender->ToString()));
    return;
  }
  const int id = sender->connectionId();
  // A host's own client shares the server's world.
  if (id == netfw::kLocalConnectionId) return;
  // An id stays in the set after its transfer has finished, so each connection gets the world at
  // most once and two transfers never run side by side.
  if (receivers_.count(id)) {
    Debug::LogWarning(fmt::format("{}{} sent its ready command again; ignored", kTag, sender->ToString()));
    return;
  }
  if (!IsAlive(world.get())) {
    Debug::LogWarning(fmt::format("{}no world to send to {}", kTag, sender->ToString()));
    return;
  }
  // The id must be in the set before the routine starts, because SendWorld ends as soon as it
  // finds it missing. From here on, edits are forwarded to this connection as well.
  receivers_.insert(id);
  StartRoutine(SendWorld(id));
}

// Takes a list of keys at the start and looks each chunk up again when its turn comes, since
// chunks can be replaced or removed between frames. Chunks created after this point are not in the
// list.
engine::Routine VoxelWorldNetworker::SendWorld(int connectionId) {
  std::vector<Vector3Int> keys;
  keys.reserve(world->chunkCount());
  for (const Ref<Chunk>& c : world->chunksInOrder()) keys.push_back(c->chunkKey());
  std::size_t next = 0, sent = 0, calls = 0, bytes = 0;
  netfw::NetworkWriter record;
  for (;;) {
    netfw::NetworkIdentity* id = netIdentity();
    // Checked again after every suspension, because the networker, the world or the connection may
    // have gone in the meantime.
    if (!IsAlive(id) || !id->serverObjects() || !IsAlive(world.get()) || !receivers_.count(connectionId)) co_return;
    NetworkConnectionToClient* conn = id->serverObjects()->server().FindConnection(connectionId);
    if (!conn || !conn->isOpen()) co_return;
    // Each chunk is encoded in the frame it goes out, under its key now: it holds every
    // edit made before, and later edits reach the client after it.
    std::vector<Vector3Int> batch;
    netfw::NetworkWriter records;
    while (next < keys.size()) {
      Chunk* c = world->FindChunk(keys[next]);
      if (!c) {
        ++next;  // gone with a clear: the edits that follow carry what replaced it
        continue;
      }
      record.Reset();
      ChunkSerializer::WriteChunk(record, Ref<Chunk>(c));
      // A record's size is known only once it is encoded. With the default limit of 524,288 bytes,
      // a batch of 500,000 and a record of 30,000 would exceed it, so the loop stops without
      // advancing next, and the chunk is encoded afresh in the next frame. The test for an empty
      // batch lets an oversized record go alone; without it the routine would never get past that
      // chunk.
      if (!batch.empty() && (records.size() + record.size() > maxBatchBytes ||
                             batch.size() == ChunkSerializer::kMaxChunksPerArray))
        break;
      records.WriteBytes(record.data().data(), record.size());
      batch.push_back(keys[next]);
      ++next;
    }
    // Sent even when the batch is empty, as for a world without chunks; the client then has
    // nothing to write and the finishing call still follows.
    netfw::detail::SendTargetRpc(*this, WriteChunksCall().call(), conn, ChunksPayload(batch, records));
    sent += batch.size();
    bytes += records.size();
    ++calls;
    if (next >= keys.size()) {
      // Goes out right after the last batch, in the same frame.
      FinishedCall().Send(*this, conn);
      Debug::Log(fmt::format("{}Sent {} chunks to {} in {} calls ({} bytes of records, {} a chunk).", kTag, sent,
                             conn->ToString(), calls, bytes, sent ? bytes / sent : 0));
      co_return;
    }
    co_await engine::NextFrame{};
  }
}

engine::Routine VoxelWorldNetworker::SlowlySendChunks(NetworkConnectionToClient* connection,
                                                      std::vector<Vector3Int> skip) {
  if (!connection || !IsAlive(world.get())) co_return;
  // The id is kept instead of the pointer because the connection can close while the routine is
  // suspended; target() looks it up again before each send.
  const int connectionId = connection->connectionId();
  std::vector<Vector3Int> keys;
  for (const Ref<Chunk>& c : world->chunksInOrder()) keys.push_back(c->chunkKey());
  const auto skipped = [&](const Vector3Int& k) {
    for (const Vector3Int& s : skip)
      if (s.x == k.x && s.y == k.y && s.z == k.z) return true;
    return false;
  };
  // Both optionals are given an empty vector here because the loop appends through them directly.
  N::Keys batchKeys = std::vector<Vector3Int>{};
  N::Chunks batchChunks = std::vector<Ref<Chunk>>{};
  const auto target = [&]() -> NetworkConnectionToClient* {
    netfw::NetworkIdentity* id = netIdentity();
    if (!IsAlive(id) || !id->serverObjects()) return nullptr;
    return id->serverObjects()->server().FindConnection(connectionId);
  };
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (skipped(keys[i]) || !IsAlive(world.get())) continue;
    Chunk* c = world->FindChunk(keys[i]);
    if (!c) continue;
    batchKeys->push_back(keys[i]);
    batchChunks->emplace_back(c);
    if (i % 5 == 0) {
      NetworkConnectionToClient* conn = target();
      if (!conn) co_return;
      WriteChunksCall().Send(*this, conn, batchKeys, batchChunks);
      batchKeys->clear();
      batchChunks->clear();
      co_await engine::NextFrame{};
    }
  }
  // Sends what has gathered since the last full batch.
  if (!batchKeys->empty())
    if (NetworkConnectionToClient* conn = target()) WriteChunksCall().Send(*this, conn, batchKeys, batchChunks);
}

bool VoxelWorldNetworker::ForwardsWrites() const { return core::RunCore::IsServer() && isServer(); }

void VoxelWorldNetworker::SendWriteVoxel(Vector3Int position, std::uint16_t value) {
  // The ForwardsWrites check has to come first, because the next line uses the identity and its
  // server objects without testing them.
  if (!networkWriteVoxels || !ForwardsWrites()) return;
  netfw::NetworkServer& server = netIdentity()->serverObjects()->server();
  for (int id : receivers_)
    if (NetworkConnectionToClient* c = server.FindConnection(id)) WriteVoxelCall().Send(*this, c, position, value);
}

void VoxelWorldNetworker::SendWriteVoxelGroup(const std::vector<Vector3>& positions, const std::vector<double>& values,
                                              bool priority) {
  if (!ForwardsWrites() || receivers_.empty()) return;
  netfw::NetworkServer& server = netIdentity()->serverObjects()->server();
  // Converted once to the argument types of the call, then reused for every receiver.
  const Positions p = positions;
  const Values v = values;
  for (int id : receivers_)
    if (NetworkConnectionToClient* c = server.FindConnection(id)) WriteGroupCall().Send(*this, c, p, v, priority);
}

// --- client ---

void VoxelWorldNetworker::TargetWriteChunksRpc(const Keys& keys, const Chunks& chunks) {
  // An absent array counts as empty, so two absent arrays pass and do nothing, while one absent
  // array beside a filled one is a mismatch.
  const std::size_t nk = keys ? keys->size() : 0, nc = chunks ? chunks->size() : 0;
  if (nk != nc) throw std::invalid_argument(fmt::format("{} keys for {} chunks", nk, nc));
  if (!IsAlive(world.get())) throw std::logic_error("the networker has no world");
  std::size_t added = 0;
  // This pass only checks and counts, so a bad key or too many chunks is rejected before any chunk
  // is written. Keys already loaded replace a chunk and do not count. A new key listed twice
  // counts twice, which can only make the limit stricter.
  for (std::size_t i = 0; i < nk; ++i) {
    const Vector3Int& k = (*keys)[i];
    if (!ChunkSerializer::KeyInRange(k))
      throw std::invalid_argument(fmt::format("chunk key ({}, {}, {}) has an origin outside int32", k.x, k.y, k.z));
    if (world->FindChunk(k) == nullptr) ++added;
  }
  // Each call is bounded; the world a server sends across calls is bounded too.
  if (world->chunkCount() + added > VoxelWorld::maxLoadedChunks)
    throw std::invalid_argument(fmt::format("the world would hold {} chunks (at most {})", world->chunkCount() + added,
                                            VoxelWorld::maxLoadedChunks));
  for (std::size_t i = 0; i < nk; ++i) {
    const Vector3Int& k = (*keys)[i];
    const Ref<Chunk>& c = (*chunks)[i];
    // The key array decides the slot; the chunk takes that key, so its origin agrees.
    if (c->chunkKey() != k) c->SetChunkKey(k);
    world->WriteChunkAt(k, c);
  }
}

void VoxelWorldNetworker::TargetFinishedSendingWorldRpc() {
  if (!IsAlive(world.get())) throw std::logic_error("the networker has no world");
  // Undoes the flag SetWorld raised on the client. The event comes last, so its listeners run
  // after rendering is enabled and the meshes have been asked to regenerate.
  world->renderingDisabled = false;
  world->RegenerateAllMeshes();
  world->InvokeOnFinishedReplicatingChunksFromServer();
}

void VoxelWorldNetworker::TargetWriteVoxelRpc(Vector3Int position, std::uint16_t value) {
  if (!IsAlive(world.get())) throw std::logic_error("the networker has no world");
  // The integer position as sent (a float position would round beyond 2^24).
  (void)world->WriteSingleVoxelAt(position, value, true);
}

void VoxelWorldNetworker::TargetWriteVoxelGroupRpc(const Positions& positions, const Values& values, bool priority) {
  if (!IsAlive(world.get())) throw std::logic_error("the networker has no world");
  // Absent positions mean nothing to write, whereas absent values with at least one position fail
  // the length check below. Surplus values are accepted.
  const std::vector<Vector3> p = positions.value_or(std::vector<Vector3>{});
  const std::vector<double> v = values.value_or(std::vector<double>{});
  // Checked whole before anything is written.
  if (v.size() < p.size()) throw std::invalid_argument(fmt::format("{} values for {} positions", v.size(), p.size()));
  // One bad coordinate rejects the whole group: an x of 3e9, for instance, throws before the first
  // write.
  for (const Vector3& q : p)
    if (!Floorable(q.x) || !Floorable(q.y) || !Floorable(q.z))
      throw std::invalid_argument(fmt::format("position ({}, {}, {}) is not a voxel position", q.x, q.y, q.z));
  world->WriteVoxelGroupAt(p, v, priority);
}

void RegisterVoxelWorldNetworker() {
  static std::once_flag once;
  // Repeated calls do nothing, and a concurrent caller waits until the first has finished. The
  // accessors' results are discarded; calling them builds the call objects now instead of at the
  // first send.
  std::call_once(once, [] {
    netfw::RegisterRemoteCallMessages();
    RegisterVoxelNetworkCodecs();
    ReadyCall();
    WriteChunksCall();
    FinishedCall();
    WriteVoxelCall();
    WriteGroupCall();
  });
}

}  // namespace corvend::voxel
