/*
 * Keeps a square grid of heights from 0 to 1, answers height and normal queries on it and turns it
 * into a collision mesh. TerrainData owns the samples and the trees; a change to samples,
 * resolution or size ends in Changed, which raises the version and calls the listeners.
 * TerrainCollider registers Rebuild as such a listener, so its mesh follows the data. Terrain
 * places the data in the world and converts world positions to the 0 to 1 coordinates that the
 * queries take. Grid y runs along world z.
 */
#include "platform/physics/terrain/terrain.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "platform/engine/scene_object.h"
#include "platform/engine/transform.h"

namespace corvend::physics {
namespace {

// Rounds up to the next power of two plus one, never below 33. If the limits let 100 through, p
// goes 32, 64, 128 and the result is 129; an exact 65 stays 65.
int ToPowerOfTwoPlusOne(int r) {
  r = std::clamp(r, TerrainData::kMinResolution, TerrainData::kMaxResolution);
  int p = 32;
  while (p + 1 < r) p *= 2;
  return p + 1;
}

void CheckBlock(int res, int xBase, int yBase, int width, int height) {
  // Compares against res - width because xBase + width could overflow. With res 33 and width 10,
  // xBase 23 fits and 24 throws. An empty block may start at res itself.
  if (xBase < 0 || yBase < 0 || width < 0 || height < 0 || xBase > res - width || yBase > res - height)
    throw std::out_of_range("Terrain height block (" + std::to_string(xBase) + ", " + std::to_string(yBase) +
                            ") of " + std::to_string(width) + " x " + std::to_string(height) +
                            " leaves the heightmap of " + std::to_string(res) + " samples");
}

}  // namespace

// Reads resolution_, so that member must be declared before heights_ in the class. The terrain
// starts flat.
TerrainData::TerrainData() : heights_(static_cast<size_t>(resolution_) * resolution_, 0.0f) {}

// Clears the terrain to flat even when the rounded resolution is the one already set; old samples
// are not resampled.
void TerrainData::SetHeightmapResolution(int resolution) {
  resolution_ = ToPowerOfTwoPlusOne(resolution);
  heights_.assign(static_cast<size_t>(resolution_) * resolution_, 0.0f);
  Changed();
}

void TerrainData::SetSize(const Vector3& size) {
  // All three values are checked before size_ changes, so a throw leaves the old size. Zero is
  // allowed, which is why later divisions guard against it.
  for (float c : {size.x, size.y, size.z})
    if (!std::isfinite(c) || c < 0) throw std::invalid_argument("Terrain size must be finite and not negative");
  size_ = size;
  Changed();
}

Vector3 TerrainData::heightmapScale() const {
  // There is one cell fewer than samples: 33 samples across a size of 64 give cells 2 wide. The y
  // scale is the full height because samples run from 0 to 1.
  const float cells = static_cast<float>(resolution_ - 1);
  return Vector3(size_.x / cells, size_.y, size_.z / cells);
}

// Coordinates off the grid take the nearest edge sample. Rows are stored one after another, so
// with resolution 33 the sample (2, 1) is at index 35.
float TerrainData::Normalised(int x, int y) const {
  x = std::clamp(x, 0, resolution_ - 1);
  y = std::clamp(y, 0, resolution_ - 1);
  return heights_[static_cast<size_t>(y) * resolution_ + x];
}

float TerrainData::GetHeight(int x, int y) const { return Normalised(x, y) * size_.y; }

// Returns normalised samples row by row with x running fastest, the layout SetHeights takes.
// Unlike GetHeight, it throws for a block that leaves the grid.
std::vector<float> TerrainData::GetHeights(int xBase, int yBase, int width, int height) const {
  CheckBlock(resolution_, xBase, yBase, width, height);
  std::vector<float> out;
  out.reserve(static_cast<size_t>(width) * height);
  for (int y = yBase; y < yBase + height; ++y)
    for (int x = xBase; x < xBase + width; ++x) out.push_back(heights_[static_cast<size_t>(y) * resolution_ + x]);
  return out;
}

void TerrainData::SetHeights(int xBase, int yBase, int width, const std::vector<float>& heights) {
  // The row count follows from the data: 6 values at width 3 make 2 rows, 7 throw. Negative widths
  // are caught first, as the modulo would convert them to a huge unsigned number.
  if (width < 0 || (width == 0 && !heights.empty()) || (width > 0 && heights.size() % width != 0))
    throw std::invalid_argument("Terrain heights do not fill whole rows of " + std::to_string(width));
  const int rows = width == 0 ? 0 : static_cast<int>(heights.size() / width);
  // Checked before the first write, so a refused block leaves the grid untouched.
  CheckBlock(resolution_, xBase, yBase, width, rows);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < width; ++c) {
      float h = heights[static_cast<size_t>(r) * width + c];
      // Clamping alone would let NaN through. Infinities become 0 as well, not 1.
      h = std::isfinite(h) ? std::clamp(h, 0.0f, 1.0f) : 0.0f;
      heights_[static_cast<size_t>(yBase + r) * resolution_ + xBase + c] = h;
    }
  // Notifies once per call, not per sample, and also for an empty block; RemoveTree relies on
  // that.
  Changed();
}

