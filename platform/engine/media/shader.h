#pragma once
// Shaders are named entries of a registry with their property lists; there is no GPU
// program behind them. Materials hold property values by property id.

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/engine/color.h"
#include "platform/engine/matrix4x4.h"
#include "platform/engine/media/detail/ref.h"
#include "platform/engine/media/texture2d.h"
#include "platform/engine/vector.h"

namespace corvend::engine {

enum class ShaderPropertyType { Color = 0, Vector = 1, Float = 2, Range = 3, Texture = 4, Int = 5 };

struct ShaderProperty {
  std::string name;
  ShaderPropertyType type = ShaderPropertyType::Float;
  Vector4 defaultValue;          // colours and vectors; x holds a float or int default
  std::string defaultTexture;    // "white", "black", "gray", "bump" or empty
  Vector2 range;                 // for Range
};

class Shader : public EngineObject {
  CORVEND_OBJECT(Shader)

 public:
  static constexpr int kGeometryQueue = 2000;
  static constexpr int kTransparentQueue = 3000;
  // The render pipeline's standard lit shader (fallback for unsupported shaders).
  static constexpr const char* kStandardLit = "Universal Render Pipeline/Lit";
  // What a material without a usable shader shows.
  static constexpr const char* kErrorShader = "Hidden/InternalErrorShader";

  // The shader registered under that name, or null.
  static Ref<Shader> Find(const std::string& name);
  // Adds or replaces a shader. `supported` is what a device would answer.
  static Ref<Shader> Register(const std::string& name, std::vector<ShaderProperty> properties,
                              int renderQueue = kGeometryQueue, bool supported = true);
  // The built-in shaders come back; shaders registered later are dropped.
  static void ResetRegistry();

  // One id per property name for the process, the same in every shader and material.
  static int PropertyToID(const std::string& name);
  static std::string IdToPropertyName(int id);

  // Global keywords.
  static void EnableKeyword(const std::string& keyword);
  static void DisableKeyword(const std::string& keyword);
  static bool IsKeywordEnabled(const std::string& keyword);

  Shader(std::string name, std::vector<ShaderProperty> properties, int renderQueue, bool supported);
  bool isSupported() const { return supported_; }
  void SetIsSupported(bool s) { supported_ = s; }
  int renderQueue() const { return renderQueue_; }
  int GetPropertyCount() const { return static_cast<int>(properties_.size()); }
  const ShaderProperty* GetProperty(int index) const;
  std::string GetPropertyName(int index) const;
  ShaderPropertyType GetPropertyType(int index) const;
  int FindPropertyIndex(const std::string& name) const;  // -1 when none
  const ShaderProperty* FindProperty(int id) const;

 private:
  std::vector<ShaderProperty> properties_;
  std::map<int, int> byId_;
  int renderQueue_;
  bool supported_;
};

}  // namespace corvend::engine
