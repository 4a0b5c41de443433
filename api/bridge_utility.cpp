/*
 * Implements the functions scripts call on Bridge: making textures, sprites and arrays, editing
 * materials, reading performance figures, and handling audio, layout, rich text and scenes. Many
 * calls check sizes, live objects or scene protection first, and then pass the work to the engine.
 * The acting script context is read from the shared CallContext, so those checks belong in the
 * synchronous part of a call. Microphone, voice chat and content services come through ApiHooks
 * pointers that may be null; the first two then give neutral answers, while scene loading throws.
 * At the end the functions are bound to their script names, some of them for the Protected context
 * only.
 */
#include "api/bridge_utility.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <stdexcept>

#include "api/android_manager.h"
#include "api/api_hooks.h"
#include "api/device_bridge.h"
#include "api/input_bridge.h"
#include "api/mobile_joystick.h"
#include "api/texture_download.h"
#include "bridge/bridge_hooks.h"
#include "bridge/event_connections.h"
#include "bridge/luau_protection.h"
#include "core/call_context.h"
#include "core/luau_core.h"
#include "platform/engine/debug.h"
#include "platform/engine/extras/diagnostics.h"
#include "platform/engine/media/audio_source.h"
#include "platform/engine/media/material.h"
#include "platform/engine/media/mesh.h"
#include "platform/engine/media/render_settings.h"
#include "platform/engine/media/renderer.h"
#include "platform/engine/media/system_info.h"
#include "platform/engine/rect_transform.h"
#include "platform/engine/scene/bundle_manifest.h"
#include "platform/netfw/network_manager.h"
#include "platform/engine/scene/scene_manager.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/screen/screen.h"
#include "platform/engine/transform.h"
#include "platform/engine/ui/canvas.h"
#include "platform/engine/ui/layout.h"

