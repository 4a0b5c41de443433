#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/object/object.h"
#include "platform/object/type.h"

namespace corvend::engine {
class AssetBundle;
}

namespace corvend::core {

class CorvendScript;

// How the script host finds assets by path. The content layer implements it; the host
// is handed one when the scene's injector is enabled.
class IAssetBridge {
 public:
  virtual ~IAssetBridge() = default;

  // The loaded bundle filed under that key; throws std::out_of_range for an unknown one.
  virtual engine::AssetBundle* GetAssetBundle(std::string_view name) = 0;
  virtual object::Ref<object::Object> LoadAsset(std::string_view path) = 0;
  virtual object::Ref<object::Object> LoadAssetIfExists(std::string_view path) = 0;
  virtual object::Ref<object::Object> LoadAssetIfExistsInternal(std::string_view path,
                                                                const object::Type& type) = 0;
  virtual bool IsLoaded() = 0;
  // The asset as `type` (null when it is not one), or null. A ".lua" path is answered
  // from the compiled-script tables; a missing compiled script is always logged.
  virtual object::Ref<object::Object> LoadAssetInternal(std::string_view path,
                                                        const object::Type& type,
                                                        bool printErrorOnFail) = 0;
  virtual std::vector<std::string> GetAllBundlePaths() = 0;
  virtual std::vector<std::string> GetAllGameRootPaths() = 0;
  virtual std::vector<std::string> GetAllAssets() = 0;
  // The compiled script registered under exactly this path (see the tables' key form).
  virtual CorvendScript* GetBinaryFileFromLuaPath(std::string_view luaPath) = 0;

  template <class T>
  object::Ref<T> LoadAssetInternal(std::string_view path, bool printErrorOnFail) {
    object::Ref<object::Object> asset = LoadAssetInternal(path, object::TypeOf<T>(), printErrorOnFail);
    return object::Ref<T>(static_cast<T*>(asset.get()));
  }
};

}  // namespace corvend::core
