/*
 * Stores a voxel world as chunks of 16 voxels a side, found by key in a hash table, and serves
 * reads, writes and ray casts on it. A public write floors its position to a voxel, finds or makes
 * the chunk, settles the solid bit from the block registry, marks the affected meshes dirty,
 * raises events and tells the networker, if there is one. chunks_ owns the chunks while slots_
 * holds raw pointers for lookup, so the two must change together. voxelBlocks must be set before
 * the first write. A wait on a chunk ends when that chunk loads or is dropped.
 */
#include "voxel/voxel_world.h"

#include <cmath>
#include <limits>
#include <mutex>
#include <random>
#include <stdexcept>
#include <unordered_set>

#include "platform/engine/debug.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/transform.h"
#include "voxel/mesh_processor.h"
#include "voxel/voxel_world_networker.h"
#include "voxel/world_save_file.h"

namespace corvend::voxel {

namespace {

// One generator for all random picks here, seeded on first use. No lock guards it, so its callers
// must not run at the same time.
std::mt19937& Rng() {
  static std::mt19937 rng{std::random_device{}()};
  return rng;
}

// A script number as a voxel value: truncated toward zero to int32, its low 16 bits.
std::uint16_t VoxelValueOf(double v) {
  // NaN has to be refused here: both range comparisons below are false for it, and the cast to
  // int32 would then be undefined.
  if (!std::isfinite(v)) throw std::invalid_argument("Voxel value must be a finite number");
  const double t = std::trunc(v);
  if (t < static_cast<double>(std::numeric_limits<std::int32_t>::min()) ||
      t > static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    throw std::out_of_range("Voxel value " + std::to_string(v) + " does not fit a 32-bit integer");
  // Going through int32 and uint32 gives negatives their two's complement low bits: -1 becomes
  // 65535, and 65537.9 is truncated to 65537 and becomes 1.
  return static_cast<std::uint16_t>(static_cast<std::uint32_t>(static_cast<std::int32_t>(t)) & 0xFFFFu);
}

std::uint8_t ColourByte(float v) {
  // std::clamp hands NaN back unchanged, and casting that to a byte is undefined, so NaN is turned
  // into 0 first. As an example, 0.5 gives 127.5, which rounds to 128.
  const float c = std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
  return static_cast<std::uint8_t>(std::nearbyint(c * 255.0f));  // ties to even
}

// 2D gradient noise with values near 0-1.
float Perlin(float x, float y) {
  // The lattice hash has no seed, so the same coordinates give the same noise in each run.
  // Unsigned arithmetic lets the products wrap without undefined behaviour.
  auto hash = [](int ix, int iy) {
    std::uint32_t h = static_cast<std::uint32_t>(ix) * 374761393u + static_cast<std::uint32_t>(iy) * 668265263u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return h ^ (h >> 16);
  };
  // Three hash bits choose one of eight gradients, four diagonal and four along an axis. The
  // result is the dot product of that gradient with the offset from the corner, so it is 0 at the
  // corner itself.
  auto grad = [&](int ix, int iy, float dx, float dy) {
    switch (hash(ix, iy) & 7u) {
      case 0: return dx + dy;
      case 1: return dx - dy;
      case 2: return -dx + dy;
      case 3: return -dx - dy;
      case 4: return dx;
      case 5: return -dx;
      case 6: return dy;
      default: return -dy;
    }
  };
  // The fade curve is flat at 0 and 1, which keeps the slope continuous where neighbouring cells
  // meet.
  auto fade = [](float t) { return t * t * t * (t * (t * 6 - 15) + 10); };
  // floor, not a plain cast, so that -0.25 falls in cell -1 with a fraction of 0.75 instead of in
  // cell 0 with a negative fraction.
  const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
  const float fx = x - static_cast<float>(x0), fy = y - static_cast<float>(y0);
  const float u = fade(fx), v = fade(fy);
  const float a = grad(x0, y0, fx, fy) + u * (grad(x0 + 1, y0, fx - 1, fy) - grad(x0, y0, fx, fy));
  const float b = grad(x0, y0 + 1, fx, fy - 1) + u * (grad(x0 + 1, y0 + 1, fx - 1, fy - 1) - grad(x0, y0 + 1, fx, fy - 1));
  // Moves the blend from around 0 to around 0.5. At whole coordinates the corner terms vanish and
  // the result is exactly 0.5.
  return 0.5f + 0.5f * (a + v * (b - a));
}

}  // namespace

// --- Chunk --------------------------------------------------------------------------

const std::array<Vector3Int, 25> Chunk::searchOffsets = {{
    {1, 1, 1}, {1, 1, 2}, {1, 1, 0}, {1, 2, 1}, {1, 0, 1}, {2, 1, 1}, {0, 1, 1}, {2, 2, 2}, {0, 0, 0},
    {2, 2, 0}, {0, 0, 2}, {2, 0, 0}, {0, 2, 2}, {2, 0, 2}, {0, 2, 0}, {2, 2, 1}, {0, 0, 1}, {2, 1, 2},
    {0, 1, 0}, {1, 2, 2}, {1, 0, 0}, {2, 1, 0}, {0, 1, 2}, {1, 2, 0}, {1, 0, 2},
}};

namespace {

// Freed chunk blocks kept for the next chunks (up to about 32 MiB). Chunks may be released
// on mesh worker threads, hence the lock. Sanitised builds skip it: reuse would hide a use
// after free.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kPooledChunks = 0;
#else
constexpr std::size_t kPooledChunks = (32u << 20) / sizeof(Chunk);
#endif

// Holds raw memory of destroyed chunks, not live objects. The reserve in the constructor is what
// lets operator delete, which is noexcept, push a block without allocating.
struct ChunkPool {
  std::mutex lock;
  std::vector<void*> blocks;
  ChunkPool() { blocks.reserve(kPooledChunks); }
};

ChunkPool& Pool() {
  static ChunkPool* pool = new ChunkPool;  // never destroyed: chunks may outlive static destruction
  return *pool;
}

}  // namespace

// Takes the block freed last, if there is one, and otherwise asks the global allocator after the
// lock is released. A reused block still holds old bytes, so Chunk's constructor and member
// initialisers must set all the state it relies on.
void* Chunk::operator new(std::size_t size) {
  // The size test keeps a derived class of another size out of the pool, whose blocks fit exactly
  // one Chunk. Operator delete makes the same test.
  if (kPooledChunks != 0 && size == sizeof(Chunk)) {
    ChunkPool& pool = Pool();
    std::lock_guard hold(pool.lock);
    if (!pool.blocks.empty()) {
      void* p = pool.blocks.back();
      pool.blocks.pop_back();
      return p;
    }
  }
  return ::operator new(size);
}

void Chunk::operator delete(void* p, std::size_t size) noexcept {
  if (kPooledChunks != 0 && p != nullptr && size == sizeof(Chunk)) {
    ChunkPool& pool = Pool();
    std::lock_guard hold(pool.lock);
    if (pool.blocks.size() < kPooledChunks) {
      pool.blocks.push_back(p);  // within the reserved capacity: does not allocate
      return;
    }
  }
  ::operator delete(p);
}

Chunk::Chunk() { SetChunkKey({0, 0, 0}); }

// Sets the key and what is derived from it, so the three never disagree. Key (1, 0, -1) gives the
// corner (16, 0, -16) and bounds centred on (24, 8, -8). The voxel arrays are not moved or
// cleared.
void Chunk::SetChunkKey(Vector3Int key) {
  chunkKey_ = key;
  bottomLeftInt_ = VoxelWorld::ChunkKeyToWorldPos(key);
  const Vector3 origin(static_cast<float>(bottomLeftInt_.x), static_cast<float>(bottomLeftInt_.y),
                       static_cast<float>(bottomLeftInt_.z));
  bounds_ = engine::Bounds(origin + Vector3(8, 8, 8), Vector3(16, 16, 16));
}

// Completes the waiters if a task is pending. Without a task only the flag is set, and
// WaitForLoaded later builds a finished task from it.
void Chunk::SetLoaded() {
  loaded_ = true;
  if (!loadedTask_) return;
  if (!loadedTask_->IsCompleted())
    loadedTask_->SetResult(true);
  else if (loadedTask_->IsFaulted())
    loadedTask_.reset();  // it failed its earlier waiters; later ones get a fresh answer
}

// The task is made on the first request and shared by later callers. It starts finished if the
// chunk has loaded, faulted if it was abandoned, and otherwise stays pending until SetLoaded or
// Abandon settles it.
Ref<object::TaskOf<bool>> Chunk::WaitForLoaded() {
  if (!loadedTask_) {
    loadedTask_ = MakeRef<object::TaskOf<bool>>();
    if (loaded_)
      loadedTask_->SetResult(true);
    else if (abandoned_)
      loadedTask_->SetFaulted(AbandonedMessage());
  }
  return loadedTask_;
}

// Fails the pending waiters of a chunk that will not load; a loaded chunk is left as it is. Only
// the pointer is kept, so why must outlive the chunk's use of it. The callers here pass string
// literals.
void Chunk::Abandon(const char* why) {
  if (loaded_) return;
  abandoned_ = why;
  if (loadedTask_ && !loadedTask_->IsCompleted()) loadedTask_->SetFaulted(AbandonedMessage());
}

// Needs abandoned_ to be non-null, since std::string cannot be built from a null pointer. Both
// callers make sure of that first.
std::string Chunk::AbandonedMessage() const {
  return std::string(abandoned_) + ": the chunk (" + std::to_string(chunkKey_.x) + ", " + std::to_string(chunkKey_.y) +
         ", " + std::to_string(chunkKey_.z) + ") never loaded";
}

// Undoes Abandon. The faulted task is let go so that the next WaitForLoaded makes a new one, while
// earlier waiters keep the failure they were given.
void Chunk::Readopt() {
  abandoned_ = nullptr;
  if (loadedTask_ && loadedTask_->IsFaulted()) loadedTask_.reset();
}

// The priority flag is only raised here, never lowered: a later ordinary request, or clearing the
// dirty flag, does not cancel it.
void Chunk::SetGeometryDirty(bool dirty, bool priority) {
  geometryDirty = dirty;
  if (dirty && priority) geometryDirtyPriorityUpdate = true;
}

// The mask also works for negative positions, as -1 & 15 is 15. x varies fastest, then y, then z:
// (-1, 2, 17) has local position (15, 2, 1) and index 15 + 16 * (2 + 16) = 303.
int Chunk::WorldPosToVoxelIndex(Vector3Int p) { return (p.x & 15) + 16 * ((p.y & 15) + 16 * (p.z & 15)); }

Vector3Int Chunk::WorldPosToLocalPos(Vector3Int p) { return {p.x & 15, p.y & 15, p.z & 15}; }

// Red goes in the top byte and alpha in the lowest, so (1, 2, 3, 4) packs to 0x01020304.
// UIntToColor32 is the exact inverse, and the two must keep the same byte order.
std::uint32_t Chunk::Color32ToUInt(engine::Color32 c) {
  return (static_cast<std::uint32_t>(c.r) << 24) | (static_cast<std::uint32_t>(c.g) << 16) |
         (static_cast<std::uint32_t>(c.b) << 8) | c.a;
}

engine::Color32 Chunk::UIntToColor32(std::uint32_t u) {
  return engine::Color32(static_cast<std::uint8_t>(u >> 24), static_cast<std::uint8_t>(u >> 16),
                         static_cast<std::uint8_t>(u >> 8), static_cast<std::uint8_t>(u));
}

namespace {
// The local index of a world position inside the chunk at `origin`, or -1.
int IndexInside(Vector3Int origin, Vector3Int p) {
  // The differences are taken in 64 bits because a position and an origin at opposite ends of
  // int32 would overflow an int.
  const std::int64_t x = static_cast<std::int64_t>(p.x) - origin.x, y = static_cast<std::int64_t>(p.y) - origin.y,
                     z = static_cast<std::int64_t>(p.z) - origin.z;
  if (x < 0 || y < 0 || z < 0 || x > 15 || y > 15 || z > 15) return -1;
  return static_cast<int>(x + 16 * (y + 16 * z));
}
}  // namespace

// Takes a world position. One outside this chunk reads as 0 and does not reach a neighbour; use
// the world's reads for that.
std::uint16_t Chunk::GetVoxelAt(Vector3Int p) const {
  const int i = IndexInside(bottomLeftInt_, p);
  return i < 0 ? 0 : readWriteVoxel[static_cast<std::size_t>(i)];
}

engine::Color32 Chunk::GetVoxelColorAt(Vector3Int p) const {
  const int i = IndexInside(bottomLeftInt_, p);
  return i < 0 ? engine::Color32(0, 0, 0, 0) : UIntToColor32(color[static_cast<std::size_t>(i)]);
}

std::uint16_t Chunk::GetLocalVoxelAt(int x, int y, int z) const {
  if (x < 0 || y < 0 || z < 0 || x > 15 || y > 15 || z > 15) return 0;
  return readWriteVoxel[static_cast<std::size_t>(GetLocalPositionKey(x, y, z))];
}

engine::Color32 Chunk::GetLocalColorAt(int x, int y, int z) const {
  if (x < 0 || y < 0 || z < 0 || x > 15 || y > 15 || z > 15) return engine::Color32(0, 0, 0, 0);
  return UIntToColor32(color[static_cast<std::size_t>(GetLocalPositionKey(x, y, z))]);
}

// keys_ lists the occupied indices without gaps, and slot_ holds each index's place in it plus
// one, with 0 for absent. Adding twice is therefore harmless, and removal needs no search.
void Chunk::AddKey(int index) {
  auto& s = slot_[static_cast<std::size_t>(index)];
  if (s != 0) return;
  keys_.push_back(index);
  s = static_cast<std::uint16_t>(keys_.size());
}

// Fills the gap with the last key, so removal takes constant time but does not keep the order.
// With keys_ {5, 9, 12}, removing 5 moves 12 to the front, sets slot_[12] to 1 and leaves {12, 9}.
void Chunk::RemoveKey(int index) {
  auto& s = slot_[static_cast<std::size_t>(index)];
  if (s == 0) return;
  const std::size_t at = s - 1u;
  const std::int32_t last = keys_.back();
  keys_[at] = last;
  slot_[static_cast<std::size_t>(last)] = static_cast<std::uint16_t>(at + 1);
  keys_.pop_back();
  // Must come last: when the removed key is itself the last one, the line that updates slot_[last]
  // has just written to this same entry.
  s = 0;
}

void Chunk::WriteVoxel(Vector3Int p, std::uint16_t value) {
  const int i = IndexInside(bottomLeftInt_, p);
  if (i < 0) return;
  WriteVoxelIndex(i, value);
}

void Chunk::WriteVoxelColor(Vector3Int p, engine::Color32 c) {
  const int i = IndexInside(bottomLeftInt_, p);
  if (i >= 0) color[static_cast<std::size_t>(i)] = Color32ToUInt(c);
}

void Chunk::WriteVoxelDamage(Vector3Int p, float damage) {
  const int i = IndexInside(bottomLeftInt_, p);
  if (i >= 0) SetDamage(static_cast<std::uint16_t>(i), damage);
}

namespace {
// An entry of +0 is what a voxel write leaves: no damage.
bool ReadsAsDamage(float damage) { return !(damage == 0.0f && !std::signbit(damage)); }
}  // namespace

// Keeps damaged_ in step with the map by taking off the old entry's share before adding the new
// one. Setting 0.5 and then 0 on a fresh index moves the count up by one and back, while the entry
// stays. Negative zero and NaN count as damage.
void Chunk::SetDamage(std::uint16_t index, float damage) {
  auto [it, added] = damageMap_.try_emplace(index, damage);
  if (!added) {
    damaged_ -= ReadsAsDamage(it->second) ? 1 : 0;
    it->second = damage;
  }
  damaged_ += ReadsAsDamage(damage) ? 1 : 0;
}

// Rebuilds the key list only when it is marked stale. The returned reference is to the chunk's own
// list, which later writes may change, so don't write voxels while iterating over it.
const std::vector<std::int32_t>& Chunk::GetKeysWithVoxels() {
  if (keysWithVoxelsDirty_) {
    keys_.clear();
    slot_.fill(0);
    for (int x = 0; x < 16; ++x)
      for (int y = 0; y < 16; ++y)
        for (int z = 0; z < 16; ++z) {
          const int i = GetLocalPositionKey(x, y, z);
          // Only the low twelve bits decide here, so a value with nothing but higher bits set gets
          // no key, although HasVoxels counts it.
          if ((readWriteVoxel[static_cast<std::size_t>(i)] & 0xFFF) != 0) AddKey(i);
        }
    keysWithVoxelsDirty_ = false;
  }
  return keys_;
}

bool Chunk::HasVoxels() const {
  for (std::uint16_t v : readWriteVoxel)
    if (v != 0) return true;
  return false;
}

Vector3 Chunk::GetRandomOccupiedVoxelPosition() {
  const auto& keys = GetKeysWithVoxels();
  // Has to come before the distribution is built: with no keys, size() - 1 would wrap round to a
  // huge upper bound.
  if (keys.empty()) throw std::logic_error("GetRandomVoxel");
  std::uniform_int_distribution<std::size_t> pick(0, keys.size() - 1);
  const Vector3Int local = GetLocalPositionVector(keys[pick(Rng())]);
  // The result is the voxel's lowest corner in world voxel coordinates, not its centre.
  return Vector3(static_cast<float>(bottomLeftInt_.x + local.x), static_cast<float>(bottomLeftInt_.y + local.y),
                 static_cast<float>(bottomLeftInt_.z + local.z));
}

// Counts the cells in the 3x3x3 block around p that are not solid, p included, so the result lies
// between 0 and 27. Non-solid blocks count as air here even when their value is not 0.
int Chunk::CountAirVoxelsAround(const VoxelWorld& world, Vector3Int p) {
  int n = 0;
  for (int dx = -1; dx <= 1; ++dx)
    for (int dy = -1; dy <= 1; ++dy)
      for (int dz = -1; dz <= 1; ++dz)
        if (!VoxelWorld::VoxelIsSolid(world.ReadVoxelAtInternal({p.x + dx, p.y + dy, p.z + dz}))) ++n;
  return n;
}

// Looks for the most open empty cell among the offsets, which reach from 0 to 2 on each axis above
// the floored position. The result is the cell's centre. On failure cell is the zero vector, so
// callers must check the return value.
bool Chunk::FindFirstEmpty(Vector3 position, Vector3& cell) const {
  cell = Vector3();
  if (!world_) return false;
  const Vector3Int base = VoxelWorld::FloorToVoxel(position, "FindFirstEmpty");
  int best = 0;
  Vector3Int bestCell;
  for (const Vector3Int& o : searchOffsets) {
    const Vector3Int c{base.x + o.x, base.y + o.y, base.z + o.z};
    // A candidate has to hold 0 exactly, which is stricter than the count around it, where any
    // non-solid block passes.
    if (world_->ReadVoxelAtInternal(c) != 0) continue;
    const int n = CountAirVoxelsAround(*world_, c);
    // Strictly greater, so equally open cells are settled by the order of searchOffsets, the
    // earlier one winning.
    if (n > best) {
      best = n;
      bestCell = c;
      if (n == 26) break;
    }
  }
  if (best == 0) return false;
  cell = Vector3(static_cast<float>(bestCell.x) + 0.5f, static_cast<float>(bestCell.y) + 0.5f,
                 static_cast<float>(bestCell.z) + 0.5f);
  return true;
}

// Takes world coordinates and reads through the world, so it sees past this chunk's edges. It
// covers 13 cells an axis, from 4 below to 8 above, which is 2197 reads when nothing is found.
bool Chunk::AnyVoxelsNearby(int x, int y, int z) const {
  if (!world_) return false;
  for (int i = x - 4; i <= x + 8; ++i)
    for (int j = y - 4; j <= y + 8; ++j)
      for (int k = z - 4; k <= z + 8; ++k)
        if (world_->ReadVoxelAtInternal({i, j, k}) != 0) return true;
  return false;
}

// Clamping the centre to the box gives the box's nearest point. Touching does not count: with a
// box from 0 to 16 and a centre at (20, 8, 8), the squared distance is 16, so radius 4 fails and
// radius 5 passes.
bool Chunk::TestAABBSphere(const engine::Bounds& box, Vector3 centre, float radius) {
  const Vector3 lo = box.center - box.extents, hi = box.center + box.extents;
  const Vector3 closest(std::clamp(centre.x, lo.x, hi.x), std::clamp(centre.y, lo.y, hi.y),
                        std::clamp(centre.z, lo.z, hi.z));
  return (closest - centre).sqrMagnitude() < radius * radius;
}

// --- VoxelWorld: values and keys ----------------------------------------------------

const std::array<const char*, 8> VoxelWorld::flipNames = {"0 Deg",          "90 Deg",          "180 Deg",
                                                          "270 Deg",        "0 Deg Vertical",  "90 Deg Vertical",
                                                          "180 Deg Vertical", "270 Deg Vertical"};

// Reads the low byte as an index in the order of flipNames: the remainder by 4 gives quarter turns
// about y, and 4 or more adds a half turn about z. 6 gives 180 degrees on both axes; above 7 there
// is no rotation.
engine::Quaternion VoxelWorld::FlipBitsToQuaternion(std::int32_t flips) {
  const int n = flips & 0xFF;
  if (n > 7) return engine::Quaternion::identity;
  return engine::Quaternion::Euler(0.0f, static_cast<float>((n % 4) * 90), n >= 4 ? 180.0f : 0.0f);
}

// Halves one axis: y for 0, x for 1 and z for 2. Only the remainder by 4 counts, so 4 acts like 0,
// while negative remainders take the unscaled default.
Vector3 VoxelWorld::GetScaleFromFlipBits(std::int32_t flips) {
  switch (flips % 4) {
    case 0: return {1, 0.5f, 1};
    case 1: return {0.5f, 1, 1};
    case 2: return {1, 1, 0.5f};
    default: return {1, 1, 1};
  }
}

// Multiplied as unsigned so that large coordinates wrap with a defined result. Different
// coordinates can share a hash, so it cannot serve as an identity.
std::int32_t VoxelWorld::HashCoordinates(std::int32_t x, std::int32_t y, std::int32_t z) {
  const std::uint32_t h = (static_cast<std::uint32_t>(x) * 73856093u) ^ (static_cast<std::uint32_t>(y) * 19349663u) ^
                          (static_cast<std::uint32_t>(z) * 83492791u);
  return static_cast<std::int32_t>(h);
}

// Does not return. The operation text opens the message so that the reader can tell which call was
// given the bad position.
void VoxelWorld::RefusePosition(Vector3 p, const char* operation) {
  throw std::invalid_argument(std::string(operation) + ": the position (" + std::to_string(p.x) + ", " +
                              std::to_string(p.y) + ", " + std::to_string(p.z) +
                              ") is not a finite voxel position within 32-bit range");
}

Vector3Int VoxelWorld::WorldPosToChunkKeyF(Vector3 p) { return WorldPosToChunkKey(FloorToVoxel(p, "WorldPosToChunkKey")); }

Vector3Int VoxelWorld::ChunkKeyToWorldPos(Vector3Int k) {
  // Shifting as unsigned keeps negative keys well defined: -1 becomes 0xFFFFFFF0, which is -16,
  // the lowest voxel of that chunk.
  auto shl = [](int v) { return static_cast<int>(static_cast<std::uint32_t>(v) << 4); };
  return {shl(k.x), shl(k.y), shl(k.z)};
}

// Makes a chunk that is in no table and has no world yet. Callers bind it with SetWorld and then
// store it with Enter.
Ref<Chunk> VoxelWorld::CreateChunk(Vector3Int key) {
  auto chunk = MakeRef<Chunk>();
  chunk->SetChunkKey(key);
  return chunk;
}

// Doubles the table and places each entry again, since its home slot depends on the table's size.
// slotShift_ has to change before the first SlotOf call. The order numbers still hold because
// chunks_ is not touched.
void VoxelWorld::GrowSlots() {
  std::vector<Slot> old(slots_.size() * 2);
  old.swap(slots_);
  --slotShift_;
  for (const Slot& s : old) {
    if (!s.chunk) continue;
    std::size_t i = SlotOf({s.x, s.y, s.z});
    while (slots_[i].chunk) i = (i + 1) & (slots_.size() - 1);
    slots_[i] = s;
  }
}

// Cuts a chunk's ties before the table lets go of it. The world pointer is cleared only if it is
// this world, so a chunk since bound to another one keeps its binding.
void VoxelWorld::Drop(Chunk& chunk, const char* why, bool unbind) {
  if (unbind) {
    // Out of the table: no phantom geometry or collision stays behind.
    chunk.ReleaseScene();
    if (chunk.world() == this) chunk.SetWorld(nullptr);
  }
  chunk.Abandon(why);  // the message is made only if a wait needs it
}

// Stores the chunk under key, replacing a different one already there. Collisions are resolved by
// stepping to the next slot, and an empty slot ends the search, so single slots must not simply be
// blanked: entries beyond them would be lost.
void VoxelWorld::Enter(Vector3Int key, Ref<Chunk> chunk) {
  chunk->Adopt();
  std::size_t i = SlotOf(key);
  for (; slots_[i].chunk; i = (i + 1) & (slots_.size() - 1)) {
    Slot& s = slots_[i];
    if (s.x != key.x || s.y != key.y || s.z != key.z) continue;
    if (s.chunk != chunk.get()) {
      // Drop comes before the assignment to chunks_, because that reference may be the last one
      // keeping the old chunk alive.
      Drop(*s.chunk, "The chunk was replaced", true);
      s.chunk = chunk.get();
      chunks_[s.order] = std::move(chunk);
    }
    return;
  }
  // Keeps the table at most half full, so that a probe always meets an empty slot and ends. With
  // 16 slots, the ninth chunk makes it grow. Growing moves the entries, so the free slot has to be
  // found again.
  if ((chunks_.size() + 1) * 2 > slots_.size()) {
    GrowSlots();
    i = SlotOf(key);
    while (slots_[i].chunk) i = (i + 1) & (slots_.size() - 1);
  }
  const auto order = static_cast<std::uint32_t>(chunks_.size());
  Chunk* raw = chunk.get();
  chunks_.push_back(std::move(chunk));  // before the slot: a failed push leaves no stray slot
  slots_[i] = Slot{key.x, key.y, key.z, order, raw};
  // The key range only widens as chunks come in and starts afresh with the first one, which is why
  // ClearChunks can leave it alone. Walk uses it to end rays early.
  if (order == 0) {
    keyMin_ = keyMax_ = key;
  } else {
    keyMin_ = {std::min(keyMin_.x, key.x), std::min(keyMin_.y, key.y), std::min(keyMin_.z, key.z)};
    keyMax_ = {std::max(keyMax_.x, key.x), std::max(keyMax_.y, key.y), std::max(keyMax_.z, key.z)};
  }
}

// Refuses a key already in use, where WriteChunkAt replaces. The reference is passed on as a copy
// because the chunk is still needed for the dirty flags.
void VoxelWorld::AddChunk(Vector3Int key, Ref<Chunk> chunk) {
  if (!chunk) throw std::invalid_argument("AddChunk: the chunk is null");
  if (FindChunk(key))
    throw std::invalid_argument("An item with the same key has already been added. Key: (" + std::to_string(key.x) +
                                ", " + std::to_string(key.y) + ", " + std::to_string(key.z) + ")");
  Enter(key, chunk);
  chunk->SetGeometryDirty(true, false);
  chunk->SetCollisionDirty(true);
}

// A chunk already at this key is dropped, and those waiting for it to load get an error.
void VoxelWorld::WriteChunkAt(Vector3Int key, Ref<Chunk> chunk) {
  if (!chunk) throw std::invalid_argument("WriteChunkAt: the chunk is null");
  chunk->SetWorld(this);
  Enter(key, std::move(chunk));
}

// Fills in whichever of the 26 surrounding chunks are missing, diagonals included. Existing ones
// stay as they are, and the centre is not created.
void VoxelWorld::InitializeChunksAroundChunk(Vector3Int key) {
  for (int dx = -1; dx <= 1; ++dx)
    for (int dy = -1; dy <= 1; ++dy)
      for (int dz = -1; dz <= 1; ++dz) {
        if (dx == 0 && dy == 0 && dz == 0) continue;
        const Vector3Int k{key.x + dx, key.y + dy, key.z + dz};
        if (FindChunk(k)) continue;
        auto chunk = CreateChunk(k);
        chunk->SetWorld(this);
        Enter(k, std::move(chunk));
      }
}

// The chunks are dropped while chunks_ still owns them; then both containers are emptied together
// so that no slot keeps a dangling pointer. The slot table keeps its size.
void VoxelWorld::ClearChunks() {
  for (const Ref<Chunk>& c : chunks_) Drop(*c, "The world's chunks were cleared", true);
  std::fill(slots_.begin(), slots_.end(), Slot{});
  chunks_.clear();
}

VoxelWorld::VoxelWorld() = default;

VoxelWorld::~VoxelWorld() {
  for (const Ref<Chunk>& c : chunks_) {
    c->meshProcessor.reset();  // the job holds its chunk: no cycle outlives the world
    // Fails the pending waits without releasing the scene. The world pointer is cleared
    // separately, since a chunk held elsewhere can outlive this world.
    Drop(*c, "The VoxelWorld was destroyed", false);
    if (c->world() == this) c->SetWorld(nullptr);
  }
}


// The outcomes differ: true once the chunk loads, false at once if there is no chunk, and a fault
// if the chunk was abandoned or the world destroyed. A position that is not finite throws before
// any task is made.
Ref<object::TaskOf<bool>> VoxelWorld::WaitForChunkToLoad(Vector3 p) {
  const Vector3Int v = FloorToVoxel(p, "WaitForChunkToLoad");
  Chunk* chunk = IsDestroyed() ? nullptr : FindChunk(WorldPosToChunkKey(v));
  if (chunk) return chunk->WaitForLoaded();
  auto task = MakeRef<object::TaskOf<bool>>();
  if (IsDestroyed())
    task->SetFaulted("WaitForChunkToLoad: the VoxelWorld was destroyed");
  else
    task->SetResult(false);  // no chunk there: nothing to wait for
  return task;
}

VoxelWorld* VoxelWorld::GetFirstInstance() { return engine::EngineObject::FindFirstObjectByType<VoxelWorld>(); }

// --- reads --------------------------------------------------------------------------

std::vector<std::uint16_t> VoxelWorld::BulkReadVoxels(const std::vector<Vector3>& positions) const {
  std::vector<std::uint16_t> out;
  out.reserve(positions.size());
  for (const Vector3& p : positions) out.push_back(ReadVoxelAt(p));
  return out;
}

engine::Color32 VoxelWorld::GetVoxelColorAt(Vector3 p) const {
  const Vector3Int v = FloorToVoxel(p, "GetVoxelColorAt");
  const Chunk* c = FindChunk(WorldPosToChunkKey(v));
  return c ? c->GetVoxelColorAt(v) : engine::Color32(0, 0, 0, 0);
}

// A missing registry, an unknown id or a block without a definition all give None, so this can be
// asked of any value. Bits outside the block mask are ignored.
CollisionType VoxelWorld::GetCollisionType(std::uint16_t value) const {
  if (!voxelBlocks) return CollisionType::None;
  Ref<BlockDefinition> block;
  if (!voxelBlocks->TryGetBlock(static_cast<std::uint16_t>(value & VoxelBlocks::kBlockBitMask), block) || !block ||
      !block->definition)
    return CollisionType::None;
  return block->definition->collisionType;
}

// --- writes -------------------------------------------------------------------------

VoxelBlocks& VoxelWorld::RequireBlocks() const {
  if (!voxelBlocks) throw std::runtime_error("VoxelWorld has no block registry: set voxelBlocks before writing");
  return *voxelBlocks;
}

namespace {
// What GetCollisionType answers, read from one generation.
CollisionType CollisionIn(const BlockTable& table, std::uint16_t value) {
  const std::size_t id = value & VoxelBlocks::kBlockBitMask;
  if (id >= table.blocks.size()) return CollisionType::None;
  const BlockDefinition* block = table.blocks[id].get();
  return block && block->definition ? block->definition->collisionType : CollisionType::None;
}
}  // namespace

// Stores one voxel and returns its chunk, or null if the stored value was already the same. It
// raises no events, sends nothing and leaves neighbouring meshes alone; callers that need those
// must do so themselves.
Chunk* VoxelWorld::WriteVoxelAtInternal(Vector3Int p, std::uint16_t value, bool& collisionUpdated) {
  collisionUpdated = false;
  // One generation serves the whole store: nothing here can load the registry again.
  const BlockTable* table = voxelBlocks ? &voxelBlocks->currentTable() : nullptr;
  const std::size_t id = value & VoxelBlocks::kBlockBitMask;
  // An unregistered id fails before anything changes.
  if (table && id >= table->blocks.size()) [[unlikely]]
    (void)voxelBlocks->GetBlock(value);  // throws the registry's out-of-range error
  const Vector3Int key = WorldPosToChunkKey(p);
  Chunk* chunk = FindChunk(key);
  if (!chunk) {
    auto made = CreateChunk(key);
    made->SetWorld(this);
    chunk = made.get();
    Enter(key, std::move(made));
  }
  if (!table) (void)RequireBlocks();  // throws: writes need a registry
  // AddSolidMaskToVoxelValue, inlined.
  std::uint16_t value2 = value;
  if (const BlockDefinition* block = table->blocks[id].get(); block && block->definition) {
    const VoxelBlockDefinition& def = *block->definition;
    // The solid bit comes from the definition, whatever the caller passed. For a solid full block
    // 0x0005 is stored as 0x8005; for a half block or a non-solid one 0x8005 is stored as 0x0005.
    value2 = def.solid && !def.halfBlock ? static_cast<std::uint16_t>(value | 0x8000u)
                                         : static_cast<std::uint16_t>(value & 0x7FFFu);
  }
  const int index = Chunk::WorldPosToVoxelIndex(p);
  const std::uint16_t old = chunk->readWriteVoxel[static_cast<std::size_t>(index)];
  // Compared after the solid bit is settled, so writing 0x0005 over a stored 0x8005 of a solid
  // full block counts as no change.
  if (value2 == old) return nullptr;
  collisionUpdated = CollisionIn(*table, value2) != CollisionIn(*table, old);
  chunk->WriteVoxelIndex(index, value2);
  return chunk;
}

// Writes, then clears damage, then notifies. The damage is reset even if the value is unchanged,
// so rewriting a block repairs it. Null tells the caller that nothing changed and no event was
// raised.
Chunk* VoxelWorld::WriteSingleVoxelAt(Vector3Int p, std::uint16_t value, bool priority) {
  bool collisionUpdated = false;
  Chunk* chunk = WriteVoxelAtInternal(p, value, collisionUpdated);
  DamageVoxelAtInt(p, 0, false);
  if (!chunk) return nullptr;
  Ref<Chunk> keep(chunk);  // a handler may replace it in the table
  // The voxel is already stored at this point, so a handler reading the world sees the new value;
  // only the dirty marking is still to come. Both events carry the value as passed in, before the
  // solid bit was settled.
  BeforeVoxelPlaced.Raise(value, p);
  DirtyNeighborMeshes(p, collisionUpdated, priority);
  VoxelPlaced.Raise(value, p.x, p.y, p.z);
  return chunk;
}

// Position and value are both checked before the world is touched. Only a write that changes
// something is sent on.
void VoxelWorld::WriteVoxelAt(Vector3 p, double value, bool priority) {
  const Vector3Int v = FloorToVoxel(p, "WriteVoxelAt");
  const std::uint16_t voxel = VoxelValueOf(value);
  if (WriteSingleVoxelAt(v, voxel, priority) && worldNetworker) worldNetworker->SendWriteVoxel(v, voxel);
}

// Writes one voxel at a time, so an error at one position leaves the earlier ones written and
// nothing sent. Values beyond the number of positions are ignored.
void VoxelWorld::WriteVoxelGroupAt(const std::vector<Vector3>& positions, const std::vector<double>& values,
                                   bool priority) {
  std::vector<Ref<Chunk>> changed;
  std::unordered_set<Chunk*> seen;
  for (std::size_t i = 0; i < positions.size(); ++i) {
    if (i >= values.size())
      throw std::out_of_range("WriteVoxelGroupAt: position " + std::to_string(i) + " has no value (" +
                              std::to_string(values.size()) + " values for " + std::to_string(positions.size()) +
                              " positions)");
    const Vector3Int v = FloorToVoxel(positions[i], "WriteVoxelGroupAt");
    // Priority is held back here so that each changed chunk rebuilds its collision once at the
    // end, not once per voxel. The references in changed also keep the raw pointers in seen valid
    // if a handler replaces a chunk.
    Chunk* c = WriteSingleVoxelAt(v, VoxelValueOf(values[i]), false);
    if (c && seen.insert(c).second) changed.emplace_back(c);
  }
  if (priority)
    for (const Ref<Chunk>& c : changed) {
      BeforeVoxelChunkUpdated.Raise(c);
      RebuildCollision(*c);
      VoxelChunkUpdated.Raise(c);
    }
  // As given, also when nothing changed.
  if (worldNetworker) worldNetworker->SendWriteVoxelGroup(positions, values, priority);
}

void VoxelWorld::RebuildCollision(Chunk& chunk) { chunk.MainthreadForceCollisionRebuild(); }

void VoxelWorld::ColorVoxelAt(Vector3 p, engine::Color colour, bool priority) {
  const Vector3Int v = FloorToVoxel(p, "ColorVoxelAt");
  Chunk* c = FindChunk(WorldPosToChunkKey(v));
  // Colour belongs to an existing voxel: an empty cell or a missing chunk is left alone, and no
  // chunk is created for it.
  if (!c || c->GetVoxelAt(v) == 0) return;
  c->WriteVoxelColor(v, engine::Color32(ColourByte(colour.r), ColourByte(colour.g), ColourByte(colour.b),
                                        ColourByte(colour.a)));
  DirtyNeighborMeshes(v, false, priority);
}

void VoxelWorld::DamageVoxelAt(Vector3 p, float damage, bool priority) {
  DamageVoxelAtInt(FloorToVoxel(p, "DamageVoxelAt"), damage, priority);
}

// Ignores empty cells, so air carries no damage from here. Unlike a colour change, this marks only
// the voxel's own chunk, even at a chunk face.
void VoxelWorld::DamageVoxelAtInt(Vector3Int v, float damage, bool priority) {
  Chunk* c = FindChunk(WorldPosToChunkKey(v));
  if (!c || c->GetVoxelAt(v) == 0) return;
  c->WriteVoxelDamage(v, damage);
  DirtyMesh(v, false, priority);
}

// Marks the mesh for a later rebuild. Only when collision changed and priority is set does it
// rebuild collision at once, between the two chunk events.
void VoxelWorld::DirtyMesh(Vector3Int voxel, bool dirtyCollisions, bool priority) {
  const Vector3Int key = WorldPosToChunkKey(voxel);
  Chunk* chunk = FindChunk(key);
  if (!chunk) {
    // As a write of air would: an empty chunk enters the table, its flags all set.
    auto made = CreateChunk(key);
    made->SetWorld(this);
    Enter(key, std::move(made));
    return;
  }
  chunk->SetGeometryDirty(true, priority);
  if (dirtyCollisions) {
    chunk->collisionDirty = true;
    if (priority) {
      // Holds the chunk through the events, since a handler could replace it in the table and free
      // it.
      Ref<Chunk> c(chunk);
      BeforeVoxelChunkUpdated.Raise(c);
      RebuildCollision(*c);
      VoxelChunkUpdated.Raise(c);
    }
  }
}

// A voxel on a chunk face also affects the mesh next door. For (16, 5, 15), local (0, 5, 15), it
// marks the voxel's own chunk and those of (15, 5, 15) and (16, 5, 16). At most three neighbours
// are marked, none of them diagonal, and missing ones are created by DirtyMesh.
void VoxelWorld::DirtyNeighborMeshes(Vector3Int v, bool dirtyCollision, bool priority) {
  DirtyMesh(v, dirtyCollision, priority);
  const Vector3Int l = Chunk::WorldPosToLocalPos(v);
  // The voxel space ends at int32's ends: a face there has no neighbour.
  constexpr int lo = std::numeric_limits<int>::min(), hi = std::numeric_limits<int>::max();
  if (l.x == 0 && v.x != lo) DirtyMesh({v.x - 1, v.y, v.z}, false, false);
  if (l.y == 0 && v.y != lo) DirtyMesh({v.x, v.y - 1, v.z}, false, false);
  if (l.z == 0 && v.z != lo) DirtyMesh({v.x, v.y, v.z - 1}, false, false);
  if (l.x == 15 && v.x != hi) DirtyMesh({v.x + 1, v.y, v.z}, false, false);
  if (l.y == 15 && v.y != hi) DirtyMesh({v.x, v.y + 1, v.z}, false, false);
  if (l.z == 15 && v.z != hi) DirtyMesh({v.x, v.y, v.z + 1}, false, false);
}

// Only sets flags; no mesh is built during this call. The fills below rely on it because their
// writes skip the neighbour marking.
void VoxelWorld::RegenerateAllMeshes() {
  for (const Ref<Chunk>& c : chunks_) {
    c->SetGeometryDirty(true, false);
    c->collisionDirty = true;
  }
}

void VoxelWorld::InvokeOnFinishedReplicatingChunksFromServer() {
  // Set before the event so that handlers reading the flag already see it as true.
  finishedReplicatingChunksFromServer = true;
  OnFinishedReplicatingChunksFromServer.Raise();
}

// --- transforms ---------------------------------------------------------------------

engine::Ray VoxelWorld::TransformRayToLocalSpace(const engine::Ray& ray) const {
  const engine::Matrix4x4& m = transform()->worldToLocalMatrix();
  engine::Ray out;
  out.origin = m.MultiplyPoint3x4(ray.origin);
  const Vector3 d = m.MultiplyVector(ray.direction);
  const float len = d.magnitude();
  // A scaled transform changes the direction's length, so it is brought back to 1 and distances
  // along the ray count in local units. A near-zero direction becomes the zero vector instead of
  // being divided by almost nothing.
  out.direction = len > 0.00001f ? d / len : Vector3();
  return out;
}

// Points take the transform's translation too; the vector versions below leave it out and do not
// normalise their result.
Vector3 VoxelWorld::TransformPointToLocalSpace(Vector3 p) const { return transform()->worldToLocalMatrix().MultiplyPoint3x4(p); }
Vector3 VoxelWorld::TransformPointToWorldSpace(Vector3 p) const { return transform()->localToWorldMatrix().MultiplyPoint3x4(p); }
Vector3 VoxelWorld::TransformVectorToLocalSpace(Vector3 v) const { return transform()->worldToLocalMatrix().MultiplyVector(v); }
Vector3 VoxelWorld::TransformVectorToWorldSpace(Vector3 v) const { return transform()->localToWorldMatrix().MultiplyVector(v); }

// --- ray casts ----------------------------------------------------------------------

template <class Test>
bool VoxelWorld::Walk(Vector3 pos, Vector3 direction, float maxDistance, Test test, float& t, int& axis) const {
  // Steps from cell to cell across the nearest cell wall and applies test to each cell entered in
  // an existing chunk. The starting cell is not tested. t counts in lengths of direction, so it is
  // a distance only if direction has length 1. On a miss t and axis keep their values.
  const double p[3] = {pos.x, pos.y, pos.z};
  const double d[3] = {direction.x, direction.y, direction.z};
  constexpr double lo32 = static_cast<double>(std::numeric_limits<std::int32_t>::min());
  constexpr double hi32 = static_cast<double>(std::numeric_limits<std::int32_t>::max());
  if (!std::isfinite(maxDistance) || !(maxDistance > 0) || chunks_.empty()) return false;
  // 64-bit cells let a ray step past the ends of int32 without overflow.
  std::int64_t g[3], key[3], boxLo[3], boxHi[3];
  int step[3];
  double tDelta[3], tMax[3];
  const int kMin[3] = {keyMin_.x, keyMin_.y, keyMin_.z}, kMax[3] = {keyMax_.x, keyMax_.y, keyMax_.z};
  for (int a = 0; a < 3; ++a) {
    if (!std::isfinite(p[a]) || !std::isfinite(d[a])) return false;
    const double f = std::floor(p[a]);
    if (f < lo32 || f > hi32) return false;
    g[a] = static_cast<std::int64_t>(f);
    key[a] = g[a] >> 4;
    step[a] = d[a] < 0 ? -1 : 1;
    tDelta[a] = d[a] == 0 ? std::numeric_limits<double>::infinity() : std::fabs(1.0 / d[a]);
    // The ray parameter at the first wall on this axis. From 2.25 with direction 1 it is 0.75,
    // with -1 it is 0.25, and with 0.5 it is 1.5, since each cell then takes 2. A zero component
    // gives infinity, so that axis loses to any that moves.
    tMax[a] = d[a] == 0 ? std::numeric_limits<double>::infinity() : tDelta[a] * (d[a] < 0 ? p[a] - f : f + 1 - p[a]);
    boxLo[a] = static_cast<std::int64_t>(kMin[a]) * 16;
    boxHi[a] = static_cast<std::int64_t>(kMax[a]) * 16 + 15;
  }
  // Outside the box of every chunk and not heading back into it: nothing more to find.
  auto leaving = [&] {
    for (int a = 0; a < 3; ++a) {
      if (g[a] < boxLo[a] && d[a] <= 0) return true;
      if (g[a] > boxHi[a] && d[a] >= 0) return true;
    }
    return false;
  };
  if (leaving()) return false;
  const Chunk* current = FindChunk({static_cast<int>(key[0]), static_cast<int>(key[1]), static_cast<int>(key[2])});
  // Limits the cells visited whatever maxDistance is. A ray that uses up its steps counts as a
  // miss, and a negative setting allows none.
  const std::int64_t cap = std::max<std::int32_t>(0, maxRaycastSteps);
  for (std::int64_t n = 0; n < cap; ++n) {
    int a;
    // On equal distances the later axis wins: y before x, and z before both. A ray through an
    // exact edge thus takes the same route each time.
    if (tMax[0] < tMax[1] && tMax[0] < tMax[2])
      a = 0;
    else if (tMax[1] <= tMax[0] && tMax[1] < tMax[2])
      a = 1;
    else
      a = 2;
    const double enter = tMax[a];
    tMax[a] += tDelta[a];
    g[a] += step[a];
    // The chunk is looked up only when the ray crosses into another one. In a gap current is null,
    // and cells are stepped over without a test.
    if ((g[a] >> 4) != key[a]) {
      key[a] = g[a] >> 4;
      current = FindChunk({static_cast<int>(key[0]), static_cast<int>(key[1]), static_cast<int>(key[2])});
    }
    if (current) {
      const std::size_t i = static_cast<std::size_t>((g[0] & 15) + 16 * ((g[1] & 15) + 16 * (g[2] & 15)));
      if (test(current->readWriteVoxel[i])) {
        t = static_cast<float>(enter);
        axis = a;
        return true;
      }
    }
    // Checked after the voxel test, so the first cell entered at or beyond maxDistance is still
    // examined.
    if (!(enter < maxDistance)) return false;
    if (leaving()) return false;
  }
  return false;
}

VoxelRaycastResult VoxelWorld::RaycastVoxel(Vector3 pos, Vector3 direction, float maxDistance) const {
  VoxelRaycastResult r;
  float t = 0;
  int axis = 0;
  if (!Walk(pos, direction, maxDistance, [](std::uint16_t v) { return v != 0; }, t, axis)) {
    r.Distance = maxDistance;
    return r;
  }
  r.Hit = true;
  r.Distance = t;
  r.HitPosition = pos + direction * t;
  const float comp[3] = {direction.x, direction.y, direction.z};
  float n[3] = {0, 0, 0};
  // The face that was hit points back against the step: a ray moving towards negative x hits a
  // face whose normal is +x.
  n[axis] = comp[axis] < 0 ? 1.0f : -1.0f;
  r.HitNormal = Vector3(n[0], n[1], n[2]);
  return r;
}

// Returns 2 if the start lies in a solid voxel, 1 if a solid voxel is hit on the way and 0 if the
// path is clear. The start needs its own test because Walk skips that cell. The limits on pos stay
// within int32, so FloorToVoxel does not throw here.
std::int32_t VoxelWorld::RaycastVoxelForLighting(Vector3 pos, Vector3 direction, float maxDistance, bool) const {
  if (std::isfinite(pos.x) && std::isfinite(pos.y) && std::isfinite(pos.z) &&
      std::fabs(pos.x) < 2.0e9f && std::fabs(pos.y) < 2.0e9f && std::fabs(pos.z) < 2.0e9f) {
    const Vector3Int s = FloorToVoxel(pos, "RaycastVoxelForLighting");
    if (const Chunk* c = FindChunk(WorldPosToChunkKey(s)))
      if (VoxelIsSolid(c->readWriteVoxel[static_cast<std::size_t>(Chunk::WorldPosToVoxelIndex(s))])) return 2;
  }
  float t = 0;
  int axis = 0;
  return Walk(pos, direction, maxDistance, [](std::uint16_t v) { return (v & 0x8000) != 0; }, t, axis) ? 1 : 0;
}

bool VoxelWorld::CanSeePoint(Vector3 pos, Vector3 dest, Vector3 destNormal) const {
  const Vector3 d = dest - pos;
  const float len = d.magnitude();
  if (!std::isfinite(len) || !std::isfinite(destNormal.x) || !std::isfinite(destNormal.y) ||
      !std::isfinite(destNormal.z))
    return false;
  const Vector3 unit = len > 0.00001f ? d / len : Vector3();
  // A positive dot product means the surface faces away from pos, so it is hidden and no ray is
  // needed.
  if (Vector3::Dot(destNormal, unit) > 0) return false;
  // The ray is cut two units short so that the surface at dest does not block its own view: a
  // point 10 away is tested over 8. For points within 2 units only the starting cell is tested.
  return RaycastVoxelForLighting(pos, unit, len - 2, false) == 0;
}

// --- queries, vectors, test terrains --------------------------------------------------

Vector3 VoxelWorld::GetRandomVoxelInWorld() {
  if (chunks_.empty()) throw std::logic_error("GetRandomVoxelInWorld: the world has no chunks");
  std::uniform_int_distribution<std::size_t> pick(0, chunks_.size() - 1);
  // Picks a chunk first and a voxel second, so a voxel in a sparse chunk is likelier than one in a
  // full chunk. If the chosen chunk has no occupied voxel, the call throws.
  Ref<Chunk> c = chunks_[pick(Rng())];
  return c->GetRandomOccupiedVoxelPosition();
}

// Zero counts as positive here, so no component of the result is 0.
Vector3 VoxelWorld::Sign(Vector3 v) { return {v.x >= 0 ? 1.0f : -1.0f, v.y >= 0 ? 1.0f : -1.0f, v.z >= 0 ? 1.0f : -1.0f}; }
Vector3 VoxelWorld::Abs(Vector3 v) { return {std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)}; }
Vector3 VoxelWorld::Floor(Vector3 v) { return {std::floor(v.x), std::floor(v.y), std::floor(v.z)}; }
Vector3Int VoxelWorld::FloorInt(Vector3 v) { return FloorToVoxel(v, "FloorInt"); }

// The axes are tried in the order x, y, z, so (0.7, 0.7, 0) gives +x. If no component goes beyond
// 0.5 either way, the result is the zero vector.
Vector3 VoxelWorld::CardinalVector(Vector3 n) {
  if (n.x > 0.5f) return {1, 0, 0};
  if (n.x < -0.5f) return {-1, 0, 0};
  if (n.y > 0.5f) return {0, 1, 0};
  if (n.y < -0.5f) return {0, -1, 0};
  if (n.z > 0.5f) return {0, 0, 1};
  if (n.z < -0.5f) return {0, 0, -1};
  return {0, 0, 0};
}

Vector3 VoxelWorld::CalculatePlaneIntersection(Vector3 origin, Vector3 dir, Vector3 planeNormal, Vector3 planePoint) const {
  // The normal's length cancels out, so it need not be 1. dir must not be parallel to the plane,
  // as the divisor is then 0. A negative t puts the result behind origin.
  const float t = Vector3::Dot(planePoint - origin, planeNormal) / Vector3::Dot(dir, planeNormal);
  return origin + dir * t;
}

void VoxelWorld::CreateSingleStarterBlock() {
  if (!voxelBlocks || voxelBlocks->count() < 2) {
    engine::Debug::LogError("No voxel blocks defined.");
    return;
  }
  const auto table = voxelBlocks->table();
  for (const Ref<BlockDefinition>& b : table->blocks)
    if (b->definition && b->definition->solid) {
      // Required by the call but not read afterwards; the fills below discard it in the same way.
      bool collision = false;
      WriteVoxelAtInternal({0, 0, 0}, b->blockId, collision);
      return;
    }
}

// Covers 128 by 128 columns, dirt below and grass on top, writing directly without events or
// networking. The block ids are looked up once, before the loops.
void VoxelWorld::FillRandomTerrain() {
  VoxelBlocks& blocks = RequireBlocks();
  const std::uint16_t dirt = blocks.SearchForBlockIdByString("DIRT");
  const std::uint16_t grass = blocks.SearchForBlockIdByString("GRASS");
  bool collision = false;
  for (int x = -64; x < 64; ++x)
    for (int z = -64; z < 64; ++z) {
      // At x = 0 and z = 0 the noise is 0.5, so h is 16: dirt fills y 0 to 15 and grass lies at
      // 16.
      const int h = static_cast<int>(Perlin(static_cast<float>(x) / 64.0f, static_cast<float>(z) / 64.0f) * 32.0f);
      for (int y = 0; y < h; ++y) WriteVoxelAtInternal({x, y, z}, dirt, collision);
      WriteVoxelAtInternal({x, h, z}, grass, collision);
    }
  hasUnsavedChanges = true;
  RegenerateAllMeshes();
}

// Lays a single layer of grass at y = 0 over the same area as FillRandomTerrain. Cells above it
// keep what they held.
void VoxelWorld::FillFlatGround() {
  VoxelBlocks& blocks = RequireBlocks();
  const std::uint16_t grass = blocks.SearchForBlockIdByString("GRASS");
  bool collision = false;
  for (int x = -64; x < 64; ++x)
    for (int z = -64; z < 64; ++z) WriteVoxelAtInternal({x, 0, z}, grass, collision);
  hasUnsavedChanges = true;
  RegenerateAllMeshes();
}

void VoxelWorld::FillSingleBlock() {
  VoxelBlocks& blocks = RequireBlocks();
  bool collision = false;
  WriteVoxelAtInternal({0, 0, 0}, blocks.SearchForBlockIdByString("DIRT"), collision);
  RegenerateAllMeshes();
}

}  // namespace corvend::voxel
