// The asset types the engine itself knows: text assets, templates, images and sounds.
#include <fmt/format.h>

#include <stdexcept>

#include "platform/engine/media/audio_clip.h"
#include "platform/engine/media/texture2d.h"
#include "platform/engine/scene/asset_type_registry.h"
#include "platform/engine/scene/bundle_manifest.h"
#include "platform/engine/scene/instantiate.h"
#include "platform/engine/scene/text_asset.h"

namespace corvend::engine::detail {

void RegisterBuiltInAssetTypes() {
    AssetTypeInfo text;
    text.name = std::string(kTextAssetType);
    text.type = &object::TypeOf<TextAsset>();
    text.extensions = {".txt", ".json", ".lua", ".md", ".csv", ".xml", ".yaml", ".yml", ".html", ".bytes"};
    text.load = [](const AssetLoadContext& c) -> Ref<object::Object> {
        return MakeRef<TextAsset>(std::string(c.bytes.begin(), c.bytes.end()));
    };
    AssetTypeRegistry::Register(std::move(text));

    AssetTypeInfo templ;
    templ.name = std::string(kTemplateAssetType);
    templ.type = &object::TypeOf<SceneObject>();
    templ.extensions = {std::string(kTemplateExtension)};
    templ.load = [](const AssetLoadContext& c) -> Ref<object::Object> {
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
        if (!clip) throw std::runtime_error(error);
        return clip;
    };
    AssetTypeRegistry::Register(std::move(audio));
}

}  // namespace corvend::engine::detail
