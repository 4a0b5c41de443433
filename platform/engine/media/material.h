/*
 * Keeps typed shader values in a map keyed by integer property id, shared by a full material and a
 * lightweight set of overrides. The string overloads turn a name into its id through
 * Shader::PropertyToID and then act on the map or the shader. Material adds a shader that supplies
 * declarations and defaults, plus keywords and a queue override. MaterialPropertyBlock has no
 * shader, so it knows only what was put into it.
 */
#pragma once
// Material and MaterialPropertyBlock: property values by id over a shader.

#include <map>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "platform/engine/media/shader.h"

namespace corvend::engine {

using MaterialValue = std::variant<float, int, Color, Vector4, Matrix4x4, Ref<Texture>>;

// Values of one kind keyed by property id; what Material and MaterialPropertyBlock share.
class MaterialProperties {
 public:
  // Overwrites any earlier value for the id, including one of another type, so the last setter
  // decides the stored type.
  void Set(int id, MaterialValue value) { values_[id] = std::move(value); }
  // Null means nothing is stored. The pointer refers into the map, so it must not be used after
  // Clear or after the whole object is assigned.
  const MaterialValue* Find(int id) const;
  bool Has(int id) const { return values_.count(id) != 0; }
  void Clear() { values_.clear(); }
  bool empty() const { return values_.empty(); }
  const std::map<int, MaterialValue>& values() const { return values_; }

 private:
  // An ordered map, so iteration through values() runs in ascending id order.
  std::map<int, MaterialValue> values_;
};

class Material : public EngineObject {
  CORVEND_OBJECT(Material)

 public:
  // A null shader falls back to the error shader, as a missing shader would.
  explicit Material(Ref<Shader> shader);
  // A copy: same shader, values, keywords and queue.
  explicit Material(const Material& source);
  // Copies are made through the explicit constructor; a material cannot be overwritten in place by
  // assignment.
  Material& operator=(const Material&) = delete;

  const Ref<Shader>& shader() const { return shader_; }
  void SetShader(Ref<Shader> shader);

  // -1 uses the shader's queue.
  int renderQueue() const { return renderQueue_ >= 0 ? renderQueue_ : shader_->renderQueue(); }
  // Any negative number, not just -1, makes renderQueue() fall back to the shader's queue, because
  // the getter tests for zero or above.
  void SetRenderQueue(int queue) { renderQueue_ = queue; }
  bool enableInstancing = false;
  bool doubleSidedGI = false;
  int passCount() const { return 1; }

  // True when the shader declares the property.
  bool HasProperty(const std::string& name) const { return HasProperty(Shader::PropertyToID(name)); }
  // The Has methods ask what the shader declares, not what has been set. After SetFloat on an
  // undeclared name, GetFloat returns the value while HasProperty still says false.
  bool HasProperty(int id) const;
  bool HasColor(const std::string& name) const { return HasOfType(name, ShaderPropertyType::Color); }
  bool HasFloat(const std::string& name) const;
  bool HasTexture(const std::string& name) const { return HasOfType(name, ShaderPropertyType::Texture); }
  bool HasVector(const std::string& name) const { return HasOfType(name, ShaderPropertyType::Vector); }
  bool HasInt(const std::string& name) const { return HasOfType(name, ShaderPropertyType::Int); }

  // Reads give the set value, else the shader's default, else zero.
  void SetColor(const std::string& name, const Color& c) { SetColor(Shader::PropertyToID(name), c); }
  // Setters do not check the shader: an undeclared id is stored all the same, and SetShader can
  // later bring in a shader that declares it.
  void SetColor(int id, const Color& c) { values_.Set(id, c); }
  Color GetColor(const std::string& name) const { return GetColor(Shader::PropertyToID(name)); }
  Color GetColor(int id) const;
  void SetFloat(const std::string& name, float v) { SetFloat(Shader::PropertyToID(name), v); }
  void SetFloat(int id, float v) { values_.Set(id, v); }
  float GetFloat(const std::string& name) const { return GetFloat(Shader::PropertyToID(name)); }
  float GetFloat(int id) const;
  void SetInt(const std::string& name, int v) { SetInt(Shader::PropertyToID(name), v); }
  void SetInt(int id, int v) { values_.Set(id, v); }
  void SetInteger(const std::string& name, int v) { SetInt(name, v); }
  int GetInt(const std::string& name) const { return GetInt(Shader::PropertyToID(name)); }
  // A stored float is converted, and so is the x component of the shader's default.
  int GetInt(int id) const;
  int GetInteger(const std::string& name) const { return GetInt(name); }
  void SetVector(const std::string& name, const Vector4& v) { SetVector(Shader::PropertyToID(name), v); }
  void SetVector(int id, const Vector4& v) { values_.Set(id, v); }
  Vector4 GetVector(const std::string& name) const { return GetVector(Shader::PropertyToID(name)); }
  Vector4 GetVector(int id) const;
  void SetMatrix(const std::string& name, const Matrix4x4& m) { values_.Set(Shader::PropertyToID(name), m); }
  // The exception to the rule above: the shader's default is not consulted, and an unset matrix
  // reads as identity, not zero.
  Matrix4x4 GetMatrix(const std::string& name) const;
  void SetTexture(const std::string& name, Ref<Texture> t) { SetTexture(Shader::PropertyToID(name), std::move(t)); }
  // Storing null hides the shader's default texture; there is no call here that removes a single
  // value again.
  void SetTexture(int id, Ref<Texture> t) { values_.Set(id, std::move(t)); }
  Ref<Texture> GetTexture(const std::string& name) const { return GetTexture(Shader::PropertyToID(name)); }
  Ref<Texture> GetTexture(int id) const;
  // Lists the texture properties the shader declares, in its order, whether or not a texture has
  // been set.
  std::vector<std::string> GetTexturePropertyNames() const;

