/*
 * Packs block textures into a diffuse atlas and, if asked, a normals atlas, sampling on the CPU.
 * PackTextures first lays out a grid and records a UV rectangle for each diffuse texture, then
 * decodes each distinct source once and draws every tile with its eight border strips, and makes
 * the mips last. CustomBlit and DoPadding draw single pieces from a material's values; they and
 * PackTextures all end in Blit, which reads decoded Pixels through precomputed Taps. GetUVs
 * answers from the latest layout, which is made even where nothing is drawn.
 */
#include "voxel/texture_packer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_set>

#include "core/run_core.h"
#include "platform/engine/application.h"
#include "platform/engine/debug.h"
#include "platform/engine/jobs/thread_pool.h"
#include "platform/engine/media/shader.h"
#include "platform/engine/scene/resources.h"

namespace corvend::voxel {

namespace {

using engine::Color;
using engine::Texture2D;

// Decoded pixels of a source texture (rows bottom-up), sampled bilinearly and clamped.
struct Pixels {
  // The defaults form the single black pixel that Decode falls back to. The colours must number
  // width * height, row after row, since Taps indexes them without a check.
  int width = 1, height = 1;
  std::vector<Color> colours{Color(0, 0, 0, 1)};
};

// One coordinate of a bilinear sample: the two texels and the weight between them.
struct Tap {
  // At the edge of the allowed range i0 and i1 are the same texel, and the weight then has no
  // effect.
  int i0, i1;
  float t;
};

// The taps of every destination column and row of one blit, for one source size. A
// blit's u depends on the column only and v on the row only, so they are worked out once
// per blit, not once per pixel. (u0, v0)-(u1, v1) is the source rectangle in texture space;
// taps stay inside its texels, so a border strip repeats its edge without taking in the
// texels beyond.
struct Taps {
  // Borrowed: the Pixels must outlive the taps and must not move.
  const Pixels* pixels = nullptr;
  std::vector<Tap> cols, rows;