namespace corvend::api {

using core::LuauContext;
using engine::Scene;

namespace {

// Binary megabytes, 1,048,576 bytes, held as float so that the divisions below keep their
// fraction.
constexpr float kBytesPerMegabyte = 1024.0f * 1024.0f;

// Read afresh at each use. A routine resumed in a later frame may find another context here, so
// code that needs the caller must ask before it suspends.
LuauContext Caller() { return core::CallContext::CurrentContext; }

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// bytes above 127 are where char is signed.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Matching is case-sensitive, so callers lower the haystack first and write the needles in lower
// case. An empty haystack matches none of the needles used here.
bool ContainsAny(const std::string& haystack, std::initializer_list<const char*> needles) {
  for (const char* n : needles)
    if (haystack.find(n) != std::string::npos) return true;
  return false;
}

// A Game caller may not change objects of the platform's own scenes through Bridge.
void CheckNotProtected(const engine::EngineObject* object, const char* function) {
  // Throws instead of returning a result, so a caller can go straight on to the change. `function`
  // puts the script-facing name into the message.
  if (bridge::LuauProtection::IsAccessBlocked(Caller(), object))
    throw std::runtime_error(std::string("[Corvend] Access denied when trying to call Bridge.") + function +
                             " on an object inside a protected scene");
}

// Turns a raw pointer from a script into a reference for functions that change the object.
// Liveness is tested before protection, so the protection check is not handed a null or destroyed
// object.
template <class T>
T& Require(T* object, const char* function, const char* what) {
  if (!engine::EngineObject::IsAlive(object))
    throw std::invalid_argument(std::string("Bridge.") + function + ": " + what + " is null or destroyed");
  CheckNotProtected(object, function);
  return *object;
}

// Negative sizes have to be refused before the cast to size_t, where -1 would become an enormous
// length. A size equal to the limit is accepted.
void CheckArrayLength(int size, const char* function) {
  if (size < 0) throw std::invalid_argument(std::string("Bridge.") + function + ": size must not be negative");
  if (size > BridgeLimits::maxArrayLength)
    throw std::length_error(std::string("Bridge.") + function + ": size " + std::to_string(size) +
                            " exceeds the limit of " + std::to_string(BridgeLimits::maxArrayLength) + " elements");
}

void CheckTextureSize(int width, int height, int depth, const char* function) {
  // Zero is refused as well, since a texture without any pixels on one side is of no use to the
  // makers below.
  if (width < 1 || height < 1 || depth < 1)
    throw std::invalid_argument(std::string("Bridge.") + function + ": texture sizes must be at least 1");
  // Widening the first factor makes the whole product 64-bit. 50000 x 50000 x 1 is 2,500,000,000,
  // which is already more than a 32-bit int can hold.
  const std::int64_t pixels = std::int64_t{width} * height * depth;
  // Width and height each have their own cap, while depth counts through the pixel total. Makers
  // of flat textures pass a depth of 1.
  if (width > engine::Texture::kMaxSize || height > engine::Texture::kMaxSize || pixels > BridgeLimits::maxTexturePixels)
    throw std::length_error(std::string("Bridge.") + function + ": " + std::to_string(width) + " x " +
                            std::to_string(height) + " x " + std::to_string(depth) + " exceeds the limit of " +
                            std::to_string(BridgeLimits::maxTexturePixels) + " pixels");
}

// Every context but Protected is kept from seeing protected scenes. The scene getters use this to
// leave a scene out quietly instead of throwing.
bool HiddenFromCaller(const Scene& scene) {
  return Caller() != LuauContext::Protected && bridge::LuauProtection::IsProtectedScene(scene);
}

// The sprite covers the whole texture with its pivot in the middle: a 256 x 128 texture gives the
// rectangle (0, 0, 256, 128). The size is read once, when the sprite is made.
Ref<engine::Sprite> WholeTextureSprite(engine::Texture2D* texture, const char* function) {
  if (!engine::EngineObject::IsAlive(texture))
    throw std::invalid_argument(std::string("Bridge.") + function + ": texture is null or destroyed");
  return engine::Sprite::Create(Ref<engine::Texture2D>(texture),
                                engine::Rect(0, 0, static_cast<float>(texture->width()), static_cast<float>(texture->height())),
                                engine::Vector2(0.5f, 0.5f), Bridge::kDefaultPixelsPerUnit);
}

// The length is checked before anything is allocated. The vector constructor then
// value-initialises its elements, which makes numbers 0.
template <class T>
std::vector<T> ZeroArray(int size, const char* function) {
  CheckArrayLength(size, function);
  return std::vector<T>(static_cast<std::size_t>(size));
}

// Tests both the services and their routine host, because callers use RoutineHost() on the result
// without another check. It throws, so the returned pointer is not null.
IContentServices* RequirePackageManager(const char* function) {
  IContentServices* content = ApiHooks::content;
  if (content == nullptr || content->RoutineHost() == nullptr)
    throw std::runtime_error(std::string("Bridge.") + function + ": the package manager is not available yet");
  return content;
}

}  // namespace

// The braces fill the fields by position, so this order must follow the declaration of
// DeviceFigures.
DeviceFigures DeviceFigures::Current() {
  return {engine::SystemInfo::processorType(), engine::SystemInfo::graphicsDeviceName(),
          engine::SystemInfo::systemMemorySize(), engine::SystemInfo::graphicsMemorySize()};
}

// --- factories ---

Ref<engine::RenderTexture> Bridge::MakeDefaultRenderTexture(int width, int height) {
  // The size check comes before the allocation, so a refused size costs no texture memory. The
  // other texture makers keep the same order.
  CheckTextureSize(width, height, 1, "MakeDefaultRenderTexture");
  auto rt = engine::MakeRef<engine::RenderTexture>(width, height, kRenderTextureDepthBits,
                                                   engine::RenderTextureFormat::ARGB32);
  // No mip levels are kept or generated, and the contents are treated as linear values without
  // sRGB conversion.
  rt->useMipMap = false;
  rt->autoGenerateMips = false;
  rt->sRGB = false;
  return rt;
}

Ref<engine::Texture2D> Bridge::MakeDefaultTexture2D(int width, int height) {
  CheckTextureSize(width, height, 1, "MakeDefaultTexture2D");
  return engine::MakeRef<engine::Texture2D>(width, height);
}

Ref<engine::Texture2D> Bridge::MakeTexture2D(int width, int height, engine::TextureFormat format, bool mipChain,
                                             bool linear) {
  // The limit counts pixels of the base level, not bytes: neither the format nor the extra levels
  // of a mip chain enter into it.
  CheckTextureSize(width, height, 1, "MakeTexture2D");
  return engine::MakeRef<engine::Texture2D>(width, height, format, mipChain, linear);
}

Ref<engine::Texture2DArray> Bridge::MakeDefaultTexture2DArray(int width, int height, int depth) {
  // Layers multiply the cost: 1024 x 1024 with 64 layers counts as 67,108,864 pixels against the
  // limit.
  CheckTextureSize(width, height, depth, "MakeDefaultTexture2DArray");
  return engine::MakeRef<engine::Texture2DArray>(width, height, depth);
}

Ref<engine::Texture2DArray> Bridge::MakeTextureFormatTexture2DArray(int width, int height, int depth,
                                                                    engine::TextureFormat format, bool mipChain) {
  CheckTextureSize(width, height, depth, "MakeTextureFormatTexture2DArray");
  return engine::MakeRef<engine::Texture2DArray>(width, height, depth, format, mipChain);
}

Ref<engine::Sprite> Bridge::MakeDefaultSprite(engine::Texture2D* texture) {
  return WholeTextureSprite(texture, "MakeDefaultSprite");
}

Ref<engine::Sprite> Bridge::MakeSprite(engine::Texture2D* texture) { return WholeTextureSprite(texture, "MakeSprite"); }

Ref<engine::Sprite> Bridge::MakeSprite(engine::Texture2D* texture, const engine::Rect& rect, engine::Vector2 pivot,
                                       float pixelsPerUnit) {
  // Only the texture is checked here; the rectangle, pivot and scale are handed to Sprite::Create
  // as given.
  if (!engine::EngineObject::IsAlive(texture))
    throw std::invalid_argument("Bridge.MakeSprite: texture is null or destroyed");
  return engine::Sprite::Create(Ref<engine::Texture2D>(texture), rect, pivot, pixelsPerUnit);
}

Ref<engine::MaterialPropertyBlock> Bridge::MakeMaterialPropertyBlock() {
  return engine::MakeRef<engine::MaterialPropertyBlock>();
}

Ref<engine::Mesh> Bridge::MakeMesh() { return engine::MakeRef<engine::Mesh>(); }

std::vector<float> Bridge::MakeFloatArray(int size) { return ZeroArray<float>(size, "MakeFloatArray"); }
std::vector<engine::Color> Bridge::MakeColorArray(int size) {
  // Does not go through ZeroArray, so the zeros, alpha included, are spelled out and do not depend
  // on what a default Color holds.
  CheckArrayLength(size, "MakeColorArray");
  return std::vector<engine::Color>(static_cast<std::size_t>(size), engine::Color(0, 0, 0, 0));
}
std::vector<engine::Vector3> Bridge::MakeVector3Array(int size) {
  return ZeroArray<engine::Vector3>(size, "MakeVector3Array");
}
std::vector<std::int32_t> Bridge::MakeIntArray(int size) { return ZeroArray<std::int32_t>(size, "MakeIntArray"); }

// --- materials ---

void Bridge::ClearMaterial(engine::Renderer* ren, int materialI) {
  engine::Renderer& r = Require(ren, "ClearMaterial", "renderer");
  // Works on a local list and gives it back with SetMaterials; changing the list alone would not
  // reach the renderer.
  std::vector<Ref<engine::Material>> materials = r.materials();
  // The negative test comes first, so the later cast of the index to size_t is exact. A bad index
  // throws here, whereas RemoveMaterial ignores it.
  if (materialI < 0 || materialI >= static_cast<int>(materials.size()))
    throw std::out_of_range("Bridge.ClearMaterial: material index " + std::to_string(materialI) +
                            " is outside the renderer's " + std::to_string(materials.size()) + " slots");
  // The slot is emptied but stays: clearing index 1 of {a, b, c} gives {a, null, c}, so the other
  // materials keep their indexes.
  materials[static_cast<std::size_t>(materialI)] = nullptr;
  r.SetMaterials(std::move(materials));
}

void Bridge::ClearAllMaterials(engine::Renderer* ren) {
  engine::Renderer& r = Require(ren, "ClearAllMaterials", "renderer");
  // Only the number of slots matters, so it is taken from the shared list. The new list has the
  // same length with every entry null.
  r.SetMaterials(std::vector<Ref<engine::Material>>(r.sharedMaterials().size()));
}

void Bridge::RemoveMaterial(engine::Renderer* ren, int materialI) {
  engine::Renderer& r = Require(ren, "RemoveMaterial", "renderer");
  std::vector<Ref<engine::Material>> materials = r.materials();
  // An index outside the list leaves the renderer as it was, without an error.
  if (materialI < 0 || materialI >= static_cast<int>(materials.size())) return;
  // Later slots move down: removing index 1 of {a, b, c} gives {a, c}. A script removing several
  // should go from the highest index to the lowest.
  materials.erase(materials.begin() + materialI);
  r.SetMaterials(std::move(materials));
}

void Bridge::SetSkyboxMaterial(engine::Material* material) {
  engine::RenderSettings::SetSkybox(Ref<engine::Material>(material));
}

// --- figures ---

float Bridge::GetAverageFPS() { return engine::FrameRateMonitor::averageFps(); }
float Bridge::GetCurrentFPS() { return engine::FrameRateMonitor::currentFps(); }
float Bridge::GetManagedRam() {
  // Converted to float before dividing, so 1,572,864 bytes gives 1.5 and not 1.
  return static_cast<float>(engine::Profiler::GetMonoUsedSizeLong()) / kBytesPerMegabyte;
}
float Bridge::GetReservedRam() {
  return static_cast<float>(engine::Profiler::GetTotalReservedMemoryLong()) / kBytesPerMegabyte;
}
float Bridge::GetAllocatedRam() {
  return static_cast<float>(engine::Profiler::GetTotalAllocatedMemoryLong()) / kBytesPerMegabyte;
}

// --- audio ---

void Bridge::SetVolume(float volume) { engine::AudioListener::SetVolume(volume); }
float Bridge::GetVolume() { return engine::AudioListener::volume(); }

void Bridge::SetDefaultAudioSourceValues(engine::AudioSource* source) {
  // Resets just the playback and distance settings below; anything else on the source is left
  // alone.
  engine::AudioSource& s = Require(source, "SetDefaultAudioSourceValues", "audio source");
  s.volume = 1.0f;
  s.loop = false;
  s.pitch = 1.0f;
  s.panStereo = 0.0f;
  s.minDistance = 1.0f;
  s.maxDistance = 500.0f;
  s.rolloffMode = engine::AudioRolloffMode::Logarithmic;
  // With a Doppler level of 0, movement does not bend the pitch set above.
  s.dopplerLevel = 0.0f;
}

// Without the networking subsystem the process has no microphone.
std::vector<std::string> Bridge::GetMicDevices() {
  IMicrophone* mic = ApiHooks::microphone;
  return mic ? mic->Devices() : std::vector<std::string>{};
}
// Without a microphone this does nothing, and so do the start and stop calls; a script is not told
// that no recording began.
void Bridge::SetMicDeviceIndex(int i) {
  if (IMicrophone* mic = ApiHooks::microphone) mic->SetDeviceIndex(i);
}
int Bridge::GetCurrentMicDeviceIndex() {
  IMicrophone* mic = ApiHooks::microphone;
  // 0 also stands for "no microphone", so a script must look at the device list to tell that from
  // the first device.
  return mic ? mic->CurrentDeviceIndex() : 0;
}
void Bridge::StartMicRecording(int frequency, int sampleLength) {
  if (IMicrophone* mic = ApiHooks::microphone) mic->StartRecording(frequency, sampleLength);
}
void Bridge::StopMicRecording() {
  if (IMicrophone* mic = ApiHooks::microphone) mic->StopRecording();
}
bool Bridge::IsMicRecording() {
  IMicrophone* mic = ApiHooks::microphone;
  // The null test comes first and short-circuits, so without a microphone the answer is false.
  return mic && mic->IsRecording();
}
engine::Behaviour* Bridge::GetCorvendVoiceChatNetwork() {
  IVoiceChat* voice = ApiHooks::voiceChat;
  return voice ? voice->Network() : nullptr;
}
// Desktop players have no microphone permission prompt: use is always granted.
void Bridge::RequestMicrophonePermissionAsync() {}
bool Bridge::HasMicrophonePermission() { return true; }

// --- screen and UI ---

void Bridge::SetFullScreen(bool value) { engine::Screen::SetFullScreen(value); }
bool Bridge::IsFullScreen() { return engine::Screen::fullScreen(); }
void Bridge::CopyToClipboard(const std::string& text) { engine::Clipboard::SetText(text); }

engine::Vector2 Bridge::ScreenPointToLocalPointInRectangle(engine::RectTransform* rectTransform,
                                                           engine::Vector2 screenPoint) {
  // This only reads the transform, so it is checked for liveness but not for scene protection,
  // which guards changes.
  if (!engine::EngineObject::IsAlive(rectTransform))
    throw std::invalid_argument("Bridge.ScreenPointToLocalPointInRectangle: rect transform is null or destroyed");
  engine::Vector2 local;
  // The answer arrives through `local`, the last argument.
  engine::RectTransformUtility::ScreenPointToLocalPointInRectangle(*rectTransform, screenPoint, nullptr, local);
  return local;
}

void Bridge::UpdateLayout(engine::Transform* xform, bool recursive) {
  // A null or destroyed transform is skipped quietly here, unlike in the functions that use
  // Require.
  if (!engine::EngineObject::IsAlive(xform)) return;
  // Recursion passes through this check for every child. A protected child therefore stops the
  // whole update with an exception, after the siblings before it have been laid out.
  CheckNotProtected(xform, "UpdateLayout");
  // Children go first, so that a parent's groups and fitters measure children whose own layout is
  // already done.
  if (recursive)
    for (int i = 0; i < xform->childCount(); ++i) UpdateLayout(xform->GetChild(i), true);
  // The groups are fetched once and used at both ends: their inputs are calculated now and their
  // rectangles rebuilt last.
  const std::vector<engine::LayoutGroup*> groups = xform->GetComponents<engine::LayoutGroup>();
  for (engine::LayoutGroup* g : groups) {
    g->CalculateLayoutInputVertical();
    g->CalculateLayoutInputHorizontal();
  }
  // The fitters size themselves from layout inputs, so they must come after the groups have
  // calculated theirs.
  for (engine::ContentSizeFitter* f : xform->GetComponents<engine::ContentSizeFitter>()) {
    f->SetLayoutVertical();
    f->SetLayoutHorizontal();
  }
  // Rebuilding last lets the groups place their children with the fitted sizes. A group without a
  // RectTransform is passed over.
  for (engine::LayoutGroup* g : groups)
    if (auto* rect = g->GetComponent<engine::RectTransform>()) engine::LayoutRebuilder::ForceRebuildLayoutImmediate(rect);
}

void Bridge::SetParentToSceneRoot(engine::Transform* transform) {
  engine::Transform& t = Require(transform, "SetParentToSceneRoot", "transform");
  t.SetParent(nullptr, true);
}

// --- text ---

std::string Bridge::RemoveRichTextDynamicTag(std::string input, std::string_view tag) {
  // The equals sign is part of the match, so "<color>" without a value is left to
  // RemoveRichTextTag.
  const std::string open = "<" + std::string(tag) + "=";
  // Each search starts at the front again, so a tag formed by a removal goes too:
  // "<co<color=red>lor=blue>" first becomes "<color=blue>" and then nothing. The loop ends because
  // every pass shortens the text.
  for (std::size_t at; (at = input.find(open)) != std::string::npos;) {
    const std::size_t end = input.find('>', at);
    if (end == std::string::npos) break;  // an unclosed opening stays, and so do later ones
    input.erase(at, end - at + 1);
  }
  // Passing false removes only the closing tags. With "color", "<color=red>Hi</color>" is
  // "Hi</color>" by now and becomes "Hi".
  return RemoveRichTextTag(std::move(input), tag, false);
}

std::string Bridge::RemoveRichTextTag(std::string input, std::string_view tag, bool isStart) {
  // Also searches from the front after every removal. A piece must not be empty, or find would
  // succeed forever; the brackets added below ensure that even for an empty tag.
  auto removeAll = [&input](const std::string& piece) {
    for (std::size_t at; (at = input.find(piece)) != std::string::npos;) input.erase(at, piece.size());
  };
  // Closing tags are removed either way; `isStart` only decides whether the plain opening tag goes
  // as well.
  if (isStart) removeAll("<" + std::string(tag) + ">");
  removeAll("</" + std::string(tag) + ">");
  return input;
}

// Runs the text through the two removers once for each known tag name. Matching is exact and
// case-sensitive, so "<B>" and names outside the lists stay in the text.
std::string Bridge::RemoveRichText(std::string input) {
  // Each entry is matched with "<" before it and "=" after it, which is why "margin-left" needs
  // its own entry beside "margin", and "sprite index" contains a space. Keep the written size
  // equal to the number of entries: a spare one would be an empty name and strip text such as
  // "<=x>".
  static constexpr std::array<std::string_view, 24> kValueTags{
      "align",  "size",  "cspace", "font",     "indent",      "line-height", "line-indent", "link",
      "margin", "margin-left", "margin-right", "mark", "mspace", "noparse",  "nobr",  "page",
      "pos",    "space", "sprite index", "sprite name", "sprite", "style", "voffset", "width"};
  static constexpr std::array<std::string_view, 7> kPlainTags{"u",   "s",         "sup",      "sub",
                                                              "allcaps", "smallcaps", "uppercase"};
  input = RemoveRichTextDynamicTag(std::move(input), "color");
  // Leaves `isStart` at its default of true, so "<b>" and "</b>" both go, as for the plain tags
  // further down.
  input = RemoveRichTextTag(std::move(input), "b");
  input = RemoveRichTextTag(std::move(input), "i");
  for (std::string_view tag : kValueTags) input = RemoveRichTextDynamicTag(std::move(input), tag);
  for (std::string_view tag : kPlainTags) input = RemoveRichTextTag(std::move(input), tag);
  return input;
}

// --- scenes ---

Scene Bridge::GetActiveScene() {
  const Scene scene = engine::SceneManager::GetActiveScene();
  // A hidden scene comes back as a default-made Scene and not as an error, so scripts should test
  // the result before using it.
  return HiddenFromCaller(scene) ? Scene() : scene;
}

Scene Bridge::GetScene(const std::string& sceneName) {
  const Scene scene = engine::SceneManager::GetSceneByName(sceneName);
  return HiddenFromCaller(scene) ? Scene() : scene;
}

std::vector<Scene> Bridge::GetScenes() {
  std::vector<Scene> scenes;
  const int n = engine::SceneManager::sceneCount();
  for (int i = 0; i < n; ++i) {
    // Hidden scenes are left out and the rest move up, so a position in this list need not match
    // the scene manager's index.
    const Scene scene = engine::SceneManager::GetSceneAt(i);
    if (!HiddenFromCaller(scene)) scenes.push_back(scene);
  }
  return scenes;
}

bool Bridge::IsSceneLoading() {
  const netfw::NetworkManager* manager = netfw::NetworkManager::singleton();
  // With no network manager, or no load ever begun, the answer is false. A finished operation may
  // still be stored, hence the isDone test.
  return manager && manager->loadingSceneAsync && !manager->loadingSceneAsync->isDone();
}

namespace {
// Shared by the load and unload calls below. The message goes to this one connection, and nothing
// is loaded or unloaded on the sending side here.
void SendSceneMessage(netfw::NetworkConnectionToClient* conn, const char* function, netfw::SceneMessage message) {
  if (conn == nullptr) throw std::invalid_argument(std::string("Bridge.") + function + ": conn is null");
  conn->Send(message);
}
}  // namespace

void Bridge::LoadSceneForConnection(netfw::NetworkConnectionToClient* conn, const std::string& sceneName,
                                    bool makeActiveScene) {
  SendSceneMessage(conn, "LoadSceneForConnection",
                   {sceneName, netfw::SceneOperation::LoadAdditive, makeActiveScene});
}

void Bridge::UnloadSceneForConnection(netfw::NetworkConnectionToClient* conn, const std::string& sceneName) {
  // The last field asks for the scene to be made active, which has no meaning for an unload.
  SendSceneMessage(conn, "UnloadSceneForConnection", {sceneName, netfw::SceneOperation::UnloadAdditive, false});
}

void Bridge::MoveSceneObjectToScene(engine::SceneObject* sceneObject, Scene scene) {
  if (!engine::EngineObject::IsAlive(sceneObject))
    throw std::invalid_argument("Bridge.MoveSceneObjectToScene: scene object is null or destroyed");
  const LuauContext context = Caller();
  // The destination is checked before the object. Both refusals write a log line and return, so
  // unlike with Require the script runs on, and the object stays where it was.
  if (context == LuauContext::Game && bridge::LuauProtection::IsProtectedScene(scene)) {
    engine::Debug::Log("[Corvend] Unable to move an object into a protected scene.");
    return;
  }
  if (bridge::LuauProtection::IsAccessBlocked(context, sceneObject)) {
    engine::Debug::Log("[Corvend] Unable to move a protected object: " + sceneObject->name());
    return;
  }
  engine::SceneManager::MoveSceneObjectToScene(sceneObject, scene);
}

// The name is taken by value because the routine outlives the call that started it; a reference
// could dangle after the first wait.
engine::Routine Bridge::StartLoadScene(std::string sceneName, bool restartLuau, engine::LoadSceneMode loadSceneMode) {
  // Waits a frame so that the script call that asked for the load can return before its own
  // context is reset.
  co_await engine::NextFrame{};
  // Both contexts are reset before the load, so scripts of the new scene start in fresh ones.
  if (restartLuau) {
    core::LuauCore::ResetContext(LuauContext::Game);
    core::LuauCore::ResetContext(LuauContext::Protected);
  }
  engine::SceneManager::LoadScene(sceneName, loadSceneMode);
}

void Bridge::LoadScene(const std::string& sceneName, bool restartLuau, engine::LoadSceneMode loadSceneMode) {
  // Only starts the routine: the call returns before the scene is loaded. It throws if there is no
  // routine host to run it.
  RequirePackageManager("LoadScene")->RoutineHost()->StartRoutine(StartLoadScene(sceneName, restartLuau, loadSceneMode));
}

namespace {

// Looks for a loaded bundle path ending in the scene name plus the extension, ignoring case. The
// first match is returned in its original spelling; with no match the name itself is returned for
// the engine to try.
std::string FindBundleScenePath(IContentServices& content, const std::string& sceneName) {
  const std::string suffix = Lower(sceneName) + std::string(engine::kSceneExtension);
  for (const std::string& path : content.LoadedScenePaths()) {
    const std::string lower = Lower(path);
    // The length test has to come first, as the unsigned subtraction would wrap round for a path
    // shorter than the suffix.
    if (lower.size() >= suffix.size() && lower.compare(lower.size() - suffix.size(), suffix.size(), suffix) == 0)
      return path;
  }
  return sceneName;
}

// Holds its own copies and a reference to the task, so all of them last until the load ends. On
// each path through it the task is settled, either completed or faulted, so a waiting script is
// not left hanging.
engine::Routine LoadFromBundles(std::string target, engine::LoadSceneMode mode, Ref<object::Task> task) {
  Ref<engine::SceneLoadOperation> op = engine::SceneManager::LoadSceneAsync(target, mode);
  // Without an operation there is nothing to wait for, so the task must be settled here before
  // leaving.
  if (!op) {
    task->SetFaulted("Failed to load scene " + target);
    co_return;
  }
  co_await Ref<engine::AsyncOperation>(op);
  // The end of the operation is not taken as success; the scene it produced must be valid too.
  if (op->scene().IsValid())
    task->SetCompleted();
  else
    task->SetFaulted("Failed to load scene " + target);
}

}  // namespace

Ref<object::Task> Bridge::LoadSceneAsyncFromAssetBundle(const std::string& sceneName,
                                                        engine::LoadSceneMode loadSceneMode) {
  IContentServices* content = RequirePackageManager("LoadSceneAsyncFromAssetBundle");
  auto task = engine::MakeRef<object::Task>();
  // The path is looked up before the routine starts, so neither `sceneName` nor `content` is used
  // after this call returns. The script gets the same task that the routine settles later.
  content->RoutineHost()->StartRoutine(LoadFromBundles(FindBundleScenePath(*content, sceneName), loadSceneMode, task));
  return task;
}

void Bridge::UnloadScene(const std::string& sceneName) {
  const Scene scene = engine::SceneManager::GetSceneByName(sceneName);
  // An unknown scene or one not loaded is ignored. The unload is only started here and may still
  // be running when the call returns.
  if (scene.IsValid() && scene.isLoaded()) engine::SceneManager::UnloadSceneAsync(scene);
}

// --- other ---

void Bridge::DisconnectEvent(std::int32_t eventId) { bridge::EventConnections::DisconnectEvent(Caller(), eventId); }

void Bridge::OpenDevConsole() {
  // Does nothing when no console has been hooked up.
  if (bridge::IDevConsole* console = bridge::BridgeHooks::console) console->Open();
}

Ref<object::TaskOf<Ref<engine::Texture2D>>> Bridge::DownloadTexture2DYielding(const std::string& url) {
  // The policy is fixed from the caller now, while its context is still current, and not when the
  // download later runs.
  return TextureDownload::Start(url, TextureDownload::PolicyFor(Caller()));
}

// Any single sign is enough, and names are tried before memory: "Intel(R) UHD Graphics 620" counts
// as low-end however much memory there is. The memory limits are strict, so a device exactly at
// both limits is not low-end by them.
bool Bridge::IsLowEndDevice(const DeviceFigures& f) {
  if (ContainsAny(Lower(f.processorType), {"celeron", "pentium", "atom"})) return true;
  if (ContainsAny(Lower(f.graphicsDeviceName), {"intel", "uhd", "hd graphics"})) return true;
  return f.systemMemoryMB < kLowEndSystemMemoryMB || f.graphicsMemoryMB < kLowEndGraphicsMemoryMB;
}

bool Bridge::IsLowEndDevice() { return IsLowEndDevice(DeviceFigures::Current()); }

// --- registration ---

namespace {

// MemberAttribute applies to the method named just before it, so the two must stay together when
// entries are moved. Arg names follow the parameter order of each function. Overload picks one
// form where a name has several, since the plain address would be ambiguous.
void RegisterBridge(object::Module& m) {
  using object::Arg;
  using object::LuauAPIAttribute;
  using object::Overload;
  using engine::Texture2D;
  // Put on members meant for the Protected context alone. Members without it, such as
  // MoveSceneObjectToScene, look at the caller in their own bodies where that matters.
  const LuauAPIAttribute protectedOnly(static_cast<std::int32_t>(LuauContext::Protected));
  object::Register<Bridge>(m, "Corvend", "Bridge")
      .Static()
      .Method<&Bridge::MakeDefaultRenderTexture>("MakeDefaultRenderTexture", {Arg("width"), Arg("height")})
      .Method<&Bridge::MakeDefaultTexture2D>("MakeDefaultTexture2D", {Arg("width"), Arg("height")})
      .Method<&Bridge::MakeTexture2D>("MakeTexture2D",
                                      {Arg("width"), Arg("height"), Arg("format"), Arg("mipChain"), Arg("linear")})
      .Method<&Bridge::MakeDefaultTexture2DArray>("MakeDefaultTexture2DArray",
                                                  {Arg("width"), Arg("height"), Arg("depth")})
      .Method<&Bridge::MakeTextureFormatTexture2DArray>(
          "MakeTextureFormatTexture2DArray", {Arg("width"), Arg("height"), Arg("depth"), Arg("format"), Arg("mipChain")})
      .Method<&Bridge::MakeDefaultSprite>("MakeDefaultSprite", {Arg("texture")})
      .Method<Overload<Ref<engine::Sprite>(Texture2D*)>(&Bridge::MakeSprite)>("MakeSprite", {Arg("texture2D")})
      .Method<Overload<Ref<engine::Sprite>(Texture2D*, const engine::Rect&, engine::Vector2, float)>(
          &Bridge::MakeSprite)>("MakeSprite", {Arg("texture"), Arg("rect"), Arg("pivot"), Arg("pixelsPerUnit")})
      .Method<&Bridge::MakeMaterialPropertyBlock>("MakeMaterialPropertyBlock")
      .Method<&Bridge::MakeMesh>("MakeMesh")
      .Method<&Bridge::MakeFloat3>("MakeFloat3", {Arg("v")})
      .Method<&Bridge::MakeFloatArray>("MakeFloatArray", {Arg("size")})
      .Method<&Bridge::MakeColorArray>("MakeColorArray", {Arg("size")})
      .Method<&Bridge::MakeVector3Array>("MakeVector3Array", {Arg("size")})
      .Method<&Bridge::MakeIntArray>("MakeIntArray", {Arg("size")})
      .Method<&Bridge::ClearMaterial>("ClearMaterial", {Arg("ren"), Arg("materialI")})
      .Method<&Bridge::ClearAllMaterials>("ClearAllMaterials", {Arg("ren")})
      .Method<&Bridge::RemoveMaterial>("RemoveMaterial", {Arg("ren"), Arg("materialI")})
      .Method<&Bridge::SetSkyboxMaterial>("SetSkyboxMaterial", {Arg("material")})
      .Method<&Bridge::GetAverageFPS>("GetAverageFPS")
      .Method<&Bridge::GetCurrentFPS>("GetCurrentFPS")
      .Method<&Bridge::GetManagedRam>("GetManagedRam")
      .Method<&Bridge::GetReservedRam>("GetReservedRam")
      .Method<&Bridge::GetAllocatedRam>("GetAllocatedRam")
      .Method<&Bridge::SetVolume>("SetVolume", {Arg("volume")})
      .Method<&Bridge::GetVolume>("GetVolume")
      .Method<&Bridge::SetDefaultAudioSourceValues>("SetDefaultAudioSourceValues", {Arg("source")})
      .Method<&Bridge::GetMicDevices>("GetMicDevices").MemberAttribute(protectedOnly)
      .Method<&Bridge::SetMicDeviceIndex>("SetMicDeviceIndex", {Arg("i")}).MemberAttribute(protectedOnly)
      .Method<&Bridge::GetCurrentMicDeviceIndex>("GetCurrentMicDeviceIndex").MemberAttribute(protectedOnly)
      .Method<&Bridge::StartMicRecording>("StartMicRecording", {Arg("frequency"), Arg("sampleLength")})
      .MemberAttribute(protectedOnly)
      .Method<&Bridge::StopMicRecording>("StopMicRecording").MemberAttribute(protectedOnly)
      .Method<&Bridge::IsMicRecording>("IsMicRecording").MemberAttribute(protectedOnly)
      .Method<&Bridge::GetCorvendVoiceChatNetwork>("GetCorvendVoiceChatNetwork").MemberAttribute(protectedOnly)
      .Method<&Bridge::RequestMicrophonePermissionAsync>("RequestMicrophonePermissionAsync")
      .MemberAttribute(protectedOnly)
      .Method<&Bridge::HasMicrophonePermission>("HasMicrophonePermission").MemberAttribute(protectedOnly)
      .Method<&Bridge::SetFullScreen>("SetFullScreen", {Arg("value")})
      .Method<&Bridge::IsFullScreen>("IsFullScreen")
      .Method<&Bridge::CopyToClipboard>("CopyToClipboard", {Arg("text")})
      .Method<&Bridge::ScreenPointToLocalPointInRectangle>("ScreenPointToLocalPointInRectangle",
                                                           {Arg("rectTransform"), Arg("screenPoint")})
      .Method<&Bridge::UpdateLayout>("UpdateLayout", {Arg("xform"), Arg("recursive")})
      .Method<&Bridge::SetParentToSceneRoot>("SetParentToSceneRoot", {Arg("transform")})
      .Method<&Bridge::RemoveRichText>("RemoveRichText", {Arg("input")})
      .Method<&Bridge::RemoveRichTextDynamicTag>("RemoveRichTextDynamicTag", {Arg("input"), Arg("tag")})
      .Method<&Bridge::RemoveRichTextTag>("RemoveRichTextTag", {Arg("input"), Arg("tag"), Arg("isStart", true)})
      .Method<&Bridge::GetActiveScene>("GetActiveScene")
      .Method<&Bridge::GetScene>("GetScene", {Arg("sceneName")})
      .Method<&Bridge::GetScenes>("GetScenes")
      .Method<&Bridge::IsSceneLoading>("IsSceneLoading")
      .Method<&Bridge::MoveSceneObjectToScene>("MoveSceneObjectToScene", {Arg("sceneObject"), Arg("scene")})
      .Method<&Bridge::LoadScene>("LoadScene", {Arg("sceneName"), Arg("restartLuau"), Arg("loadSceneMode")})
      .MemberAttribute(protectedOnly)
      .Method<&Bridge::LoadSceneAsyncFromAssetBundle>("LoadSceneAsyncFromAssetBundle",
                                                      {Arg("sceneName"), Arg("loadSceneMode")})
      .MemberAttribute(protectedOnly)
      .Method<&Bridge::UnloadScene>("UnloadScene", {Arg("sceneName")}).MemberAttribute(protectedOnly)
      .Method<&Bridge::LoadSceneForConnection>("LoadSceneForConnection",
                                               {Arg("conn"), Arg("sceneName"), Arg("makeActiveScene")})
      .MemberAttribute(protectedOnly)
      .Method<&Bridge::UnloadSceneForConnection>("UnloadSceneForConnection", {Arg("conn"), Arg("sceneName")})
      .MemberAttribute(protectedOnly)
      .Method<&Bridge::LoadGlobalSceneByName>("LoadGlobalSceneByName", {Arg("sceneName")})
      .MemberAttribute(protectedOnly)
      .Method<&Bridge::UnloadGlobalSceneByName>("UnloadGlobalSceneByName", {Arg("sceneName")})
      .MemberAttribute(protectedOnly)
      .Method<&Bridge::DisconnectEvent>("DisconnectEvent", {Arg("eventId")})
      .MemberAttribute(object::HideFromTS())
      .Method<&Bridge::OpenDevConsole>("OpenDevConsole")
      .Method<&Bridge::DownloadTexture2DYielding>("DownloadTexture2DYielding", {Arg("url")})
      .Method<Overload<bool()>(&Bridge::IsLowEndDevice)>("IsLowEndDevice").MemberAttribute(protectedOnly)
      .Attribute(LuauAPIAttribute());
}

}  // namespace

// The one way to reach RegisterBridge, which is local to its unnamed namespace. Every group is
// added to the same module `m`.
void RegisterUtilityTypes(object::Module& m) {
  RegisterBridge(m);
  RegisterDeviceBridge(m);
  RegisterAndroidGlue(m);
  RegisterInputTypes(m);
  RegisterMobileJoystick(m);
}

}  // namespace corvend::api
