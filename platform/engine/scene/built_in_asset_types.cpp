// The asset types the engine itself knows: text assets, templates, images, sounds, meshes
// and materials.
#include <fmt/format.h>

#include <stdexcept>

#include "platform/engine/media/audio_clip.h"
#include "platform/engine/media/mesh.h"
#include "platform/engine/media/material.h"
#include "platform/engine/media/texture2d.h"
#include "platform/engine/scene/asset_type_registry.h"
#include "platform/engine/scene/bundle_manifest.h"
#include "platform/engine/scene/instantiate.h"
#include "platform/engine/scene/text_asset.h"

namespace corvend::engine::detail {

namespace {

using Json = nlohmann::ordered_json;

// Arrays of numbers, `width` per element: "vertices": [[x, y, z], ...].
template <class T, size_t N>
std::vector<T> Rows(const Json& root, const char* key, void (*make)(const float*, T&)) {
    // A missing or null key gives an empty list, which lets callers treat the data as optional;
    // any other value that is not an array throws. `make` is a plain function pointer, so the
    // lambdas passed in cannot capture anything.
    std::vector<T> out;
    auto it = root.find(key);
    if (it == root.end() || it->is_null()) return out;
    if (!it->is_array()) throw std::runtime_error(fmt::format("mesh: \"{}\" is not an array", key));
    out.reserve(it->size());
    for (const Json& row : *it) {
        // The row length has to match exactly. With N = 3, [[0, 0, 0], [1, 0]] is refused at its
        // second row, and nothing is returned for the first.
        if (!row.is_array() || row.size() != N)
            throw std::runtime_error(fmt::format("mesh: \"{}\" holds an entry that is not {} numbers", key, N));
        float v[N];
        for (size_t i = 0; i < N; ++i) {
            if (!row[i].is_number()) throw std::runtime_error(fmt::format("mesh: \"{}\" holds a non-number", key));
            v[i] = row[i].get<float>();
        }
        T t;
        make(v, t);
        out.push_back(t);
    }
    return out;
}

// {"vertices": [[x,y,z]...], "normals", "tangents" [[x,y,z,w]], "colors" [[r,g,b,a]], "uv", "uv2" [[u,v]],
//  "boneWeights": [[i0,i1,i2,i3,w0,w1,w2,w3]], "bindposes": [[16 numbers, column-major]], "subMeshes": [[i...]]}
Ref<Mesh> MeshFromJson(const AssetLoadContext& c) {
    const Json root = ParseAssetJson(c);
    if (!root.is_object()) throw std::runtime_error("mesh: not a JSON object");
    auto mesh = MakeRef<Mesh>();
    // The setters report refusal by returning false; this turns it into the exception a loader has
    // to throw. The half-filled mesh is released as the exception unwinds.
    auto fail = [](const char* what) { throw std::runtime_error(std::string("mesh: ") + what + " refused"); };
    const auto vertices = Rows<Vector3, 3>(root, "vertices", [](const float* v, Vector3& o) { o = {v[0], v[1], v[2]}; });
    // Chosen before any vertices or triangles go in, so that meshes above the 16-bit limit get
    // indices wide enough to reach all their vertices.
    if (vertices.size() > static_cast<size_t>(Mesh::kMaxVertices16)) mesh->SetIndexFormat(IndexFormat::UInt32);
    // Called even with an empty list, unlike the optional channels below, which are skipped when
    // the file does not give them.
    if (!mesh->SetVertices(vertices)) fail("vertices");
    const auto normals = Rows<Vector3, 3>(root, "normals", [](const float* v, Vector3& o) { o = {v[0], v[1], v[2]}; });
    if (!normals.empty() && !mesh->SetNormals(normals)) fail("normals");
    const auto tangents =
        Rows<Vector4, 4>(root, "tangents", [](const float* v, Vector4& o) { o = {v[0], v[1], v[2], v[3]}; });
    if (!tangents.empty() && !mesh->SetTangents(tangents)) fail("tangents");
    const auto colors = Rows<Color, 4>(root, "colors", [](const float* v, Color& o) { o = {v[0], v[1], v[2], v[3]}; });
    if (!colors.empty() && !mesh->SetColors(std::span<const Color>(colors))) fail("colors");
    const char* uvKeys[] = {"uv", "uv2"};
    // The position in uvKeys is the channel number: "uv" fills channel 0 and "uv2" channel 1.
    for (int ch = 0; ch < 2; ++ch) {
        const auto uv = Rows<Vector2, 2>(root, uvKeys[ch], [](const float* v, Vector2& o) { o = {v[0], v[1]}; });
        if (!uv.empty() && !mesh->SetUVs(ch, std::span<const Vector2>(uv))) fail(uvKeys[ch]);
    }
    const auto weights = Rows<BoneWeight, 8>(root, "boneWeights", [](const float* v, BoneWeight& o) {
        // Bone indices arrive as floats like the weights beside them. Values from 0 up to but not
        // including 65536 are truncated, so 3.7 becomes 3, while -1, 70000 and NaN become 0. The
        // range test comes before the cast because converting a float that does not fit in an int
        // is undefined.
        auto index = [](float f) { return f >= 0 && f < 65536 ? static_cast<int>(f) : 0; };
        o = {index(v[0]), index(v[1]), index(v[2]), index(v[3]), v[4], v[5], v[6], v[7]};
    });
    if (!weights.empty() && !mesh->SetBoneWeights(weights)) fail("boneWeights");
    const auto binds = Rows<Matrix4x4, 16>(root, "bindposes", [](const float* v, Matrix4x4& o) {
        for (int i = 0; i < 16; ++i) o[i] = v[i];
    });
    mesh->SetBindposes(binds);
    if (auto it = root.find("subMeshes"); it != root.end() && !it->is_null()) {
        // The number of sub-meshes is limited before it is used to size the mesh. A missing or
        // null "subMeshes" skips this block and leaves the mesh without triangles from the file.
        if (!it->is_array() || it->size() > 1024) throw std::runtime_error("mesh: \"subMeshes\" is not a list of index lists");
        // Set before the loop, so that sub-mesh s exists by the time SetTriangles fills it.
        mesh->SetSubMeshCount(static_cast<int>(it->size()));
        for (size_t s = 0; s < it->size(); ++s) {
            const Json& list = (*it)[s];
            if (!list.is_array()) throw std::runtime_error("mesh: a sub-mesh is not an index list");
            std::vector<int> tris;
            tris.reserve(list.size());
            for (const Json& i : list) {
                // A number written as 2.0 is a float to the JSON library and is refused, even
                // though its value is whole.
                if (!i.is_number_integer()) throw std::runtime_error("mesh: an index is not an integer");
                tris.push_back(i.get<int>());
            }
            if (!mesh->SetTriangles(tris, static_cast<int>(s))) fail("sub-mesh indices");
        }
    }
    // Done last, once the vertices are in place, since the file carries no bounds of its own.
    mesh->RecalculateBounds();
    return mesh;
}

}  // namespace

// Runs on the registry's first use and again on each Reset, so it has to be repeatable; every call
// builds fresh entries and Register replaces any of the same name. The loaders signal a bad
// payload by throwing.
void RegisterBuiltInAssetTypes() {
    AssetTypeInfo text;
    text.name = std::string(kTextAssetType);
    text.type = &object::TypeOf<TextAsset>();
    text.extensions = {".txt", ".json", ".lua", ".md", ".csv", ".xml", ".yaml", ".yml", ".html", ".bytes"};
    text.load = [](const AssetLoadContext& c) -> Ref<object::Object> {
        // The bytes are copied as they are, with their full length, so zero bytes survive and no
        // encoding is checked. That also suits ".bytes" files.
        return MakeRef<TextAsset>(std::string(c.bytes.begin(), c.bytes.end()));
    };
    AssetTypeRegistry::Register(std::move(text));

    AssetTypeInfo templ;
    templ.name = std::string(kTemplateAssetType);
    templ.type = &object::TypeOf<SceneObject>();
    templ.extensions = {std::string(kTemplateExtension)};
    templ.load = [](const AssetLoadContext& c) -> Ref<object::Object> {
        // Labels the document with its origin, for example "shared/resources:assets/door" for that
        // path in that bundle. Parse and Load are given the same label.
        const std::string source = fmt::format("{}:{}", c.bundleName, c.path);
        return Ref<object::Object>(Templates::Load(
            SceneDocument::Parse(std::string_view(reinterpret_cast<const char*>(c.bytes.data()), c.bytes.size()), source),
            source));
    };
    AssetTypeRegistry::Register(std::move(templ));

    AssetTypeInfo texture;
    texture.name = std::string(kTextureAssetType);
    texture.type = &object::TypeOf<Texture2D>();
    texture.extensions = {".png", ".jpg", ".jpeg"};
    texture.load = [](const AssetLoadContext& c) -> Ref<object::Object> {
        // The 1x1 size is only a starting point; LoadImage fills the texture from the payload. It
        // reports failure through its result and the error text, which is rethrown here for the
        // caller to log with the asset path.
        auto t = MakeRef<Texture2D>(1, 1);
        std::string error;
        if (!t->LoadImage(c.bytes, false, &error)) throw std::runtime_error(error);
        return t;
    };
    AssetTypeRegistry::Register(std::move(texture));

    AssetTypeInfo audio;
    audio.name = std::string(kAudioAssetType);
    audio.type = &object::TypeOf<AudioClip>();
    audio.extensions = {".wav"};
    audio.load = [](const AssetLoadContext& c) -> Ref<object::Object> {
        std::string error;
        Ref<AudioClip> clip = AudioClip::LoadWav(c.bytes, {}, &error);
        // A null clip means the WAV data was refused; returning it would lose the reason held in
        // `error`.
        if (!clip) throw std::runtime_error(error);
        return clip;
    };
    AssetTypeRegistry::Register(std::move(audio));

    AssetTypeInfo mesh;
    mesh.name = "Mesh";
    mesh.type = &object::TypeOf<Mesh>();
    mesh.extensions = {".mesh"};
    mesh.load = [](const AssetLoadContext& c) -> Ref<object::Object> { return MeshFromJson(c); };
    AssetTypeRegistry::Register(std::move(mesh));

    // {"shader": name, "color": {"r", "g", "b", "a"}, "renderQueue": n}; an unknown shader
    // is the error shader, as in a player that lacks it.
    AssetTypeInfo material;
    material.name = std::string(kMaterialAssetType);
    material.type = &object::TypeOf<Material>();
    material.extensions = {".mat"};
    material.load = [](const AssetLoadContext& c) -> Ref<object::Object> {
        const nlohmann::ordered_json json = detail::ParseAssetJson(c);
        if (!json.is_object()) throw std::runtime_error("a material is a JSON object");
        const auto shader = json.find("shader");
        if (shader != json.end() && !shader->is_string()) throw std::runtime_error("\"shader\" is not a string");
        // Without a "shader" key the material gets the standard lit shader. A key holding
        // something other than a string has already been refused above.
        auto m = MakeRef<Material>(Shader::Find(shader != json.end() ? shader->get<std::string>() : Shader::kStandardLit));
        // Without "color" the material keeps the colour it was created with. A null value is
        // refused here, unlike the mesh arrays, where null counts as absent.
        if (const auto color = json.find("color"); color != json.end()) {
            if (!color->is_object()) throw std::runtime_error("\"color\" is not an object");
            // Components left out default to 1, so {"r": 0.5} gives (0.5, 1, 1, 1) and an empty
            // object gives opaque white.
            const auto part = [&](const char* k, float fallback) {
                const auto v = color->find(k);
                if (v == color->end()) return fallback;
                if (!v->is_number()) throw std::runtime_error(std::string("\"color\".") + k + " is not a number");
                return v->get<float>();
            };
            m->SetColor(Color(part("r", 1), part("g", 1), part("b", 1), part("a", 1)));  // the main colour
        }
        if (const auto queue = json.find("renderQueue"); queue != json.end()) {
            // Only whole numbers written without a fraction pass, so 3000 is accepted and 3000.0
            // is not. Without the key the material's own queue stays.
            if (!queue->is_number_integer()) throw std::runtime_error("\"renderQueue\" is not an integer");
            m->SetRenderQueue(queue->get<int>());
        }
        return m;
    };
    AssetTypeRegistry::Register(std::move(material));
}

}  // namespace corvend::engine::detail
