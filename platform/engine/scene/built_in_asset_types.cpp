// The asset types the engine itself knows: text assets and templates.
#include <fmt/format.h>

#include <stdexcept>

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
}

}  // namespace corvend::engine::detail
