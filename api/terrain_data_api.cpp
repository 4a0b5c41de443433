/*
 * Handles a script's RemoveTree call on a terrain object and turns a refused index into an error
 * on the calling thread.
 */
#include "api/terrain_data_api.h"

#include "api/api_call_args.h"
#include "platform/physics/terrain/terrain.h"

namespace corvend::api {

using physics::TerrainData;

const object::Type& TerrainDataAPI::GetAPIType() const { return object::TypeOf<TerrainData>(); }

int32_t TerrainDataAPI::OverrideMemberMethod(core::LuauContext, void* thread, const object::Value& targetObject,
                                             std::string_view methodName, int32_t numParameters,
                                             std::span<const int32_t> kinds, std::span<const void* const> data,
                                             std::span<const int32_t> sizes) {
  auto* terrain = dynamic_cast<TerrainData*>(targetObject.AsObject());
  // The cast gives null for an object of another type. Parameter 0 is read only after the count is
  // known to be exactly one; any other call gets -1, meaning not handled here.
  if (terrain == nullptr || methodName != "RemoveTree" || numParameters != 1) return -1;
  const detail::CallArgs args{thread, numParameters, kinds, data, sizes};
  const int32_t index = args.Int(0);
  // The refused index and the current tree count both go into the message: index 7 with 5 trees
  // reads "index 7 is outside the 5 trees".
  if (!terrain->RemoveTree(index))
    return detail::Refuse(thread, "Error: RemoveTree index " + std::to_string(index) + " is outside the " +
                                      std::to_string(terrain->treeInstanceCount()) + " trees");
  return 0;
}

}  // namespace corvend::api