  static void Fill(std::vector<Tap>& out, const std::vector<float>& coords, int size, float lo, float hi) {
    const float f = static_cast<float>(size);
    // The small 1e-4 keeps rounding from moving the range by a texel. With 16 texels, a range of
    // 0.25 to 0.5 gives texels 4 to 7, even if 0.25 * 16 comes out as 3.99999.
    const int l = std::clamp(static_cast<int>(std::floor(lo * f + 1e-4f)), 0, size - 1);
    // Not allowed below l, so an empty range still yields one texel. Border strips need this when
    // the padding is under 4 and its quarter is 0.
    const int h = std::clamp(static_cast<int>(std::ceil(hi * f - 1e-4f)) - 1, l, size - 1);
    out.resize(coords.size());
    for (std::size_t k = 0; k < coords.size(); ++k) {
      // Texel centres lie at half steps: coordinate 0.5 over 4 texels gives 1.5, so texels 1 and 2
      // are mixed with weight 0.5.
      const float c = coords[k] * f - 0.5f;
      const float c0 = std::floor(c);
      out[k] = {std::clamp(static_cast<int>(c0), l, h), std::clamp(static_cast<int>(c0 + 1), l, h), c - c0};
    }
  }
  void Build(const Pixels& p, const std::vector<float>& us, const std::vector<float>& vs, float u0, float v0, float u1,
             float v1) {
    pixels = &p;
    Fill(cols, us, p.width, u0, u1);
    Fill(rows, vs, p.height, v0, v1);
  }
  Color At(std::size_t col, std::size_t row) const {
    const Tap& cx = cols[col];
    const Tap& cy = rows[row];
    const Color* r0 = pixels->colours.data() + static_cast<std::size_t>(cy.i0) * static_cast<std::size_t>(pixels->width);
    const Color* r1 = pixels->colours.data() + static_cast<std::size_t>(cy.i1) * static_cast<std::size_t>(pixels->width);
    // Blends along both rows, then between them. The weights are c minus its floor, from 0 up to
    // 1, so the unclamped form is enough.
    const Color bottom = Color::LerpUnclamped(r0[cx.i0], r0[cx.i1], cx.t);
    const Color top = Color::LerpUnclamped(r1[cx.i0], r1[cx.i1], cx.t);
    return Color::LerpUnclamped(bottom, top, cy.t);
  }
};

// Null and textures of other kinds count as unreadable, because the cast then gives null.
bool Readable(const engine::Texture* t) {
  const auto* t2 = dynamic_cast<const Texture2D*>(t);
  return t2 && t2->isReadable() && engine::GetTextureFormatInfo(t2->format()).readable;
}

// A null texture is passed over in silence; it means that no map was given, not that one failed.
void WarnUnreadable(const engine::Texture* t) {
  if (t && !Readable(t))
    engine::Debug::LogWarning("Atlas: texture '" + t->name() + "' cannot be read on the CPU; its tile is black");
}

// A source's pixels; an unreadable one reads as one black pixel.
Pixels Decode(const engine::Texture* t) {
  Pixels p;
  if (Readable(t)) {
    // Readable has already established the type, so the static cast holds.
    const auto* t2 = static_cast<const Texture2D*>(t);
    p.width = t2->width();
    p.height = t2->height();
    p.colours = t2->GetPixels();
  }
  // A texture may pass Readable and still give no pixels. Width and height are then reset along
  // with the colours, so the three keep matching.
  if (p.colours.empty()) p = Pixels();
  return p;
}

// What one blit reads: the decoded maps (null: the constant instead) and the material's
// values.
struct BlitInputs {
  // Must be set before Blit, which does not test it for null; the other maps may be null.
  const Pixels* diffuse = nullptr;
  const Pixels *normalMap = nullptr, *smoothMap = nullptr, *metalMap = nullptr, *emissiveMap = nullptr;
  // Size of the diffuse source, in whose texels the source rectangle is given. The maps may have
  // other sizes.
  int sourceWidth = 1, sourceHeight = 1;
  bool flipH = false, flipV = false;
  float brightness = 1, smoothness = 0, metallic = 0, emissive = 0;
};

// Draws into `target` and, when given, the normals atlas `second`. Writes only the
// destination rectangle's rows, so blits of disjoint rectangles may run at once.
void Blit(engine::RenderTexture* target, engine::RenderTexture* second, const BlitInputs& in, int destX, int destY,
          int destWidth, int destHeight, int srcX, int srcY, int srcWidth, int srcHeight) {
  const float W = static_cast<float>(in.sourceWidth), H = static_cast<float>(in.sourceHeight);
  const float sw = srcWidth < 0 ? W : static_cast<float>(srcWidth), sh = srcHeight < 0 ? H : static_cast<float>(srcHeight);
  // The source rectangle is turned into fractions of the diffuse size, so a map of another size is
  // read over the same part. With a width of 16, srcX 12 and srcWidth 4 give su = 0.75 and suw =
  // 0.25. A negative source width or height means the whole side.
  const float su = static_cast<float>(srcX) / W, sv = static_cast<float>(srcY) / H, suw = sw / W, svh = sh / H;
  // Only what lies inside the target is drawn.
  const int x0 = std::max(0, destX), y0 = std::max(0, destY);
  const int x1 = std::min(target->width(), destX + destWidth), y1 = std::min(target->height(), destY + destHeight);
  // A rectangle of no width or height also ends here, so the divisions by destWidth and destHeight
  // below cannot meet 0. Strips with zero padding rely on it.
  if (x0 >= x1 || y0 >= y1) return;
  std::vector<float> us(static_cast<std::size_t>(x1 - x0)), vs(static_cast<std::size_t>(y1 - y0));
  for (int x = x0; x < x1; ++x) {
    // Samples at the pixel's centre and counts from destX, not x0, so clipping does not shift the
    // picture. In a 16-wide tile the first pixel has u = 0.5 / 16 = 0.03125.
    float u = (static_cast<float>(x - destX) + 0.5f) / static_cast<float>(destWidth);
    // Mirrored before the source offset is added, so the flip stays inside the source rectangle.
    if (in.flipH) u = 1 - u;
    us[static_cast<std::size_t>(x - x0)] = su + u * suw;
  }
  for (int y = y0; y < y1; ++y) {
    float v = (static_cast<float>(y - destY) + 0.5f) / static_cast<float>(destHeight);
    if (in.flipV) v = 1 - v;
    vs[static_cast<std::size_t>(y - y0)] = sv + v * svh;
  }
  // Maps of one size share their taps (usually all of them).
  std::vector<Taps> built;
  // Pointers into this vector are handed out, so it must not reallocate. The five calls below add
  // at most one entry each; a further map needs a larger reserve.
  built.reserve(5);
  auto tapsOf = [&](const Pixels* p) -> const Taps* {
    if (!p) return nullptr;
    for (const Taps& t : built)
      if (t.pixels->width == p->width && t.pixels->height == p->height) {
        if (t.pixels == p) return &t;
        // The indices and weights depend on the size alone, so a copy aimed at the other pixels
        // will do.
        Taps copy = t;
        copy.pixels = p;
        built.push_back(std::move(copy));
        return &built.back();
      }
    built.emplace_back().Build(*p, us, vs, su, sv, su + suw, sv + svh);
    return &built.back();
  };
  const Taps* d = tapsOf(in.diffuse);
  const Taps* em = tapsOf(in.emissiveMap);
  // Without a normals atlas these three maps are not read, so no taps are built for them.
  const Taps* nm = second ? tapsOf(in.normalMap) : nullptr;
  const Taps* sm = second ? tapsOf(in.smoothMap) : nullptr;
  const Taps* mm = second ? tapsOf(in.metalMap) : nullptr;
  std::vector<Color> row(us.size()), row2(second ? us.size() : 0);
  for (std::size_t r = 0; r < vs.size(); ++r) {
    for (std::size_t c = 0; c < us.size(); ++c) {
      const Color dc = d->At(c, r);
      const float e = em ? em->At(c, r).r : in.emissive;
      // Brightness scales the colour only. The alpha of the diffuse atlas carries emission, taken
      // from the map's red or from the constant; the source's own alpha is not kept.
      row[c] = Color(dc.r * in.brightness, dc.g * in.brightness, dc.b * in.brightness, e);
      if (second) {
        // Without a map the flat normal (0.5, 0.5, 1) stands in. Only its red and green are
        // stored, because blue holds smoothness and alpha holds metallic in this atlas.
        const Color n = nm ? nm->At(c, r) : Color(0.5f, 0.5f, 1, 1);
        const float smooth = sm ? sm->At(c, r).r : in.smoothness;
        const float metal = mm ? mm->At(c, r).r : in.metallic;
        row2[c] = Color(n.r, n.g, smooth, metal);
      }
    }
    const int y = y0 + static_cast<int>(r);
    target->SetPixelRow(x0, y, row);
    if (second) second->SetPixelRow(x0, y, row2);
  }
}

// The d fields are the destination in atlas pixels and the s fields the source in texels, in the
// order Blit takes them.
struct Strip {
  bool flipH, flipV;
  int dx, dy, dw, dh, sx, sy, sw, sh;
};

// The eight border strips around a tile: each stretches the source's outermost quarter
// of the padding width, mirrored so the seam matches the tile's edge. The far strips
// read the source's own far edge, whatever its size against the tile's.
std::array<Strip, 8> PaddingStrips(const engine::Rect& tile, int pad, int W, int H) {
  // Padding 16 gives 4, so the outer 4 texels are stretched over 16 atlas pixels. The strips below
  // and to the left of the tile are flipped, which puts the source's first row or column against
  // the tile.
  const int q = pad / 4;
  const int x = static_cast<int>(tile.x), y = static_cast<int>(tile.y);
  const int w = static_cast<int>(tile.width), h = static_cast<int>(tile.height);
  return {{
      {false, true, x, y - pad, w, pad, 0, 0, W, q},
      {false, false, x, y + h, w, pad, 0, H - q, W, q},
      {true, false, x - pad, y, pad, h, 0, 0, q, H},
      {false, false, x + w, y, pad, h, W - q, 0, q, H},
      {true, true, x - pad, y - pad, pad, pad, 0, 0, q, q},
      {false, true, x + w, y - pad, pad, pad, W - q, 0, q, q},
      {false, false, x + w, y + h, pad, pad, W - q, H - q, q, q},
      {true, false, x - pad, y + h, pad, pad, 0, H - q, q, q},
  }};
}

}  // namespace

void TexturePacker::CustomBlit(engine::RenderTexture* target, const Texture2D* source, engine::Material* material,
                               int destX, int destY, int destWidth, int destHeight, int srcX, int srcY, int srcWidth,
                               int srcHeight) {
  if (target == nullptr || source == nullptr) {
    engine::Debug::LogError("CustomBlit: Render target or source texture is null.");
    return;
  }
  // A missing material or property gives the fallback, so a blit also works without a material.
  auto prop = [&](const char* name, float fallback) {
    return material && material->HasProperty(name) ? material->GetFloat(name) : fallback;
  };
  std::vector<Pixels> decoded;
  // The inputs keep pointers into this vector, so it must not reallocate; the source and the
  // emissive map fill at most two places.
  decoded.reserve(5);
  auto decode = [&](const engine::Texture* t) -> const Pixels* {
    WarnUnreadable(t);
    return &decoded.emplace_back(Decode(t));
  };
  auto map = [&](const char* name) -> const Pixels* {
    if (!material || !material->HasProperty(name)) return nullptr;
    engine::Ref<engine::Texture> t = material->GetTexture(name);
    return t ? decode(t.get()) : nullptr;
  };
  BlitInputs in;
  in.flipH = prop("_FlipHorizontal", 0) != 0;
  in.flipV = prop("_FlipVertical", 0) != 0;
  in.brightness = prop("_Brightness", 1);
  in.smoothness = prop("_Smoothness", 0);
  in.metallic = prop("_Metallic", 0);
  in.emissive = prop("_Emissive", 0);
  in.sourceWidth = source->width();
  in.sourceHeight = source->height();
  in.diffuse = decode(source);
  // Only the diffuse atlas is drawn here; the normals atlas is drawn by a pack.
  in.emissiveMap = in.emissive == -1 ? map("_EmissiveMap") : nullptr;
  Blit(target, nullptr, in, destX, destY, destWidth, destHeight, srcX, srcY, srcWidth, srcHeight);
}

void TexturePacker::DoPadding(engine::RenderTexture* target, const Texture2D* source, const engine::Rect& tile,
                              int pad, engine::Material* material) {
  if (target == nullptr || source == nullptr) {
    engine::Debug::LogError("CustomBlit: Render target or source texture is null.");
    return;
  }
  for (const Strip& s : PaddingStrips(tile, pad, source->width(), source->height())) {
    if (material) {
      // CustomBlit takes its flips from the material, so they are set anew before each strip.
      material->SetFloat("_FlipHorizontal", s.flipH ? 1.0f : 0.0f);
      material->SetFloat("_FlipVertical", s.flipV ? 1.0f : 0.0f);
    }
    CustomBlit(target, source, material, s.dx, s.dy, s.dw, s.dh, s.sx, s.sy, s.sw, s.sh);
  }
  if (material) {
    // Cleared so that a later blit with the same material is not mirrored. The values the material
    // had before the call are not restored.
    material->SetFloat("_FlipHorizontal", 0);
    material->SetFloat("_FlipVertical", 0);
  }
}

void TexturePacker::PackTextures(const std::vector<TextureSet>& sets, int desiredPadding, int width, int height,
                                 int numMips, int normalizedSize, bool packNormals) {
  // Cleared ahead of the size test, so a refused call also leaves no old rectangles behind; the
  // atlases themselves then stay as they were.
  uvs_.clear();
  placed_.clear();
  if (width < 1 || height < 1) return;
  auto makeAtlas = [&](const char* name) {
    auto rt = engine::MakeRef<engine::RenderTexture>(width, height, 0, engine::RenderTextureFormat::ARGB32);
    rt->SetName(name);
    rt->useMipMap = true;
    // Mips are made by hand at the end of the pack, after the last tile is drawn.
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
  // In this method the material serves as the sign to draw: where it stays null, no jobs are
  // queued. Outside play mode drawing goes ahead whatever IsClient says.
  if (core::RunCore::IsClient() || !engine::Application::isPlaying()) {
    engine::Ref<engine::Shader> shader = engine::Shader::Find(kShaderName);
    if (!shader) {
      using T = engine::ShaderPropertyType;
      // Registered only when the lookup finds nothing, so later packs reuse it. The default of 1
      // for _Brightness agrees with the fallback in CustomBlit.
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
  // If this load gives null, the normal map stays null and Blit uses its own flat normal.
  engine::Ref<engine::Texture2D> flatNormal = engine::Resources::Load<engine::Texture2D>("BaseTextures/flatnormal");
  auto solid = [](const Color& c) {
    auto t = engine::MakeRef<Texture2D>(1, 1, engine::TextureFormat::RGBA32, false, true);
    t->SetPixel(0, 0, c);
    t->Apply(false);
    return t;
  };
  const engine::Ref<Texture2D> black = solid(Color(0, 0, 0, 1)), white = solid(Color(1, 1, 1, 1));

  // With normalizedSize below 1 a tile starts out as large as the atlas. On a square atlas a
  // normalizedSize of 64 gives 64 x 64.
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
  // Lay out first; draw afterwards, each tile (with its border) on its own, since tiles
  // and borders never overlap.
  struct Job {
    // An index into sets and the tile's corner in atlas pixels, without its border.
    std::size_t set;
    int x, y;
  };
  std::vector<Job> jobs;
  const float t = static_cast<float>(tileWidth);
  const float p = static_cast<float>(desiredPadding);
  float x = p, y = p, previousHeight = static_cast<float>(tileHeight);
  int rowHeight = 0;
  for (std::size_t i = 0; i < sets.size(); ++i) {
    const TextureSet& set = sets[i];
    // Each tile needs its padding on both sides. With tile 64 and padding 16 in a 256-wide atlas,
    // x goes 16, 112, 208; as 208 + 64 + 16 = 288 is too wide, the third tile starts a new row at
    // y = 16 + 64 + 32 = 112.
    if (x + t + p > static_cast<float>(width)) {
      x = p;
      y = y + previousHeight + 2 * p;
      rowHeight = 0;
    }
    rowHeight = std::max(tileHeight, rowHeight);
    // The first tile that does not fit ends the layout, so it and the sets after it get no
    // rectangle.
    if (y + static_cast<float>(rowHeight) + p > static_cast<float>(height)) {
      engine::Debug::LogError("Atlas is full! (Mip level = 0)");
      break;
    }
    // A set without a diffuse texture gets neither job nor rectangle but still uses up its grid
    // place, as x moves on regardless.
    if (material && set.diffuse) jobs.push_back({i, static_cast<int>(x), static_cast<int>(y)});
    if (set.diffuse) {
      // The rectangle leaves out the border: a 64 tile at x = 16 in a 256-wide atlas starts at
      // 0.0625 and is 0.25 wide. If two sets share a diffuse texture, the later rectangle replaces
      // the earlier one.
      uvs_[set.diffuse.get()] = engine::Rect(x / static_cast<float>(width), y / static_cast<float>(height),
                                             t / static_cast<float>(width), t / static_cast<float>(height));
      placed_.push_back(set.diffuse);
    }
    x = x + t + 2 * p;
    previousHeight = t;
  }
  if (!jobs.empty()) {
    // What a tile reads: its maps, or the stand-ins, and the constants they replace.
    struct Sources {
      const engine::Texture *diffuse, *normal, *smooth, *metal, *emissive;
    };
    auto sourcesOf = [&](const TextureSet& set) {
      Sources out{set.diffuse.get(), set.normals ? set.normals.get() : flatNormal.get(), nullptr, nullptr, nullptr};
      if (set.smoothTexture || set.smoothness == -1) out.smooth = set.smoothTexture ? set.smoothTexture.get() : white.get();
      if (set.metalTexture || set.metallic == -1) out.metal = set.metalTexture ? set.metalTexture.get() : black.get();
      if (set.emissiveTexture || set.emissive == -1)
        out.emissive = set.emissiveTexture ? set.emissiveTexture.get() : black.get();
      return out;
    };
    // Each distinct source is decoded once, in parallel; warnings keep first-use order.
    std::vector<const engine::Texture*> order;
    std::unordered_map<const engine::Texture*, std::size_t> slot;
    auto use = [&](const engine::Texture* tex) {
      // The emplace succeeds only at the first sight of a texture, so one shared by many sets gets
      // a single slot and a single warning. The slot number is the texture's place in order.
      if (tex && slot.emplace(tex, order.size()).second) {
        WarnUnreadable(tex);
        order.push_back(tex);
      }
    };
    for (const Job& job : jobs) {
      const Sources src = sourcesOf(sets[job.set]);
      for (const engine::Texture* tex : {src.diffuse, src.normal, src.smooth, src.metal, src.emissive}) use(tex);
    }
    std::vector<Pixels> decoded(order.size());
    // Each job writes only its own element of a vector that already has its full size. Complete
    // waits for them all, so drawing starts with every source decoded.
    engine::jobs::ParallelFor(static_cast<int>(order.size()), 1, [&](int i) {
      decoded[static_cast<std::size_t>(i)] = Decode(order[static_cast<std::size_t>(i)]);
    }).Complete();
    auto pixelsOf = [&](const engine::Texture* tex) -> const Pixels* {
      // The draw jobs call this at the same time, so the lookup must not insert; at does not,
      // while operator[] could.
      return tex ? &decoded[slot.at(tex)] : nullptr;
    };
    engine::RenderTexture* second = normals.get();
    for (engine::RenderTexture* rt : {diffuse.get(), second})
      if (rt) {
        // Done once per atlas before the jobs start, not from inside them.
        rt->MakePixels();
        rt->MarkDrawn();
      }
    auto draw = [&](int k) {
      const Job& job = jobs[static_cast<std::size_t>(k)];
      const TextureSet& set = sets[job.set];
      const Sources src = sourcesOf(set);
      BlitInputs in;
      in.diffuse = pixelsOf(src.diffuse);
      in.normalMap = pixelsOf(src.normal);
      in.smoothMap = pixelsOf(src.smooth);
      in.metalMap = pixelsOf(src.metal);
      in.emissiveMap = pixelsOf(src.emissive);
      // The diffuse texture sets the scale for all maps of the tile, as Blit expects.
      in.sourceWidth = set.diffuse->width();
      in.sourceHeight = set.diffuse->height();
      in.brightness = set.brightness;
      // Blit ignores the constant whenever the map is there, so the -1 only marks that case.
      in.smoothness = set.smoothTexture ? -1.0f : set.smoothness;
      in.metallic = set.metalTexture ? -1.0f : set.metallic;
      in.emissive = set.emissiveTexture ? -1.0f : set.emissive;
      // The tile is drawn before the strips, while both flips are still off; the -1 sizes take the
      // whole source.
      Blit(diffuse.get(), second, in, job.x, job.y, tileWidth, tileWidth, 0, 0, -1, -1);
      const engine::Rect tile(static_cast<float>(job.x), static_cast<float>(job.y), t, t);
      // The same inputs serve for the border. They are local to this job, so changing the flips
      // does not disturb other tiles.
      for (const Strip& strip : PaddingStrips(tile, desiredPadding, in.sourceWidth, in.sourceHeight)) {
        in.flipH = strip.flipH;
        in.flipV = strip.flipV;
        Blit(diffuse.get(), second, in, strip.dx, strip.dy, strip.dw, strip.dh, strip.sx, strip.sy, strip.sw, strip.sh);
      }
    };
    // A negative padding lets neighbours overlap: then tiles are drawn in order.
    if (desiredPadding >= 0) {
      // Complete must come before the mips are made, as they are built from the finished tiles.
      engine::jobs::ParallelFor(static_cast<int>(jobs.size()), 1, draw).Complete();
    } else {
      // Where tiles overlap, the later set's pixels stay on top, the same way on each run.
      for (int k = 0; k < static_cast<int>(jobs.size()); ++k) draw(k);
    }
  }
  diffuse->GenerateMips();
  if (normals) normals->GenerateMips();
}

engine::Rect TexturePacker::GetUVs(const engine::Texture* texture) const {
  auto it = uvs_.find(texture);
  // An unknown texture, or one that did not fit, gives a default Rect, not an error.
  return it == uvs_.end() ? engine::Rect() : it->second;
}

void TexturePacker::Dispose() {
  // Only the atlases are let go; the rectangles stay, so GetUVs keeps answering until the next
  // pack.
  diffuse.reset();
  normals.reset();
}

}  // namespace corvend::voxel
