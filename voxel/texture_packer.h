#pragma once

// The block texture atlas: a fixed grid of equal tiles, one per distinct face texture,
// each surrounded by a border stretched from the tile's own outermost pixels so that
// filtering and mip levels do not bleed between neighbours. It is drawn in software, on
// clients only (a dedicated server lays out the grid and records the same rectangles
// but draws nothing): both atlases are 8-bit RGBA render textures with a mip chain.
//
// Atlas 0 ("VWAtlasDiffuse"): RGB the diffuse colour times the set's brightness, A the
// emissive value. Atlas 1 ("VWAtlasNormals", when normals are packed): R, G the normal
// map's x and y, B smoothness, A metallic. Each value comes from its map, or from the
// set's constant when the set has no map.

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "platform/engine/geometry.h"
#include "platform/engine/media/material.h"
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
  static constexpr const char* kShaderName = "Corvend/AtlasDiffuse";

  // Lays the sets out in order; a set that no longer fits logs "Atlas is full! (Mip
  // level = 0)" once and it and the rest get no rectangle. Draws only on clients or
  // outside play mode.
  void PackTextures(const std::vector<TextureSet>& sets, int desiredPadding, int width, int height, int numMips,
                    int normalizedSize, bool packNormals);
  // The recorded rectangle in 0-1 atlas space, or zero for a texture not placed.
  engine::Rect GetUVs(const engine::Texture* texture) const;
  void Dispose();

  // Draws the source rectangle (source pixels; a negative width or height is the whole
  // side) into the destination rectangle (target pixels, y down from the top) through
  // the packing material: bilinear samples clamped to the source, mirrored by the
  // material's "_FlipHorizontal" and "_FlipVertical".
  static void CustomBlit(engine::RenderTexture* target, const engine::Texture2D* source, engine::Material* material,
                         int destX, int destY, int destWidth, int destHeight, int srcX, int srcY, int srcWidth,
                         int srcHeight);
  // The eight border strips around a tile (x, y, w, h) drawn from the source's edges.
  static void DoPadding(engine::RenderTexture* target, const engine::Texture2D* source, const engine::Rect& tile,
                        int pad, engine::Material* material);

  engine::Ref<engine::RenderTexture> diffuse, normals;

 private:
  std::unordered_map<const engine::Texture*, engine::Rect> uvs_;
  std::vector<engine::Ref<engine::Texture2D>> placed_;  // keeps the keys alive
};

}  // namespace corvend::voxel