float TerrainData::GetInterpolatedHeight(float x, float y) const {
  const float cells = static_cast<float>(resolution_ - 1);
  const float gx = std::clamp(std::isfinite(x) ? x : 0.0f, 0.0f, 1.0f) * cells;
  const float gz = std::clamp(std::isfinite(y) ? y : 0.0f, 0.0f, 1.0f) * cells;
  // Capped so that the far edge uses the last cell: with 33 samples, x = 1 gives gx 32, cx 31 and
  // fx 1, and cx + 1 stays on the grid.
  const int cx = std::min(static_cast<int>(gx), resolution_ - 2);
  const int cz = std::min(static_cast<int>(gz), resolution_ - 2);
  const float fx = gx - cx, fz = gz - cz;
  // The split matches the triangles built in TerrainCollider::Rebuild, so heights agree with the
  // mesh. With a 0, b 0.2, c 0.4, d 1, fx 0.25 and fz 0.5, the first branch gives 0.2 + 0.15 =
  // 0.35.
  const float a = Normalised(cx, cz), b = Normalised(cx + 1, cz);
  const float c = Normalised(cx, cz + 1), d = Normalised(cx + 1, cz + 1);
  // The two triangles of the cell, split along its a-d diagonal.
  const float h = fz >= fx ? a + fz * (c - a) + fx * (d - c) : a + fx * (b - a) + fz * (d - b);
  return h * size_.y;
}

Vector3 TerrainData::GetInterpolatedNormal(float x, float y) const {
  const Vector3 s = heightmapScale();
  const float e = 1.0f / static_cast<float>(resolution_ - 1);
  // The two samples lie half a cell to each side, so inside the grid the rise is over one cell
  // width. A rise of 2 across a cell 2 wide gives dx 1. A zero-sized axis divides by 1 instead.
  const float dx = (GetInterpolatedHeight(x + e * 0.5f, y) - GetInterpolatedHeight(x - e * 0.5f, y)) / (s.x > 0 ? s.x : 1);
  const float dz = (GetInterpolatedHeight(x, y + e * 0.5f) - GetInterpolatedHeight(x, y - e * 0.5f)) / (s.z > 0 ? s.z : 1);
  return Vector3(-dx, 1.0f, -dz).normalized();
}

// Does not call Changed, so listeners hear nothing of this; the same goes for SetTreeInstance and
// AddTree.
void TerrainData::SetTreeInstances(std::vector<TreeInstance> trees) { trees_ = std::move(trees); }

TreeInstance TerrainData::GetTreeInstance(int index) const {
  if (index < 0 || index >= treeInstanceCount()) throw std::out_of_range("Tree index " + std::to_string(index) + " is out of range");
  return trees_[static_cast<size_t>(index)];
}

void TerrainData::SetTreeInstance(int index, const TreeInstance& tree) {
  if (index < 0 || index >= treeInstanceCount()) throw std::out_of_range("Tree index " + std::to_string(index) + " is out of range");
  trees_[static_cast<size_t>(index)] = tree;
}

void TerrainData::AddTree(const TreeInstance& tree) { trees_.push_back(tree); }

bool TerrainData::RemoveTree(int index) {
  // A bad index is reported by the return value here, where GetTreeInstance throws. After a
  // removal, later trees move down one index.
  if (index < 0 || index >= treeInstanceCount()) return false;
  std::vector<TreeInstance> copy = trees_;
  copy.erase(copy.begin() + index);
  SetTreeInstances(std::move(copy));
  // The refresh: the empty block at the origin read and written back.
  SetHeights(0, 0, 0, GetHeights(0, 0, 0, 0));
  return true;
}

