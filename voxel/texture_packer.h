#pragma once

// The block texture atlas: a fixed grid of equal tiles, one per distinct face texture,
// each surrounded by a border of its own edge pixels. This build lays out the grid and
// records every texture's rectangle; it draws nothing (there is no device here, and a
// server never draws its atlases either), so `diffuse` and `normals` stay null.

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "platform/engine/geometry.h"
#include "platform/engine/media/texture2d.h"

namespace corvend::voxel {

class TexturePacker {
 public:
  // One distinct diffuse texture and what its tile carries besides.
  struct TextureSet {
    engine::Ref<engine::Texture2D> diffuse, normals, smoothTexture, metalTexture, emissiveTexture;
    float smoothness = 0, metallic = 0, normalScale = 1, emissive = 0, brightness = 1;
  };

  static inline int anisoLevel = 1;

  // Lays the sets out in order; a set that no longer fits logs "Atlas is full! (Mip
  // level = 0)" once and it and the rest get no rectangle.
  void PackTextures(const std::vector<TextureSet>& sets, int desiredPadding, int width, int height, int numMips,
                    int normalizedSize, bool packNormals);
  // The recorded rectangle in 0-1 atlas space, or zero for a texture not placed.
  engine::Rect GetUVs(const engine::Texture* texture) const;
  void Dispose();

  engine::Ref<engine::RenderTexture> diffuse, normals;

 private:
  std::unordered_map<const engine::Texture*, engine::Rect> uvs_;
  std::vector<engine::Ref<engine::Texture2D>> placed_;  // keeps the keys alive
};

}  // namespace corvend::voxel
