/*
 * Resolves resource paths against three sources in turn: objects made in code, key settings, and
 * the resources bundle. The bundle path, the open bundle and the key settings live in one
 * process-wide State, which has no locking. The bundle is opened lazily by the first call that
 * needs it, and changing its path unloads it and allows a new attempt. Unloading unused assets is
 * handed to a polled operation instead of happening in the call.
 */
#include "platform/engine/scene/resources.h"

#include <fmt/format.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "platform/engine/debug.h"
#include "platform/engine/media/material.h"
#include "platform/engine/media/shader.h"
#include "platform/engine/media/texture2d.h"
#include "platform/engine/scene/text_asset.h"

namespace corvend::engine {
namespace {

// Resources that are keys, and the environment variable that overrides each.
struct KeyResource {
    std::string_view name;
    const char* environment;
};
// FindKey searches this table, so adding a row is enough for Load, SetKeySetting and IsKeyResource
// to treat the name as a key.
constexpr std::array kKeyResources = {
    KeyResource{"ConnectPassKey", "CORVEND_CONNECT_PASSKEY"},
};

struct State {
    std::string path;  // "" = next to the executable
    // Together with `bundle` this separates "not attempted yet" from "attempted and absent"; the
    // latter is not retried until SetBundlePath clears it.
    bool tried = false;
    Ref<AssetBundle> bundle;
    // Keyed by the spelling in kKeyResources, whatever letter case the caller used.
    std::map<std::string, std::string, std::less<>> keySettings;
};

State& Get() {
    static State state;
    return state;
}

std::string DefaultBundlePath() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // Without a readable link the bare file name is returned, which resolves against the working
    // directory.
    if (ec) return std::string(Resources::kBundleFileName);
    return (exe.parent_path() / Resources::kBundleFileName).string();
}

const KeyResource* FindKey(std::string_view name) {
    for (const KeyResource& k : kKeyResources)
        if (ToLowerAscii(k.name) == ToLowerAscii(name)) return &k;
    return nullptr;
}

// "assets/<path>" with or without an extension.
bool Matches(const std::string& assetPath, const std::string& wanted) {
    // Both strings are compared as they are, and the caller passes `wanted` in lower case.
    // "assets/githash" matches "assets/githash.txt", but not "assets/githash2.txt" (no dot
    // follows) or "assets/githash.d/a.txt" (a slash follows).
    if (assetPath == wanted) return true;
    if (!assetPath.starts_with(wanted) || assetPath.size() <= wanted.size() || assetPath[wanted.size()] != '.')
        return false;
    return assetPath.find('/', wanted.size()) == std::string::npos;
}

}  // namespace

void Resources::SetBundlePath(std::string path) {
    State& s = Get();
    // Must precede the reset, which gives up the reference needed for the call. Passing true also
    // takes down the assets loaded from the bundle.
    if (s.bundle) s.bundle->Unload(true);
    s.bundle.reset();
    s.tried = false;
    s.path = std::move(path);
}

Ref<AssetBundle> Resources::Bundle() {
    State& s = Get();
    if (s.bundle && s.bundle->isLoaded()) return s.bundle;
    // Only a failed attempt ends here. A bundle that was opened and has since been unloaded
    // elsewhere is still non-null, so it passes on and is opened again.
    if (s.tried && !s.bundle) return nullptr;
    s.tried = true;
    s.bundle.reset();
    const std::string path = s.path.empty() ? DefaultBundlePath() : s.path;
    std::error_code ec;
    // The error_code overload does not throw; a path that cannot be examined is treated like one
    // that does not exist.
    if (!std::filesystem::exists(path, ec)) {
        Debug::LogWarning(fmt::format("No built-in resources: '{}' does not exist", path));
        return nullptr;
    }
    s.bundle = AssetBundle::LoadFromFile(path);
    return s.bundle;
}

namespace {

// Resources the program has without a bundle: the voxel world's atlas material, the
// wire cube's material and the flat normal map the atlas packer falls back to. Made on first use, shared after.
Ref<object::Object> BuiltIn(std::string_view path) {
    // These names are matched exactly, including letter case, unlike key names and bundle paths.
    if (path == "VoxelWorldMat") {
        static Ref<Material> material = [] {
            using T = ShaderPropertyType;
            // Looks for an already registered shader first, so an existing registration under this
            // name is used rather than made again.
            Ref<Shader> shader = Shader::Find("Corvend/VoxelWorld");
            if (!shader)
                shader = Shader::Register("Corvend/VoxelWorld",
                                          {{"_MainTex", T::Texture, {}, "white", {}},
                                           {"_SpecialTex", T::Texture, {}, "black", {}},
                                           {"_AtlasWidthTextures", T::Float, {15, 0, 0, 0}, "", {}},
                                           {"_PaddingOverWidth", T::Float, {}, "", {}},
                                           {"_TexWidthOverWidth", T::Float, {}, "", {}}});
            auto m = MakeRef<Material>(shader);
            m->SetName("VoxelWorldMat");
            return m;
        }();
        return material;
    }
    if (path == "WireFrame") {
        // The wire cube's edges: vertex colours, unlit.
        static Ref<Material> material = [] {
            using T = ShaderPropertyType;
            Ref<Shader> shader = Shader::Find("Corvend/WireFrame");
            if (!shader) shader = Shader::Register("Corvend/WireFrame", {{"_Color", T::Color, {1, 1, 1, 1}, "", {}}});
            auto m = MakeRef<Material>(shader);
            m->SetName("WireFrame");
            return m;
        }();
        return material;
    }
    if (path == "BaseTextures/flatnormal") {
        static Ref<Texture2D> flat = [] {
            auto t = MakeRef<Texture2D>(4, 4, TextureFormat::RGBA32, false, true);
            t->SetName("flatnormal");
            // One colour for each of the 4 x 4 = 16 pixels. Under the usual 2c - 1 decoding, (0.5,
            // 0.5, 1) becomes (0, 0, 1), a normal pointing straight out of the surface.
            t->SetPixels(std::vector<Color>(16, Color(0.5f, 0.5f, 1.0f, 1.0f)));
            t->Apply(false);
            return t;
        }();
        return flat;
    }
    return nullptr;
}

}  // namespace