// The returned id is what RemoveChangeListener needs; an unknown id there removes nothing.
int TerrainData::AddChangeListener(Listener listener) {
  listeners_.emplace_back(++lastListener_, std::move(listener));
  return lastListener_;
}

void TerrainData::RemoveChangeListener(int id) {
  std::erase_if(listeners_, [id](const auto& l) { return l.first == id; });
}

// The version rises before the calls, so listeners already see the new one. A listener added
// during the round is first called at the next change.
void TerrainData::Changed() {
  ++version_;
  const auto listeners = listeners_;  // a listener may remove itself
  for (const auto& l : listeners) l.second();
}

// --- Terrain ---

Vector3 Terrain::GetPosition() const { return transform()->position(); }

float Terrain::SampleHeight(const Vector3& worldPosition) const {
  if (!data_) return 0.0f;
  const Vector3 size = data_->size();
  // Only the position is taken off, not rotation or scale. With the terrain at x 100 and 200 wide,
  // world x 150 becomes 0.25. The result is a height above the terrain's own base, as its y is not
  // added back.
  const Vector3 local = worldPosition - GetPosition();
  return data_->GetInterpolatedHeight(size.x > 0 ? local.x / size.x : 0.0f, size.z > 0 ? local.z / size.z : 0.0f);
}

void Terrain::AddTreeInstance(const TreeInstance& tree) {
  if (!data_) throw std::logic_error("Terrain has no terrain data to add a tree to");
  data_->AddTree(tree);
}

Terrain* Terrain::activeTerrain() {
  auto all = activeTerrains();
  return all.empty() ? nullptr : all.front();
}

std::vector<Terrain*> Terrain::activeTerrains() {
  std::vector<Terrain*> out;
  for (Terrain* t : engine::EngineObject::FindObjectsByType<Terrain>())
    if (t->isActiveAndEnabled()) out.push_back(t);
  return out;
}

// --- TerrainCollider ---

TerrainCollider::~TerrainCollider() {
  // The listener captures this, so it must be gone before the collider is.
  if (data_ && listener_) data_->RemoveChangeListener(listener_);
}

void TerrainCollider::SetTerrainData(TerrainData* data) {
  // Unsubscribes while data_ still names the old data. Setting the same data twice therefore
  // leaves one registration.
  if (data_ && listener_) data_->RemoveChangeListener(listener_);
  listener_ = 0;
  data_ = engine::Ref<TerrainData>(data);
  if (data_) listener_ = data_->AddChangeListener([this] { Rebuild(); });
  // Registering does not call the listener, so the first mesh is built here; null data leaves no
  // mesh.
  Rebuild();
}

void TerrainCollider::Rebuild() {
  mesh_.reset();
  if (data_) {
    // Fills a new mesh each time instead of editing the old one, which other holders of the shared
    // pointer may still be using.
    auto mesh = std::make_shared<MeshData>();
    const int res = data_->heightmapResolution();
    const Vector3 s = data_->heightmapScale();
    mesh->vertices.reserve(static_cast<size_t>(res) * res);
    for (int z = 0; z < res; ++z)
      for (int x = 0; x < res; ++x) mesh->vertices.emplace_back(x * s.x, data_->GetHeight(x, z), z * s.z);
    mesh->indices.reserve(static_cast<size_t>(res - 1) * (res - 1) * 6);
    for (int z = 0; z + 1 < res; ++z)
      for (int x = 0; x + 1 < res; ++x) {
        // Vertices are numbered like the samples. At resolution 33 the first cell has a 0, b 1, c
        // 33 and d 34, giving triangles 0, 33, 34 and 0, 34, 1.
        const std::int32_t a = z * res + x, b = a + 1, c = a + res, d = c + 1;
        // Wound so the faces look up (+Y); rays from above hit their front.
        mesh->indices.insert(mesh->indices.end(), {a, c, d, a, d, b});
      }
    mesh_ = std::move(mesh);
  }
  // Runs without data too, so that losing the mesh is also announced.
  ShapeChanged();
}

// mesh_ is null while no terrain data is set.
ColliderShape TerrainCollider::Shape() const { return ColliderShape::Mesh(mesh_, false); }

}  // namespace corvend::physics
