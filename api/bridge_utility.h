#pragma once
// Bridge: the static utility functions scripts use where raw reflection on engine types
// is inconvenient (object factories, material slots, figures, audio defaults, screen and
// layout helpers, rich-text stripping, scenes, microphone, texture download, low-end
// test). Scene loading, the microphone and the low-end test are Protected only.
//
// Game scripts are kept out of the platform's own scenes here too: objects of protected
// scenes passed to functions that change them are refused, and scene queries never hand
// out a protected scene.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/color.h"
#include "platform/engine/extras/float3.h"
#include "platform/engine/geometry.h"
#include "platform/engine/media/texture2d.h"
#include "platform/engine/routine.h"
#include "platform/engine/scene.h"
#include "platform/engine/vector.h"
#include "platform/netfw/network.h"
#include "platform/object/registration.h"
#include "platform/object/task.h"

namespace corvend::engine {
class AudioSource;
class Behaviour;
class Material;
class MaterialPropertyBlock;
class Mesh;
class RectTransform;
class Renderer;
class SceneObject;
class Transform;
}  // namespace corvend::engine

namespace corvend::api {

using engine::Ref;

// Size limits of the factories, against scripts asking for memory they cannot use.
struct BridgeLimits {
  static constexpr std::int32_t kDefaultMaxArrayLength = 1 << 22;           // elements
  static constexpr std::int64_t kDefaultMaxTexturePixels = 4096LL * 4096;  // per texture, all slices
  static inline std::int32_t maxArrayLength = kDefaultMaxArrayLength;
  static inline std::int64_t maxTexturePixels = kDefaultMaxTexturePixels;
  static void Reset() { maxArrayLength = kDefaultMaxArrayLength, maxTexturePixels = kDefaultMaxTexturePixels; }
};

// Hardware figures the low-end test reads.
struct DeviceFigures {
  std::string processorType;
  std::string graphicsDeviceName;
  int systemMemoryMB = 0;
  int graphicsMemoryMB = 0;
  static DeviceFigures Current();
};

class Bridge {
 public:
  static constexpr int kLowEndSystemMemoryMB = 8000;
  static constexpr int kLowEndGraphicsMemoryMB = 2000;
  static constexpr int kRenderTextureDepthBits = 8;
  static constexpr float kDefaultPixelsPerUnit = 100.0f;

  // Object factories.
  static Ref<engine::RenderTexture> MakeDefaultRenderTexture(int width, int height);
  static Ref<engine::Texture2D> MakeDefaultTexture2D(int width, int height);
  static Ref<engine::Texture2D> MakeTexture2D(int width, int height, engine::TextureFormat format, bool mipChain,
                                              bool linear);
  static Ref<engine::Texture2DArray> MakeDefaultTexture2DArray(int width, int height, int depth);
  static Ref<engine::Texture2DArray> MakeTextureFormatTexture2DArray(int width, int height, int depth,
                                                                     engine::TextureFormat format, bool mipChain);
  static Ref<engine::Sprite> MakeDefaultSprite(engine::Texture2D* texture);
  static Ref<engine::Sprite> MakeSprite(engine::Texture2D* texture);
  static Ref<engine::Sprite> MakeSprite(engine::Texture2D* texture, const engine::Rect& rect, engine::Vector2 pivot,
                                        float pixelsPerUnit);
  static Ref<engine::MaterialPropertyBlock> MakeMaterialPropertyBlock();
  static Ref<engine::Mesh> MakeMesh();
  static engine::float3 MakeFloat3(engine::Vector3 v) { return engine::float3(v); }
  static std::vector<float> MakeFloatArray(int size);
  static std::vector<engine::Color> MakeColorArray(int size);
  static std::vector<engine::Vector3> MakeVector3Array(int size);
  static std::vector<std::int32_t> MakeIntArray(int size);

  // Materials.
  static void ClearMaterial(engine::Renderer* ren, int materialI);
  static void ClearAllMaterials(engine::Renderer* ren);
  static void RemoveMaterial(engine::Renderer* ren, int materialI);
  static void SetSkyboxMaterial(engine::Material* material);

  // Frame rate (frames per second) and memory (megabytes).
  static float GetAverageFPS();
  static float GetCurrentFPS();
  static float GetManagedRam();
  static float GetReservedRam();
  static float GetAllocatedRam();

  // Audio.
  static void SetVolume(float volume);
  static float GetVolume();
  static void SetDefaultAudioSourceValues(engine::AudioSource* source);
  static std::vector<std::string> GetMicDevices();
  static void SetMicDeviceIndex(int i);
  static int GetCurrentMicDeviceIndex();
  static void StartMicRecording(int frequency, int sampleLength);
  static void StopMicRecording();
  static bool IsMicRecording();
  static engine::Behaviour* GetCorvendVoiceChatNetwork();
  static void RequestMicrophonePermissionAsync();
  static bool HasMicrophonePermission();

  // Screen and UI.
  static void SetFullScreen(bool value);
  static bool IsFullScreen();
  static void CopyToClipboard(const std::string& text);
  static engine::Vector2 ScreenPointToLocalPointInRectangle(engine::RectTransform* rectTransform,
                                                            engine::Vector2 screenPoint);
  static void UpdateLayout(engine::Transform* xform, bool recursive);
  static void SetParentToSceneRoot(engine::Transform* transform);

  // Text.
  static std::string RemoveRichText(std::string input);
  static std::string RemoveRichTextDynamicTag(std::string input, std::string_view tag);
  static std::string RemoveRichTextTag(std::string input, std::string_view tag, bool isStart = true);

  // Scenes.
  static engine::Scene GetActiveScene();
  static engine::Scene GetScene(const std::string& sceneName);
  static std::vector<engine::Scene> GetScenes();
  static bool IsSceneLoading();
  // Server: sends the connection the framework's scene message to load the scene
  // additively; with makeActiveScene its client loads it from the bundles and makes it
  // active. Throws std::invalid_argument for a null connection.
  static void LoadSceneForConnection(netfw::NetworkConnectionToClient* conn, const std::string& sceneName,
                                     bool makeActiveScene);
  // Server: the scene message to unload the scene additively (the framework's handling).
  static void UnloadSceneForConnection(netfw::NetworkConnectionToClient* conn, const std::string& sceneName);
  static void MoveSceneObjectToScene(engine::SceneObject* sceneObject, engine::Scene scene);
  static void LoadScene(const std::string& sceneName, bool restartLuau, engine::LoadSceneMode loadSceneMode);
  static engine::Routine StartLoadScene(std::string sceneName, bool restartLuau, engine::LoadSceneMode loadSceneMode);
  static Ref<object::Task> LoadSceneAsyncFromAssetBundle(const std::string& sceneName,
                                                         engine::LoadSceneMode loadSceneMode);
  static void UnloadScene(const std::string& sceneName);
  static void LoadGlobalSceneByName(const std::string&) {}
  static void UnloadGlobalSceneByName(const std::string&) {}

  // Other.
  static void DisconnectEvent(std::int32_t eventId);
  static void OpenDevConsole();
  static Ref<object::TaskOf<Ref<engine::Texture2D>>> DownloadTexture2DYielding(const std::string& url);
  static bool IsLowEndDevice();
  static bool IsLowEndDevice(const DeviceFigures& figures);
};

// Registers Bridge, DeviceBridge, DisplayStyle, the Android glue and the input types.
void RegisterUtilityTypes(object::Module& m);

}  // namespace corvend::api