Ref<object::Object> Resources::Load(std::string_view path, const object::Type& type) {
    // A built-in of the wrong type does not end the search; the path can still be found in the
    // bundle.
    if (Ref<object::Object> builtIn = BuiltIn(path); builtIn && type.IsAssignableFrom(builtIn->GetType()))
        return builtIn;
    if (const KeyResource* key = FindKey(path)) {
        State& s = Get();
        std::optional<std::string> value;
        // SetKeySetting wins over the environment, and only when neither gives a value does the
        // search reach the bundle.
        if (auto it = s.keySettings.find(key->name); it != s.keySettings.end()) value = it->second;
        else if (const char* env = std::getenv(key->environment)) value = env;
        if (value) {
            Ref<TextAsset> text = MakeRef<TextAsset>(*value);
            text->SetName(std::string(key->name));
            // Once a key has a value, asking for an incompatible type gives null without
            // consulting the bundle.
            return type.IsAssignableFrom(text->GetType()) ? Ref<object::Object>(text) : nullptr;
        }
    }
    Ref<AssetBundle> bundle = Bundle();
    if (!bundle) return nullptr;
    const std::string wanted = ToLowerAscii(fmt::format("{}{}", kAssetPathPrefix, path));
    // Several files can share a path and differ in extension, so a match that does not load as the
    // requested type lets the loop go on to the next.
    for (const std::string& asset : bundle->GetAllAssetNames())
        if (Matches(asset, wanted))
            if (Ref<object::Object> o = bundle->LoadAsset(asset, type)) return o;
    return nullptr;
}

// Reads the bundle alone: code-made resources and key overrides do not appear in the result.
std::vector<Ref<object::Object>> Resources::LoadAll(std::string_view folder, const object::Type& type) {
    std::vector<Ref<object::Object>> out;
    Ref<AssetBundle> bundle = Bundle();
    if (!bundle) return out;
    std::string prefix = ToLowerAscii(fmt::format("{}{}", kAssetPathPrefix, folder));
    // The slash keeps the match on whole folder names: "ui" becomes "assets/ui/", which leaves out
    // "assets/ui2/a.txt".
    if (!folder.empty() && !prefix.ends_with('/')) prefix += '/';
    for (const std::string& asset : bundle->GetAllAssetNames())
        if (asset.starts_with(prefix))
            if (Ref<object::Object> o = bundle->LoadAsset(asset, type)) out.push_back(std::move(o));
    return out;
}

namespace {

class UnloadUnusedOperation final : public PolledOperation {
public:
    // Only registers the operation; the work waits for a PollAll pass, by which time construction
    // is complete.
    UnloadUnusedOperation() { StartPolling(); }

private:
    void Poll() override {
        for (const Ref<AssetBundle>& bundle : AssetBundle::GetAllLoadedAssetBundles()) bundle->UnloadUnusedAssets();
        Complete();
    }
};

}  // namespace

Ref<AsyncOperation> Resources::UnloadUnusedAssets() { return Ref<AsyncOperation>(new UnloadUnusedOperation()); }

void Resources::SetKeySetting(std::string_view resourceName, std::optional<std::string> value) {
    const KeyResource* key = FindKey(resourceName);
    if (!key) throw std::invalid_argument(fmt::format("'{}' is not a key resource", resourceName));
    State& s = Get();
    // Stores under the table's spelling, because Load looks the value up by `key->name`;
    // "connectpasskey" is saved as "ConnectPassKey".
    if (value) s.keySettings[std::string(key->name)] = std::move(*value);
    else s.keySettings.erase(std::string(key->name));
}

bool Resources::IsKeyResource(std::string_view resourceName) { return FindKey(resourceName) != nullptr; }

// The code-made materials and texture are function statics and survive this.
void Resources::Reset() {
    SetBundlePath({});
    Get().keySettings.clear();
}

}  // namespace corvend::engine
