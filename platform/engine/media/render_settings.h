#pragma once
// Process-wide rendering stores: the scene's render settings, quality levels and graphics
// settings. Nothing renders with them; code that sets and reads them sees real values.

#include <string>
#include <vector>

#include "platform/engine/color.h"
#include "platform/engine/media/material.h"

namespace corvend::engine {

enum class AmbientMode { Skybox = 0, Trilight = 1, Flat = 3, Custom = 4 };
enum class FogMode { Linear = 1, Exponential = 2, ExponentialSquared = 3 };

class RenderSettings {
 public:
  static Ref<Material> skybox();
  static void SetSkybox(Ref<Material> material);
  static Color ambientLight();
  static void SetAmbientLight(const Color& c);
  static AmbientMode ambientMode();
  static void SetAmbientMode(AmbientMode mode);
  static float ambientIntensity();
  static void SetAmbientIntensity(float v);
  static bool fog();
  static void SetFog(bool on);
  static Color fogColor();
  static void SetFogColor(const Color& c);
  static FogMode fogMode();
  static void SetFogMode(FogMode mode);
  static float fogDensity();
  static void SetFogDensity(float d);
  static float fogStartDistance();
  static void SetFogStartDistance(float d);
  static float fogEndDistance();
  static void SetFogEndDistance(float d);
  static void Reset();
};

// The scene's baked lighting: how many light maps it has and its light probes. Nothing
// bakes or samples them; a scene starts with none (no probes at all: -1).
class LightmapSettings {
 public:
  static int lightmapCount();
  static void SetLightmapCount(int count);
  static int lightProbeCount();
  static void SetLightProbeCount(int count);
  static void Reset();
};

class QualitySettings {
 public:
  // The level names, lowest first.
  static std::vector<std::string> names();
  static void SetNames(std::vector<std::string> names);
  static int GetQualityLevel();
  // Out-of-range levels are clamped.
  static void SetQualityLevel(int index, bool applyExpensiveChanges = true);
  static int vSyncCount();
  static void SetVSyncCount(int count);
  static int antiAliasing();
  static void SetAntiAliasing(int samples);  // 0, 2, 4 or 8
  static float shadowDistance();
  static void SetShadowDistance(float d);
  static float lodBias();
  static void SetLodBias(float b);
  static int maximumLODLevel();
  static void SetMaximumLODLevel(int l);
  static int pixelLightCount();
  static void SetPixelLightCount(int n);
  static int globalTextureMipmapLimit();
  static void SetGlobalTextureMipmapLimit(int n);
  static float resolutionScalingFixedDPIFactor();
  static void SetResolutionScalingFixedDPIFactor(float f);
  static void Reset();
};

class GraphicsSettings {
 public:
  // The active render pipeline's name (empty: the built-in one).
  static std::string renderPipelineAssetName();
  static void SetRenderPipelineAssetName(std::string name);
  static bool lightsUseLinearIntensity();
  static void SetLightsUseLinearIntensity(bool on);
  static bool useScriptableRenderPipelineBatching();
  static void SetUseScriptableRenderPipelineBatching(bool on);
  static void Reset();
};

}  // namespace corvend::engine
