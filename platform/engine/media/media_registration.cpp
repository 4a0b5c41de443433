/*
 * Describes the media classes to the object layer so that scripts and scene data can reach them by
 * name, and puts the media module's static state back to its starting values. RegisterMediaTypes
 * runs once, brings in the engine's own types first and then hands the core or audio module to one
 * function per area. Each area function chains builder calls that tie a script name to a C++
 * member, or to a small adapter where the member's signature does not fit. Two start-up hooks run
 * the registration and the reset when the engine starts.
 */
#include "platform/engine/media/media_registration.h"

#include "platform/engine/debug.h"
#include "platform/engine/engine_modules.h"
#include "platform/engine/startup_hooks.h"
#include "platform/engine/media/animator.h"
#include "platform/engine/media/audio_source.h"
#include "platform/engine/media/camera.h"
#include "platform/engine/media/gizmos.h"
#include "platform/engine/media/light.h"
#include "platform/engine/media/microphone.h"
#include "platform/engine/media/particle_system.h"
#include "platform/engine/media/render_settings.h"
#include "platform/engine/media/renderer.h"
#include "platform/engine/media/system_info.h"
#include "platform/engine/transform.h"
#include "platform/object/registration.h"

namespace corvend::engine {
namespace {

using object::Arg;
using object::Overload;
using object::Register;

// Static classes: named, holding only static members.
struct MicrophoneApi {};
struct AudioListenerApi {};
// Only a type argument for Register: the properties bound under it are functions of RenderSettings
// itself. The script name is given as a string at registration, so the tag's own name does not
// show.
struct RenderSettingsApi {};
struct QualitySettingsApi {};
struct GraphicsSettingsApi {};
struct SystemInfoApi {};
struct FrameTimingManagerApi {};
struct GizmosApi {};
struct GraphicsApi {};
struct ScreenCaptureApi {};

// Adapters between the object layer's boxed forms and the C++ members.
constexpr auto kBinding1 = +[](Mesh& mesh, IndexFormat f) { mesh.SetIndexFormat(f); };
// The leading plus turns a lambda without captures into a plain function pointer. As a constexpr
// pointer it can be a template argument to Property, Method or InstanceMethod, which is how the
// adapters here are used. The first parameter is the object the script acts on.
constexpr auto kBinding2 = +[](Mesh& mesh, std::vector<Vector3> v) { mesh.SetVertices(v); };
constexpr auto kBinding3 = +[](Mesh& mesh, std::vector<Vector3> v) { mesh.SetNormals(v); };
constexpr auto kBinding4 = +[](Mesh& mesh, std::vector<Vector4> v) { mesh.SetTangents(v); };
// SetColors is overloaded for Color and Color32, and a vector could be meant for either span, so
// the element type is spelled out to pick the right one.
constexpr auto kBinding5 = +[](Mesh& mesh, std::vector<Color> v) { mesh.SetColors(std::span<const Color>(v)); };
constexpr auto kBinding6 = +[](Mesh& mesh, std::vector<Color32> v) {
        // The Color32 counterpart of the adapter above, bound to the separate property colors32.
        mesh.SetColors(std::span<const Color32>(v));
      };
// Script names count from one while channels count from zero: "uv" is channel 0, "uv2" channel 1,
// "uv3" channel 2 and "uv4" channel 3. The getter and setter of a pair must name the same channel,
// or a script would read back something other than what it wrote.
constexpr auto kBinding7 = +[](const Mesh& mesh) { return mesh.GetUVs(0); };
// The span is a view of v, which is destroyed when the call returns. SetUVs must therefore take
// what it needs during the call and not hold on to the view.
constexpr auto kBinding8 = +[](Mesh& mesh, std::vector<Vector2> v) { mesh.SetUVs(0, std::span<const Vector2>(v)); };
constexpr auto kBinding9 = +[](const Mesh& mesh) { return mesh.GetUVs(1); };
constexpr auto kBinding10 = +[](Mesh& mesh, std::vector<Vector2> v) { mesh.SetUVs(1, std::span<const Vector2>(v)); };
constexpr auto kBinding11 = +[](const Mesh& mesh) { return mesh.GetUVs(2); };
constexpr auto kBinding12 = +[](Mesh& mesh, std::vector<Vector2> v) { mesh.SetUVs(2, std::span<const Vector2>(v)); };
constexpr auto kBinding13 = +[](const Mesh& mesh) { return mesh.GetUVs(3); };
constexpr auto kBinding14 = +[](Mesh& mesh, std::vector<Vector2> v) { mesh.SetUVs(3, std::span<const Vector2>(v)); };
constexpr auto kBinding15 = +[](Mesh& mesh, std::vector<BoneWeight> v) { mesh.SetBoneWeights(v); };
constexpr auto kBinding16 = +[](Mesh& mesh, std::vector<Matrix4x4> v) { mesh.SetBindposes(v); };
// Assigning the triangles property takes the form of SetTriangles without a submesh, unlike
// kBinding23, which passes one along with the bounds flag and base vertex.
constexpr auto kBinding17 = +[](Mesh& mesh, std::vector<int> t) { mesh.SetTriangles(std::span<const int>(t)); };
// Does the same as kBinding2, but is bound as the method SetVertices instead of the setter of a
// property. The next three adapters repeat the normals, tangents and colours setters for the same
// reason, so a change to how one is converted belongs in its twin as well.
constexpr auto kBinding18 = +[](Mesh& mesh, std::vector<Vector3> v) { mesh.SetVertices(v); };
constexpr auto kBinding19 = +[](Mesh& mesh, std::vector<Vector3> v) { mesh.SetNormals(v); };
constexpr auto kBinding20 = +[](Mesh& mesh, std::vector<Vector4> v) { mesh.SetTangents(v); };
constexpr auto kBinding21 = +[](Mesh& mesh, std::vector<Color> v) { mesh.SetColors(std::span<const Color>(v)); };
// The one UV setter where the script chooses the channel; the properties above have it fixed.
constexpr auto kBinding22 = +[](Mesh& mesh, int channel, std::vector<Vector2> v) {
        mesh.SetUVs(channel, std::span<const Vector2>(v));
      };
// A function pointer carries no default arguments, so every parameter has to arrive. The values
// for calls that leave out calc and baseVertex come from the Arg defaults at registration.
constexpr auto kBinding23 = +[](Mesh& mesh, std::vector<int> t, int submesh, bool calc, int baseVertex) {
        mesh.SetTriangles(t, submesh, calc, baseVertex);
      };
// Adds the topology, so it can describe lines or points, where kBinding23 deals in triangles. The
// order of parameters here must match the order of the Arg list for "SetIndices".
constexpr auto kBinding24 = +[](Mesh& mesh, std::vector<int> t, MeshTopology topo, int submesh, bool calc, int baseVertex) {
        mesh.SetIndices(t, topo, submesh, calc, baseVertex);
      };
constexpr auto kBinding25 = +[](Texture2D& t, std::vector<Color> c, int mip) { t.SetPixels(c, mip); };
// The block form, told apart from kBinding25 by its number of arguments. Both are registered under
// the script name SetPixels.
constexpr auto kBinding26 = +[](Texture2D& t, int x, int y, int w, int h, std::vector<Color> c, int mip) {
        t.SetPixels(x, y, w, h, c, mip);
      };
constexpr auto kBinding27 = +[](Texture2D& t, std::vector<Color32> c, int mip) { t.SetPixels32(c, mip); };
// The result of LoadImage goes back to the script, which is its way of learning how the decoding
// went.
constexpr auto kBinding28 = +[](Texture2D& t, std::vector<std::uint8_t> bytes, bool nonReadable) {
        return t.LoadImage(bytes, nonReadable);
      };
constexpr auto kBinding29 = +[](Texture2D& t, std::vector<std::uint8_t> bytes) { return t.LoadRawTextureData(bytes); };
// Copies the bytes into a vector of their own, so a script can change or keep the array without
// touching the texture's data.
constexpr auto kBinding30 = +[](const Texture2D& t) {
        auto raw = t.GetRawTextureData();
        return std::vector<std::uint8_t>(raw.begin(), raw.end());
      };
constexpr auto kBinding31 = +[](Texture2DArray& t, std::vector<Color> c, int element, int mip) {
        t.SetPixels(c, element, mip);
      };
// There is no object parameter: the call is static, so it is registered with Method, whereas
// adapters that take a receiver use InstanceMethod.
constexpr auto kBinding32 = +[](int superSize) { return ScreenCapture::CaptureScreenshotAsTexture(superSize); };
// A failed capture is reported in the log with the text that CaptureScreenshot leaves in error.
// The script gets neither a result nor an exception, so the log is where a failure shows.
constexpr auto kBinding33 = +[](std::string path, int superSize) {
  if (std::string error; !ScreenCapture::CaptureScreenshot(path, superSize, &error))
    Debug::LogError("ScreenCapture.CaptureScreenshot: " + error);
};
// The receiver is not const, which leaves materials() free to change the renderer while it is
// being read. The sharedMaterials property is bound straight to its member and is the one to use
// for the shared list.
constexpr auto kBinding34 = +[](Renderer& r) { return r.materials(); };
constexpr auto kBinding35 = +[](Renderer& r) { return r.material(); };
// A null block is handed on as null, because SetPropertyBlock takes a pointer. The reading
// adapters below need a real block to write into and so test for null themselves.
constexpr auto kBinding36 = +[](Renderer& r, const MaterialPropertyBlock* b) { r.SetPropertyBlock(b); };
constexpr auto kBinding37 = +[](Renderer& r, const MaterialPropertyBlock* b, int i) { r.SetPropertyBlock(b, i); };
// GetPropertyBlock writes into a reference, so a null destination has to be caught before it is
// dereferenced. In that case the call does nothing and reports nothing.
constexpr auto kBinding38 = +[](const Renderer& r, MaterialPropertyBlock* b) {
        if (b) r.GetPropertyBlock(*b);
      };
// The same guard for the form that reads the block of one material index.
constexpr auto kBinding39 = +[](const Renderer& r, MaterialPropertyBlock* b, int i) {
        if (b) r.GetPropertyBlock(*b, i);
      };
constexpr auto kBinding40 = +[](MeshFilter& f) { return f.mesh(); };
constexpr auto kBinding41 = +[](const LineRenderer& l) { return l.style.startWidth(); };
// The style takes both widths in one call, so the end width is read back and passed along
// unchanged. With widths 0.1 and 0.5, assigning startWidth = 0.2 calls SetWidths(0.2, 0.5).
constexpr auto kBinding42 = +[](LineRenderer& l, float w) { l.style.SetWidths(w, l.style.endWidth()); };
constexpr auto kBinding43 = +[](const LineRenderer& l) { return l.style.endWidth(); };
// The mirror of the start width setter: the start width is kept and only the end changes.
constexpr auto kBinding44 = +[](LineRenderer& l, float w) { l.style.SetWidths(l.style.startWidth(), w); };
constexpr auto kBinding45 = +[](const LineRenderer& l) { return l.style.startColor(); };
// Colours follow the same pattern as the widths. Passing the wrong partner here would make one
// assignment overwrite both ends.
constexpr auto kBinding46 = +[](LineRenderer& l, Color c) { l.style.SetColors(c, l.style.endColor()); };
constexpr auto kBinding47 = +[](const LineRenderer& l) { return l.style.endColor(); };
constexpr auto kBinding48 = +[](LineRenderer& l, Color c) { l.style.SetColors(l.style.startColor(), c); };
// Reading the profile can change the volume, so the receiver is not const: the first read clones
// the shared profile for this volume and later reads return that clone. A script that only wants
// to look at the asset should read sharedProfile.
constexpr auto kBinding49 = +[](Volume& v) { return v.profile(); };
constexpr auto kBinding50 = +[](const EmitParams& p) { return p.position; };
// The flag records that a position was given, which the value alone cannot show: a script that
// assigns (0, 0, 0) has still made a choice. Binding the member as a plain field would store the
// value without raising the flag.
constexpr auto kBinding51 = +[](EmitParams& p, Vector3 v) {
        p.position = v;
        p.positionSet = true;
      };
constexpr auto kBinding52 = +[](const EmitParams& p) { return p.velocity; };
// Each of the remaining setters raises the flag for its own value only, so a script may give just
// a velocity and leave the rest unmarked. None of these adapters lowers a flag again; a fresh
// EmitParams is the way to start over.
constexpr auto kBinding53 = +[](EmitParams& p, Vector3 v) {
        p.velocity = v;
        p.velocitySet = true;
      };
constexpr auto kBinding54 = +[](const EmitParams& p) { return p.startLifetime; };
constexpr auto kBinding55 = +[](EmitParams& p, float v) {
        p.startLifetime = v;
        p.startLifetimeSet = true;
      };
constexpr auto kBinding56 = +[](const EmitParams& p) { return p.startSize; };
constexpr auto kBinding57 = +[](EmitParams& p, float v) {
        p.startSize = v;
        p.startSizeSet = true;
      };
constexpr auto kBinding58 = +[](const EmitParams& p) { return p.startColor; };
// A new optional value in EmitParams needs the same three parts: a value, a flag, and a setter
// that writes both.
constexpr auto kBinding59 = +[](EmitParams& p, Color v) {
        p.startColor = v;
        p.startColorSet = true;
      };
// A static factory with no receiver. None of its five arguments has a default at registration, so
// scripts must pass them all, stream included.
constexpr auto kBinding60 = +[](std::string name, int lengthSamples, int channels, int frequency, bool stream) {
        return AudioClip::Create(name, lengthSamples, channels, frequency, stream);
      };
constexpr auto kBinding61 = +[](AudioClip& c, std::vector<float> data, int offset) { return c.SetData(data, offset); };
// The samples are taken from a copy owned by this call, and the result of SetData is passed
// through to the script.
constexpr auto kBinding62 = +[](const AudioClip& c, std::vector<float> data, int offset) {
        // The array arrives by value and is filled here, then returned. The script's own array
        // stays as it was, so a caller has to use the result and not the argument it passed in.
        c.GetData(data, offset);
        return data;
      };
constexpr auto kBinding63 = +[](std::string device, bool loop, int lengthSec, int frequency) {
        return Microphone::Start(device, loop, lengthSec, frequency);
      };
// Registered as get_Item, with set_Item for the adapter below. Those are the accessor names that
// .NET languages use for an indexer, so a script can write controller[name].
constexpr auto kBinding64 = +[](const AnimatorOverrideController& c, std::string name) { return c.Get(name); };
// The clip is moved on into the controller, which avoids an extra change of the reference count.
constexpr auto kBinding65 = +[](AnimatorOverrideController& c, std::string name, Ref<AnimationClip> clip) {
        c.Set(name, std::move(clip));
      };

// The lambda's return type is deduced as a value, so a script receives a copy of the module.
// Changing a field of that copy has no effect on the system until the whole module is assigned
// back.
constexpr auto kParticleMain = +[](const ParticleSystem& p) { return p.main; };
// Replaces every field of the module at once. A script that assigns a newly built MainModule
// resets whatever it did not set to the defaults, so the usual path is to read main, change it and
// write it back.
constexpr auto kSetParticleMain = +[](ParticleSystem& p, ParticleSystem::MainModule m) { p.main = std::move(m); };
constexpr auto kParticleEmission = +[](const ParticleSystem& p) { return p.emission; };
// The same read, change and write-back cycle applies to the emission module, independently of
// main.
constexpr auto kSetParticleEmission = +[](ParticleSystem& p, ParticleSystem::EmissionModule e) {
  p.emission = std::move(e);
};

// Registers an enum type and then its names in one call. E has to be written out at each call,
// because the compiler cannot deduce it from nested braces.
template <class E>
void Enum(object::Module& m, const char* name, std::initializer_list<std::pair<const char*, E>> values) {
  auto b = Register<E>(m, kEngineNamespace, name);
  // The numeric value comes from the C++ enumerator and only the name is typed by hand. An
  // enumerator left out of a list exists in C++ but has no name on the script side.
  for (const auto& [n, v] : values) b.EnumValue(n, v);
}

// Takes both modules because the last enum belongs with audio while the others go to core.
// ShaderPropertyType and AudioDataLoadState are registered next to the classes that use them
// instead.
void RegisterEnums(object::Module& core, object::Module& audio) {
  Enum<IndexFormat>(core, "IndexFormat", {{"UInt16", IndexFormat::UInt16}, {"UInt32", IndexFormat::UInt32}});
  Enum<MeshTopology>(core, "MeshTopology", {{"Triangles", MeshTopology::Triangles}, {"Quads", MeshTopology::Quads},
                                            {"Lines", MeshTopology::Lines}, {"LineStrip", MeshTopology::LineStrip},
                                            {"Points", MeshTopology::Points}});
  // The names are the enumerator spellings unchanged, including the block-compressed and crunched
  // formats. A listed name only makes the value known to scripts; whether a texture can be built
  // or written in that format is decided by the texture code.
  Enum<TextureFormat>(core, "TextureFormat",
                      {{"Alpha8", TextureFormat::Alpha8}, {"ARGB4444", TextureFormat::ARGB4444},
                       {"RGB24", TextureFormat::RGB24}, {"RGBA32", TextureFormat::RGBA32},
                       {"ARGB32", TextureFormat::ARGB32}, {"RGB565", TextureFormat::RGB565},
                       {"R16", TextureFormat::R16}, {"DXT1", TextureFormat::DXT1}, {"DXT5", TextureFormat::DXT5},
                       {"RGBA4444", TextureFormat::RGBA4444}, {"BGRA32", TextureFormat::BGRA32},
                       {"RHalf", TextureFormat::RHalf}, {"RGHalf", TextureFormat::RGHalf},
                       {"RGBAHalf", TextureFormat::RGBAHalf}, {"RFloat", TextureFormat::RFloat},
                       {"RGFloat", TextureFormat::RGFloat}, {"RGBAFloat", TextureFormat::RGBAFloat},
                       {"DXT1Crunched", TextureFormat::DXT1Crunched}, {"DXT5Crunched", TextureFormat::DXT5Crunched},
                       {"ETC2_RGBA8", TextureFormat::ETC2_RGBA8}, {"RG16", TextureFormat::RG16},
                       {"R8", TextureFormat::R8}, {"ETC2_RGBA8Crunched", TextureFormat::ETC2_RGBA8Crunched}});
  Enum<FilterMode>(core, "FilterMode",
                   {{"Point", FilterMode::Point}, {"Bilinear", FilterMode::Bilinear}, {"Trilinear", FilterMode::Trilinear}});
  Enum<TextureWrapMode>(core, "TextureWrapMode",
                        {{"Repeat", TextureWrapMode::Repeat}, {"Clamp", TextureWrapMode::Clamp},
                         {"Mirror", TextureWrapMode::Mirror}, {"MirrorOnce", TextureWrapMode::MirrorOnce}});
  Enum<RenderTextureFormat>(core, "RenderTextureFormat",
                            {{"ARGB32", RenderTextureFormat::ARGB32}, {"Depth", RenderTextureFormat::Depth},
                             {"ARGBHalf", RenderTextureFormat::ARGBHalf}, {"Default", RenderTextureFormat::Default},
                             {"DefaultHDR", RenderTextureFormat::DefaultHDR}, {"ARGBFloat", RenderTextureFormat::ARGBFloat},
                             {"RFloat", RenderTextureFormat::RFloat}, {"R8", RenderTextureFormat::R8}});
  Enum<CameraClearFlags>(core, "CameraClearFlags",
                         {{"Skybox", CameraClearFlags::Skybox}, {"SolidColor", CameraClearFlags::SolidColor},
                          {"Depth", CameraClearFlags::Depth}, {"Nothing", CameraClearFlags::Nothing}});
  Enum<ShadowCastingMode>(core, "ShadowCastingMode",
                          {{"Off", ShadowCastingMode::Off}, {"On", ShadowCastingMode::On},
                           {"TwoSided", ShadowCastingMode::TwoSided}, {"ShadowsOnly", ShadowCastingMode::ShadowsOnly}});
  Enum<LightProbeUsage>(core, "LightProbeUsage",
                        {{"Off", LightProbeUsage::Off}, {"BlendProbes", LightProbeUsage::BlendProbes},
                         {"UseProxyVolume", LightProbeUsage::UseProxyVolume},
                         {"CustomProvided", LightProbeUsage::CustomProvided}});
  Enum<LODFadeMode>(core, "LODFadeMode",
                    {{"None", LODFadeMode::None}, {"CrossFade", LODFadeMode::CrossFade}, {"SpeedTree", LODFadeMode::SpeedTree}});
  Enum<LightType>(core, "LightType", {{"Spot", LightType::Spot}, {"Directional", LightType::Directional},
                                      {"Point", LightType::Point}, {"Rectangle", LightType::Rectangle},
                                      {"Disc", LightType::Disc}});
  Enum<LightShadows>(core, "LightShadows",
                     {{"None", LightShadows::None}, {"Hard", LightShadows::Hard}, {"Soft", LightShadows::Soft}});
  Enum<ParticleSystemStopBehavior>(core, "ParticleSystemStopBehavior",
                                   {{"StopEmittingAndClear", ParticleSystemStopBehavior::StopEmittingAndClear},
                                    {"StopEmitting", ParticleSystemStopBehavior::StopEmitting}});
  Enum<ParticleSystemSimulationSpace>(core, "ParticleSystemSimulationSpace",
                                      {{"Local", ParticleSystemSimulationSpace::Local},
                                       {"World", ParticleSystemSimulationSpace::World},
                                       {"Custom", ParticleSystemSimulationSpace::Custom}});
  Enum<ParticleSystemCurveMode>(core, "ParticleSystemCurveMode",
                                {{"Constant", ParticleSystemCurveMode::Constant}, {"Curve", ParticleSystemCurveMode::Curve},
                                 {"TwoCurves", ParticleSystemCurveMode::TwoCurves},
                                 {"TwoConstants", ParticleSystemCurveMode::TwoConstants}});
  Enum<GradientMode>(core, "GradientMode", {{"Blend", GradientMode::Blend}, {"Fixed", GradientMode::Fixed}});
  Enum<AnimatorControllerParameterType>(core, "AnimatorControllerParameterType",
                                        {{"Float", AnimatorControllerParameterType::Float},
                                         {"Int", AnimatorControllerParameterType::Int},
                                         {"Bool", AnimatorControllerParameterType::Bool},
                                         {"Trigger", AnimatorControllerParameterType::Trigger}});
  Enum<AnimatorCullingMode>(core, "AnimatorCullingMode",
                            {{"AlwaysAnimate", AnimatorCullingMode::AlwaysAnimate},
                             {"CullUpdateTransforms", AnimatorCullingMode::CullUpdateTransforms},
                             {"CullCompletely", AnimatorCullingMode::CullCompletely}});
  Enum<AnimatorUpdateMode>(core, "AnimatorUpdateMode",
                           {{"Normal", AnimatorUpdateMode::Normal}, {"AnimatePhysics", AnimatorUpdateMode::AnimatePhysics},
                            {"UnscaledTime", AnimatorUpdateMode::UnscaledTime}});
  // The one entry that goes to the audio module, alongside the AudioSource whose rolloffMode field
  // has this type.
  Enum<AudioRolloffMode>(audio, "AudioRolloffMode", {{"Logarithmic", AudioRolloffMode::Logarithmic},
                                                     {"Linear", AudioRolloffMode::Linear},
                                                     {"Custom", AudioRolloffMode::Custom}});
}

// Binds the mesh class and the per-vertex bone data it uses. Reads go directly to the C++ getters,
// while writes of arrays pass through adapters that receive the elements as a vector.
void RegisterMeshes(object::Module& m) {
  // A plain value type of four index and weight pairs. Fields are written directly, so nothing
  // here checks that the weights add up to one.
  Register<BoneWeight>(m, kEngineNamespace, "BoneWeight")
      .Constructor<>()
      .Field<&BoneWeight::boneIndex0>("boneIndex0")
      .Field<&BoneWeight::boneIndex1>("boneIndex1")
      .Field<&BoneWeight::boneIndex2>("boneIndex2")
      .Field<&BoneWeight::boneIndex3>("boneIndex3")
      .Field<&BoneWeight::weight0>("weight0")
      .Field<&BoneWeight::weight1>("weight1")
      .Field<&BoneWeight::weight2>("weight2")
      .Field<&BoneWeight::weight3>("weight3");

  // A property with a single template argument has no setter, which makes vertexCount and
  // isReadable read-only for scripts. Arg values with a second argument are defaults for trailing
  // parameters: SetTriangles(t, 0) runs as SetTriangles(t, 0, true, 0), which also recalculates
  // the bounds. The plural setters exist twice on purpose, once as a property and once as a
  // method, and both paths end in the same Mesh calls.
  Register<Mesh>(m, kEngineNamespace, "Mesh")
      .Base<EngineObject>()
      .Constructor<>()
      .Property<&Mesh::indexFormat, kBinding1>("indexFormat")
      .Property<&Mesh::vertexCount>("vertexCount")
      .Property<&Mesh::vertices, kBinding2>("vertices")
      .Property<&Mesh::normals, kBinding3>("normals")
      .Property<&Mesh::tangents, kBinding4>("tangents")
      .Property<&Mesh::colors, kBinding5>(
          "colors")
      .Property<&Mesh::colors32, kBinding6>("colors32")
      .Property<kBinding7,
                kBinding8>("uv")
      .Property<kBinding9,
                kBinding10>("uv2")
      .Property<kBinding11,
                kBinding12>("uv3")
      .Property<kBinding13,
                kBinding14>("uv4")
      .Property<&Mesh::boneWeights, kBinding15>(
          "boneWeights")
      .Property<&Mesh::bindposes, kBinding16>("bindposes")
      .Property<&Mesh::subMeshCount, &Mesh::SetSubMeshCount>("subMeshCount")
      .Property<&Mesh::triangles, kBinding17>(
          "triangles")
      .Property<&Mesh::bounds, &Mesh::SetBounds>("bounds")
      .Property<&Mesh::isReadable>("isReadable")
      .InstanceMethod<kBinding18>("SetVertices", {Arg("inVertices")})
      .InstanceMethod<kBinding19>("SetNormals", {Arg("inNormals")})
      .InstanceMethod<kBinding20>("SetTangents", {Arg("inTangents")})
      .InstanceMethod<kBinding21>(
          "SetColors", {Arg("inColors")})
      .InstanceMethod<kBinding22>("SetUVs", {Arg("channel"), Arg("uvs")})
      .InstanceMethod<kBinding23>("SetTriangles", {Arg("triangles"), Arg("submesh"), Arg("calculateBounds", true), Arg("baseVertex", 0)})
      .InstanceMethod<kBinding24>("SetIndices", {Arg("indices"), Arg("topology"), Arg("submesh"), Arg("calculateBounds", true),
                        Arg("baseVertex", 0)})
      .Method<&Mesh::GetTriangles>("GetTriangles", {Arg("submesh")})
      .Method<&Mesh::GetIndices>("GetIndices", {Arg("submesh")})
      .Method<&Mesh::GetTopology>("GetTopology", {Arg("submesh")})
      .Method<&Mesh::GetBaseVertex>("GetBaseVertex", {Arg("submesh")})
      .Method<&Mesh::GetIndexCount>("GetIndexCount", {Arg("submesh")})
      .Method<&Mesh::GetUVs>("GetUVs", {Arg("channel")})
      .Method<&Mesh::RecalculateBounds>("RecalculateBounds")
      .Method<&Mesh::RecalculateNormals>("RecalculateNormals")
      .Method<&Mesh::RecalculateTangents>("RecalculateTangents")
      .Method<&Mesh::UploadMeshData>("UploadMeshData", {Arg("markNoLongerReadable")})
      .Method<&Mesh::MarkDynamic>("MarkDynamic")
      .Method<&Mesh::Clear>("Clear", {Arg("keepVertexLayout", true)});
}

// Registers Texture ahead of the classes that name it as their base, then the sprite, the blit
// functions and screen capture. Keep a new texture class below Texture for the same reason.
void RegisterTextures(object::Module& m) {
  // No constructor is bound, so scripts meet this type through its derived classes. wrapMode goes
  // through a setter, while the U, V and W modes are separate fields that can be written one at a
  // time.
  Register<Texture>(m, kEngineNamespace, "Texture")
      .Base<EngineObject>()
      .Property<&Texture::width>("width")
      .Property<&Texture::height>("height")
      .Property<&Texture::mipmapCount>("mipmapCount")
      .Field<&Texture::filterMode>("filterMode")
      .Field<&Texture::anisoLevel>("anisoLevel")
      .Field<&Texture::mipMapBias>("mipMapBias")
      .Property<&Texture::wrapMode, &Texture::SetWrapMode>("wrapMode")
      .Field<&Texture::wrapModeU>("wrapModeU")
      .Field<&Texture::wrapModeV>("wrapModeV")
      .Field<&Texture::wrapModeW>("wrapModeW")
      .Property<&Texture::texelSize>("texelSize");

  // The constructors differ in their number of arguments: two, four or five. GetPixels is
  // overloaded in C++, so Overload names the signature of each form; its address alone would be
  // ambiguous. SetPixels reaches its two forms through adapters, told apart by two or six
  // parameters. Mip level defaults to 0 throughout, so the short calls work on the full-size
  // image.
  Register<Texture2D>(m, kEngineNamespace, "Texture2D")
      .Base<Texture>()
      .Constructor<int, int>({Arg("width"), Arg("height")})
      .Constructor<int, int, TextureFormat, bool>({Arg("width"), Arg("height"), Arg("textureFormat"), Arg("mipChain")})
      .Constructor<int, int, TextureFormat, bool, bool>(
          {Arg("width"), Arg("height"), Arg("textureFormat"), Arg("mipChain"), Arg("linear")})
      .Property<&Texture2D::format>("format")
      .Property<&Texture2D::isReadable>("isReadable")
      .Method<&Texture2D::GetPixel>("GetPixel", {Arg("x"), Arg("y"), Arg("mipLevel", 0)})
      .Method<&Texture2D::GetPixelBilinear>("GetPixelBilinear", {Arg("u"), Arg("v"), Arg("mipLevel", 0)})
      .Method<&Texture2D::SetPixel>("SetPixel", {Arg("x"), Arg("y"), Arg("color"), Arg("mipLevel", 0)})
      .Method<Overload<std::vector<Color>(int) const>(&Texture2D::GetPixels)>("GetPixels", {Arg("miplevel", 0)})
      .Method<Overload<std::vector<Color>(int, int, int, int, int) const>(&Texture2D::GetPixels)>(
          "GetPixels", {Arg("x"), Arg("y"), Arg("blockWidth"), Arg("blockHeight"), Arg("miplevel", 0)})
      .InstanceMethod<kBinding25>(
          "SetPixels", {Arg("colors"), Arg("miplevel", 0)})
      .InstanceMethod<kBinding26>("SetPixels", {Arg("x"), Arg("y"), Arg("blockWidth"), Arg("blockHeight"), Arg("colors"), Arg("miplevel", 0)})
      .Method<&Texture2D::GetPixels32>("GetPixels32", {Arg("miplevel", 0)})
      .InstanceMethod<kBinding27>(
          "SetPixels32", {Arg("colors"), Arg("miplevel", 0)})
      .Method<&Texture2D::Apply>("Apply", {Arg("updateMipmaps", true), Arg("makeNoLongerReadable", false)})
      .Method<Overload<bool(int, int)>(&Texture2D::Reinitialize)>("Reinitialize", {Arg("width"), Arg("height")})
      .Method<&Texture2D::ReadPixels>("ReadPixels",
                                      {Arg("source"), Arg("destX"), Arg("destY"), Arg("recalculateMipMaps", true)})
      .Method<&Texture2D::EncodeToPNG>("EncodeToPNG")
      .Method<&Texture2D::EncodeToJPG>("EncodeToJPG", {Arg("quality", ImageCodec::kDefaultJpgQuality)})
      .InstanceMethod<kBinding28>("LoadImage", {Arg("data"), Arg("markNonReadable", false)})
      .InstanceMethod<kBinding29>(
          "LoadRawTextureData", {Arg("data")})
      .InstanceMethod<kBinding30>("GetRawTextureData")
      .Property<&Texture2D::whiteTexture>("whiteTexture")
      .Property<&Texture2D::blackTexture>("blackTexture");

  // Both pixel calls need an element index, and only the mip level may be left out. In SetPixels
  // the colours come first and the element second, so the index moves from first place in
  // GetPixels to second here.
  Register<Texture2DArray>(m, kEngineNamespace, "Texture2DArray")
      .Base<Texture>()
      .Constructor<int, int, int>({Arg("width"), Arg("height"), Arg("depth")})
      .Constructor<int, int, int, TextureFormat, bool>(
          {Arg("width"), Arg("height"), Arg("depth"), Arg("textureFormat"), Arg("mipChain")})
      .Property<&Texture2DArray::depth>("depth")
      .Property<&Texture2DArray::format>("format")
      .Method<&Texture2DArray::GetPixels>("GetPixels", {Arg("arrayElement"), Arg("miplevel", 0)})
      .InstanceMethod<kBinding31>("SetPixels", {Arg("colors"), Arg("arrayElement"), Arg("miplevel", 0)})
      .Method<&Texture2DArray::Apply>("Apply", {Arg("updateMipmaps", true), Arg("makeNoLongerReadable", false)});

  // The C++ member is called ReleaseTarget but scripts see it as Release. GetTemporary needs just
  // a width and a height, with a depth buffer of 0 and the default format filled in. Textures
  // obtained that way have their own counterpart, ReleaseTemporary, which takes the texture as its
  // argument.
  Register<RenderTexture>(m, kEngineNamespace, "RenderTexture")
      .Base<Texture>()
      .Constructor<int, int, int>({Arg("width"), Arg("height"), Arg("depth")})
      .Constructor<int, int, int, RenderTextureFormat>({Arg("width"), Arg("height"), Arg("depth"), Arg("format")})
      .Property<&RenderTexture::depth>("depth")
      .Property<&RenderTexture::format>("format")
      .Field<&RenderTexture::useMipMap>("useMipMap")
      .Field<&RenderTexture::autoGenerateMips>("autoGenerateMips")
      .Field<&RenderTexture::antiAliasing>("antiAliasing")
      .Method<&RenderTexture::Create>("Create")
      .Method<&RenderTexture::ReleaseTarget>("Release")
      .Method<&RenderTexture::IsCreated>("IsCreated")
      .Property<&RenderTexture::active, &RenderTexture::SetActive>("active")
      .Method<&RenderTexture::GetTemporary>(
          "GetTemporary", {Arg("width"), Arg("height"), Arg("depthBuffer", 0), Arg("format", RenderTextureFormat::Default)})
      .Method<&RenderTexture::ReleaseTemporary>("ReleaseTemporary", {Arg("temp")});

  // Sprites come from Create, since no constructor is bound, and none of the properties has a
  // setter. A script that wants another rectangle or pivot has to create a new sprite.
  Register<Sprite>(m, kEngineNamespace, "Sprite")
      .Base<EngineObject>()
      .Method<&Sprite::Create>("Create", {Arg("texture"), Arg("rect"), Arg("pivot"),
                                          Arg("pixelsPerUnit", Sprite::kDefaultPixelsPerUnit)})
      .Property<&Sprite::texture>("texture")
      .Property<&Sprite::rect>("rect")
      .Property<&Sprite::textureRect>("textureRect")
      .Property<&Sprite::pivot>("pivot")
      .Property<&Sprite::pixelsPerUnit>("pixelsPerUnit")
      .Property<&Sprite::bounds>("bounds");

  // Overload selects the Blit form with a source and a destination; that is the one scripts can
  // call. The destination is a pointer in C++, unlike the source, which is a reference and so
  // needs an actual texture.
  Register<GraphicsApi>(m, kEngineNamespace, "Graphics")
      .Method<Overload<void(const Texture&, RenderTexture*)>(&Graphics::Blit)>("Blit", {Arg("source"), Arg("dest")})
      .Method<&Graphics::CopyTexture>("CopyTexture", {Arg("src"), Arg("dst")});
  // Both captures default to a superSize of 1. The first hands back a texture, while the second
  // writes to the named file and reports failure in the log.
  Register<ScreenCaptureApi>(m, kEngineNamespace, "ScreenCapture")
      .Method<kBinding32>(
          "CaptureScreenshotAsTexture", {Arg("superSize", 1)})
      .Method<kBinding33>(
          "CaptureScreenshot", {Arg("filename"), Arg("superSize", 1)});
}

// Covers shaders, materials and property blocks. Names and ids are interchangeable for scripts
// only where both overloads are bound below.
void RegisterMaterials(object::Module& m) {
  // Find gives null for an unknown name, and a Material built from that null carries the error
  // shader. Ids from PropertyToID belong to the name and not to a shader, so a script may look one
  // up once and use it with any material.
  Register<Shader>(m, kEngineNamespace, "Shader")
      .Base<EngineObject>()
      .Method<&Shader::Find>("Find", {Arg("name")})
      .Method<&Shader::PropertyToID>("PropertyToID", {Arg("name")})
      .Method<&Shader::EnableKeyword>("EnableKeyword", {Arg("keyword")})
      .Method<&Shader::DisableKeyword>("DisableKeyword", {Arg("keyword")})
      .Method<&Shader::IsKeywordEnabled>("IsKeywordEnabled", {Arg("keyword")})
      .Property<&Shader::isSupported>("isSupported")
      .Property<&Shader::renderQueue>("renderQueue")
      .Method<&Shader::GetPropertyCount>("GetPropertyCount")
      .Method<&Shader::GetPropertyName>("GetPropertyName", {Arg("propertyIndex")})
      .Method<&Shader::GetPropertyType>("GetPropertyType", {Arg("propertyIndex")})
      .Method<&Shader::FindPropertyIndex>("FindPropertyIndex", {Arg("propertyName")});
  // Registered here beside GetPropertyType, whose result it names, instead of in RegisterEnums.
  Enum<ShaderPropertyType>(m, "ShaderPropertyType",
                           {{"Color", ShaderPropertyType::Color}, {"Vector", ShaderPropertyType::Vector},
                            {"Float", ShaderPropertyType::Float}, {"Range", ShaderPropertyType::Range},
                            {"Texture", ShaderPropertyType::Texture}, {"Int", ShaderPropertyType::Int}});

  using S = const std::string&;
  // S keeps the overload signatures short. HasProperty and the colour and float accessors are
  // bound for both names and ids; integers, vectors, matrices and textures can be reached by name
  // only. The color property needs Overload as well, because SetColor has three forms and the
  // one-argument form is the setter. Lerp writes into the material it is called on and leaves
  // start and end alone.
  Register<Material>(m, kEngineNamespace, "Material")
      .Base<EngineObject>()
      .Constructor<Ref<Shader>>({Arg("shader")})
      .Constructor<const Material&>({Arg("source")})
      .Property<&Material::shader, &Material::SetShader>("shader")
      .Property<&Material::color, Overload<void(const Color&)>(&Material::SetColor)>("color")
      .Property<&Material::mainTexture, &Material::SetMainTexture>("mainTexture")
      .Property<&Material::renderQueue, &Material::SetRenderQueue>("renderQueue")
      .Field<&Material::enableInstancing>("enableInstancing")
      .Property<&Material::passCount>("passCount")
      .Property<&Material::shaderKeywords, &Material::SetShaderKeywords>("shaderKeywords")
      .Method<Overload<bool(S) const>(&Material::HasProperty)>("HasProperty", {Arg("name")})
      .Method<Overload<bool(int) const>(&Material::HasProperty)>("HasProperty", {Arg("nameID")})
      .Method<&Material::HasColor>("HasColor", {Arg("name")})
      .Method<&Material::HasFloat>("HasFloat", {Arg("name")})
      .Method<&Material::HasTexture>("HasTexture", {Arg("name")})
      .Method<&Material::HasVector>("HasVector", {Arg("name")})
      .Method<&Material::HasInt>("HasInt", {Arg("name")})
      .Method<Overload<void(S, const Color&)>(&Material::SetColor)>("SetColor", {Arg("name"), Arg("value")})
      .Method<Overload<void(int, const Color&)>(&Material::SetColor)>("SetColor", {Arg("nameID"), Arg("value")})
      .Method<Overload<Color(S) const>(&Material::GetColor)>("GetColor", {Arg("name")})
      .Method<Overload<Color(int) const>(&Material::GetColor)>("GetColor", {Arg("nameID")})
      .Method<Overload<void(S, float)>(&Material::SetFloat)>("SetFloat", {Arg("name"), Arg("value")})
      .Method<Overload<void(int, float)>(&Material::SetFloat)>("SetFloat", {Arg("nameID"), Arg("value")})
      .Method<Overload<float(S) const>(&Material::GetFloat)>("GetFloat", {Arg("name")})
      .Method<Overload<float(int) const>(&Material::GetFloat)>("GetFloat", {Arg("nameID")})
      .Method<Overload<void(S, int)>(&Material::SetInt)>("SetInt", {Arg("name"), Arg("value")})
      .Method<&Material::SetInteger>("SetInteger", {Arg("name"), Arg("value")})
      .Method<Overload<int(S) const>(&Material::GetInt)>("GetInt", {Arg("name")})
      .Method<&Material::GetInteger>("GetInteger", {Arg("name")})
      .Method<Overload<void(S, const Vector4&)>(&Material::SetVector)>("SetVector", {Arg("name"), Arg("value")})
      .Method<Overload<Vector4(S) const>(&Material::GetVector)>("GetVector", {Arg("name")})
      .Method<&Material::SetMatrix>("SetMatrix", {Arg("name"), Arg("value")})
      .Method<&Material::GetMatrix>("GetMatrix", {Arg("name")})
      .Method<Overload<void(S, Ref<Texture>)>(&Material::SetTexture)>("SetTexture", {Arg("name"), Arg("value")})
      .Method<Overload<Ref<Texture>(S) const>(&Material::GetTexture)>("GetTexture", {Arg("name")})
      .Method<&Material::GetTexturePropertyNames>("GetTexturePropertyNames")
      .Method<&Material::EnableKeyword>("EnableKeyword", {Arg("keyword")})
      .Method<&Material::DisableKeyword>("DisableKeyword", {Arg("keyword")})
      .Method<&Material::IsKeywordEnabled>("IsKeywordEnabled", {Arg("keyword")})
      .Method<&Material::CopyPropertiesFromMaterial>("CopyPropertiesFromMaterial", {Arg("mat")})
      .Method<&Material::Lerp>("Lerp", {Arg("start"), Arg("end"), Arg("t")});

  // No base is named, as the class derives directly from the object layer's Object and is not an
  // engine object with a name. SetColor needs Overload because C++ has a form by id too; the other
  // setters have a single form. Reads on a block give zero or null for values that were not put
  // into it.
  Register<MaterialPropertyBlock>(m, kEngineNamespace, "MaterialPropertyBlock")
      .Constructor<>()
      .Property<&MaterialPropertyBlock::isEmpty>("isEmpty")
      .Method<&MaterialPropertyBlock::Clear>("Clear")
      .Method<Overload<void(S, const Color&)>(&MaterialPropertyBlock::SetColor)>("SetColor", {Arg("name"), Arg("value")})
      .Method<&MaterialPropertyBlock::SetFloat>("SetFloat", {Arg("name"), Arg("value")})
      .Method<&MaterialPropertyBlock::SetInt>("SetInt", {Arg("name"), Arg("value")})
      .Method<&MaterialPropertyBlock::SetVector>("SetVector", {Arg("name"), Arg("value")})
      .Method<&MaterialPropertyBlock::SetMatrix>("SetMatrix", {Arg("name"), Arg("value")})
      .Method<&MaterialPropertyBlock::SetTexture>("SetTexture", {Arg("name"), Arg("value")})
      .Method<&MaterialPropertyBlock::GetColor>("GetColor", {Arg("name")})
      .Method<&MaterialPropertyBlock::GetFloat>("GetFloat", {Arg("name")})
      .Method<&MaterialPropertyBlock::GetInt>("GetInt", {Arg("name")})
      .Method<&MaterialPropertyBlock::GetVector>("GetVector", {Arg("name")})
      .Method<&MaterialPropertyBlock::GetTexture>("GetTexture", {Arg("name")})
      .Method<&MaterialPropertyBlock::HasProperty>("HasProperty", {Arg("name")})
      .Method<&MaterialPropertyBlock::HasColor>("HasColor", {Arg("name")})
      .Method<&MaterialPropertyBlock::HasFloat>("HasFloat", {Arg("name")});
}

// Registers the common Renderer members first and then each kind of renderer on top of them.
// Derived entries add only what is their own.
void RegisterRenderers(object::Module& m) {
  // The base has no constructor, so scripts create one of the derived kinds. The sharedMaterial
  // properties are bound straight to members, whereas materials and material read through adapters
  // with a receiver that may be changed. SetPropertyBlock and GetPropertyBlock each come in two
  // forms, chosen by whether a material index is given.
  Register<Renderer>(m, kEngineNamespace, "Renderer")
      .Base<Component>()
      .Property<&Renderer::enabled, &Renderer::SetEnabled>("enabled")
      .Property<&Renderer::sharedMaterials, &Renderer::SetSharedMaterials>("sharedMaterials")
      .Property<&Renderer::sharedMaterial, &Renderer::SetSharedMaterial>("sharedMaterial")
      .Property<kBinding34, &Renderer::SetMaterials>("materials")
      .Property<kBinding35, &Renderer::SetMaterial>("material")
      .Method<&Renderer::HasPropertyBlock>("HasPropertyBlock")
      .InstanceMethod<kBinding36>(
          "SetPropertyBlock", {Arg("properties")})
      .InstanceMethod<kBinding37>(
          "SetPropertyBlock", {Arg("properties"), Arg("materialIndex")})
      .InstanceMethod<kBinding38>("GetPropertyBlock", {Arg("dest")})
      .InstanceMethod<kBinding39>("GetPropertyBlock", {Arg("dest"), Arg("materialIndex")})
      .Field<&Renderer::shadowCastingMode>("shadowCastingMode")
      .Field<&Renderer::receiveShadows>("receiveShadows")
      .Field<&Renderer::lightProbeUsage>("lightProbeUsage")
      .Field<&Renderer::probeAnchor>("probeAnchor")
      .Field<&Renderer::sortingOrder>("sortingOrder")
      .Field<&Renderer::sortingLayerName>("sortingLayerName")
      .Field<&Renderer::renderingLayerMask>("renderingLayerMask")
      .Property<&Renderer::isVisible>("isVisible")
      .Property<&Renderer::bounds>("bounds")
      .Property<&Renderer::localBounds>("localBounds");

  // Constructible, so templates and scene files can carry meshes and copies keep them.
  Register<MeshFilter>(m, kEngineNamespace, "MeshFilter")
      .Base<Component>()
      .Constructor<>()
      .Property<&MeshFilter::sharedMesh, &MeshFilter::SetSharedMesh>("sharedMesh")
      .Property<kBinding40, &MeshFilter::SetMesh>("mesh");
  // Adds nothing beyond the base and a constructor; its mesh comes from the MeshFilter registered
  // above.
  Register<MeshRenderer>(m, kEngineNamespace, "MeshRenderer").Base<Renderer>().Constructor<>();
  // Carries its own mesh instead of relying on a MeshFilter. localBounds is bound again because
  // this class has a setter for it, while the entry inherited from Renderer is read-only.
  Register<SkinnedMeshRenderer>(m, kEngineNamespace, "SkinnedMeshRenderer")
      .Base<Renderer>()
      .Constructor<>()
      .Property<&SkinnedMeshRenderer::sharedMesh, &SkinnedMeshRenderer::SetSharedMesh>("sharedMesh")
      .Field<&SkinnedMeshRenderer::bones>("bones")
      .Field<&SkinnedMeshRenderer::rootBone>("rootBone")
      .Field<&SkinnedMeshRenderer::updateWhenOffscreen>("updateWhenOffscreen")
      .Property<&SkinnedMeshRenderer::localBounds, &SkinnedMeshRenderer::SetLocalBounds>("localBounds")
      .Method<&SkinnedMeshRenderer::GetBlendShapeWeight>("GetBlendShapeWeight", {Arg("index")})
      .Method<&SkinnedMeshRenderer::SetBlendShapeWeight>("SetBlendShapeWeight", {Arg("index"), Arg("value")});
  // Plain fields throughout, so assignments take effect without any setter running. A rule that
  // must hold on assignment would need a Property here.
  Register<SpriteRenderer>(m, kEngineNamespace, "SpriteRenderer")
      .Base<Renderer>()
      .Field<&SpriteRenderer::sprite>("sprite")
      .Field<&SpriteRenderer::color>("color")
      .Field<&SpriteRenderer::flipX>("flipX")
      .Field<&SpriteRenderer::flipY>("flipY")
      .Field<&SpriteRenderer::size>("size");
  // positionCount has a setter here, so a script can size the line first and then fill it with
  // SetPosition. The width and colour properties are pairs inside the style object, which is why
  // they go through adapters that keep the other end.
  Register<LineRenderer>(m, kEngineNamespace, "LineRenderer")
      .Base<Renderer>()
      .Property<&LineRenderer::positionCount, &LineRenderer::SetPositionCount>("positionCount")
      .Method<&LineRenderer::SetPosition>("SetPosition", {Arg("index"), Arg("position")})
      .Method<&LineRenderer::GetPosition>("GetPosition", {Arg("index")})
      .Method<&LineRenderer::SetPositions>("SetPositions", {Arg("positions")})
      .Field<&LineRenderer::useWorldSpace>("useWorldSpace")
      .Field<&LineRenderer::loop>("loop")
      .Property<kBinding41,
                kBinding42>("startWidth")
      .Property<kBinding43,
                kBinding44>("endWidth")
      .Property<kBinding45,
                kBinding46>("startColor")
      .Property<kBinding47,
                kBinding48>("endColor");
  // positionCount is read-only, in contrast to LineRenderer: points are added with AddPosition and
  // removed with Clear, and there is no call to move a single one.
  Register<TrailRenderer>(m, kEngineNamespace, "TrailRenderer")
      .Base<Renderer>()
      .Field<&TrailRenderer::time>("time")
      .Field<&TrailRenderer::minVertexDistance>("minVertexDistance")
      .Field<&TrailRenderer::emitting>("emitting")
      .Field<&TrailRenderer::autodestruct>("autodestruct")
      .Property<&TrailRenderer::positionCount>("positionCount")
      .Method<&TrailRenderer::GetPosition>("GetPosition", {Arg("index")})
      .Method<&TrailRenderer::AddPosition>("AddPosition", {Arg("position")})
      .Method<&TrailRenderer::Clear>("Clear");
  Register<ParticleSystemRenderer>(m, kEngineNamespace, "ParticleSystemRenderer")
      .Base<Renderer>()
      .Field<&ParticleSystemRenderer::mesh>("mesh");
  // The base is Component and not Behaviour, so the enabled flag is bound as a field of the class
  // itself. lodCount has no setter.
  Register<LODGroup>(m, kEngineNamespace, "LODGroup")
      .Base<Component>()
      .Field<&LODGroup::enabled>("enabled")
      .Field<&LODGroup::fadeMode>("fadeMode")
      .Field<&LODGroup::animateCrossFading>("animateCrossFading")
      .Field<&LODGroup::size>("size")
      .Field<&LODGroup::localReferencePoint>("localReferencePoint")
      .Property<&LODGroup::lodCount>("lodCount")
      .Method<&LODGroup::RecalculateBounds>("RecalculateBounds")
      .Method<&LODGroup::ForceLOD>("ForceLOD", {Arg("index")});
}

// Covers cameras and lights in the engine namespace and the volume classes in a rendering
// namespace of their own. Scripts look types up by that namespace, so moving one changes its full
// name.
void RegisterCameraAndLights(object::Module& m) {
  // aspect, projectionMatrix and worldToCameraMatrix can each be assigned, and each has a matching
  // Reset method to undo that. cameraToWorldMatrix has no setter, so the view is changed through
  // worldToCameraMatrix. Settings such as the clip planes are plain fields and are stored as
  // given, whereas fieldOfView and aspect pass through setters.
  Register<Camera>(m, kEngineNamespace, "Camera")
      .Base<Behaviour>()
      .Property<&Camera::main>("main")
      .Property<&Camera::allCameras>("allCameras")
      .Property<&Camera::allCamerasCount>("allCamerasCount")
      .Property<&Camera::fieldOfView, &Camera::SetFieldOfView>("fieldOfView")
      .Property<&Camera::aspect, &Camera::SetAspect>("aspect")
      .Field<&Camera::nearClipPlane>("nearClipPlane")
      .Field<&Camera::farClipPlane>("farClipPlane")
      .Field<&Camera::orthographic>("orthographic")
      .Field<&Camera::orthographicSize>("orthographicSize")
      .Field<&Camera::depth>("depth")
      .Field<&Camera::cullingMask>("cullingMask")
      .Field<&Camera::clearFlags>("clearFlags")
      .Field<&Camera::backgroundColor>("backgroundColor")
      .Field<&Camera::focalLength>("focalLength")
      .Field<&Camera::focusDistance>("focusDistance")
      .Field<&Camera::rect>("rect")
      .Property<&Camera::pixelRect>("pixelRect")
      .Property<&Camera::pixelWidth>("pixelWidth")
      .Property<&Camera::pixelHeight>("pixelHeight")
      .Property<&Camera::targetTexture, &Camera::SetTargetTexture>("targetTexture")
      .Property<&Camera::projectionMatrix, &Camera::SetProjectionMatrix>("projectionMatrix")
      .Property<&Camera::worldToCameraMatrix, &Camera::SetWorldToCameraMatrix>("worldToCameraMatrix")
      .Property<&Camera::cameraToWorldMatrix>("cameraToWorldMatrix")
      .Method<&Camera::ResetProjectionMatrix>("ResetProjectionMatrix")
      .Method<&Camera::ResetWorldToCameraMatrix>("ResetWorldToCameraMatrix")
      .Method<&Camera::ResetAspect>("ResetAspect")
      .Method<&Camera::WorldToScreenPoint>("WorldToScreenPoint", {Arg("position")})
      .Method<&Camera::WorldToViewportPoint>("WorldToViewportPoint", {Arg("position")})
      .Method<&Camera::ViewportToWorldPoint>("ViewportToWorldPoint", {Arg("position")})
      .Method<&Camera::ScreenToWorldPoint>("ScreenToWorldPoint", {Arg("position")})
      .Method<&Camera::ScreenToViewportPoint>("ScreenToViewportPoint", {Arg("position")})
      .Method<&Camera::ViewportToScreenPoint>("ViewportToScreenPoint", {Arg("position")})
      .Method<&Camera::ScreenPointToRay>("ScreenPointToRay", {Arg("pos")})
      .Method<&Camera::ViewportPointToRay>("ViewportPointToRay", {Arg("pos")})
      .Method<&Camera::CopyFrom>("CopyFrom", {Arg("other")})
      .Method<&Camera::Render>("Render");

  // Every entry is a field, so negative or oversized numbers are stored as the script wrote them.
  // Code that reads a light has to cope with such values.
  Register<Light>(m, kEngineNamespace, "Light")
      .Base<Behaviour>()
      .Field<&Light::type>("type")
      .Field<&Light::color>("color")
      .Field<&Light::intensity>("intensity")
      .Field<&Light::range>("range")
      .Field<&Light::spotAngle>("spotAngle")
      .Field<&Light::shadows>("shadows")
      .Field<&Light::shadowStrength>("shadowStrength")
      .Field<&Light::cullingMask>("cullingMask");

  // The component's kind is exposed under the script name "name". There is no constructor:
  // components are obtained from a profile with Add or TryGet. SetAllOverridesTo switches the
  // override state for the whole component, which is the only access to its parameters bound here.
  Register<VolumeComponent>(m, "Corvend.Engine.Rendering", "VolumeComponent")
      .Property<&VolumeComponent::kind>("name")
      .Field<&VolumeComponent::active>("active")
      .Method<&VolumeComponent::SetAllOverridesTo>("SetAllOverridesTo", {Arg("state")});
  // Components are addressed by kind, and a profile holds at most one of each. Add returns null
  // for a kind already present, so a script that is unsure should try TryGet first. The overrides
  // argument defaults to false, which leaves new parameters without effect until they are switched
  // on.
  Register<VolumeProfile>(m, "Corvend.Engine.Rendering", "VolumeProfile")
      .Base<EngineObject>()
      .Property<&VolumeProfile::components>("components")
      .Method<&VolumeProfile::Has>("Has", {Arg("type")})
      .Method<&VolumeProfile::TryGet>("TryGet", {Arg("type")})
      .Method<&VolumeProfile::Add>("Add", {Arg("type"), Arg("overrides", false)})
      .Method<&VolumeProfile::Remove>("Remove", {Arg("type")});
  // sharedProfile is the asset itself and profile is this volume's own copy. Changes through
  // sharedProfile reach every volume that uses the asset, while profile has no setter and is made
  // on first read.
  Register<Volume>(m, "Corvend.Engine.Rendering", "Volume")
      .Base<Behaviour>()
      .Field<&Volume::isGlobal>("isGlobal")
      .Field<&Volume::weight>("weight")
      .Field<&Volume::priority>("priority")
      .Field<&Volume::sharedProfile>("sharedProfile")
      .Property<kBinding49>("profile");
}

// These classes hold process-wide state, so most have neither a base nor a constructor. What a
// script sets here stays until it is set again or ResetMediaState runs.
void RegisterSettings(object::Module& m) {
  Register<RenderSettingsApi>(m, kEngineNamespace, "RenderSettings")
      .Property<&RenderSettings::skybox, &RenderSettings::SetSkybox>("skybox")
      .Property<&RenderSettings::ambientLight, &RenderSettings::SetAmbientLight>("ambientLight")
      .Property<&RenderSettings::fog, &RenderSettings::SetFog>("fog")
      .Property<&RenderSettings::fogColor, &RenderSettings::SetFogColor>("fogColor")
      .Property<&RenderSettings::fogDensity, &RenderSettings::SetFogDensity>("fogDensity");
  // The setters may adjust what they are given: a quality index past the end becomes the last one,
  // and an antiAliasing of 3 reads back as 2. Scripts should read the property again instead of
  // trusting the number they assigned. names has no setter, so the list of levels is fixed for
  // scripts.
  Register<QualitySettingsApi>(m, kEngineNamespace, "QualitySettings")
      .Property<&QualitySettings::names>("names")
      .Method<&QualitySettings::GetQualityLevel>("GetQualityLevel")
      .Method<&QualitySettings::SetQualityLevel>("SetQualityLevel", {Arg("index"), Arg("applyExpensiveChanges", true)})
      .Property<&QualitySettings::vSyncCount, &QualitySettings::SetVSyncCount>("vSyncCount")
      .Property<&QualitySettings::antiAliasing, &QualitySettings::SetAntiAliasing>("antiAliasing")
      .Property<&QualitySettings::shadowDistance, &QualitySettings::SetShadowDistance>("shadowDistance")
      .Property<&QualitySettings::lodBias, &QualitySettings::SetLodBias>("lodBias");
  Register<GraphicsSettingsApi>(m, kEngineNamespace, "GraphicsSettings")
      .Property<&GraphicsSettings::lightsUseLinearIntensity, &GraphicsSettings::SetLightsUseLinearIntensity>(
          "lightsUseLinearIntensity")
      .Property<&GraphicsSettings::useScriptableRenderPipelineBatching,
                &GraphicsSettings::SetUseScriptableRenderPipelineBatching>("useScriptableRenderPipelineBatching");
  // Everything is read-only for scripts. The C++ class also has setters, for example for the
  // graphics device name, and those stay on the host's side; values set there show up in these
  // properties until SystemInfo::Reset.
  Register<SystemInfoApi>(m, kEngineNamespace, "SystemInfo")
      .Property<&SystemInfo::processorType>("processorType")
      .Property<&SystemInfo::processorCount>("processorCount")
      .Property<&SystemInfo::processorFrequency>("processorFrequency")
      .Property<&SystemInfo::systemMemorySize>("systemMemorySize")
      .Property<&SystemInfo::operatingSystem>("operatingSystem")
      .Property<&SystemInfo::deviceName>("deviceName")
      .Property<&SystemInfo::deviceModel>("deviceModel")
      .Property<&SystemInfo::deviceUniqueIdentifier>("deviceUniqueIdentifier")
      .Property<&SystemInfo::graphicsDeviceName>("graphicsDeviceName")
      .Property<&SystemInfo::graphicsMemorySize>("graphicsMemorySize")
      .Property<&SystemInfo::graphicsDeviceVendor>("graphicsDeviceVendor")
      .Property<&SystemInfo::supportsComputeShaders>("supportsComputeShaders")
      .Property<&SystemInfo::maxTextureSize>("maxTextureSize");
  // A value type that scripts can create themselves, unlike the manager below, whose functions are
  // static.
  Register<FrameTiming>(m, kEngineNamespace, "FrameTiming")
      .Constructor<>()
      .Field<&FrameTiming::cpuFrameTime>("cpuFrameTime")
      .Field<&FrameTiming::cpuMainThreadFrameTime>("cpuMainThreadFrameTime")
      .Field<&FrameTiming::cpuRenderThreadFrameTime>("cpuRenderThreadFrameTime")
      .Field<&FrameTiming::gpuFrameTime>("gpuFrameTime");
  Register<FrameTimingManagerApi>(m, kEngineNamespace, "FrameTimingManager")
      .Method<&FrameTimingManager::IsFeatureEnabled>("IsFeatureEnabled")
      .Method<&FrameTimingManager::CaptureFrameTimings>("CaptureFrameTimings");
  // Colour and matrix are shared state that later draw calls use, so a script must set them before
  // drawing and restore them if other code draws afterwards. DrawRay takes a direction and not an
  // end point: from (0, 0, 0) with direction (0, 2, 0) it ends at (0, 2, 0).
  Register<GizmosApi>(m, kEngineNamespace, "Gizmos")
      .Property<&Gizmos::color, &Gizmos::SetColor>("color")
      .Property<&Gizmos::matrix, &Gizmos::SetMatrix>("matrix")
      .Method<&Gizmos::DrawLine>("DrawLine", {Arg("from"), Arg("to")})
      .Method<&Gizmos::DrawRay>("DrawRay", {Arg("from"), Arg("direction")})
      .Method<&Gizmos::DrawWireSphere>("DrawWireSphere", {Arg("center"), Arg("radius")})
      .Method<&Gizmos::DrawSphere>("DrawSphere", {Arg("center"), Arg("radius")})
      .Method<&Gizmos::DrawWireCube>("DrawWireCube", {Arg("center"), Arg("size")})
      .Method<&Gizmos::DrawCube>("DrawCube", {Arg("center"), Arg("size")});
}

// Registers the value types first, then the system that uses them, then its two modules. Only the
// constructor and field lists decide what a script can build or change.
void RegisterParticles(object::Module& m) {
  // One float makes a constant and two make a range from min to max. The constant property has no
  // setter, so a script changes constantMin and constantMax or assigns a new curve. Evaluate uses
  // a lerpFactor of 1 when none is given.
  Register<MinMaxCurve>(m, kEngineNamespace, "MinMaxCurve")
      .Constructor<>()
      .Constructor<float>({Arg("constant")})
      .Constructor<float, float>({Arg("min"), Arg("max")})
      .Field<&MinMaxCurve::mode>("mode")
      .Field<&MinMaxCurve::constantMin>("constantMin")
      .Field<&MinMaxCurve::constantMax>("constantMax")
      .Field<&MinMaxCurve::curveMultiplier>("curveMultiplier")
      .Property<&MinMaxCurve::constant>("constant")
      .Method<&MinMaxCurve::Evaluate>("Evaluate", {Arg("time"), Arg("lerpFactor", 1.0f)});
  Register<GradientColorKey>(m, kEngineNamespace, "GradientColorKey")
      .Constructor<>()
      .Field<&GradientColorKey::color>("color")
      .Field<&GradientColorKey::time>("time");
  Register<GradientAlphaKey>(m, kEngineNamespace, "GradientAlphaKey")
      .Constructor<>()
      .Field<&GradientAlphaKey::alpha>("alpha")
      .Field<&GradientAlphaKey::time>("time");
  // colorKeys and alphaKeys are read-only, and both lists are replaced together through SetKeys.
  // To change one key, a script reads both arrays, edits a copy and passes the pair back.
  Register<Gradient>(m, kEngineNamespace, "Gradient")
      .Constructor<>()
      .Field<&Gradient::mode>("mode")
      .Property<&Gradient::colorKeys>("colorKeys")
      .Property<&Gradient::alphaKeys>("alphaKeys")
      .Method<&Gradient::SetKeys>("SetKeys", {Arg("colorKeys"), Arg("alphaKeys")})
      .Method<&Gradient::Evaluate>("Evaluate", {Arg("time")});
  // Can be built from a single colour, or empty and then filled through colorMin and colorMax. The
  // color property is read-only.
  Register<MinMaxGradient>(m, kEngineNamespace, "MinMaxGradient")
      .Constructor<>()
      .Constructor<const Color&>({Arg("color")})
      .Field<&MinMaxGradient::colorMin>("colorMin")
      .Field<&MinMaxGradient::colorMax>("colorMax")
      .Property<&MinMaxGradient::color>("color")
      .Method<&MinMaxGradient::Evaluate>("Evaluate", {Arg("time"), Arg("lerpFactor", 1.0f)});
  // applyShapeToPosition is a simple switch and is bound as a field. The other values go through
  // adapters that also raise a flag, so the emitter can tell a given value from one left alone.
  Register<EmitParams>(m, kEngineNamespace, "EmitParams")
      .Constructor<>()
      .Property<kBinding50, kBinding51>("position")
      .Field<&EmitParams::applyShapeToPosition>("applyShapeToPosition")
      .Property<kBinding52, kBinding53>("velocity")
      .Property<kBinding54, kBinding55>("startLifetime")
      .Property<kBinding56, kBinding57>("startSize")
      .Property<kBinding58, kBinding59>("startColor");
  // Stop defaults to StopEmitting, so a script must pass StopEmittingAndClear to drop the living
  // particles as well. Simulate restarts by default; stepping a system forward in small pieces
  // needs restart set to false. The two Emit forms share one script name and differ in whether an
  // EmitParams comes before the count.
  Register<ParticleSystem>(m, kEngineNamespace, "ParticleSystem")
      .Base<Component>()
      // Modules are copies here: a script changes one and assigns it back.
      .Property<kParticleMain, kSetParticleMain>("main")
      .Property<kParticleEmission, kSetParticleEmission>("emission")
      .Method<&ParticleSystem::Play>("Play")
      .Method<&ParticleSystem::Stop>("Stop", {Arg("stopBehavior", ParticleSystemStopBehavior::StopEmitting)})
      .Method<&ParticleSystem::Pause>("Pause")
      .Method<&ParticleSystem::Clear>("Clear")
      .Method<Overload<void(int)>(&ParticleSystem::Emit)>("Emit", {Arg("count")})
      .Method<Overload<void(const EmitParams&, int)>(&ParticleSystem::Emit)>("Emit", {Arg("emitParams"), Arg("count")})
      .Method<&ParticleSystem::Simulate>("Simulate", {Arg("t"), Arg("restart", true)})
      .Property<&ParticleSystem::isPlaying>("isPlaying")
      .Property<&ParticleSystem::isEmitting>("isEmitting")
      .Property<&ParticleSystem::isPaused>("isPaused")
      .Property<&ParticleSystem::isStopped>("isStopped")
      .Property<&ParticleSystem::particleCount>("particleCount")
      .Property<&ParticleSystem::time, &ParticleSystem::SetTime>("time")
      .Property<&ParticleSystem::randomSeed, &ParticleSystem::SetRandomSeed>("randomSeed")
      .Field<&ParticleSystem::useAutoRandomSeed>("useAutoRandomSeed");
  using Main = ParticleSystem::MainModule;
  // NestedIn places the type inside ParticleSystem, so its name does not stand alone in the
  // namespace. The constructor lets a script build a module from defaults, and assigning that to
  // main replaces all the fields listed here.
  Register<Main>(m, kEngineNamespace, "MainModule")
      .NestedIn<ParticleSystem>()
      .Constructor<>()
      .Field<&Main::duration>("duration")
      .Field<&Main::loop>("loop")
      .Field<&Main::prewarm>("prewarm")
      .Field<&Main::startDelay>("startDelay")
      .Field<&Main::startLifetime>("startLifetime")
      .Field<&Main::startSpeed>("startSpeed")
      .Field<&Main::startSize>("startSize")
      .Field<&Main::startRotation>("startRotation")
      .Field<&Main::startColor>("startColor")
      .Field<&Main::gravityModifier>("gravityModifier")
      .Field<&Main::simulationSpace>("simulationSpace")
      .Field<&Main::simulationSpeed>("simulationSpeed")
      .Field<&Main::useUnscaledTime>("useUnscaledTime")
      .Field<&Main::playOnAwake>("playOnAwake")
      .Field<&Main::maxParticles>("maxParticles");
  using Emission = ParticleSystem::EmissionModule;
  // Rates can be changed by a script, whereas burstCount only reports how many bursts there are.
  // As with main, edits count only once the module is assigned back to the system.
  Register<Emission>(m, kEngineNamespace, "EmissionModule")
      .NestedIn<ParticleSystem>()
      .Constructor<>()
      .Field<&Emission::enabled>("enabled")
      .Field<&Emission::rateOverTime>("rateOverTime")
      .Field<&Emission::rateOverDistance>("rateOverDistance")
      .Property<&Emission::burstCount>("burstCount");
}

// Fills the audio module; the type names still sit in the engine namespace except for the mixer
// classes.
void RegisterAudio(object::Module& m) {
  // Clips are made through Create, as no constructor is bound. The format properties are
  // read-only, so the channel count and frequency are settled when the clip is created. SetData
  // and GetData have no default offset, so a script passes 0 to start at the beginning.
  Register<AudioClip>(m, kEngineNamespace, "AudioClip")
      .Base<EngineObject>()
      .Method<kBinding60>("Create", {Arg("name"), Arg("lengthSamples"), Arg("channels"), Arg("frequency"), Arg("stream")})
      .Property<&AudioClip::samples>("samples")
      .Property<&AudioClip::channels>("channels")
      .Property<&AudioClip::frequency>("frequency")
      .Property<&AudioClip::length>("length")
      .Property<&AudioClip::loadState>("loadState")
      .Method<&AudioClip::LoadAudioData>("LoadAudioData")
      .Method<&AudioClip::UnloadAudioData>("UnloadAudioData")
      .InstanceMethod<kBinding61>(
          "SetData", {Arg("data"), Arg("offsetSamples")})
      // Boxed arrays reach members as copies, so the filled copy comes back as the result.
      .InstanceMethod<kBinding62>("GetData", {Arg("data"), Arg("offsetSamples")});
  Enum<AudioDataLoadState>(m, "AudioDataLoadState",
                           {{"Unloaded", AudioDataLoadState::Unloaded}, {"Loading", AudioDataLoadState::Loading},
                            {"Loaded", AudioDataLoadState::Loaded}, {"Failed", AudioDataLoadState::Failed}});

  // Mixers, groups and snapshots have no constructors here. A script starts from a mixer and gets
  // the others with FindMatchingGroups and FindSnapshot, and both lead back through audioMixer.
  // ClearFloat is the counterpart of SetFloat for a named value.
  Register<AudioMixer>(m, "Corvend.Engine.Audio", "AudioMixer")
      .Base<EngineObject>()
      .Method<&AudioMixer::FindMatchingGroups>("FindMatchingGroups", {Arg("subPath")})
      .Method<&AudioMixer::FindSnapshot>("FindSnapshot", {Arg("name")})
      .Method<&AudioMixer::SetFloat>("SetFloat", {Arg("name"), Arg("value")})
      .Method<&AudioMixer::ClearFloat>("ClearFloat", {Arg("name")});
  Register<AudioMixerGroup>(m, "Corvend.Engine.Audio", "AudioMixerGroup")
      .Base<EngineObject>()
      .Property<&AudioMixerGroup::audioMixer>("audioMixer");
  // TransitionTo has no default time, so an immediate switch has to be asked for with 0.
  Register<AudioMixerSnapshot>(m, "Corvend.Engine.Audio", "AudioMixerSnapshot")
      .Base<EngineObject>()
      .Property<&AudioMixerSnapshot::audioMixer>("audioMixer")
      .Method<&AudioMixerSnapshot::TransitionTo>("TransitionTo", {Arg("timeToReach")});

  // Registered under its own class and with a component base, since it sits on scene objects.
  // ResetMediaState resets its static state at start-up.
  Register<AudioListener>(m, kEngineNamespace, "AudioListener")
      .Base<Behaviour>()
      .Property<&AudioListener::volume, &AudioListener::SetVolume>("volume")
      .Property<&AudioListener::pause, &AudioListener::SetPause>("pause");

  // clip, time and timeSamples go through setters, while volume, pitch and the distances are plain
  // fields that store any number. PlayOneShot takes its clip as an argument and scales by 1 unless
  // told otherwise, so it does not need the clip property. Pause and UnPause form a pair, separate
  // from Play and Stop.
  Register<AudioSource>(m, kEngineNamespace, "AudioSource")
      .Base<Behaviour>()
      .Property<&AudioSource::clip, &AudioSource::SetClip>("clip")
      .Field<&AudioSource::volume>("volume")
      .Field<&AudioSource::pitch>("pitch")
      .Field<&AudioSource::loop>("loop")
      .Field<&AudioSource::mute>("mute")
      .Field<&AudioSource::playOnAwake>("playOnAwake")
      .Field<&AudioSource::panStereo>("panStereo")
      .Field<&AudioSource::spatialBlend>("spatialBlend")
      .Field<&AudioSource::spread>("spread")
      .Field<&AudioSource::dopplerLevel>("dopplerLevel")
      .Field<&AudioSource::minDistance>("minDistance")
      .Field<&AudioSource::maxDistance>("maxDistance")
      .Field<&AudioSource::rolloffMode>("rolloffMode")
      .Field<&AudioSource::priority>("priority")
      .Field<&AudioSource::outputAudioMixerGroup>("outputAudioMixerGroup")
      .Property<&AudioSource::isPlaying>("isPlaying")
      .Property<&AudioSource::time, &AudioSource::SetTime>("time")
      .Property<&AudioSource::timeSamples, &AudioSource::SetTimeSamples>("timeSamples")
      .Method<&AudioSource::Play>("Play")
      .Method<&AudioSource::PlayDelayed>("PlayDelayed", {Arg("delay")})
      .Method<&AudioSource::Stop>("Stop")
      .Method<&AudioSource::Pause>("Pause")
      .Method<&AudioSource::UnPause>("UnPause")
      .Method<&AudioSource::PlayOneShot>("PlayOneShot", {Arg("clip"), Arg("volumeScale", 1.0f)});

  // Recording is keyed by device name: the name passed to Start must be passed again to End,
  // IsRecording and GetPosition. Nothing has a default, so the length in seconds and the frequency
  // are always the script's choice.
  Register<MicrophoneApi>(m, kEngineNamespace, "Microphone")
      .Property<&Microphone::devices>("devices")
      .Method<kBinding63>("Start", {Arg("deviceName"), Arg("loop"), Arg("lengthSec"), Arg("frequency")})
      .Method<&Microphone::End>("End", {Arg("deviceName")})
      .Method<&Microphone::IsRecording>("IsRecording", {Arg("deviceName")})
      .Method<&Microphone::GetPosition>("GetPosition", {Arg("deviceName")});
}

// Goes into the core module although animation has a namespace entry of its own. The controllers
// are registered base first, and the state snapshot comes before the Animator that returns it.
void RegisterAnimation(object::Module& m) {
  Register<AnimationEvent>(m, kEngineNamespace, "AnimationEvent")
      .Constructor<>()
      .Field<&AnimationEvent::time>("time")
      .Field<&AnimationEvent::functionName>("functionName")
      .Field<&AnimationEvent::stringParameter>("stringParameter")
      .Field<&AnimationEvent::floatParameter>("floatParameter")
      .Field<&AnimationEvent::intParameter>("intParameter");
  // The events property is read and written as a whole list, so changing the list a script has
  // read does nothing until it is assigned. AddEvent adds a single event without that round trip.
  // length has no setter, while frameRate and wrapMode are plain fields.
  Register<AnimationClip>(m, kEngineNamespace, "AnimationClip")
      .Base<EngineObject>()
      .Constructor<>()
      .Property<&AnimationClip::length>("length")
      .Field<&AnimationClip::frameRate>("frameRate")
      .Field<&AnimationClip::wrapMode>("wrapMode")
      .Property<&AnimationClip::isLooping>("isLooping")
      .Property<&AnimationClip::empty>("empty")
      .Property<&AnimationClip::events, &AnimationClip::SetEvents>("events")
      .Method<&AnimationClip::AddEvent>("AddEvent", {Arg("evt")});
  // The common base of the two controllers below, without a constructor. Properties typed with it
  // accept either kind.
  Register<RuntimeAnimatorController>(m, kEngineNamespace, "RuntimeAnimatorController")
      .Base<EngineObject>()
      .Property<&RuntimeAnimatorController::animationClips>("animationClips");
  Register<AnimatorController>(m, "Corvend.Engine.Animations", "AnimatorController")
      .Base<RuntimeAnimatorController>()
      .Constructor<>();
  // An override controller can be built empty and given its base controller later, or built around
  // one directly. The indexer replaces clips by name, and overridesCount has no setter because it
  // follows from those replacements.
  Register<AnimatorOverrideController>(m, kEngineNamespace, "AnimatorOverrideController")
      .Base<RuntimeAnimatorController>()
      .Constructor<>()
      .Constructor<Ref<RuntimeAnimatorController>>({Arg("controller")})
      .Property<&AnimatorOverrideController::runtimeAnimatorController,
                &AnimatorOverrideController::SetRuntimeAnimatorController>("runtimeAnimatorController")
      .Property<&AnimatorOverrideController::overridesCount>("overridesCount")
      .InstanceMethod<kBinding64>(
          "get_Item", {Arg("name")})
      .InstanceMethod<kBinding65>("set_Item", {Arg("name"), Arg("value")});

  // A value the Animator hands out for a layer, so a script that keeps one keeps old numbers and
  // has to ask again for the current state. IsName and IsTag take text and spare the script from
  // hashing it for comparison.
  Register<AnimatorStateInfo>(m, kEngineNamespace, "AnimatorStateInfo")
      .Constructor<>()
      .Field<&AnimatorStateInfo::fullPathHash>("fullPathHash")
      .Field<&AnimatorStateInfo::shortNameHash>("shortNameHash")
      .Field<&AnimatorStateInfo::tagHash>("tagHash")
      .Field<&AnimatorStateInfo::normalizedTime>("normalizedTime")
      .Field<&AnimatorStateInfo::length>("length")
      .Field<&AnimatorStateInfo::speed>("speed")
      .Field<&AnimatorStateInfo::loop>("loop")
      .Method<&AnimatorStateInfo::IsName>("IsName", {Arg("name")})
      .Method<&AnimatorStateInfo::IsTag>("IsTag", {Arg("tag")});

  using S = const std::string&;
  // Floats and SetTrigger can be addressed by name or by id, while integers, booleans and
  // ResetTrigger are bound by name only. Layer defaults to -1 and the time to kKeepTime for Play,
  // PlayInFixedTime and CrossFade. CrossFadeInFixedTime differs: its offset defaults to 0.0, so
  // copying a default from its neighbours would change where the target state starts. Update is
  // overloaded, and Overload picks the form that takes a time step.
  Register<Animator>(m, kEngineNamespace, "Animator")
      .Base<Behaviour>()
      .Method<&Animator::StringToHash>("StringToHash", {Arg("name")})
      .Property<&Animator::runtimeAnimatorController, &Animator::SetRuntimeAnimatorController>(
          "runtimeAnimatorController")
      .Field<&Animator::speed>("speed")
      .Field<&Animator::applyRootMotion>("applyRootMotion")
      .Field<&Animator::keepAnimatorStateOnDisable>("keepAnimatorStateOnDisable")
      .Field<&Animator::cullingMode>("cullingMode")
      .Field<&Animator::updateMode>("updateMode")
      .Method<Overload<float(S) const>(&Animator::GetFloat)>("GetFloat", {Arg("name")})
      .Method<Overload<float(int) const>(&Animator::GetFloat)>("GetFloat", {Arg("id")})
      .Method<Overload<void(S, float)>(&Animator::SetFloat)>("SetFloat", {Arg("name"), Arg("value")})
      .Method<Overload<void(int, float)>(&Animator::SetFloat)>("SetFloat", {Arg("id"), Arg("value")})
      .Method<&Animator::GetInteger>("GetInteger", {Arg("name")})
      .Method<&Animator::SetInteger>("SetInteger", {Arg("name"), Arg("value")})
      .Method<Overload<bool(S) const>(&Animator::GetBool)>("GetBool", {Arg("name")})
      .Method<Overload<void(S, bool)>(&Animator::SetBool)>("SetBool", {Arg("name"), Arg("value")})
      .Method<Overload<void(S)>(&Animator::SetTrigger)>("SetTrigger", {Arg("name")})
      .Method<Overload<void(int)>(&Animator::SetTrigger)>("SetTrigger", {Arg("id")})
      .Method<&Animator::ResetTrigger>("ResetTrigger", {Arg("name")})
      .Property<&Animator::parameterCount>("parameterCount")
      .Property<&Animator::layerCount>("layerCount")
      .Method<&Animator::GetLayerName>("GetLayerName", {Arg("layerIndex")})
      .Method<&Animator::GetLayerIndex>("GetLayerIndex", {Arg("layerName")})
      .Method<&Animator::GetLayerWeight>("GetLayerWeight", {Arg("layerIndex")})
      .Method<&Animator::SetLayerWeight>("SetLayerWeight", {Arg("layerIndex"), Arg("weight")})
      .Method<&Animator::Play>("Play", {Arg("stateName"), Arg("layer", -1), Arg("normalizedTime", Animator::kKeepTime)})
      .Method<&Animator::PlayInFixedTime>("PlayInFixedTime",
                                          {Arg("stateName"), Arg("layer", -1), Arg("fixedTime", Animator::kKeepTime)})
      .Method<&Animator::CrossFade>("CrossFade", {Arg("stateName"), Arg("normalizedTransitionDuration"), Arg("layer", -1),
                                                  Arg("normalizedTimeOffset", Animator::kKeepTime)})
      .Method<&Animator::CrossFadeInFixedTime>("CrossFadeInFixedTime",
                                               {Arg("stateName"), Arg("fixedTransitionDuration"), Arg("layer", -1),
                                                Arg("fixedTimeOffset", 0.0f)})
      .Method<&Animator::HasState>("HasState", {Arg("layerIndex"), Arg("stateID")})
      .Method<&Animator::GetCurrentAnimatorStateInfo>("GetCurrentAnimatorStateInfo", {Arg("layerIndex")})
      .Method<&Animator::GetNextAnimatorStateInfo>("GetNextAnimatorStateInfo", {Arg("layerIndex")})
      .Method<&Animator::IsInTransition>("IsInTransition", {Arg("layerIndex")})
      .Method<&Animator::Rebind>("Rebind")
      .Method<Overload<void(float)>(&Animator::Update)>("Update", {Arg("deltaTime")});
}

}  // namespace

// Puts the static stores of the media module back to their starting values. Afterwards the skybox
// is null, the quality level is 3, the graphics device is "Null Device" and no debug lines remain.
// Type registrations are not touched, so this can run any number of times after
// RegisterMediaTypes. A new static store in this module needs its own line here, or its values
// carry over from one engine start to the next.
void ResetMediaState() {
  Microphone::Reset();
  AudioListener::Reset();
  SoftwareFrame::Reset();
  // Also forgets shaders registered at run time. Materials that already hold such a shader keep it
  // through their Ref, but Shader::Find no longer returns it until it is registered again.
  Shader::ResetRegistry();
  RenderSettings::Reset();
  LightmapSettings::Reset();
  QualitySettings::Reset();
  GraphicsSettings::Reset();
  SystemInfo::Reset();
  // Lines with time left to live are dropped as well, so nothing drawn before the reset is shown
  // after it.
  DebugLines::Clear();
  Gizmos::Clear();
}

// Can be called repeatedly: the first call does the work and later calls return at once. That
// matters because the hook below runs it at engine start while other code may already have called
// it.
void RegisterMediaTypes() {
  static bool done = false;
  if (done) return;
  // Set before the work begins, so a call that comes back here during registration returns instead
  // of registering everything twice. It also means a registration that ends in an exception is not
  // tried again.
  done = true;
  // Runs first because the functions below name bases such as EngineObject, Component and
  // Behaviour, which none of them registers.
  RegisterEngineTypes();
  object::Module& core = object::DefineModule(kEngineCoreModule);
  object::Module& audio = object::DefineModule(kEngineAudioModule);
  // Enums go ahead of the classes, whose fields and default arguments use them, for example
  // RenderTextureFormat::Default in GetTemporary.
  RegisterEnums(core, audio);
  RegisterMeshes(core);
  RegisterTextures(core);
  RegisterMaterials(core);
  RegisterRenderers(core);
  RegisterCameraAndLights(core);
  RegisterSettings(core);
  RegisterParticles(core);
  // The only area function given the audio module; passing core here would move the audio classes
  // to a different module for every script that looks them up.
  RegisterAudio(audio);
  RegisterAnimation(core);
}

namespace {
// Every engine start registers the media types and begins with fresh media state.
const StartupHook kRegisterTypes{StartupPhase::SubsystemRegistration, "Media.RegisterTypes", &RegisterMediaTypes};
// Shares its phase with the hook above. Objects at namespace scope in one file are constructed in
// order of declaration, so the registration hook is created first. Unlike the registration, the
// reset has no guard and does its full work each time it is run.
const StartupHook kReset{StartupPhase::SubsystemRegistration, "Media.Reset", &ResetMediaState};
}  // namespace

}  // namespace corvend::engine

// Referenced by the linker options of the library, so that whatever links it keeps the
// start-up hooks above although nothing else in this file may be called.
extern "C" void corvend_engine_media_startup() {}
