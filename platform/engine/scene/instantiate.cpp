/*
 * Copies trees of scene objects and keeps the hidden scene in which templates live. A copy is
 * built inactive, has its references redirected into itself, is then placed, and is activated
 * last, so it does not become active with half its data or in the wrong position. Templates::Load
 * builds a template without waking it and records the active flag its document gave the root.
 * Copies of that root read the flag from the shared table, while other objects pass on their own.
 */
#include "platform/engine/scene/instantiate.h"

#include <fmt/format.h>

#include <unordered_map>

#include "platform/engine/debug.h"
#include "platform/engine/rect_transform.h"
#include "platform/engine/scene/scene_file.h"
#include "platform/engine/transform.h"
#include "platform/object/containers.h"

namespace corvend::engine {

using object::Value;

namespace {

constexpr std::string_view kCloneSuffix = "(Clone)";

// Template roots are held inactive; this is the active flag their copies get.
// The Ref keeps a destroyed template allocated, so its address is not reused meanwhile.
std::unordered_map<const SceneObject*, std::pair<Ref<SceneObject>, bool>>& TemplateRootActive() {
    static std::unordered_map<const SceneObject*, std::pair<Ref<SceneObject>, bool>> flags;
    return flags;
}

// Holds the state of one copy operation: the map from originals to copies and the component pairs
// in creation order. It is meant for a single Run, as nothing clears these afterwards.
class Cloner {
public:
    // Two passes are needed because a member may refer to an object later in the tree. Once the
    // whole tree exists, the map can resolve references in either direction.
    SceneObject* Run(SceneObject* original) {
        SceneObject* root = CloneTree(original, nullptr);
        for (auto& [from, to] : components_) CopyMembers(from, to);
        return root;
    }

private:
    // Creates the object, its components and then its children, depth first, recording each pair
    // on the way. Serialized members are left for the second pass.
    SceneObject* CloneTree(SceneObject* from, SceneObject* parent) {
        // The kind of transform is fixed when the object is created, so it has to be chosen before
        // anything else is copied.
        Ref<SceneObject> to = dynamic_cast<RectTransform*>(from->transform())
                                  ? SceneObject::CreateWithRectTransform(from->name())
                                  : SceneObject::Create(from->name());
        if (parent) {
            // Passing false keeps local values as they are instead of preserving the world pose;
            // the local pose is assigned below.
            to->transform()->SetParent(parent->transform(), false);
            to->SetActive(from->activeSelf());
        } else {
            to->SetActive(false);  // woken by the caller once complete
            to->SetName(from->name() + std::string(kCloneSuffix));
        }
        to->SetTag(from->tag());
        to->SetLayer(from->layer());
        Transform* src = from->transform();
        Transform* dst = to->transform();
        dst->SetLocalPositionAndRotation(src->localPosition(), src->localRotation());
        dst->SetLocalScale(src->localScale());
        objects_.emplace(from, to.get());
        // The transform is paired like other components, so its serialized members are copied too
        // and references to it are redirected.
        components_.emplace_back(src, dst);
        map_.emplace(src, dst);

        for (Component* c : from->GetAllComponents()) {
            // The copy already received its transform on creation.
            if (c == src) continue;
            Component* copy = to->AddComponent(c->GetType());
            if (!copy) {
                Debug::LogError(fmt::format("Instantiate: component '{}' of '{}' cannot be copied", c->GetType().FullName(),
                                            from->name()),
                                from);
                continue;
            }
            if (auto* b = dynamic_cast<Behaviour*>(c)) static_cast<Behaviour*>(copy)->SetEnabled(b->enabled());
            components_.emplace_back(c, copy);
            map_.emplace(c, copy);
        }
        map_.emplace(from, to.get());
        for (int i = 0; i < src->childCount(); ++i) CloneTree(src->GetChild(i)->sceneObject(), to.get());
        return to.get();
    }

    // Translates one member value for the copy. An object inside the tree becomes its counterpart,
    // and arrays and lists are rebuilt element by element, so editing a list in the copy does not
    // alter the original. Two members that share one list get separate lists.
    Value Remap(const Value& v) const {
        object::Object* o = v.AsObject();
        if (!o) return v;
        if (auto it = map_.find(o); it != map_.end()) return Value(it->second);
        if (auto* array = dynamic_cast<object::Array*>(o)) {
            Ref<object::Array> copy = object::Array::Create(array->ElementType(), array->Length());
            for (size_t i = 0; i < array->Length(); ++i) copy->Set(i, Remap(array->Get(i)));
            return Value(copy);
        }
        if (auto* list = dynamic_cast<object::List*>(o)) {
            Ref<object::List> copy = object::List::Create(list->ElementType());
            for (size_t i = 0; i < list->Count(); ++i) copy->Add(Remap(list->Get(i)));
            return Value(copy);
        }
        return v;  // outside the copied tree: shared
    }

