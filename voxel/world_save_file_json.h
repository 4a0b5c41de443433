#pragma once

// A world save as a JSON asset: {"$type": "WorldSaveFile", "chunks": [{"key": [x, y, z],
// "data": [...], "color": [...]}], "blockIdToScopeName": [{"id": n, "name": s}],
// "chunksCompressed": base64, "chunksCompressedV2": bool}. Reading checks types and
// ranges and throws std::runtime_error on anything else; the payload itself is checked
// when the save is loaded into a world.

#include <nlohmann/json.hpp>

#include "voxel/world_save_file.h"

namespace corvend::voxel {

Ref<WorldSaveFile> WorldSaveFileFromJson(const nlohmann::ordered_json& json);
nlohmann::ordered_json WorldSaveFileToJson(const WorldSaveFile& save);

}  // namespace corvend::voxel
