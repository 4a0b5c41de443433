#pragma once

// World replication: the networked component beside a VoxelWorld. A client asks for the
// world once its connection is ready; the server sends that connection the chunks in
// batches (TargetWriteChunksRpc, at most maxBatchBytes of records each, one a frame)
// and then TargetFinishedSendingWorldRpc, after which the client turns meshing on.
// From the moment a connection's transfer starts until it disconnects, the server's
// writes reach it as TargetWriteVoxelRpc and TargetWriteVoxelGroupRpc; reliable order
// puts an edit after the chunks sent before it, and a chunk sent later already holds it.
//
// The ready command is taken only from an authenticated, ready connection, once; a
// repeat is ignored with a warning. Main thread only.

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "platform/engine/routine.h"
#include "platform/netfw/network_identity.h"
#include "voxel/voxel_world.h"

namespace corvend::netfw {
class NetworkConnection;
class NetworkConnectionToClient;
}  // namespace corvend::netfw

namespace corvend::voxel {

class VoxelWorldNetworker : public netfw::NetworkBehaviour {
  CORVEND_OBJECT(VoxelWorldNetworker)

 public:
  static constexpr std::size_t kDefaultMaxBatchBytes = 512 * 1024;

  using Keys = std::optional<std::vector<Vector3Int>>;
  using Chunks = std::optional<std::vector<Ref<Chunk>>>;
  using Positions = std::optional<std::vector<Vector3>>;
  using Values = std::optional<std::vector<double>>;

  VoxelWorldNetworker() = default;

  // The world served; links the world back to this networker.
  Ref<VoxelWorld> world;
  void SetWorld(Ref<VoxelWorld> w);
  bool networkWriteVoxels = true;
  // Setting: the most record bytes one TargetWriteChunksRpc carries (a single larger
  // record still goes alone); a call also carries at most 4,096 chunks.
  std::size_t maxBatchBytes = kDefaultMaxBatchBytes;

  // Remote calls.
  void OnReadyCommand(netfw::NetworkConnectionToClient* sender);
  void TargetWriteChunksRpc(const Keys& keys, const Chunks& chunks);
  void TargetFinishedSendingWorldRpc();
  void TargetWriteVoxelRpc(Vector3Int position, std::uint16_t value);
  void TargetWriteVoxelGroupRpc(const Positions& positions, const Values& values, bool priority);

  // Senders used by the world's writes on the server: to every connection whose
  // transfer has started.
  void SendWriteVoxel(Vector3Int position, std::uint16_t value);
  void SendWriteVoxelGroup(const std::vector<Vector3>& positions, const std::vector<double>& values, bool priority);
  // True when writes are to be forwarded: a dedicated server whose networker is spawned.
  bool ForwardsWrites() const;

  // Batches of five chunks, one a frame, skipping `skip`; no finishing call. Nothing in
  // the system starts it.
  engine::Routine SlowlySendChunks(netfw::NetworkConnectionToClient* connection, std::vector<Vector3Int> skip);

  // The connections (by id) whose transfer has started.
  const std::set<int>& receivers() const { return receivers_; }

  void OnStartClient() override;
  void OnStartServer() override;
  void OnStopServer() override;

 protected:
  void Awake() override;
  void Start() override;
  void OnDestroy() override;

 private:
  engine::Routine ClientSendReadyWhenAble();
  engine::Routine SendWorld(int connectionId);
  void SetupClientVoxelWorld();
  void Unlink();

  std::set<int> receivers_;
  engine::EventToken disconnectToken_ = 0;
  Ref<object::Object> serverRef_;
};

void RegisterVoxelWorldNetworker();

}  // namespace corvend::voxel
