#include "voxel/texture_packer.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "core/run_core.h"
#include "platform/engine/application.h"
#include "platform/engine/debug.h"
#include "platform/engine/media/shader.h"
#include "platform/engine/scene/resources.h"

namespace corvend::voxel {

namespace {

using engine::Color;
using engine::Texture2D;

// Decoded pixels of a source texture (rows bottom-up), sampled bilinearly and clamped.
struct Pixels {
  int width = 1, height = 1;
  std::vector<Color> colours{Color(0, 0, 0, 1)};

  // (u0, v0)-(u1, v1): the source rectangle in texture space; samples stay inside its
  // texels, so a border strip repeats its edge without taking in the texels beyond.
  Color Sample(float u, float v, float u0, float v0, float u1, float v1) const {
    const float fw = static_cast<float>(width), fh = static_cast<float>(height);
    const int lx = std::clamp(static_cast<int>(std::floor(u0 * fw + 1e-4f)), 0, width - 1);
    const int ly = std::clamp(static_cast<int>(std::floor(v0 * fh + 1e-4f)), 0, height - 1);
    const int hx = std::clamp(static_cast<int>(std::ceil(u1 * fw - 1e-4f)) - 1, lx, width - 1);
    const int hy = std::clamp(static_cast<int>(std::ceil(v1 * fh - 1e-4f)) - 1, ly, height - 1);
    const float fx = u * fw - 0.5f, fy = v * fh - 0.5f;
    const float x0f = std::floor(fx), y0f = std::floor(fy);
    const float tx = fx - x0f, ty = fy - y0f;
    auto at = [&](float x, float y) {
      const int xi = std::clamp(static_cast<int>(x), lx, hx), yi = std::clamp(static_cast<int>(y), ly, hy);
      return colours[static_cast<std::size_t>(yi) * static_cast<std::size_t>(width) + static_cast<std::size_t>(xi)];
    };
    const Color bottom = Color::LerpUnclamped(at(x0f, y0f), at(x0f + 1, y0f), tx);
    const Color top = Color::LerpUnclamped(at(x0f, y0f + 1), at(x0f + 1, y0f + 1), tx);
    return Color::LerpUnclamped(bottom, top, ty);
  }
};

// What one pack has decoded, so each source is read once however many strips it draws.
struct Cache {
  std::unordered_map<const engine::Texture*, Pixels> pixels;
  const Pixels& Of(const engine::Texture* t) {
    auto it = pixels.find(t);
    if (it != pixels.end()) return it->second;
    Pixels p;
    const auto* t2 = dynamic_cast<const Texture2D*>(t);
    if (t2 && t2->isReadable() && engine::GetTextureFormatInfo(t2->format()).readable) {
      p.width = t2->width();
      p.height = t2->height();
      p.colours = t2->GetPixels();
    } else if (t) {
      engine::Debug::LogWarning("Atlas: texture '" + t->name() + "' cannot be read on the CPU; its tile is black");
    }
    if (p.colours.empty()) p = Pixels();
    return pixels.emplace(t, std::move(p)).first->second;
  }
};

Cache* g_cache = nullptr;                         // the pack in progress
engine::RenderTexture* g_secondTarget = nullptr;  // the normals atlas of the pack in progress

}  // namespace

void TexturePacker::CustomBlit(engine::RenderTexture* target, const Texture2D* source, engine::Material* material,
                               int destX, int destY, int destWidth, int destHeight, int srcX, int srcY, int srcWidth,
                               int srcHeight) {
  if (target == nullptr || source == nullptr) {
    engine::Debug::LogError("CustomBlit: Render target or source texture is null.");
    return;
  }
  Cache local;
  Cache& cache = g_cache ? *g_cache : local;
  const float W = static_cast<float>(source->width()), H = static_cast<float>(source->height());
  const float sw = srcWidth < 0 ? W : static_cast<float>(srcWidth), sh = srcHeight < 0 ? H : static_cast<float>(srcHeight);
  const float su = static_cast<float>(srcX) / W, sv = static_cast<float>(srcY) / H, suw = sw / W, svh = sh / H;
  auto prop = [&](const char* name, float fallback) {
    return material && material->HasProperty(name) ? material->GetFloat(name) : fallback;
  };
  auto map = [&](const char* name) -> const Pixels* {
    if (!material || !material->HasProperty(name)) return nullptr;
    engine::Ref<engine::Texture> t = material->GetTexture(name);
    return t ? &cache.Of(t.get()) : nullptr;
  };
  const bool flipH = prop("_FlipHorizontal", 0) != 0, flipV = prop("_FlipVertical", 0) != 0;
  const float brightness = prop("_Brightness", 1);
  const float smoothness = prop("_Smoothness", 0), metallic = prop("_Metallic", 0), emissive = prop("_Emissive", 0);
  const Pixels& diffuse = cache.Of(source);
  const Pixels* normalMap = map("_NormalMap");
  const Pixels* smoothMap = smoothness == -1 ? map("_SmoothMap") : nullptr;
  const Pixels* metalMap = metallic == -1 ? map("_MetalMap") : nullptr;
  const Pixels* emissiveMap = emissive == -1 ? map("_EmissiveMap") : nullptr;
  engine::RenderTexture* second = g_secondTarget;
  // Only what lies inside the target is drawn.
  const int x0 = std::max(0, destX), y0 = std::max(0, destY);
  const int x1 = std::min(target->width(), destX + destWidth), y1 = std::min(target->height(), destY + destHeight);
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      float u = (static_cast<float>(x - destX) + 0.5f) / static_cast<float>(destWidth);
      float v = (static_cast<float>(y - destY) + 0.5f) / static_cast<float>(destHeight);
      if (flipH) u = 1 - u;
      if (flipV) v = 1 - v;
      u = su + u * suw;
      v = sv + v * svh;
      const Color d = diffuse.Sample(u, v, su, sv, su + suw, sv + svh);
      const float e = emissiveMap ? emissiveMap->Sample(u, v, su, sv, su + suw, sv + svh).r : emissive;
      target->SetPixel(x, y, Color(d.r * brightness, d.g * brightness, d.b * brightness, e));
      if (second) {
        const Color n = normalMap ? normalMap->Sample(u, v, su, sv, su + suw, sv + svh) : Color(0.5f, 0.5f, 1, 1);
        const float s = smoothMap ? smoothMap->Sample(u, v, su, sv, su + suw, sv + svh).r : smoothness;
        const float m = metalMap ? metalMap->Sample(u, v, su, sv, su + suw, sv + svh).r : metallic;
        second->SetPixel(x, y, Color(n.r, n.g, s, m));
      }
    }
}

