/*
 * Stores material values in a map from property id to a variant and resolves reads in steps: the
 * stored value of the asked type, then a stored value of a convertible type, then the shader's
 * declared default, then a fixed fallback. The material getters lean on shader_ being non-null,
 * which the constructors and SetShader maintain. Property blocks use the same map but have no
 * shader, so their reads stop at the exact stored type.
 */
#include "platform/engine/media/material.h"

namespace corvend::engine {
namespace {

// Returns null both when nothing is stored and when the stored value has another type, so callers
// can chain fallbacks without telling the two apart.
template <class T>
const T* As(const MaterialValue* v) {
  return v ? std::get_if<T>(v) : nullptr;
}

// Only "white" and "black" map to a texture. A shader default such as "bump" reads as null.
Ref<Texture> DefaultTexture(const std::string& which) {
  if (which == "white") return Texture2D::whiteTexture();
  if (which == "black") return Texture2D::blackTexture();
  return nullptr;
}

}  // namespace

const MaterialValue* MaterialProperties::Find(int id) const {
  auto it = values_.find(id);
  return it == values_.end() ? nullptr : &it->second;
}

// A null shader is replaced by the registered error shader. If the registry has none either, the
// body builds one without properties, so shader_ can be dereferenced without a check everywhere
// else.
Material::Material(Ref<Shader> shader) : shader_(shader ? std::move(shader) : Shader::Find(Shader::kErrorShader)) {
  if (!shader_) shader_ = MakeRef<Shader>(Shader::kErrorShader, std::vector<ShaderProperty>{}, Shader::kGeometryQueue, true);
}

// The raw renderQueue_ is copied, so a source that follows its shader's queue yields a copy that
// does too. Textures are held by Ref, so both materials share them.
Material::Material(const Material& source)
    : EngineObject(source.name_), shader_(source.shader_), renderQueue_(source.renderQueue_), values_(source.values_),
      keywords_(source.keywords_) {
  enableInstancing = source.enableInstancing;
  doubleSidedGI = source.doubleSidedGI;
}

// Null is ignored to keep shader_ non-null. Stored values and keywords survive the change, even
// those the new shader does not declare.
void Material::SetShader(Ref<Shader> shader) {
  if (shader) shader_ = std::move(shader);
}

bool Material::HasProperty(int id) const { return shader_->FindProperty(id) != nullptr; }

bool Material::HasOfType(const std::string& name, ShaderPropertyType type) const {
  const ShaderProperty* p = shader_->FindProperty(Shader::PropertyToID(name));
  return p && p->type == type;
}

// Range properties hold floats as well, which is why this does not go through HasOfType.
bool Material::HasFloat(const std::string& name) const {
  const ShaderProperty* p = shader_->FindProperty(Shader::PropertyToID(name));
  return p && (p->type == ShaderPropertyType::Float || p->type == ShaderPropertyType::Range);
}

Color Material::GetColor(int id) const {
  if (auto c = As<Color>(values_.Find(id))) return *c;
  // A value stored with SetVector can be read as a colour, with x, y, z, w becoming r, g, b, a.
  // GetVector does the reverse.
  if (auto v = As<Vector4>(values_.Find(id))) return {v->x, v->y, v->z, v->w};
  if (const ShaderProperty* p = shader_->FindProperty(id)) return {p->defaultValue.x, p->defaultValue.y, p->defaultValue.z, p->defaultValue.w};
  return {};
}

Vector4 Material::GetVector(int id) const {
  if (auto v = As<Vector4>(values_.Find(id))) return *v;
  if (auto c = As<Color>(values_.Find(id))) return {c->r, c->g, c->b, c->a};
  if (const ShaderProperty* p = shader_->FindProperty(id)) return p->defaultValue;
  return {};
}

float Material::GetFloat(int id) const {
  if (auto f = As<float>(values_.Find(id))) return *f;
  if (auto i = As<int>(values_.Find(id))) return static_cast<float>(*i);
  if (const ShaderProperty* p = shader_->FindProperty(id)) return p->defaultValue.x;
  return 0;
}

int Material::GetInt(int id) const {
  if (auto i = As<int>(values_.Find(id))) return *i;
  // The cast truncates toward zero, so a stored 3.7 reads as 3.
  if (auto f = As<float>(values_.Find(id))) return static_cast<int>(*f);
  if (const ShaderProperty* p = shader_->FindProperty(id)) return static_cast<int>(p->defaultValue.x);
  return 0;
}

Matrix4x4 Material::GetMatrix(const std::string& name) const {
  if (auto m = As<Matrix4x4>(values_.Find(Shader::PropertyToID(name)))) return *m;
  return Matrix4x4::identity;
}

Ref<Texture> Material::GetTexture(int id) const {
  // A texture explicitly set to null is found here and returned as null; the shader's default
  // applies only when nothing is stored.
  if (auto t = As<Ref<Texture>>(values_.Find(id))) return *t;
  if (const ShaderProperty* p = shader_->FindProperty(id)) return DefaultTexture(p->defaultTexture);
  return nullptr;
}

std::vector<std::string> Material::GetTexturePropertyNames() const {
  std::vector<std::string> names;
  for (int i = 0; i < shader_->GetPropertyCount(); ++i)
    if (shader_->GetPropertyType(i) == ShaderPropertyType::Texture) names.push_back(shader_->GetPropertyName(i));
  return names;
}

// "_BaseColor" is chosen only when the shader declares it and lacks "_Color". With both or neither
// declared the answer is "_Color". MainTextureName follows the same rule.
std::string Material::MainColorName() const {
  return shader_->FindPropertyIndex("_BaseColor") >= 0 && shader_->FindPropertyIndex("_Color") < 0 ? "_BaseColor" : "_Color";
}

std::string Material::MainTextureName() const {
  return shader_->FindPropertyIndex("_BaseMap") >= 0 && shader_->FindPropertyIndex("_MainTex") < 0 ? "_BaseMap" : "_MainTex";
}

Color Material::color() const { return GetColor(MainColorName()); }
void Material::SetColor(const Color& c) { SetColor(MainColorName(), c); }
Ref<Texture> Material::mainTexture() const { return GetTexture(MainTextureName()); }
void Material::SetMainTexture(Ref<Texture> t) { SetTexture(MainTextureName(), std::move(t)); }

// Replaces values and keywords outright instead of merging them. The shader and the render queue
// stay as they are.
void Material::CopyPropertiesFromMaterial(const Material& other) {
  values_ = other.values_;
  keywords_ = other.keywords_;
}

// Blends only values stored in both materials under the same id and with the same type; shader
// defaults take no part. Integers, matrices and textures are left untouched in this material. With
// 0 in a, 1 in b and t = 0.25 the result is 0.25, and t outside 0 to 1 is clamped first.
void Material::Lerp(const Material& a, const Material& b, float t) {
  t = Mathf::Clamp01(t);
  for (const auto& [id, va] : a.values_.values()) {
    const MaterialValue* vb = b.values_.Find(id);
    // Equal variant indexes guarantee that the std::get calls below find the right type and do not
    // throw.
    if (!vb || va.index() != vb->index()) continue;
    if (auto f = std::get_if<float>(&va)) values_.Set(id, Mathf::LerpUnclamped(*f, std::get<float>(*vb), t));
    else if (auto c = std::get_if<Color>(&va)) values_.Set(id, Color::LerpUnclamped(*c, std::get<Color>(*vb), t));
    else if (auto v = std::get_if<Vector4>(&va)) values_.Set(id, Vector4::Lerp(*v, std::get<Vector4>(*vb), t));
  }
}

Color MaterialPropertyBlock::GetColor(const std::string& name) const {
  auto c = As<Color>(values_.Find(Shader::PropertyToID(name)));
  return c ? *c : Color();
}
float MaterialPropertyBlock::GetFloat(const std::string& name) const {
  auto f = As<float>(values_.Find(Shader::PropertyToID(name)));
  return f ? *f : 0.0f;
}
// No conversion happens here: a block holding the float 3 under this name returns 0, whereas
// Material::GetInt would return 3.
int MaterialPropertyBlock::GetInt(const std::string& name) const {
  auto i = As<int>(values_.Find(Shader::PropertyToID(name)));
  return i ? *i : 0;
}
Vector4 MaterialPropertyBlock::GetVector(const std::string& name) const {
  auto v = As<Vector4>(values_.Find(Shader::PropertyToID(name)));
  return v ? *v : Vector4();
}
Ref<Texture> MaterialPropertyBlock::GetTexture(const std::string& name) const {
  auto t = As<Ref<Texture>>(values_.Find(Shader::PropertyToID(name)));
  return t ? *t : nullptr;
}
// These checks look at the type of the stored value, unlike the Material versions, which ask the
// shader what it declares.
bool MaterialPropertyBlock::HasColor(const std::string& name) const { return As<Color>(values_.Find(Shader::PropertyToID(name))); }
bool MaterialPropertyBlock::HasFloat(const std::string& name) const { return As<float>(values_.Find(Shader::PropertyToID(name))); }
bool MaterialPropertyBlock::HasTexture(const std::string& name) const {
  return As<Ref<Texture>>(values_.Find(Shader::PropertyToID(name)));
}
bool MaterialPropertyBlock::HasVector(const std::string& name) const { return As<Vector4>(values_.Find(Shader::PropertyToID(name))); }

}  // namespace corvend::engine
