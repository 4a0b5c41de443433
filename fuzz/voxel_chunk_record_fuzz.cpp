// Replication input from an untrusted server: the first byte picks the decoder (0 a chunk
// record, 1-4 the payloads of TargetWriteChunksRpc, TargetWriteVoxelRpc,
// TargetWriteVoxelGroupRpc and TargetFinishedSendingWorldRpc, run through their
// registered invokers on a client's world), the rest is its input. Every accepted chunk
// must round-trip through the writer; every accepted edit payload must encode back to
// the very same bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include "fuzz/voxel_save_harness.h"
#include "platform/netfw/remote_calls.h"
#include "voxel/chunk_serializer.h"
#include "voxel/voxel_world_networker.h"

namespace {

using namespace corvend;
using namespace corvend::voxel;

VoxelWorldNetworker& Networker() {
  static VoxelWorldNetworker* n = [] {
    VoxelWorld& w = fuzzing::World();
    auto* made = w.sceneObject()->AddComponent<VoxelWorldNetworker>();
    made->SetWorld(Ref<VoxelWorld>(&w));
    return made;
  }();
  return *n;
}

const netfw::RemoteCall& Call(const char* name) {
  for (std::uint32_t id = 0; id <= 0xFFFF; ++id)
    if (const netfw::RemoteCall* c = netfw::FindRemoteCall(static_cast<std::uint16_t>(id));
        c && c->name == std::string("Corvend.Voxel.VoxelWorldNetworker.") + name)
      return *c;
  __builtin_trap();
}

void CheckChunk(const Ref<Chunk>& c) {
  netfw::NetworkWriter w;
  ChunkSerializer::WriteChunk(w, c);
  netfw::NetworkReader r(w.data());
  const Ref<Chunk> back = ChunkSerializer::ReadChunk(r);
  if (r.remaining() != 0 || back->chunkKey() != c->chunkKey() || back->readWriteVoxel != c->readWriteVoxel ||
      back->color != c->color)
    __builtin_trap();
}

// Decoding then encoding an accepted fixed-width payload gives its bytes back.
template <class... A>
void CheckExact(std::span<const std::uint8_t> in) {
  netfw::NetworkReader r(in);
  std::tuple<A...> args{netfw::Read<A>(r)...};
  netfw::NetworkWriter w;
  std::apply([&](const auto&... a) { (netfw::Write(w, a), ...); }, args);
  if (w.size() != in.size() || std::memcmp(w.data().data(), in.data(), in.size()) != 0) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  VoxelWorldNetworker& networker = Networker();
  VoxelWorld& world = *networker.world;
  if (world.chunkCount() > 256) world.ClearChunks();
  const std::span<const std::uint8_t> in(data + 1, size - 1);
  static const char* const kCalls[] = {"TargetWriteChunksRpc", "TargetWriteVoxelRpc", "TargetWriteVoxelGroupRpc",
                                       "TargetFinishedSendingWorldRpc"};
  const unsigned pick = data[0] % 5;
  if (pick == 0) {
    Ref<Chunk> c;
    try {
      netfw::NetworkReader r(in);
      c = ChunkSerializer::ReadChunk(r);
    } catch (const netfw::NetworkReadError&) {
      return 0;
    }
    CheckChunk(c);
    return 0;
  }
  const netfw::RemoteCall& call = Call(kCalls[pick - 1]);
  try {
    netfw::NetworkReader r(in);
    if (!call.invoke(networker, nullptr, r)) __builtin_trap();
  } catch (const std::exception&) {
    return 0;  // refused: a read error or the body's check
  }
  if (pick == 1) {
    netfw::NetworkReader r(in);
    (void)netfw::Read<VoxelWorldNetworker::Keys>(r);
    if (auto chunks = netfw::Read<VoxelWorldNetworker::Chunks>(r))
      for (const Ref<Chunk>& c : *chunks) CheckChunk(c);
  } else if (pick == 2) {
    CheckExact<Vector3Int, std::uint16_t>(in);
  } else if (pick == 3) {
    CheckExact<VoxelWorldNetworker::Positions, VoxelWorldNetworker::Values, bool>(in);
  }
  return 0;
}