void TexturePacker::DoPadding(engine::RenderTexture* target, const Texture2D* source, const engine::Rect& tile,
                              int pad, engine::Material* material) {
  if (target == nullptr || source == nullptr) {
    engine::Debug::LogError("CustomBlit: Render target or source texture is null.");
    return;
  }
  const int q = pad / 4;
  const int x = static_cast<int>(tile.x), y = static_cast<int>(tile.y);
  const int w = static_cast<int>(tile.width), h = static_cast<int>(tile.height);
  // The far strips read the source's own far edge, whatever its size against the tile's.
  const int W = source->width(), H = source->height();
  struct Strip {
    int flipH, flipV, dx, dy, dw, dh, sx, sy, sw, sh;
  };
  const Strip strips[8] = {
      {0, 1, x, y - pad, w, pad, 0, 0, W, q},
      {0, 0, x, y + h, w, pad, 0, H - q, W, q},
      {1, 0, x - pad, y, pad, h, 0, 0, q, H},
      {0, 0, x + w, y, pad, h, W - q, 0, q, H},
      {1, 1, x - pad, y - pad, pad, pad, 0, 0, q, q},
      {0, 1, x + w, y - pad, pad, pad, W - q, 0, q, q},
      {0, 0, x + w, y + h, pad, pad, W - q, H - q, q, q},
      {1, 0, x - pad, y + h, pad, pad, 0, H - q, q, q},
  };
  for (const Strip& s : strips) {
    if (material) {
      material->SetFloat("_FlipHorizontal", static_cast<float>(s.flipH));
      material->SetFloat("_FlipVertical", static_cast<float>(s.flipV));
    }
    CustomBlit(target, source, material, s.dx, s.dy, s.dw, s.dh, s.sx, s.sy, s.sw, s.sh);
  }
  if (material) {
    material->SetFloat("_FlipHorizontal", 0);
    material->SetFloat("_FlipVertical", 0);
  }
}

