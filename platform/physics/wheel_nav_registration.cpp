// Wheels and navigation meshes as scripts see them, and the navmesh asset type.

#include <mutex>

#include "platform/engine/scene/asset_type_registry.h"
#include "platform/engine/startup_hooks.h"
#include "platform/object/registration.h"
#include "platform/physics/nav_mesh.h"
#include "platform/physics/rigidbody.h"
#include "platform/physics/wheel_collider.h"

namespace corvend::physics {

namespace {

using object::Arg;

// Publishes the wheel and navigation types to scripts and tells the asset registry how to load
// NavMeshData. RegisterWheelTypes and RegisterNavMeshTypes each fill the module they are given
// under their own once_flag, so the script types are described a single time per process.
// Registering the asset type stands outside those guards: it runs at the end of every
// RegisterNavMeshTypes call and again from the startup hook, which first removes the meshes that
// were added.
void RegisterNavMeshAsset() {
  engine::AssetTypeInfo info;
  info.name = NavMeshData::kAssetTypeName;
  info.type = &object::TypeOf<NavMeshData>();
  info.extensions = {NavMeshData::kExtension};
  // The loader captures nothing, so it stays usable after this function returns. Whatever
  // FromBytes gives back, including its answer to bad bytes, reaches the registry unchanged.
  info.load = [](const engine::AssetLoadContext& c) -> object::Ref<object::Object> {
    return NavMeshData::FromBytes(c.bytes);
  };
  engine::AssetTypeRegistry::Register(std::move(info));
}

// A process reset forgets the added meshes and may have dropped the asset type.
void ResetNavMesh() {
  NavMesh::RemoveAllNavMeshData();
  RegisterNavMeshAsset();
}

// A namespace-scope object, built during static initialization. Nothing in this file calls
// ResetNavMesh directly; it is reached through the pointer stored here.
const engine::StartupHook kNavMeshReset{engine::StartupPhase::SubsystemRegistration, "NavMesh.Reset",
                                        &ResetNavMesh};

}  // namespace

// The module and namespace of the first call are the ones that count. A later call with another
// module adds nothing to it.
void RegisterWheelTypes(object::Module& m, std::string_view ns) {
  static std::once_flag once;
  // Capturing by reference is fine here because call_once runs the lambda before it returns. If
  // the lambda throws, the flag stays unset and the next call tries again.
  std::call_once(once, [&] {
    // The strings are the names scripts use, while the member pointers are checked by the
    // compiler. Renaming a C++ member breaks the build; changing a string silently changes the
    // script interface.
    object::Register<WheelFrictionCurve>(m, ns, "WheelFrictionCurve")
        .Field<&WheelFrictionCurve::extremumSlip>("extremumSlip")
        .Field<&WheelFrictionCurve::extremumValue>("extremumValue")
        .Field<&WheelFrictionCurve::asymptoteSlip>("asymptoteSlip")
        .Field<&WheelFrictionCurve::asymptoteValue>("asymptoteValue")
        .Field<&WheelFrictionCurve::stiffness>("stiffness")
        .Method<&WheelFrictionCurve::Evaluate>("Evaluate", {Arg("slip")});
    object::Register<JointSpring>(m, ns, "JointSpring")
        .Field<&JointSpring::spring>("spring")
        .Field<&JointSpring::damper>("damper")
        .Field<&JointSpring::targetPosition>("targetPosition");
    // The collider goes through a getter with no setter, unlike the plain fields beside it.
    object::Register<WheelHit>(m, ns, "WheelHit")
        .Field<&WheelHit::point>("point")
        .Field<&WheelHit::normal>("normal")
        .Field<&WheelHit::forwardDir>("forwardDir")
        .Field<&WheelHit::sidewaysDir>("sidewaysDir")
        .Field<&WheelHit::force>("force")
        .Field<&WheelHit::forwardSlip>("forwardSlip")
        .Field<&WheelHit::sidewaysSlip>("sidewaysSlip")
        .Property<&WheelHit::collider>("collider");
    // Settings pair a getter with a setter, so a script's write runs the Set function instead of
    // storing straight into a member. From isGrounded down to attachedRigidbody there is only a
    // getter.
    object::Register<WheelCollider>(m, ns, "WheelCollider")
        .Base<engine::Behaviour>()
        .Constructor<>()
        .Property<&WheelCollider::center, &WheelCollider::SetCenter>("center")
        .Property<&WheelCollider::radius, &WheelCollider::SetRadius>("radius")
        .Property<&WheelCollider::suspensionDistance, &WheelCollider::SetSuspensionDistance>("suspensionDistance")
        .Property<&WheelCollider::suspensionSpring, &WheelCollider::SetSuspensionSpring>("suspensionSpring")
        .Property<&WheelCollider::forceAppPointDistance, &WheelCollider::SetForceAppPointDistance>(
            "forceAppPointDistance")
        .Property<&WheelCollider::mass, &WheelCollider::SetMass>("mass")
        .Property<&WheelCollider::wheelDampingRate, &WheelCollider::SetWheelDampingRate>("wheelDampingRate")
        .Property<&WheelCollider::forwardFriction, &WheelCollider::SetForwardFriction>("forwardFriction")
        .Property<&WheelCollider::sidewaysFriction, &WheelCollider::SetSidewaysFriction>("sidewaysFriction")
        .Property<&WheelCollider::motorTorque, &WheelCollider::SetMotorTorque>("motorTorque")
        .Property<&WheelCollider::brakeTorque, &WheelCollider::SetBrakeTorque>("brakeTorque")
        .Property<&WheelCollider::steerAngle, &WheelCollider::SetSteerAngle>("steerAngle")
        .Property<&WheelCollider::isGrounded>("isGrounded")
        .Property<&WheelCollider::rpm>("rpm")
        .Property<&WheelCollider::sprungMass>("sprungMass")
        .Property<&WheelCollider::attachedRigidbody>("attachedRigidbody")
        .Method<&WheelCollider::GetGroundHit>("GetGroundHit", {Arg("hit")})
        .Method<&WheelCollider::GetWorldPose>("GetWorldPose", {Arg("pos"), Arg("quat")});
  });
}

void RegisterNavMeshTypes(object::Module& m, std::string_view ns) {
  static std::once_flag once;
  std::call_once(once, [&] {
    object::Register<NavMeshHit>(m, ns, "NavMeshHit")
        .Field<&NavMeshHit::position>("position")
        .Field<&NavMeshHit::normal>("normal")
        .Field<&NavMeshHit::distance>("distance")
        .Field<&NavMeshHit::mask>("mask")
        .Field<&NavMeshHit::hit>("hit");
    // The C++ bounds getter appears to scripts as sourceBounds. No constructor is listed, unlike
    // NavMeshModifier and NavMeshSurface below.
    object::Register<NavMeshData>(m, ns, "NavMeshData")
        .Base<engine::EngineObject>()
        .Property<&NavMeshData::polygonCount>("polygonCount")
        .Property<&NavMeshData::bounds>("sourceBounds");
    object::Register<NavMesh>(m, ns, "NavMesh")
        .Method<&NavMesh::SamplePosition>("SamplePosition",
                                          {Arg("sourcePosition"), Arg("hit"), Arg("maxDistance"), Arg("areaMask")})
        .Method<&NavMesh::FindClosestEdge>("FindClosestEdge", {Arg("sourcePosition"), Arg("hit"), Arg("areaMask")})
        .Method<&NavMesh::Raycast>("Raycast",
                                   {Arg("sourcePosition"), Arg("targetPosition"), Arg("hit"), Arg("areaMask")})
        .Method<&NavMesh::AddNavMeshData>("AddNavMeshData", {Arg("navMeshData")})
        .Method<&NavMesh::RemoveNavMeshData>("RemoveNavMeshData", {Arg("instance")})
        .Method<&NavMesh::RemoveAllNavMeshData>("RemoveAllNavMeshData");
    object::Register<NavMeshModifier>(m, ns, "NavMeshModifier")
        .Base<engine::Behaviour>()
        .Constructor<>()
        .Field<&NavMeshModifier::area>("area")
        .Field<&NavMeshModifier::ignoreFromBuild>("ignoreFromBuild");
    object::Register<NavMeshSurface>(m, ns, "NavMeshSurface")
        .Base<engine::Behaviour>()
        .Constructor<>()
        .Field<&NavMeshSurface::layerMask>("layerMask")
        .Field<&NavMeshSurface::defaultArea>("defaultArea")
        .Property<&NavMeshSurface::navMeshData, &NavMeshSurface::SetNavMeshData>("navMeshData")
        .Method<&NavMeshSurface::BuildNavMesh>("BuildNavMesh")
        .Method<&NavMeshSurface::RemoveData>("RemoveData");
  });
  // Outside call_once on purpose of effect: the registry receives the same asset type again on
  // each call, so Register has to accept a repeated name.
  RegisterNavMeshAsset();
}

}  // namespace corvend::physics
