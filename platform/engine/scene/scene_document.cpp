/*
 * Converts scene and template documents between JSON text and SceneDocument. Parse makes one
 * forward pass over the objects, checking each value as it is read and throwing SceneFileError at
 * the first violation, so a caller never receives a partly read document. Ids in the text become
 * list indices for parent links, and ToJson turns those indices back into ids. References inside
 * component fields are carried through as raw JSON and are not checked here.
 */
#include "platform/engine/scene/scene_document.h"

#include <fmt/format.h>

#include <unordered_map>

#include "platform/engine/scene/detail/json_depth.h"

namespace corvend::engine {
namespace {

using Json = nlohmann::ordered_json;

constexpr int kMaxLayer = 31;

// Carries the source name into every error message. It is a view, so the name must outlive the
// parse.
struct Reader {
    std::string_view source;

    [[noreturn]] void Fail(std::string_view what) const {
        throw SceneFileError(fmt::format("scene file '{}': {}", source, what));
    }
    int64_t Id(const Json& item, std::string_view what) const {
        auto it = item.find("id");
        // Zero is refused as an id because a "parent" of 0 stands for no parent.
        if (it == item.end() || !it->is_number_integer() || it->get<int64_t>() <= 0)
            Fail(fmt::format("{} has no positive integer \"id\"", what));
        return it->get<int64_t>();
    }
    std::string String(const Json& item, const char* key, std::string_view what) const {
        auto it = item.find(key);
        // Missing and null both read as empty, so callers that need a value test for empty
        // themselves, as Parse does for a component's type.
        if (it == item.end() || it->is_null()) return {};
        if (!it->is_string()) Fail(fmt::format("{}: \"{}\" is not a string", what, key));
        return it->get<std::string>();
    }
    Json Members(const Json& item, const char* key, std::string_view what) const {
        // A missing member comes back as JSON null, which ToJson recognises with is_object() and
        // leaves out.
        auto it = item.find(key);
        if (it == item.end() || it->is_null()) return nullptr;
        if (!it->is_object()) Fail(fmt::format("{}: \"{}\" is not an object", what, key));
        return *it;
    }
};

}  // namespace

SceneDocument SceneDocument::Parse(std::string_view text, std::string_view source) {
    const Reader r{source};
    // Measured on the raw text, before the parser builds anything from deeply nested input.
    if (detail::JsonNestingDepth(text) > detail::kMaxJsonDepth)
        r.Fail(fmt::format("nests deeper than {} levels", detail::kMaxJsonDepth));
    // With exceptions off, a syntax error yields a discarded value, so it can be reported as a
    // SceneFileError naming the source.
    Json json = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (json.is_discarded()) r.Fail("is not valid JSON");
    if (!json.is_object()) r.Fail("is not a JSON object");

    SceneDocument doc;
    const std::string format = r.String(json, "format", "the file");
    if (format == kSceneFormat) doc.kind = Kind::Scene;
    else if (format == kTemplateFormat) doc.kind = Kind::Template;
    else r.Fail(fmt::format("\"format\" is '{}', not '{}' or '{}'", format, kSceneFormat, kTemplateFormat));
    auto version = json.find("version");
    if (version == json.end() || !version->is_number_integer()) r.Fail("has no integer \"version\"");
    if (version->get<int64_t>() != kSceneFormatVersion)
        r.Fail(fmt::format("has version {}; this build reads version {}", version->dump(), kSceneFormatVersion));
    doc.name = r.String(json, "name", "the file");

    auto objects = json.find("objects");
    // A document without "objects" is valid and simply has none.
    if (objects == json.end()) return doc;
    if (!objects->is_array()) r.Fail("\"objects\" is not an array");
    std::unordered_map<int64_t, int64_t> objectIndex;  // id -> index; components map to -1
    doc.objects.reserve(objects->size());
    for (Json& item : *objects) {
        if (!item.is_object()) r.Fail("\"objects\" holds a value that is not an object");
        ObjectData o;
        o.id = r.Id(item, "an object");
        const std::string what = fmt::format("object {}", o.id);
        // Records the index this object will have once pushed at the end of the loop. Its own id
        // is therefore already in the map when the parent is looked up, which is why the check
        // below rejects an object naming itself.
        if (!objectIndex.emplace(o.id, static_cast<int64_t>(doc.objects.size())).second)
            r.Fail(fmt::format("id {} is used twice", o.id));
        o.name = r.String(item, "name", what);
        o.tag = r.String(item, "tag", what);
        o.templatePath = r.String(item, "template", what);
        if (auto parent = item.find("parent"); parent != item.end() && !parent->is_null()) {
            if (!parent->is_number_integer()) r.Fail(fmt::format("{}: \"parent\" is not an integer", what));
            const int64_t parentId = parent->get<int64_t>();
            if (parentId != 0) {
                auto p = objectIndex.find(parentId);
                // A negative index means the id belongs to a component. Since parents must come
                // earlier, links cannot form a cycle and objects can be created in list order. For
                // objects with ids 7 and 9, a parent of 7 on the second gives parentIndex 0.
                if (p == objectIndex.end() || p->second < 0 || parentId == o.id)
                    r.Fail(fmt::format("{}: parent {} is not an object listed before it", what, parentId));
                o.parentIndex = p->second;
            }
        }
        // Unlike "parent", an explicit null is an error here; leaving the member out keeps the
        // default.
        if (auto active = item.find("active"); active != item.end()) {
            if (!active->is_boolean()) r.Fail(fmt::format("{}: \"active\" is not true or false", what));
            o.active = active->get<bool>();
        }
        if (auto layer = item.find("layer"); layer != item.end()) {
            if (!layer->is_number_integer() || layer->get<int64_t>() < 0 || layer->get<int64_t>() > kMaxLayer)
                r.Fail(fmt::format("{}: \"layer\" is not a layer number from 0 to {}", what, kMaxLayer));
            o.layer = layer->get<int>();
        }
        if (auto components = item.find("components"); components != item.end()) {
            if (!components->is_array()) r.Fail(fmt::format("{}: \"components\" is not an array", what));
            for (Json& c : *components) {
                if (!c.is_object()) r.Fail(fmt::format("{}: a component is not an object", what));
                ComponentData data;
                data.id = r.Id(c, fmt::format("a component of object {}", o.id));
                const std::string cwhat = fmt::format("component {}", data.id);
                // Components share the id space with objects, so a number identifies one thing in
                // the whole document. The -1 keeps them from being accepted as parents.
                if (!objectIndex.emplace(data.id, -1).second) r.Fail(fmt::format("id {} is used twice", data.id));
                data.type = r.String(c, "type", cwhat);
                if (data.type.empty()) r.Fail(fmt::format("{} has no \"type\"", cwhat));
                // Left unset when absent, so ToJson can tell "not stated" from an explicit true or
                // false.
                if (auto enabled = c.find("enabled"); enabled != c.end()) {
                    if (!enabled->is_boolean()) r.Fail(fmt::format("{}: \"enabled\" is not true or false", cwhat));
                    data.enabled = enabled->get<bool>();
                }
                data.fields = r.Members(c, "fields", cwhat);
                data.properties = r.Members(c, "properties", cwhat);
                o.components.push_back(std::move(data));
            }
        }
        doc.objects.push_back(std::move(o));
    }
    return doc;
}

// Omits values that are empty, such as a blank tag, along with layer 0 and an active flag of true;
// Parse accepts the absence of each. The ordered JSON type writes keys in the order they are
// assigned, so reordering these statements changes the output text.
std::string SceneDocument::ToJson() const {
    Json json;
    json["format"] = kind == Kind::Scene ? kSceneFormat : kTemplateFormat;
    json["version"] = kSceneFormatVersion;
    if (!name.empty()) json["name"] = name;
    Json list = Json::array();
    for (const ObjectData& o : objects) {
        Json item;
        item["id"] = o.id;
        item["name"] = o.name;
        // Needs parentIndex to be a valid position in `objects`; a negative one marks a root,
        // which gets no "parent" member.
        if (o.parentIndex >= 0) item["parent"] = objects[static_cast<size_t>(o.parentIndex)].id;
        if (!o.active) item["active"] = false;
        if (!o.tag.empty()) item["tag"] = o.tag;
        if (o.layer != 0) item["layer"] = o.layer;
        if (!o.templatePath.empty()) item["template"] = o.templatePath;
        Json components = Json::array();
        for (const ComponentData& c : o.components) {
            Json cj;
            cj["id"] = c.id;
            cj["type"] = c.type;
            // Tests whether the flag is present, not its value, so an explicit false is written
            // too.
            if (c.enabled) cj["enabled"] = *c.enabled;
            if (c.fields.is_object() && !c.fields.empty()) cj["fields"] = c.fields;
            if (c.properties.is_object() && !c.properties.empty()) cj["properties"] = c.properties;
            components.push_back(std::move(cj));
        }
        item["components"] = std::move(components);
        list.push_back(std::move(item));
    }
    json["objects"] = std::move(list);
    // Indents by two spaces. The library throws here if a string is not valid UTF-8.
    return json.dump(2);
}

}  // namespace corvend::engine
