/*
 * Keeps the process-wide table from asset type names to their loaders, and parses JSON payloads
 * for them. Each registry call reaches the table through Instance, which adds the engine's own
 * types on first use. Lookups share the lock and changes take it exclusively.
 */
#include "platform/engine/scene/asset_type_registry.h"

#include <fmt/format.h>

#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>

#include "platform/engine/scene/bundle_manifest.h"
#include "platform/engine/scene/detail/json_depth.h"

namespace corvend::engine {

namespace detail {
void RegisterBuiltInAssetTypes();  // text assets and templates, beside their own code
}

namespace {

struct Registry {
    std::shared_mutex mutex;
    // Nodes keep their address when a name is registered again.
    std::map<std::string, std::unique_ptr<AssetTypeInfo>, std::less<>> byName;
};

// Set while this thread registers the built-in types, so that the nested Instance call skips
// call_once, which would deadlock on its own flag. Being per thread, it leaves other threads
// waiting in call_once until the types are there.
thread_local bool registeringBuiltIns = false;

// The engine's own types are there before the first lookup; their registration calls
// back into Register on the same thread.
Registry& Instance() {
    static Registry* registry = new Registry;  // lives for the process
    static std::once_flag builtIns;
    if (!registeringBuiltIns)
        std::call_once(builtIns, [] {
            registeringBuiltIns = true;
            detail::RegisterBuiltInAssetTypes();
            registeringBuiltIns = false;
        });
    return *registry;
}

}  // namespace

void AssetTypeRegistry::Register(AssetTypeInfo info) {
    Registry& r = Instance();
    std::unique_lock lock(r.mutex);
    for (std::string& ext : info.extensions) ext = ToLowerAscii(ext);
    auto it = r.byName.find(info.name);
    if (it != r.byName.end()) {
        *it->second = std::move(info);
    } else {
        // Copied out first, because the arguments below may be evaluated in either order and
        // moving info would empty its name.
        std::string name = info.name;
        r.byName.emplace(std::move(name), std::make_unique<AssetTypeInfo>(std::move(info)));
    }
}

const AssetTypeInfo* AssetTypeRegistry::Find(std::string_view name) {
    Registry& r = Instance();
    std::shared_lock lock(r.mutex);
    auto it = r.byName.find(name);
    return it == r.byName.end() ? nullptr : it->second.get();
}

const AssetTypeInfo* AssetTypeRegistry::FindByExtension(std::string_view extension) {
    Registry& r = Instance();
    const std::string ext = ToLowerAscii(extension);
    std::shared_lock lock(r.mutex);
    // The map is sorted by type name, so if two types claim an extension, the alphabetically first
    // one wins.
    for (const auto& [name, info] : r.byName)
        for (const std::string& e : info->extensions)
            if (e == ext) return info.get();
    return nullptr;
}

std::string AssetTypeRegistry::TypeNameForExtension(std::string_view extension) {
    const AssetTypeInfo* info = FindByExtension(extension);
    return info ? info->name : std::string();
}

void AssetTypeRegistry::Reset() {
    Registry& r = Instance();
    {
        std::unique_lock lock(r.mutex);
        // Destroys the entries, so pointers obtained from Find or FindByExtension end here. The
        // lock is released before the built-ins return, since Register takes it again.
        r.byName.clear();
    }
    registeringBuiltIns = true;
    detail::RegisterBuiltInAssetTypes();
    registeringBuiltIns = false;
}

nlohmann::ordered_json detail::ParseAssetJson(const AssetLoadContext& context) {
    const std::string_view text(reinterpret_cast<const char*>(context.bytes.data()), context.bytes.size());
    // Checked on the raw text, before the parser builds a tree of that depth.
    if (JsonNestingDepth(text) > kMaxJsonDepth)
        throw std::runtime_error(fmt::format("'{}' nests deeper than {} levels", context.path, kMaxJsonDepth));
    // With exceptions off, malformed text gives a discarded value, so "[1, 2" and the valid array
    // "[1, 2]" end in the same error below.
    auto json = nlohmann::ordered_json::parse(context.bytes.begin(), context.bytes.end(), nullptr, false);
    if (json.is_discarded() || !json.is_object())
        throw std::runtime_error(fmt::format("'{}' is not a JSON object", context.path));
    return json;
}

}  // namespace corvend::engine
