/*
 * Keeps the render, lighting, quality and graphics settings in four structs, each a function-local
 * static reached through a one-letter accessor. The public static methods read and write those
 * structs directly, and the getters return copies, so changing a result changes no setting.
 * Defaults live in the member initialisers, which lets each Reset assign a fresh struct. Some
 * setters limit their input and others store it as given. No lock guards the fields, so callers on
 * several threads must coordinate.
 */
#include "platform/engine/media/render_settings.h"

#include <algorithm>

namespace corvend::engine {
namespace {

struct RenderState {
  Ref<Material> skybox;
  Color ambient{0.212f, 0.227f, 0.259f, 1};
  AmbientMode ambientMode = AmbientMode::Skybox;
  float ambientIntensity = 1;
  bool fog = false;
  Color fogColor{0.5f, 0.5f, 0.5f, 1};
  FogMode fogMode = FogMode::ExponentialSquared;
  float fogDensity = 0.01f;
  float fogStart = 0;
  float fogEnd = 300;
};

// The names list is never empty and level is always a valid index into it; SetNames and
// SetQualityLevel both keep this true. The default level 3 is "High".
struct QualityState {
  std::vector<std::string> names = {"Very Low", "Low", "Medium", "High", "Very High", "Ultra"};
  int level = 3;
  int vSync = 1;
  int antiAliasing = 0;
  float shadowDistance = 150;
  float lodBias = 1;
  int maximumLOD = 0;
  int pixelLights = 4;
  int mipmapLimit = 0;
  float dpiFactor = 1;
};

struct GraphicsState {
  std::string pipeline = "UniversalRenderPipelineAsset";
  bool linearIntensity = true;
  bool srpBatching = true;
};

// Built on the first call, so code that runs during static initialisation can use it whatever the
// order of the source files.
RenderState& R() {
  static RenderState s;
  return s;
}
QualityState& Q() {
  static QualityState s;
  return s;
}
GraphicsState& G() {
  static GraphicsState s;
  return s;
}

}  // namespace

Ref<Material> RenderSettings::skybox() { return R().skybox; }
// The store holds this reference until another SetSkybox or Reset replaces it.
void RenderSettings::SetSkybox(Ref<Material> m) { R().skybox = std::move(m); }
Color RenderSettings::ambientLight() { return R().ambient; }
void RenderSettings::SetAmbientLight(const Color& c) { R().ambient = c; }
AmbientMode RenderSettings::ambientMode() { return R().ambientMode; }
void RenderSettings::SetAmbientMode(AmbientMode m) { R().ambientMode = m; }
float RenderSettings::ambientIntensity() { return R().ambientIntensity; }
void RenderSettings::SetAmbientIntensity(float v) { R().ambientIntensity = v; }
bool RenderSettings::fog() { return R().fog; }
void RenderSettings::SetFog(bool on) { R().fog = on; }
Color RenderSettings::fogColor() { return R().fogColor; }
void RenderSettings::SetFogColor(const Color& c) { R().fogColor = c; }
FogMode RenderSettings::fogMode() { return R().fogMode; }
void RenderSettings::SetFogMode(FogMode m) { R().fogMode = m; }
float RenderSettings::fogDensity() { return R().fogDensity; }
// Fog values are stored unchecked: a negative density is kept, and the start distance may exceed
// the end.
void RenderSettings::SetFogDensity(float d) { R().fogDensity = d; }
float RenderSettings::fogStartDistance() { return R().fogStart; }
void RenderSettings::SetFogStartDistance(float d) { R().fogStart = d; }
float RenderSettings::fogEndDistance() { return R().fogEnd; }
void RenderSettings::SetFogEndDistance(float d) { R().fogEnd = d; }
// Also lets go of the skybox, as a fresh state holds none.
void RenderSettings::Reset() { R() = RenderState{}; }

namespace {
struct Lighting {
  int lightmaps = 0;
  // -1 and 0 are distinct: no probes at all, and a set that holds zero.
  int probes = -1;
};
Lighting& L() {
  static Lighting l;
  return l;
}
}  // namespace

int LightmapSettings::lightmapCount() { return L().lightmaps; }
void LightmapSettings::SetLightmapCount(int count) { L().lightmaps = count < 0 ? 0 : count; }
int LightmapSettings::lightProbeCount() { return L().probes; }
// Folds each negative count into the one "none" value: -7 reads back as -1, while 0 stays 0.
void LightmapSettings::SetLightProbeCount(int count) { L().probes = count < 0 ? -1 : count; }
void LightmapSettings::Reset() { L() = Lighting{}; }

std::vector<std::string> QualitySettings::names() { return Q().names; }
void QualitySettings::SetNames(std::vector<std::string> names) {
  // An empty list is ignored, since it would push the level to -1 and leave SetQualityLevel with
  // an upper limit below its lower one.
  if (names.empty()) return;
  Q().names = std::move(names);
  // Must follow the assignment, as it measures the new list. The level is kept by index, not by
  // name: level 3 with two new names becomes 1, and a longer list leaves it at 3.
  Q().level = std::min(Q().level, static_cast<int>(Q().names.size()) - 1);
}
int QualitySettings::GetQualityLevel() { return Q().level; }
// With the six default names, 9 becomes 5 and -1 becomes 0. The flag is unnamed because nothing
// depends on it, and a level change leaves the other quality values, such as shadowDistance,
// untouched.
void QualitySettings::SetQualityLevel(int index, bool) {
  Q().level = std::clamp(index, 0, static_cast<int>(Q().names.size()) - 1);
}
int QualitySettings::vSyncCount() { return Q().vSync; }
void QualitySettings::SetVSyncCount(int c) { Q().vSync = std::clamp(c, 0, 4); }
int QualitySettings::antiAliasing() { return Q().antiAliasing; }
// Rounds down to a supported count: 16 gives 8, 7 gives 4, 3 gives 2, and 1 or less gives 0.
void QualitySettings::SetAntiAliasing(int s) { Q().antiAliasing = s >= 8 ? 8 : s >= 4 ? 4 : s >= 2 ? 2 : 0; }
float QualitySettings::shadowDistance() { return Q().shadowDistance; }
// A NaN also ends up as 0, because std::max keeps its first argument when the comparison is false.
void QualitySettings::SetShadowDistance(float d) { Q().shadowDistance = std::max(0.0f, d); }
float QualitySettings::lodBias() { return Q().lodBias; }
// Stored as given, with no lower limit, unlike the shadow distance and LOD level.
void QualitySettings::SetLodBias(float b) { Q().lodBias = b; }
int QualitySettings::maximumLODLevel() { return Q().maximumLOD; }
void QualitySettings::SetMaximumLODLevel(int l) { Q().maximumLOD = std::max(0, l); }
int QualitySettings::pixelLightCount() { return Q().pixelLights; }
void QualitySettings::SetPixelLightCount(int n) { Q().pixelLights = std::max(0, n); }
int QualitySettings::globalTextureMipmapLimit() { return Q().mipmapLimit; }
void QualitySettings::SetGlobalTextureMipmapLimit(int n) { Q().mipmapLimit = std::max(0, n); }
float QualitySettings::resolutionScalingFixedDPIFactor() { return Q().dpiFactor; }
void QualitySettings::SetResolutionScalingFixedDPIFactor(float f) { Q().dpiFactor = f; }
// Restores the names and the level together, so the index stays valid.
void QualitySettings::Reset() { Q() = QualityState{}; }

std::string GraphicsSettings::renderPipelineAssetName() { return G().pipeline; }
void GraphicsSettings::SetRenderPipelineAssetName(std::string name) { G().pipeline = std::move(name); }
bool GraphicsSettings::lightsUseLinearIntensity() { return G().linearIntensity; }
void GraphicsSettings::SetLightsUseLinearIntensity(bool on) { G().linearIntensity = on; }
bool GraphicsSettings::useScriptableRenderPipelineBatching() { return G().srpBatching; }
void GraphicsSettings::SetUseScriptableRenderPipelineBatching(bool on) { G().srpBatching = on; }
// Brings back the default pipeline name, not an empty one.
void GraphicsSettings::Reset() { G() = GraphicsState{}; }

}  // namespace corvend::engine
