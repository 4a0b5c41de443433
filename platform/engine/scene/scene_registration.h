#pragma once

namespace corvend::engine {

// Registers the scene layer's types with the object layer (after the engine's own):
// TextAsset, AssetBundle and its requests, SceneLoadOperation, SceneManager and
// Resources, so scripts can reach them by reflection. Safe to call again.
void RegisterSceneTypes();

}  // namespace corvend::engine
