/*
 * Turns a parsed scene document into live objects and live objects back into a document. Loading
 * runs in passes: it makes the objects under inactive roots, adds their components, sets member
 * values, then wakes the roots. A map from file id to object or component, filled by the first two
 * passes, lets the third resolve references to things listed earlier or later. Saving walks the
 * tree twice for the same reason, first numbering and then writing. Problems with single items
 * become error lines and the work goes on.
 */
#include "platform/engine/scene/scene_file.h"

#include <fmt/format.h>

#include <cctype>
#include <unordered_map>
#include <unordered_set>

#include "platform/engine/debug.h"
#include "platform/engine/scene/asset_bundle.h"
#include "platform/engine/scene/instantiate.h"
#include "platform/engine/scene/value_json.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/transform.h"

namespace corvend::engine {

using Json = nlohmann::ordered_json;
using object::Type;
using object::TypeOf;
using object::Value;

namespace {

constexpr std::string_view kTransformType = "Transform";

// Types are compared by address. Members declared on these bases are skipped when saving, because
// Saver::Write stores `enabled` and the pose by hand; listing Transform here keeps a derived
// transform's pose from being written twice.
bool IsEngineBase(const Type& t) {
    return &t == &TypeOf<EngineObject>() || &t == &TypeOf<Component>() || &t == &TypeOf<Behaviour>() ||
           &t == &TypeOf<Transform>() || &t == &TypeOf<object::Object>();
}

// The transform's local pose, written by hand so it does not depend on registration.
Json Vector(std::initializer_list<float> values) {
    Json out = Json::array();
    for (float v : values) out.push_back(static_cast<double>(v));
    return out;
}

// Fills `out` in place from an array of exactly out.size() numbers, or from an object keyed by
// `names`, which must not be longer than `out`. Absent keys leave the caller's defaults: {"y": 2}
// over 0, 0, 0 gives 0, 2, 0. An unknown key fails the whole value. On false, `out` may already be
// partly overwritten, so the caller must not use it.
bool ReadFloats(const Json& json, std::span<float> out, std::initializer_list<const char*> names) {
    if (json.is_array()) {
        if (json.size() != out.size()) return false;
        for (size_t i = 0; i < out.size(); ++i) {
            if (!json[i].is_number()) return false;
            out[i] = json[i].get<float>();
        }
        return true;
    }
    if (!json.is_object()) return false;
    size_t i = 0;
    for (const char* name : names) {
        auto it = json.find(name);
        if (it != json.end()) {
            if (!it->is_number()) return false;
            out[i] = it->get<float>();
        }
        ++i;
    }
    for (const auto& [key, value] : json.items()) {
        bool known = false;
        for (const char* name : names) known |= key == name;
        if (!known) return false;
    }
    return true;
}

Json TransformProperties(const Transform& t) {
    const Vector3 p = t.localPosition();
    const Quaternion q = t.localRotation();
    const Vector3 s = t.localScale();
    Json out = Json::object();
    out["localPosition"] = Vector({p.x, p.y, p.z});
    out["localRotation"] = Vector({q.x, q.y, q.z, q.w});
    out["localScale"] = Vector({s.x, s.y, s.z});
    return out;
}

// Errors carry the file, the object and the component, then what is wrong.
struct ErrorSink {
    std::string source;
    std::vector<std::string>* errors;
    void Add(std::string message) {
        std::string line = fmt::format("Scene file '{}': {}", source, message);
        Debug::LogError(line);
        if (errors) errors->push_back(std::move(line));
    }
};

}  // namespace

// Fields are considered before properties and share one set of names with them, so a property with
// the name of a stored field is left out.
std::vector<const object::DataMember*> SerializedMembersOf(const Type& componentType) {
    std::vector<const object::DataMember*> out;
    std::unordered_set<std::string_view> names;
    auto consider = [&](const object::DataMember* m) {
        if (m->IsStatic() || !m->CanRead() || !m->CanWrite() || !m->IsBoxedReadSupported()) return;
        // `material` / `mesh` make a per-object copy when read; their shared forms are the state.
        if (m->Kind() == object::MemberKind::Property && !m->Name().empty()) {
            // For `material` this builds "sharedmaterial" and raises index 6, the first letter
            // after "shared", to give "sharedMaterial". The test for an empty name keeps that
            // index inside the string, and the unsigned char cast keeps toupper defined for bytes
            // above 127.
            std::string shared = "shared" + std::string(m->Name());
            shared[6] = static_cast<char>(std::toupper(static_cast<unsigned char>(shared[6])));
            if (componentType.FindProperty(shared)) return;
        }
        if (IsEngineBase(m->DeclaringType()) || m->GetAttribute<NonSerialized>()) return;
        if (!IsSerializableType(m->ValueType())) return;
        if (!names.insert(m->Name()).second) return;  // a derived member hides a base one
        out.push_back(m);
    };
    for (const object::Field* f : componentType.GetFields()) consider(f);
    for (const object::Property* p : componentType.GetProperties()) consider(p);
    return out;
}

// Null stands for both an unknown and an ambiguous short name, so the caller cannot tell them
// apart. The index is static and has no lock, hence the main thread rule.
const Type* FindComponentType(std::string_view name) {
    const Type& component = TypeOf<Component>();
    if (const Type* t = object::FindType(name); t && component.IsAssignableFrom(*t)) return t;
    // Short names, indexed once per set of registered types (null marks an ambiguous name).
    static std::unordered_map<std::string, const Type*> byShortName;
    static size_t indexedTypes = 0;
    size_t typeCount = 0;
    for (const object::Module* m : object::Modules()) typeCount += m->Types().size();
    if (typeCount != indexedTypes) {
        byShortName.clear();
        for (const object::Module* m : object::Modules())
            for (const Type* t : m->Types()) {
                if (!component.IsAssignableFrom(*t)) continue;
                auto [it, added] = byShortName.emplace(std::string(t->Name()), t);
                // Two types named Mover in different namespaces turn the entry to null. A third
                // one differs from null too, so the entry stays null.
                if (!added && it->second != t) it->second = nullptr;
            }
        indexedTypes = typeCount;
    }
    auto it = byShortName.find(std::string(name));
    return it == byShortName.end() ? nullptr : it->second;
}

// Expects what Parse enforces: parents listed before their children, and ids that are not
// repeated. parentIndex is used here without a range check.
SceneFileResult SceneFile::Instantiate(const SceneDocument& doc, Scene scene, std::string_view source, bool wake) {
    SceneFileResult result;
    ErrorSink sink{std::string(source), &result.errors};
    // Runs parallel to doc.objects. The loop below adds one entry per document object, making an
    // empty one when a template is missing, so parentIndex and the index in step 2 fit both lists.
    std::vector<Ref<SceneObject>> objects;
    std::unordered_map<int64_t, Value> byId;
    objects.reserve(doc.objects.size());

    // 1. The objects: roots are held inactive until the whole file is in.
    for (const SceneDocument::ObjectData& o : doc.objects) {
        Ref<SceneObject> object;
        if (!o.templatePath.empty()) {
            Ref<object::Object> asset = AssetBundle::LoadAssetFromAnyBundle(o.templatePath, TypeOf<SceneObject>());
            if (auto* original = dynamic_cast<SceneObject*>(asset.get())) {
                object = Ref<SceneObject>(detail::CopyTreeAsleep(original));
                if (!o.name.empty()) object->SetName(o.name);
            } else {
                sink.Add(fmt::format("object '{}' (id {}): the template '{}' is not in a loaded bundle", o.name, o.id,
                                     o.templatePath));
            }
        }
        if (!object) object = SceneObject::Create(o.name);
        if (o.parentIndex < 0) {
            object->SetActive(false);
            // Just the roots are moved; children join the scene by being parented under them. An
            // invalid scene leaves the roots where they were created.
            if (scene.IsValid() && object->scene() != scene) Scene::MoveSceneObjectToScene(object.get(), scene);
            result.roots.push_back(object.get());
        } else {
            object->transform()->SetParent(objects[static_cast<size_t>(o.parentIndex)]->transform(), false);
            object->SetActive(o.active);
        }
        if (!o.tag.empty()) {
            try {
                object->SetTag(o.tag);
            } catch (const std::exception& e) {
                sink.Add(fmt::format("object '{}' (id {}): tag '{}': {}", o.name, o.id, o.tag, e.what()));
            }
        }
        object->SetLayer(o.layer);
        object->SetSceneFileId(o.id);
        // The Value must be made before the move below empties `object`.
        byId.emplace(o.id, Value(object));
        objects.push_back(std::move(object));
    }

    // 2. The components, so that references between them resolve in step 3.
    std::vector<std::pair<Component*, const SceneDocument::ComponentData*>> made;
    // `made` keeps pointers into `doc`, which stays unchanged during the call. A component that
    // cannot be made enters neither `made` nor `byId`, so its values are skipped and references to
    // it do not resolve.
    for (size_t i = 0; i < doc.objects.size(); ++i) {
        const SceneDocument::ObjectData& o = doc.objects[i];
        SceneObject* object = objects[i].get();
        for (const SceneDocument::ComponentData& c : o.components) {
            const std::string where = fmt::format("object '{}' (id {}), component {} '{}'", o.name, o.id, c.id, c.type);
            Component* component = nullptr;
            if (c.type == kTransformType || c.type == TypeOf<Transform>().FullName()) {
                component = object->transform();
            } else {
                const Type* type = FindComponentType(c.type);
                if (!type) {
                    sink.Add(fmt::format("{}: the component type '{}' is not registered", where, c.type));
                    continue;
                }
                // An object has a transform from the start. A derived type such as RectTransform
                // goes to AddComponent while the object has a plain one, and is reused when the
                // transform already is of that type, as on a template copy.
                if (type->IsAssignableFrom(object->transform()->GetType())) {
                    component = object->transform();
                } else {
                    component = object->AddComponent(*type);
                    if (!component) {
                        sink.Add(fmt::format("{}: the component cannot be added", where));
                        continue;
                    }
                }
            }
            if (auto* behaviour = dynamic_cast<Behaviour*>(component); behaviour && c.enabled)
                behaviour->SetEnabled(*c.enabled);
            byId.emplace(c.id, Value(component));
            made.emplace_back(component, &c);
        }
    }

    // 3. Member values.
    ValueJsonReferences refs;
    refs.resolveRef = [&](int64_t id) {
        auto it = byId.find(id);
        return it == byId.end() ? Value() : it->second;
    };
    refs.resolveAsset = [](std::string_view path, const Type& expected) {
        return Value(AssetBundle::LoadAssetFromAnyBundle(path, expected));
    };
    for (const auto& entry : made) {
        Component* component = entry.first;  // named, not bound: lambdas below use it
        const SceneDocument::ComponentData* data = entry.second;
        const Type& type = component->GetType();
        const std::string where = fmt::format("object '{}', component {} '{}'", component->sceneObject()->name(),
                                              data->id, type.FullName());
        auto* transform = dynamic_cast<Transform*>(component);
        // Runs once for the fields and once for the properties. Anything but an object, such as
        // the null default, means there is nothing to set. ordered_json keeps insertion order, so
        // setters run in the order the file lists them.
        auto apply = [&](const Json& members, bool fields) {
            if (!members.is_object()) return;
            for (const auto& [key, json] : members.items()) {
                if (transform && !fields) {
                    float v[4] = {0, 0, 0, 1};
                    if (key == "localPosition" && ReadFloats(json, std::span(v, 3), {"x", "y", "z"})) {
                        transform->SetLocalPosition({v[0], v[1], v[2]});
                        continue;
                    }
                    if (key == "localRotation" && ReadFloats(json, std::span(v, 4), {"x", "y", "z", "w"})) {
                        transform->SetLocalRotation(Quaternion(v[0], v[1], v[2], v[3]));
                        continue;
                    }
                    // Scale defaults to 1, so {"x": 3} becomes 3, 1, 1, while the defaults above
                    // give a zero position and the identity rotation.
                    v[0] = v[1] = v[2] = 1;
                    if (key == "localScale" && ReadFloats(json, std::span(v, 3), {"x", "y", "z"})) {
                        transform->SetLocalScale({v[0], v[1], v[2]});
                        continue;
                    }
                    if (key == "localPosition" || key == "localRotation" || key == "localScale") {
                        sink.Add(fmt::format("{}: property '{}': expects 3 or 4 numbers", where, key));
                        continue;
                    }
                }
                const object::DataMember* member =
                    fields ? static_cast<const object::DataMember*>(type.FindField(key)) : type.FindProperty(key);
                if (!member || member->IsStatic()) {
                    sink.Add(fmt::format("{}: the {} '{}' does not exist", where, fields ? "field" : "property", key));
                    continue;
                }
                if (!member->CanWrite()) {
                    sink.Add(fmt::format("{}: the {} '{}' cannot be written", where, fields ? "field" : "property", key));
                    continue;
                }
                try {
                    // The current value goes into the conversion so that a partial one keeps the
                    // rest: [1, 2] over a vector of 0, 0, 1 gives 1, 2, 1. A member that cannot be
                    // read passes an empty Value.
                    const Value current = member->CanRead() && member->IsBoxedReadSupported()
                                              ? member->GetValue(Value(component))
                                              : Value();
                    const Value value = ValueFromJson(json, member->ValueType(), refs, &current);
                    if (fields) static_cast<const object::Field*>(member)->SetValue(Value(component), value);
                    else static_cast<const object::Property*>(member)->SetValue(Value(component), value);
                } catch (const std::exception& e) {
                    sink.Add(fmt::format("{}: {} '{}': {}", where, fields ? "field" : "property", key, e.what()));
                }
            }
        };
        apply(data->fields, true);
        apply(data->properties, false);
    }

    // 4. Wake the roots that are active.
    if (!wake) return result;
    // Counts roots apart from `i`, since result.roots holds just them, in file order. With parent
    // indexes -1, 0, -1 the third object is roots[1].
    size_t root = 0;
    for (size_t i = 0; i < doc.objects.size(); ++i) {
        if (doc.objects[i].parentIndex >= 0) continue;
        SceneObject* object = result.roots[root++];
        // Waking one root can run behaviour code that destroys a later one, so the root is checked
        // right before it is activated.
        if (doc.objects[i].active && EngineObject::IsAlive(object)) object->SetActive(true);
    }
    return result;
}

namespace {

struct Saver {
    SceneDocument doc;
    ErrorSink sink;
    std::unordered_map<const object::Object*, int64_t> ids;
    int64_t nextId = 1;