  // "_Color", or "_BaseColor" for shaders that name their main colour so.
  Color color() const;
  // The target name is worked out from the current shader at each call, so after SetShader the
  // main colour may be read from a different property than the one written before.
  void SetColor(const Color& c);
  Ref<Texture> mainTexture() const;
  void SetMainTexture(Ref<Texture> t);

  void EnableKeyword(const std::string& keyword) { keywords_.insert(keyword); }
  void DisableKeyword(const std::string& keyword) { keywords_.erase(keyword); }
  bool IsKeywordEnabled(const std::string& keyword) const { return keywords_.count(keyword) != 0; }
  // The set drops duplicates and sorts, so the list comes back in alphabetical order and not in
  // the order of enabling.
  std::vector<std::string> shaderKeywords() const { return {keywords_.begin(), keywords_.end()}; }
  // Replaces the whole set; keywords missing from k end up disabled.
  void SetShaderKeywords(const std::vector<std::string>& k) { keywords_ = {k.begin(), k.end()}; }

  void CopyPropertiesFromMaterial(const Material& other);
  // Floats, colours and vectors interpolated from a to b.
  void Lerp(const Material& a, const Material& b, float t);

  // A live read-only view of the stored values, without the shader's defaults.
  const MaterialProperties& properties() const { return values_; }

 private:
  bool HasOfType(const std::string& name, ShaderPropertyType type) const;
  std::string MainColorName() const;
  std::string MainTextureName() const;

  // Not null after construction. Most methods dereference it unchecked, so any new code that
  // assigns it must keep this so.
  Ref<Shader> shader_;
  // Negative means no override.
  int renderQueue_ = -1;
  MaterialProperties values_;
  std::set<std::string> keywords_;
};

// Per-renderer overrides of material values, applied without copying the material.
class MaterialPropertyBlock : public object::Object {
  CORVEND_OBJECT(MaterialPropertyBlock)

 public:
  using Values = MaterialProperties;
  // True when no value is stored; Clear brings the block back to this state.
  bool isEmpty() const { return values_.empty(); }
  void Clear() { values_.Clear(); }
  void SetColor(const std::string& name, const Color& c) { values_.Set(Shader::PropertyToID(name), c); }
  void SetColor(int id, const Color& c) { values_.Set(id, c); }
  void SetFloat(const std::string& name, float v) { values_.Set(Shader::PropertyToID(name), v); }
  void SetInt(const std::string& name, int v) { values_.Set(Shader::PropertyToID(name), v); }
  void SetVector(const std::string& name, const Vector4& v) { values_.Set(Shader::PropertyToID(name), v); }
  void SetMatrix(const std::string& name, const Matrix4x4& m) { values_.Set(Shader::PropertyToID(name), m); }
  void SetTexture(const std::string& name, Ref<Texture> t) { values_.Set(Shader::PropertyToID(name), std::move(t)); }
  Color GetColor(const std::string& name) const;
  float GetFloat(const std::string& name) const;
  int GetInt(const std::string& name) const;
  Vector4 GetVector(const std::string& name) const;
  Ref<Texture> GetTexture(const std::string& name) const;
  // True for a stored value of any type, whereas the typed checks below also require the matching
  // type.
  bool HasProperty(const std::string& name) const { return values_.Has(Shader::PropertyToID(name)); }
  bool HasColor(const std::string& name) const;
  bool HasFloat(const std::string& name) const;
  bool HasTexture(const std::string& name) const;
  bool HasVector(const std::string& name) const;
  const MaterialProperties& properties() const { return values_; }
  // Replaces this block's values completely, dropping those absent from other.
  void CopyFrom(const MaterialPropertyBlock& other) { values_ = other.values_; }
  // The caller picks the type through the variant, which lets values from properties().values() be
  // carried over by id without a switch over their types.
  void SetValue(int id, MaterialValue value) { values_.Set(id, std::move(value)); }

 private:
  MaterialProperties values_;
};

}  // namespace corvend::engine