void TexturePacker::PackTextures(const std::vector<TextureSet>& sets, int desiredPadding, int width, int height,
                                 int numMips, int normalizedSize, bool packNormals) {
  uvs_.clear();
  placed_.clear();
  if (width < 1 || height < 1) return;
  auto makeAtlas = [&](const char* name) {
    auto rt = engine::MakeRef<engine::RenderTexture>(width, height, 0, engine::RenderTextureFormat::ARGB32);
    rt->SetName(name);
    rt->useMipMap = true;
    rt->autoGenerateMips = false;
    rt->mipLevels = numMips;
    rt->sRGB = false;
    rt->anisoLevel = anisoLevel;
    rt->filterMode = engine::FilterMode::Trilinear;
    rt->Create();
    rt->Clear(Color(0, 0, 0, 1));
    return rt;
  };
  diffuse = makeAtlas("VWAtlasDiffuse");
  normals = packNormals ? makeAtlas("VWAtlasNormals") : nullptr;

  // A dedicated server lays the grid out but draws nothing.
  engine::Ref<engine::Material> material;
  if (core::RunCore::IsClient() || !engine::Application::isPlaying()) {
    engine::Ref<engine::Shader> shader = engine::Shader::Find(kShaderName);
    if (!shader) {
      using T = engine::ShaderPropertyType;
      shader = engine::Shader::Register(
          kShaderName, {{"_MainTex", T::Texture, {}, "white", {}},        {"_NormalMap", T::Texture, {}, "bump", {}},
                        {"_SmoothMap", T::Texture, {}, "white", {}},      {"_MetalMap", T::Texture, {}, "black", {}},
                        {"_EmissiveMap", T::Texture, {}, "black", {}},    {"_Smoothness", T::Float, {}, "", {}},
                        {"_Metallic", T::Float, {}, "", {}},              {"_Emissive", T::Float, {}, "", {}},
                        {"_Brightness", T::Float, {1, 0, 0, 0}, "", {}},  {"_FlipHorizontal", T::Float, {}, "", {}},
                        {"_FlipVertical", T::Float, {}, "", {}}});
    }
    material = engine::MakeRef<engine::Material>(shader);
  }
  engine::Ref<engine::Texture2D> flatNormal = engine::Resources::Load<engine::Texture2D>("BaseTextures/flatnormal");
  auto solid = [](const Color& c) {
    auto t = engine::MakeRef<Texture2D>(1, 1, engine::TextureFormat::RGBA32, false, true);
    t->SetPixel(0, 0, c);
    t->Apply(false);
    return t;
  };
  const engine::Ref<Texture2D> black = solid(Color(0, 0, 0, 1)), white = solid(Color(1, 1, 1, 1));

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
  Cache cache;
  g_cache = &cache;
  g_secondTarget = material ? normals.get() : nullptr;
  const float t = static_cast<float>(tileWidth);
  const float p = static_cast<float>(desiredPadding);
  float x = p, y = p, previousHeight = static_cast<float>(tileHeight);
  int rowHeight = 0;
  for (const TextureSet& set : sets) {
    if (material) {
      material->SetTexture("_NormalMap", set.normals ? set.normals : flatNormal);
      material->SetTexture("_SmoothMap", set.smoothTexture ? set.smoothTexture : white);
      material->SetFloat("_Smoothness", set.smoothTexture ? -1.0f : set.smoothness);
      material->SetTexture("_MetalMap", set.metalTexture ? set.metalTexture : black);
      material->SetFloat("_Metallic", set.metalTexture ? -1.0f : set.metallic);
      material->SetTexture("_EmissiveMap", set.emissiveTexture ? set.emissiveTexture : black);
      material->SetFloat("_Emissive", set.emissiveTexture ? -1.0f : set.emissive);
      material->SetFloat("_Brightness", set.brightness);
    }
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
    if (material && set.diffuse) {
      const engine::Rect tile(static_cast<float>(static_cast<int>(x)), static_cast<float>(static_cast<int>(y)), t, t);
      CustomBlit(diffuse.get(), set.diffuse.get(), material.get(), static_cast<int>(x), static_cast<int>(y), tileWidth,
                 tileWidth, 0, 0, -1, -1);
      DoPadding(diffuse.get(), set.diffuse.get(), tile, desiredPadding, material.get());
    }
    if (set.diffuse) {
      uvs_[set.diffuse.get()] = engine::Rect(x / static_cast<float>(width), y / static_cast<float>(height),
                                             t / static_cast<float>(width), t / static_cast<float>(height));
      placed_.push_back(set.diffuse);
    }
    x = x + t + 2 * p;
    previousHeight = t;
  }
  g_cache = nullptr;
  g_secondTarget = nullptr;
  diffuse->GenerateMips();
  if (normals) normals->GenerateMips();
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
