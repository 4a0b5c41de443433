// Registration of the terrain types, so scripts reach them by reflection.

#include <mutex>

#include "platform/engine/startup_hooks.h"
#include "platform/object/registration.h"
#include "platform/physics/physics.h"
#include "platform/physics/terrain/terrain.h"

namespace corvend::physics {
namespace {

using object::Arg;
using object::Register;

// Describes TreeInstance, TerrainData, Terrain and TerrainCollider to the object layer as one
// module and namespace, which gives scripts constructors, fields, properties and methods by name.
// The small functions at the top adapt members that are bound as free functions taking the object
// first. A start-up hook at the end hands RegisterTerrainTypes to the engine, and the function
// guards itself so that a direct call and the hook can both happen.
constexpr std::string_view kModule = "Corvend.Engine.Physics";
constexpr std::string_view kNamespace = "Corvend.Engine";

// Returns a copy of the list, so a script that edits it changes nothing on the terrain until it
// assigns the list back through treeInstances or SetTreeInstances.
std::vector<TreeInstance> Trees(const TerrainData& d) { return d.treeInstances(); }
TerrainData* ColliderData(const TerrainCollider& c) { return c.terrainData(); }
void SetColliderData(TerrainCollider& c, TerrainData* d) { c.SetTerrainData(d); }
TerrainData* TerrainOf(const Terrain& t) { return t.terrainData(); }
// Changes only the Terrain's own reference. A TerrainCollider on the same object holds a separate
// one, so both must be set for sampled heights and ray hits to agree.
void SetTerrainOf(Terrain& t, TerrainData* d) { t.SetTerrainData(d); }
// Drops the bool answer: a script that passes an index outside the list gets no error and no sign
// that nothing was removed.
void RemoveTree(TerrainData& d, int index) { d.RemoveTree(index); }

}  // namespace

void RegisterTerrainTypes() {
  static std::once_flag once;
  // Concurrent callers wait until the first has finished. If the registration throws, the flag
  // stays unset and a later call runs it again.
  std::call_once(once, [] {
    // Comes first because TerrainCollider below names Collider, a physics type, as its base.
    RegisterPhysicsTypes();
    object::Module& m = object::DefineModule(kModule);
    // GetTreeInstance hands out a value, so changes to these fields reach the terrain only through
    // SetTreeInstance or a whole new list.
    Register<TreeInstance>(m, kNamespace, "TreeInstance")
        .Constructor<>()
        .Field<&TreeInstance::position>("position")
        .Field<&TreeInstance::widthScale>("widthScale")
        .Field<&TreeInstance::heightScale>("heightScale")
        .Field<&TreeInstance::rotation>("rotation")
        .Field<&TreeInstance::color>("color")
        .Field<&TreeInstance::lightmapColor>("lightmapColor")
        .Field<&TreeInstance::prototypeIndex>("prototypeIndex");
    // A property bound with a getter alone, such as heightmapScale or treeInstanceCount, is
    // read-only to scripts. AddTree is not bound here; scripts add trees through Terrain's
    // AddTreeInstance.
    Register<TerrainData>(m, kNamespace, "TerrainData")
        .Base<engine::EngineObject>()
        .Constructor<>()
        .Property<&TerrainData::heightmapResolution, &TerrainData::SetHeightmapResolution>("heightmapResolution")
        .Property<&TerrainData::size, &TerrainData::SetSize>("size")
        .Property<&TerrainData::heightmapScale>("heightmapScale")
        .Method<&TerrainData::GetHeight>("GetHeight", {Arg("x"), Arg("y")})
        .Method<&TerrainData::GetHeights>("GetHeights", {Arg("xBase"), Arg("yBase"), Arg("width"), Arg("height")})
        .Method<&TerrainData::SetHeights>("SetHeights", {Arg("xBase"), Arg("yBase"), Arg("width"), Arg("heights")})
        .Method<&TerrainData::GetInterpolatedHeight>("GetInterpolatedHeight", {Arg("x"), Arg("y")})
        .Method<&TerrainData::GetInterpolatedNormal>("GetInterpolatedNormal", {Arg("x"), Arg("y")})
        .Property<&Trees, &TerrainData::SetTreeInstances>("treeInstances")
        .Property<&TerrainData::treeInstanceCount>("treeInstanceCount")
        .Property<&TerrainData::treePrototypeCount, &TerrainData::SetTreePrototypeCount>("treePrototypeCount")
        .Method<&TerrainData::GetTreeInstance>("GetTreeInstance", {Arg("index")})
        .Method<&TerrainData::SetTreeInstance>("SetTreeInstance", {Arg("index"), Arg("instance")})
        .Method<&TerrainData::SetTreeInstances>("SetTreeInstances", {Arg("instances")})
        .InstanceMethod<&RemoveTree>("RemoveTree", {Arg("index")});
    // The Field entries are written straight to the members with no setter in between.
    // activeTerrain and activeTerrains are static and have no setter.
    Register<Terrain>(m, kNamespace, "Terrain")
        .Base<engine::Behaviour>()
        .Constructor<>()
        .Property<&TerrainOf, &SetTerrainOf>("terrainData")
        .Method<&Terrain::SampleHeight>("SampleHeight", {Arg("worldPosition")})
        .Method<&Terrain::GetPosition>("GetPosition")
        .Method<&Terrain::AddTreeInstance>("AddTreeInstance", {Arg("instance")})
        .Method<&Terrain::Flush>("Flush")
        .Field<&Terrain::drawTreesAndFoliage>("drawTreesAndFoliage")
        .Field<&Terrain::treeDistance>("treeDistance")
        .Field<&Terrain::detailObjectDistance>("detailObjectDistance")
        .Field<&Terrain::heightmapPixelError>("heightmapPixelError")
        .Field<&Terrain::basemapDistance>("basemapDistance")
        .Property<&Terrain::activeTerrain>("activeTerrain")
        .Property<&Terrain::activeTerrains>("activeTerrains");
    Register<TerrainCollider>(m, kNamespace, "TerrainCollider")
        .Base<Collider>()
        .Constructor<>()
        .Property<&ColliderData, &SetColliderData>("terrainData");
  });
}

namespace {
// Nothing else refers to this constant; it takes effect only when this object file is part of the
// program.
const engine::StartupHook kRegister{engine::StartupPhase::SubsystemRegistration, "Terrain.RegisterTypes",
                                    &RegisterTerrainTypes};
}  // namespace

}  // namespace corvend::physics

// Referenced by the library's link options, so programs keep the start-up hook above.
extern "C" void corvend_physics_terrain_startup() {}