    void CopyMembers(Component* from, Component* to) const {
        for (const object::DataMember* m : SerializedMembersOf(from->GetType())) {
            // Caught per member, so a getter or setter that throws costs that one value and the
            // rest are still copied.
            try {
                const Value value = Remap(m->GetValue(Value(from)));
                if (m->Kind() == object::MemberKind::Field) static_cast<const object::Field*>(m)->SetValue(Value(to), value);
                else static_cast<const object::Property*>(m)->SetValue(Value(to), value);
            } catch (const std::exception& e) {
                Debug::LogError(fmt::format("Instantiate: '{}.{}' of '{}' cannot be copied: {}", from->GetType().Name(),
                                            m->Name(), from->sceneObject()->name(), e.what()),
                                from);
            }
        }
    }

    std::unordered_map<const SceneObject*, SceneObject*> objects_;
    std::unordered_map<const object::Object*, object::Object*> map_;
    std::vector<std::pair<Component*, Component*>> components_;
};

bool RootActive(SceneObject* original) { return detail::ActiveFlagForCopies(original); }

// Shared path of the Instantiate overloads. The callback runs after the liveness check, so it may
// use the original, and before activation, so components wake with their final parent and pose.
SceneObject* Copy(SceneObject* original, const std::function<void(SceneObject*)>& place) {
    if (!EngineObject::IsAlive(original)) {
        Debug::LogError("Instantiate: the object to copy is null or destroyed");
        return nullptr;
    }
    SceneObject* copy = Cloner().Run(original);
    place(copy);
    if (RootActive(original)) copy->SetActive(true);
    return copy;
}

}  // namespace

// A template root reports itself inactive, so its recorded flag takes precedence over
// activeSelf(). Children of a template are not in the table and use their own flag.
bool detail::ActiveFlagForCopies(SceneObject* original) {
    auto it = TemplateRootActive().find(original);
    return it != TemplateRootActive().end() ? it->second.second : original->activeSelf();
}

// The caller must pass a living object, as there is no check here. The original name replaces the
// one with the clone suffix, and the root stays inactive until the caller activates it.
SceneObject* detail::CopyTreeAsleep(SceneObject* original) {
    SceneObject* copy = Cloner().Run(original);
    copy->SetName(original->name());
    return copy;
}

// The copy has no parent, so the world pose is applied over the copied local one. An original at
// local x = 1 under an unrotated, unscaled parent at x = 5 is copied to x = 6.
SceneObject* Instantiate(SceneObject* original) {
    return Copy(original, [original](SceneObject* copy) {
        Transform* src = original->transform();
        copy->transform()->SetPositionAndRotation(src->position(), src->rotation());
    });
}

SceneObject* Instantiate(SceneObject* original, Transform* parent, bool instantiateInWorldSpace) {
    if (!parent) return Instantiate(original);
    return Copy(original, [&](SceneObject* copy) {
        Transform* src = original->transform();
        Transform* dst = copy->transform();
        if (instantiateInWorldSpace) {
            dst->SetParent(parent, false);
            dst->SetPositionAndRotation(src->position(), src->rotation());
        } else {
            dst->SetParent(parent, false);  // the local pose copied from the original stays
        }
    });
}

SceneObject* Instantiate(SceneObject* original, const Vector3& position, const Quaternion& rotation,
                         Transform* parent) {
    return Copy(original, [&](SceneObject* copy) {
        if (parent) copy->transform()->SetParent(parent, false);
        // Must follow the parenting: a world pose set earlier would be kept as a local pose and
        // shift with the parent.
        copy->transform()->SetPositionAndRotation(position, rotation);
    });
}

namespace {
Scene& TemplateSceneSlot() {
    static Scene scene;
    return scene;
}
}  // namespace

Scene Templates::TemplateScene() {
    Scene& scene = TemplateSceneSlot();
    // Created on first use, and again if the held scene has become invalid.
    if (!scene.IsValid()) scene = Scene::Create(std::string(kSceneName));
    return scene;
}

// Never creates the scene, so asking whether an object is a template has no side effect.
Scene Templates::ExistingTemplateScene() {
    Scene scene = TemplateSceneSlot();
    return scene.IsValid() ? scene : Scene();
}

bool Templates::IsTemplate(const SceneObject* object) {
    return EngineObject::IsAlive(object) && ExistingTemplateScene().IsValid() &&
           object->scene() == ExistingTemplateScene();
}

SceneObject* Templates::Load(const SceneDocument& document, std::string_view source) {
    // Together with the loop below this demands exactly one root, at index 0. Both checks come
    // before anything is created, so a rejected document leaves no objects behind.
    if (document.objects.empty() || document.objects[0].parentIndex >= 0)
        throw SceneFileError(fmt::format("template '{}' has no root object", source));
    for (size_t i = 1; i < document.objects.size(); ++i)
        if (document.objects[i].parentIndex < 0)
            throw SceneFileError(fmt::format("template '{}' has more than one root object", source));
    auto& flags = TemplateRootActive();
    // Drops entries of destroyed templates, releasing the references that kept their memory
    // allocated; without this the table would grow with each reload.
    std::erase_if(flags, [](const auto& entry) { return !EngineObject::IsAlive(entry.second.first.get()); });
    SceneFileResult result = SceneFile::Instantiate(document, TemplateScene(), source, /*wake=*/false);
    SceneObject* root = result.roots.front();
    // Takes the flag from the document, because the root itself was left asleep and cannot tell
    // what its copies should get.
    flags[root] = {Ref<SceneObject>(root), document.objects[0].active};
    return root;
}

}  // namespace corvend::engine
