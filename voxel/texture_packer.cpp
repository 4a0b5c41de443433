#include "voxel/texture_packer.h"

#include "platform/engine/debug.h"

namespace corvend::voxel {

void TexturePacker::PackTextures(const std::vector<TextureSet>& sets, int desiredPadding, int width, int height,
                                 int /*numMips*/, int normalizedSize, bool /*packNormals*/) {
  uvs_.clear();
  placed_.clear();
  if (width < 1 || height < 1) return;
  int tileWidth = width, tileHeight = height;
  if (normalizedSize >= 1) {
    if (width > height) {
      tileWidth = static_cast<int>(static_cast<float>(height) / static_cast<float>(width) * normalizedSize);
      tileHeight = normalizedSize;
    } else {
      tileWidth = normalizedSize;
      tileHeight = static_cast<int>(static_cast<float>(width) / static_cast<float>(height) * normalizedSize);
    }
  }
  const float t = static_cast<float>(tileWidth);
  const float p = static_cast<float>(desiredPadding);
  float x = p, y = p, previousHeight = static_cast<float>(tileHeight);
  int rowHeight = 0;
  for (const TextureSet& set : sets) {
    if (x + t + p > static_cast<float>(width)) {
      x = p;
      y = y + previousHeight + 2 * p;
      rowHeight = 0;
    }
    rowHeight = std::max(tileHeight, rowHeight);
    if (y + static_cast<float>(rowHeight) + p > static_cast<float>(height)) {
      engine::Debug::LogError("Atlas is full! (Mip level = 0)");
      break;
    }
    if (set.diffuse) {
      uvs_[set.diffuse.get()] = engine::Rect(x / static_cast<float>(width), y / static_cast<float>(height),
                                             t / static_cast<float>(width), t / static_cast<float>(height));
      placed_.push_back(set.diffuse);
    }
    x = x + t + 2 * p;
    previousHeight = t;
  }
}

engine::Rect TexturePacker::GetUVs(const engine::Texture* texture) const {
  auto it = uvs_.find(texture);
  return it == uvs_.end() ? engine::Rect() : it->second;
}

void TexturePacker::Dispose() {
  diffuse.reset();
  normals.reset();
}

}  // namespace corvend::voxel
