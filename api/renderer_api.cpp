/*
 * Lets scripts put a material into one slot of a renderer, for the base type and the listed
 * subtypes: the slot list is read, changed and written back whole.
 */
#include "api/renderer_api.h"

#include "api/api_call_args.h"
#include "platform/engine/media/particle_system.h"
#include "platform/engine/media/renderer.h"

namespace corvend::api {

using engine::Material;
using engine::Renderer;

const object::Type& RendererAPI::GetAPIType() const { return object::TypeOf<Renderer>(); }

std::vector<const object::Type*> RendererAPI::GetDescendantTypes() const {
  return {&object::TypeOf<engine::MeshRenderer>(),  &object::TypeOf<engine::SkinnedMeshRenderer>(),
          &object::TypeOf<engine::SpriteRenderer>(), &object::TypeOf<engine::LineRenderer>(),
          &object::TypeOf<engine::TrailRenderer>(),  &object::TypeOf<engine::ParticleSystemRenderer>()};
}

int32_t RendererAPI::OverrideMemberMethod(core::LuauContext, void* thread, const object::Value& targetObject,
                                          std::string_view methodName, int32_t numParameters,
                                          std::span<const int32_t> kinds, std::span<const void* const> data,
                                          std::span<const int32_t> sizes) {
  const bool instance = methodName == "SetMaterial";
  // -1 turns the call down with nothing changed: for another method name, a count other than two,
  // no renderer, a missing material or a negative index.
  if ((!instance && methodName != "SetSharedMaterial") || numParameters != 2) return -1;
  auto* renderer = dynamic_cast<Renderer*>(targetObject.AsObject());
  const detail::CallArgs args{thread, numParameters, kinds, data, sizes};
  object::Ref<Material> material(args.As<Material>(1));
  const int32_t index = args.Int(0);
  if (renderer == nullptr || !material || index < 0) return -1;
  std::vector<object::Ref<Material>> slots = instance ? renderer->materials() : renderer->sharedMaterials();
  // An index past the end appends instead of leaving a gap: with two slots, index 5 puts the
  // material in position 2.
  if (static_cast<size_t>(index) < slots.size())
    slots[static_cast<size_t>(index)] = std::move(material);
  else
    slots.push_back(std::move(material));
  // The list goes back the way it was read, so the renderer's own materials and the shared ones
  // are not mixed.
  if (instance)
    renderer->SetMaterials(std::move(slots));
  else
    renderer->SetSharedMaterials(std::move(slots));
  return 0;
}

}  // namespace corvend::api