    // Goes depth first: an object, its components, then its children. A root with just a transform
    // gets 1 and 2, and its first child starts at 3. The same tree therefore gets the same ids on
    // a later save.
    void Number(SceneObject* object) {
        ids.emplace(object, nextId++);
        for (Component* c : object->GetAllComponents()) ids.emplace(c, nextId++);
        Transform* t = object->transform();
        for (int i = 0; i < t->childCount(); ++i) Number(t->GetChild(i)->sceneObject());
    }

    void Write(SceneObject* object, int64_t parentIndex) {
        SceneDocument::ObjectData o;
        o.id = ids.at(object);
        o.name = object->name();
        o.parentIndex = parentIndex;
        o.active = object->activeSelf();
        if (object->tag() != "Untagged") o.tag = object->tag();
        o.layer = object->layer();
        ValueJsonReferences refs;
        refs.refFor = [this](const object::Object& target) -> std::optional<Json> {
            // Objects in the saved set win over bundle assets. The nested braces build a JSON
            // object with one key, such as {"$ref": 7}.
            if (auto it = ids.find(&target); it != ids.end()) return Json{{kRefKey, it->second}};
            std::string path = AssetBundle::PathOfLoadedAsset(target);
            if (!path.empty()) return Json{{kAssetKey, path}};
            return std::nullopt;
        };
        for (Component* c : object->GetAllComponents()) {
            SceneDocument::ComponentData data;
            data.id = ids.at(c);
            const Type& type = c->GetType();
            data.type = &type == &TypeOf<Transform>() ? std::string(kTransformType) : std::string(type.FullName());
            if (auto* b = dynamic_cast<Behaviour*>(c)) data.enabled = b->enabled();
            data.fields = Json::object();
            data.properties = Json::object();
            // This replaces the whole object, so it must come before the loop that adds members.
            // It also puts the pose ahead of a RectTransform's own properties, and loading applies
            // them in that order.
            if (auto* t = dynamic_cast<Transform*>(c)) data.properties = TransformProperties(*t);
            for (const object::DataMember* m : SerializedMembersOf(type)) {
                const bool isField = m->Kind() == object::MemberKind::Field;
                try {
                    (isField ? data.fields : data.properties)[std::string(m->Name())] =
                        ValueToJson(m->GetValue(Value(c)), m->ValueType(), refs);
                } catch (const std::exception& e) {
                    sink.Add(fmt::format("object '{}', component '{}': {} '{}': {}", o.name, type.FullName(),
                                         isField ? "field" : "property", m->Name(), e.what()));
                    (isField ? data.fields : data.properties)[std::string(m->Name())] = nullptr;
                }
            }
            o.components.push_back(std::move(data));
        }
        // Taken before the push, this is the position the object gets. For A with children B and
        // C, and D under B, the list is A 0, B 1, D 2, C 3, with parent index 1 for D and 0 for C.
        const int64_t index = static_cast<int64_t>(doc.objects.size());
        doc.objects.push_back(std::move(o));
        Transform* t = object->transform();
        for (int i = 0; i < t->childCount(); ++i) Write(t->GetChild(i)->sceneObject(), index);
    }
};

}  // namespace

SceneDocument SceneFile::Save(Scene scene, std::vector<std::string>* errors) {
    Saver saver{{}, {scene.name(), errors}, {}, 1};
    saver.doc.kind = SceneDocument::Kind::Scene;
    saver.doc.name = scene.name();
    const std::vector<SceneObject*> roots = scene.GetRootSceneObjects();
    // Numbering is finished for all roots before writing starts; otherwise a reference from the
    // first root to an object under the second would find no id.
    for (SceneObject* root : roots) saver.Number(root);
    for (SceneObject* root : roots) saver.Write(root, -1);
    // Returning a member does not move it by itself, so std::move avoids copying the whole
    // document.
    return std::move(saver.doc);
}

// `root` must not be null. Its own parent, if it has one, is not recorded: the document starts
// with `root` as the single root, and a reference up to that parent counts as outside the tree.
SceneDocument SceneFile::SaveTemplate(SceneObject* root, std::vector<std::string>* errors) {
    Saver saver{{}, {root->name(), errors}, {}, 1};
    saver.doc.kind = SceneDocument::Kind::Template;
    saver.doc.name = root->name();
    saver.Number(root);
    saver.Write(root, -1);
    return std::move(saver.doc);
}

}  // namespace corvend::engine
