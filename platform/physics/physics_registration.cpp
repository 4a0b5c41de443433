// The physics types and members as scripts see them.

#include <mutex>

#include "platform/engine/scene_object.h"
#include "platform/engine/transform.h"
#include "platform/object/registration.h"
#include "platform/physics/character_controller.h"
#include "platform/physics/collider.h"
#include "platform/physics/constant_force.h"
#include "platform/physics/joint.h"
#include "platform/physics/nav_mesh.h"
#include "platform/physics/physics.h"
#include "platform/physics/physics2d.h"
#include "platform/physics/rigidbody.h"
#include "platform/physics/wheel_collider.h"

namespace corvend::physics {

namespace {

using object::Arg;

// The engine's physics module; its types share the engine's namespace.
constexpr std::string_view kModule = "Corvend.Engine.Physics";
// Shared by every Register call here and handed on to the wheel and nav mesh registrars, so all
// these types appear to scripts under one namespace. It is a separate string from kModule: the
// module is named once, when it is defined, while the namespace is given again with each type.
constexpr std::string_view kNamespace = "Corvend.Engine";

// Script-facing forms of the queries: results through out parameters, as the engine has them.
bool Raycast(Vector3 origin, Vector3 direction, RaycastHit& hitInfo, float maxDistance, std::int32_t layerMask,
             QueryTriggerInteraction q) {
  // The native query takes a pointer for the hit. A reference always has an address, so this form
  // always asks for the hit details; a caller that wants only the yes or no goes through
  // RaycastNoHit.
  return Physics::Raycast(origin, direction, &hitInfo, maxDistance, layerMask, q);
}
// It needs its own C++ name although scripts see it as Raycast too. The registration passes
// &Raycast as a template argument, and with two overloads of that name the compiler could not tell
// which one was meant.
bool RaycastNoHit(Vector3 origin, Vector3 direction, float maxDistance, std::int32_t layerMask,
                  QueryTriggerInteraction q) {
  // The null pointer takes the place of the hit result, so only the bool comes back.
  return Physics::Raycast(origin, direction, nullptr, maxDistance, layerMask, q);
}
// Both ends of the segment are given, so there is no direction and no maxDistance; the length is
// fixed by start and end.
bool Linecast(Vector3 start, Vector3 end, RaycastHit& hitInfo, std::int32_t layerMask, QueryTriggerInteraction q) {
  return Physics::Linecast(start, end, &hitInfo, layerMask, q);
}
// The parameter order here is the order scripts use. The Arg list in RegisterPhysicsStatics names
// the parameters by position, so swapping two of them here without swapping them there would put
// the wrong name on a value.
bool SphereCast(Vector3 origin, float radius, Vector3 direction, RaycastHit& hitInfo, float maxDistance,
                std::int32_t layerMask, QueryTriggerInteraction q) {
  return Physics::SphereCast(origin, radius, direction, &hitInfo, maxDistance, layerMask, q);
}
// The orientation follows hitInfo, unlike in BoxCastAll, where it follows direction. Parameters
// with script defaults must come after the required ones, and hitInfo is required, so it has to
// precede orientation.
bool BoxCast(Vector3 center, Vector3 halfExtents, Vector3 direction, RaycastHit& hitInfo, Quaternion orientation,
             float maxDistance, std::int32_t layerMask, QueryTriggerInteraction q) {
  return Physics::BoxCast(center, halfExtents, direction, &hitInfo, orientation, maxDistance, layerMask, q);
}
// The capsule is described by two points and a radius, not by a centre and a height as
// CapsuleCollider is, so values from a collider cannot be passed straight in.
bool CapsuleCast(Vector3 point1, Vector3 point2, float radius, Vector3 direction, RaycastHit& hitInfo,
                 float maxDistance, std::int32_t layerMask, QueryTriggerInteraction q) {
  return Physics::CapsuleCast(point1, point2, radius, direction, &hitInfo, maxDistance, layerMask, q);
}
// The hits are returned by value in a vector, so there is no hitInfo and no bool. Nothing here
// sorts or filters them; the order is whatever Physics::RaycastAll produced, and callers should
// not read more into it.
std::vector<RaycastHit> RaycastAll(Vector3 origin, Vector3 direction, float maxDistance, std::int32_t layerMask,
                                   QueryTriggerInteraction q) {
  return Physics::RaycastAll(origin, direction, maxDistance, layerMask, q);
}
std::vector<RaycastHit> SphereCastAll(Vector3 origin, float radius, Vector3 direction, float maxDistance,
                                      std::int32_t layerMask, QueryTriggerInteraction q) {
  return Physics::SphereCastAll(origin, radius, direction, maxDistance, layerMask, q);
}
// With no hitInfo in the list, orientation is the fourth parameter, directly after direction. Both
// it and maxDistance are optional to scripts, but orientation comes first, so a distance cannot be
// given by position alone without an orientation before it.
std::vector<RaycastHit> BoxCastAll(Vector3 center, Vector3 halfExtents, Vector3 direction, Quaternion orientation,
                                   float maxDistance, std::int32_t layerMask, QueryTriggerInteraction q) {
  return Physics::BoxCastAll(center, halfExtents, direction, orientation, maxDistance, layerMask, q);
}
std::vector<RaycastHit> CapsuleCastAll(Vector3 point1, Vector3 point2, float radius, Vector3 direction,
                                       float maxDistance, std::int32_t layerMask, QueryTriggerInteraction q) {
  return Physics::CapsuleCastAll(point1, point2, radius, direction, maxDistance, layerMask, q);
}
// A test at one place: there is no direction or distance, and the bool does not say which collider
// was found. OverlapSphere takes the same parameters and returns the colliders themselves.
bool CheckSphere(Vector3 position, float radius, std::int32_t layerMask, QueryTriggerInteraction q) {
  return Physics::CheckSphere(position, radius, layerMask, q);
}
bool CheckBox(Vector3 center, Vector3 halfExtents, Quaternion orientation, std::int32_t layerMask,
              QueryTriggerInteraction q) {
  return Physics::CheckBox(center, halfExtents, orientation, layerMask, q);
}
bool CheckCapsule(Vector3 start, Vector3 end, float radius, std::int32_t layerMask, QueryTriggerInteraction q) {
  return Physics::CheckCapsule(start, end, radius, layerMask, q);
}
// The vector belongs to the caller, but its elements are plain pointers to colliders. This wrapper
// neither keeps nor frees them, so holding the vector does not by itself keep a collider alive.
std::vector<Collider*> OverlapSphere(Vector3 position, float radius, std::int32_t layerMask,
                                     QueryTriggerInteraction q) {
  return Physics::OverlapSphere(position, radius, layerMask, q);
}
std::vector<Collider*> OverlapBox(Vector3 center, Vector3 halfExtents, Quaternion orientation,
                                  std::int32_t layerMask, QueryTriggerInteraction q) {
  return Physics::OverlapBox(center, halfExtents, orientation, layerMask, q);
}
std::vector<Collider*> OverlapCapsule(Vector3 point0, Vector3 point1, float radius, std::int32_t layerMask,
                                      QueryTriggerInteraction q) {
  return Physics::OverlapCapsule(point0, point1, radius, layerMask, q);
}
// The step is passed on unchanged and the bool result is returned to the script, so a caller can
// see what Physics::Simulate reported.
bool Simulate(float step) { return Physics::Simulate(step); }
void IgnoreLayerCollision(int layer1, int layer2, bool ignore) { Physics::IgnoreLayerCollision(layer1, layer2, ignore); }
bool GetIgnoreLayerCollision(int layer1, int layer2) { return Physics::GetIgnoreLayerCollision(layer1, layer2); }
void SyncTransforms() { Physics::SyncTransforms(); }
// Getter and setter are separate free functions so that they can be paired as one script property
// named gravity. The getter returns a copy: changing a component of the returned vector changes
// nothing until the whole vector is assigned back through SetGravity.
Vector3 Gravity() { return Physics::gravity(); }
void SetGravity(Vector3 g) { Physics::SetGravity(g); }

// The collider is an explicit first parameter, which lets a free function be bound with
// InstanceMethod. The script supplies only the other three values, and the Arg list therefore has
// three names for four C++ parameters. The hit is passed on as a reference here, not as a pointer
// as in the Physics queries.
bool ColliderRaycast(const Collider& c, engine::Ray ray, RaycastHit& hitInfo, float maxDistance) {
  return c.Raycast(ray, hitInfo, maxDistance);
}

// A short name for the default that every scene query in RegisterPhysicsStatics gives to
// queryTriggerInteraction.
const auto UseGlobal = QueryTriggerInteraction::UseGlobal;

// Each script name is paired with an explicit value, so the order of the EnumValue lines does not
// set the numbers. The strings are what scripts refer to: a C++ enumerator can be renamed without
// touching them, but changing a string breaks scripts that use it.
void RegisterEnums(object::Module& m) {
  object::Register<ForceMode>(m, kNamespace, "ForceMode")
      .EnumValue("Force", ForceMode::Force)
      .EnumValue("Impulse", ForceMode::Impulse)
      .EnumValue("VelocityChange", ForceMode::VelocityChange)
      .EnumValue("Acceleration", ForceMode::Acceleration);
  object::Register<QueryTriggerInteraction>(m, kNamespace, "QueryTriggerInteraction")
      .EnumValue("UseGlobal", QueryTriggerInteraction::UseGlobal)
      .EnumValue("Ignore", QueryTriggerInteraction::Ignore)
      .EnumValue("Collide", QueryTriggerInteraction::Collide);
  // Only None is written with its type; the Freeze constants are found by plain lookup in the
  // physics namespace. A new constraint has to be added here by name before scripts can refer to
  // it.
  object::Register<RigidbodyConstraints>(m, kNamespace, "RigidbodyConstraints")
      .EnumValue("None", RigidbodyConstraints::None)
      .EnumValue("FreezePositionX", FreezePositionX)
      .EnumValue("FreezePositionY", FreezePositionY)
      .EnumValue("FreezePositionZ", FreezePositionZ)
      .EnumValue("FreezeRotationX", FreezeRotationX)
      .EnumValue("FreezeRotationY", FreezeRotationY)
      .EnumValue("FreezeRotationZ", FreezeRotationZ)
      .EnumValue("FreezePosition", FreezePosition)
      .EnumValue("FreezeRotation", FreezeRotation)
      .EnumValue("FreezeAll", FreezeAll);
  object::Register<RigidbodyInterpolation>(m, kNamespace, "RigidbodyInterpolation")
      .EnumValue("None", RigidbodyInterpolation::None)
      .EnumValue("Interpolate", RigidbodyInterpolation::Interpolate)
      .EnumValue("Extrapolate", RigidbodyInterpolation::Extrapolate);
  object::Register<CollisionDetectionMode>(m, kNamespace, "CollisionDetectionMode")
      .EnumValue("Discrete", CollisionDetectionMode::Discrete)
      .EnumValue("Continuous", CollisionDetectionMode::Continuous)
      .EnumValue("ContinuousDynamic", CollisionDetectionMode::ContinuousDynamic)
      .EnumValue("ContinuousSpeculative", CollisionDetectionMode::ContinuousSpeculative);
  object::Register<SimulationMode>(m, kNamespace, "SimulationMode")
      .EnumValue("FixedUpdate", SimulationMode::FixedUpdate)
      .EnumValue("Update", SimulationMode::Update)
      .EnumValue("Script", SimulationMode::Script);
  object::Register<PhysicMaterialCombine>(m, kNamespace, "PhysicMaterialCombine")
      .EnumValue("Average", PhysicMaterialCombine::Average)
      .EnumValue("Multiply", PhysicMaterialCombine::Multiply)
      .EnumValue("Minimum", PhysicMaterialCombine::Minimum)
      .EnumValue("Maximum", PhysicMaterialCombine::Maximum);
  // The C++ constants carry a Collision prefix that the script names drop, so CollisionSides is
  // seen as Sides. CharacterController.collisionFlags is registered later.
  object::Register<CollisionFlags>(m, kNamespace, "CollisionFlags")
      .EnumValue("None", CollisionNone)
      .EnumValue("Sides", CollisionSides)
      .EnumValue("Above", CollisionAbove)
      .EnumValue("Below", CollisionBelow);
}

// Field binds a data member directly, while Property goes through accessors. A Property with a
// single argument has a getter and no setter, so scripts can read it but not assign it. None of
// these four records names a constructor, so the registration gives scripts no way to build one
// themselves.
void RegisterRecords(object::Module& m) {
  // The geometry of the hit is exposed as fields; the objects involved are reached through getters
  // and cannot be replaced by a script.
  object::Register<RaycastHit>(m, kNamespace, "RaycastHit")
      .Field<&RaycastHit::point>("point")
      .Field<&RaycastHit::normal>("normal")
      .Field<&RaycastHit::distance>("distance")
      .Field<&RaycastHit::triangleIndex>("triangleIndex")
      .Property<&RaycastHit::collider>("collider")
      .Property<&RaycastHit::rigidbody>("rigidbody")
      .Property<&RaycastHit::transform>("transform");
  object::Register<ContactPoint>(m, kNamespace, "ContactPoint")
      .Field<&ContactPoint::point>("point")
      .Field<&ContactPoint::normal>("normal")
      .Field<&ContactPoint::separation>("separation")
      .Field<&ContactPoint::impulse>("impulse")
      .Property<&ContactPoint::thisCollider>("thisCollider")
      .Property<&ContactPoint::otherCollider>("otherCollider");
  // Unlike RaycastHit, this record also carries the move that led to the contact, as a direction
  // and a separate length, and it offers no transform property.
  object::Register<ControllerColliderHit>(m, kNamespace, "ControllerColliderHit")
      .Field<&ControllerColliderHit::point>("point")
      .Field<&ControllerColliderHit::normal>("normal")
      .Field<&ControllerColliderHit::moveDirection>("moveDirection")
      .Field<&ControllerColliderHit::moveLength>("moveLength")
      .Property<&ControllerColliderHit::collider>("collider")
      .Property<&ControllerColliderHit::rigidbody>("rigidbody");
  // Contacts can be reached in two ways: as the whole contacts field, or one at a time through
  // contactCount and GetContact. The index has no default, so a script must always pass one.
  object::Register<Collision>(m, kNamespace, "Collision")
      .Field<&Collision::relativeVelocity>("relativeVelocity")
      .Field<&Collision::impulse>("impulse")
      .Property<&Collision::collider>("collider")
      .Property<&Collision::rigidbody>("rigidbody")
      .Property<&Collision::transform>("transform")
      .Property<&Collision::sceneObject>("sceneObject")
      .Property<&Collision::contactCount>("contactCount")
      .Field<&Collision::contacts>("contacts")
      .Method<&Collision::GetContact>("GetContact", {Arg("index")});
}

// Base types are registered ahead of the types that derive from them: Collider before the shapes
// and CharacterController, Joint before FixedJoint and CharacterJoint. Keep that order when adding
// a type. Members of a base are listed once, on the base, and derived types list only what they
// add.
void RegisterComponents(object::Module& m) {
  // The base is EngineObject rather than Behaviour, which sets the material apart from the other
  // types registered here: it is an object that colliders refer to through sharedMaterial. Scripts
  // may create it with or without a name.
  object::Register<PhysicMaterial>(m, kNamespace, "PhysicMaterial")
      .Base<engine::EngineObject>()
      .Constructor<>()
      .Constructor<std::string>({Arg("name")})
      .Property<&PhysicMaterial::dynamicFriction, &PhysicMaterial::SetDynamicFriction>("dynamicFriction")
      .Property<&PhysicMaterial::staticFriction, &PhysicMaterial::SetStaticFriction>("staticFriction")
      .Property<&PhysicMaterial::bounciness, &PhysicMaterial::SetBounciness>("bounciness")
      .Property<&PhysicMaterial::frictionCombine, &PhysicMaterial::SetFrictionCombine>("frictionCombine")
      .Property<&PhysicMaterial::bounceCombine, &PhysicMaterial::SetBounceCombine>("bounceCombine");
  // No constructor is registered, so scripts create one of the derived colliders instead.
  // attachedRigidbody and bounds have no setter and are read-only. Raycast gives maxDistance no
  // default, so a script must pass a distance here, whereas Physics.Raycast lets it be left out.
  object::Register<Collider>(m, kNamespace, "Collider")
      .Base<engine::Behaviour>()
      .Property<&Collider::isTrigger, &Collider::SetIsTrigger>("isTrigger")
      .Property<&Collider::sharedMaterial, &Collider::SetSharedMaterial>("sharedMaterial")
      .Property<&Collider::hasModifiableContacts, &Collider::SetHasModifiableContacts>("hasModifiableContacts")
      .Property<&Collider::attachedRigidbody>("attachedRigidbody")
      .Property<&Collider::bounds>("bounds")
      .InstanceMethod<&ColliderRaycast>("Raycast", {Arg("ray"), Arg("hitInfo"), Arg("maxDistance")})
      .Method<&Collider::ClosestPoint>("ClosestPoint", {Arg("position")})
      .Method<&Collider::ClosestPointOnBounds>("ClosestPointOnBounds", {Arg("position")});
  object::Register<BoxCollider>(m, kNamespace, "BoxCollider")
      .Base<Collider>()
      .Constructor<>()
      .Property<&BoxCollider::center, &BoxCollider::SetCenter>("center")
      .Property<&BoxCollider::size, &BoxCollider::SetSize>("size");
  object::Register<SphereCollider>(m, kNamespace, "SphereCollider")
      .Base<Collider>()
      .Constructor<>()
      .Property<&SphereCollider::center, &SphereCollider::SetCenter>("center")
      .Property<&SphereCollider::radius, &SphereCollider::SetRadius>("radius");
  object::Register<CapsuleCollider>(m, kNamespace, "CapsuleCollider")
      .Base<Collider>()
      .Constructor<>()
      .Property<&CapsuleCollider::center, &CapsuleCollider::SetCenter>("center")
      .Property<&CapsuleCollider::radius, &CapsuleCollider::SetRadius>("radius")
      .Property<&CapsuleCollider::height, &CapsuleCollider::SetHeight>("height")
      .Property<&CapsuleCollider::direction, &CapsuleCollider::SetDirection>("direction");
  object::Register<MeshCollider>(m, kNamespace, "MeshCollider")
      .Base<Collider>()
      .Constructor<>()
      .Property<&MeshCollider::sharedMesh, &MeshCollider::SetSharedMesh>("sharedMesh")
      .Property<&MeshCollider::convex, &MeshCollider::SetConvex>("convex");
  // Since the base is Collider, a controller also has isTrigger, bounds, Raycast and the rest.
  // isGrounded, collisionFlags and velocity are read-only, so a script changes the motion by
  // calling Move or SimpleMove and not by assigning velocity, as it could on a Rigidbody.
  object::Register<CharacterController>(m, kNamespace, "CharacterController")
      .Base<Collider>()
      .Constructor<>()
      .Method<&CharacterController::Move>("Move", {Arg("motion")})
      .Method<&CharacterController::SimpleMove>("SimpleMove", {Arg("speed")})
      .Property<&CharacterController::isGrounded>("isGrounded")
      .Property<&CharacterController::collisionFlags>("collisionFlags")
      .Property<&CharacterController::velocity>("velocity")
      .Property<&CharacterController::height, &CharacterController::SetHeight>("height")
      .Property<&CharacterController::radius, &CharacterController::SetRadius>("radius")
      .Property<&CharacterController::center, &CharacterController::SetCenter>("center")
      .Property<&CharacterController::slopeLimit, &CharacterController::SetSlopeLimit>("slopeLimit")
      .Property<&CharacterController::stepOffset, &CharacterController::SetStepOffset>("stepOffset")
      .Property<&CharacterController::skinWidth, &CharacterController::SetSkinWidth>("skinWidth")
      .Property<&CharacterController::minMoveDistance, &CharacterController::SetMinMoveDistance>(
          "minMoveDistance");
  // Every force and torque method takes its mode last and defaults it to ForceMode::Force.
  // AddForce(f) is thus AddForce(f, Force), and AddForceAtPosition(f, p) fills in its third
  // argument; an impulse has to be asked for by name. Position and rotation can each be changed in
  // two ways, by assigning the property or by calling MovePosition or MoveRotation, which are
  // bound to different C++ methods. worldCenterOfMass can only be read.
  object::Register<Rigidbody>(m, kNamespace, "Rigidbody")
      .Base<engine::Behaviour>()
      .Constructor<>()
      .Property<&Rigidbody::mass, &Rigidbody::SetMass>("mass")
      .Property<&Rigidbody::drag, &Rigidbody::SetDrag>("drag")
      .Property<&Rigidbody::angularDrag, &Rigidbody::SetAngularDrag>("angularDrag")
      .Property<&Rigidbody::isKinematic, &Rigidbody::SetIsKinematic>("isKinematic")
      .Property<&Rigidbody::useGravity, &Rigidbody::SetUseGravity>("useGravity")
      .Property<&Rigidbody::constraints, &Rigidbody::SetConstraints>("constraints")
      .Property<&Rigidbody::interpolation, &Rigidbody::SetInterpolation>("interpolation")
      .Property<&Rigidbody::collisionDetectionMode, &Rigidbody::SetCollisionDetectionMode>(
          "collisionDetectionMode")
      .Property<&Rigidbody::velocity, &Rigidbody::SetVelocity>("velocity")
      .Property<&Rigidbody::angularVelocity, &Rigidbody::SetAngularVelocity>("angularVelocity")
      .Property<&Rigidbody::position, &Rigidbody::SetPosition>("position")
      .Property<&Rigidbody::rotation, &Rigidbody::SetRotation>("rotation")
      .Property<&Rigidbody::worldCenterOfMass>("worldCenterOfMass")
      .Method<&Rigidbody::GetPointVelocity>("GetPointVelocity", {Arg("worldPoint")})
      .Method<&Rigidbody::MovePosition>("MovePosition", {Arg("position")})
      .Method<&Rigidbody::MoveRotation>("MoveRotation", {Arg("rot")})
      .Method<&Rigidbody::AddForce>("AddForce", {Arg("force"), Arg("mode", ForceMode::Force)})
      .Method<&Rigidbody::AddRelativeForce>("AddRelativeForce", {Arg("force"), Arg("mode", ForceMode::Force)})
      .Method<&Rigidbody::AddForceAtPosition>("AddForceAtPosition",
                                              {Arg("force"), Arg("position"), Arg("mode", ForceMode::Force)})
      .Method<&Rigidbody::AddTorque>("AddTorque", {Arg("torque"), Arg("mode", ForceMode::Force)})
      .Method<&Rigidbody::AddRelativeTorque>("AddRelativeTorque", {Arg("torque"), Arg("mode", ForceMode::Force)})
      .Method<&Rigidbody::IsSleeping>("IsSleeping")
      .Method<&Rigidbody::Sleep>("Sleep")
      .Method<&Rigidbody::WakeUp>("WakeUp");
  // Like Collider, this is registered without a constructor: it holds what the joints share, and
  // scripts create FixedJoint or CharacterJoint.
  object::Register<Joint>(m, kNamespace, "Joint")
      .Base<engine::Behaviour>()
      .Property<&Joint::connectedBody, &Joint::SetConnectedBody>("connectedBody")
      .Property<&Joint::enableCollision, &Joint::SetEnableCollision>("enableCollision");
  // Adds no members of its own; connectedBody and enableCollision come from Joint.
  object::Register<FixedJoint>(m, kNamespace, "FixedJoint").Base<Joint>().Constructor<>();
  object::Register<CharacterJoint>(m, kNamespace, "CharacterJoint")
      .Base<Joint>()
      .Constructor<>()
      .Property<&CharacterJoint::anchor, &CharacterJoint::SetAnchor>("anchor")
      .Property<&CharacterJoint::axis, &CharacterJoint::SetAxis>("axis")
      .Property<&CharacterJoint::swingAxis, &CharacterJoint::SetSwingAxis>("swingAxis")
      .Property<&CharacterJoint::swingLimit, &CharacterJoint::SetSwingLimit>("swingLimit")
      .Property<&CharacterJoint::twistLimit, &CharacterJoint::SetTwistLimit>("twistLimit");
  // The four vectors are bound as fields, so a script assignment writes the member with no setter
  // in between. Code that uses them cannot count on being told of a change and has to read the
  // current values.
  object::Register<ConstantForce>(m, kNamespace, "ConstantForce")
      .Base<engine::Behaviour>()
      .Constructor<>()
      .Field<&ConstantForce::force>("force")
      .Field<&ConstantForce::relativeForce>("relativeForce")
      .Field<&ConstantForce::torque>("torque")
      .Field<&ConstantForce::relativeTorque>("relativeTorque");
}

// The unqualified names such as &Raycast refer to the free functions above, not to the members of
// Physics. Each Arg list must match its function in number and order. Defaults have to be given
// here, because a function pointer carries none, and once one argument has a default all those
// after it have one too.
void RegisterPhysicsStatics(object::Module& m) {
  // Leaving out maxDistance therefore gives a cast with no limit on its length.
  const float inf = kInfinity;
  // Default mask of the casts and the Check tests.
  const std::int32_t def = Physics::DefaultRaycastLayers;
  // Default mask of the three Overlap queries only. Since it is a different constant from def,
  // CheckSphere and OverlapSphere called with the same position and radius need not consider the
  // same layers; pass a mask explicitly when the two answers have to agree.
  const std::int32_t all = Physics::AllLayers;
  // Two functions share the script name Raycast and are told apart by their arguments. Raycast(o,
  // d) fits only the form without a hit, because hitInfo has no default. Raycast(o, d, 5) fits
  // that form as well, with 5 as maxDistance, while Raycast(o, d, hit) fits the other and takes
  // inf, def and UseGlobal for the rest. Keep hitInfo free of a default, or the two-argument call
  // would fit both.
  object::Register<Physics>(m, kNamespace, "Physics")
      .Property<&Gravity, &SetGravity>("gravity")
      .Method<&Raycast>("Raycast", {Arg("origin"), Arg("direction"), Arg("hitInfo"), Arg("maxDistance", inf),
                                    Arg("layerMask", def), Arg("queryTriggerInteraction", UseGlobal)})
      .Method<&RaycastNoHit>("Raycast", {Arg("origin"), Arg("direction"), Arg("maxDistance", inf),
                                         Arg("layerMask", def), Arg("queryTriggerInteraction", UseGlobal)})
      .Method<&RaycastAll>("RaycastAll", {Arg("origin"), Arg("direction"), Arg("maxDistance", inf),
                                          Arg("layerMask", def), Arg("queryTriggerInteraction", UseGlobal)})
      .Method<&Linecast>("Linecast", {Arg("start"), Arg("end"), Arg("hitInfo"), Arg("layerMask", def),
                                      Arg("queryTriggerInteraction", UseGlobal)})
      .Method<&SphereCast>("SphereCast", {Arg("origin"), Arg("radius"), Arg("direction"), Arg("hitInfo"),
                                          Arg("maxDistance", inf), Arg("layerMask", def),
                                          Arg("queryTriggerInteraction", UseGlobal)})
      .Method<&SphereCastAll>("SphereCastAll", {Arg("origin"), Arg("radius"), Arg("direction"),
                                                Arg("maxDistance", inf), Arg("layerMask", def),
                                                Arg("queryTriggerInteraction", UseGlobal)})
      .Method<&BoxCast>("BoxCast", {Arg("center"), Arg("halfExtents"), Arg("direction"), Arg("hitInfo"),
                                    Arg("orientation", Quaternion::identity), Arg("maxDistance", inf),
                                    Arg("layerMask", def), Arg("queryTriggerInteraction", UseGlobal)})
      .Method<&BoxCastAll>("BoxCastAll", {Arg("center"), Arg("halfExtents"), Arg("direction"),
                                          Arg("orientation", Quaternion::identity), Arg("maxDistance", inf),
                                          Arg("layerMask", def), Arg("queryTriggerInteraction", UseGlobal)})
      .Method<&CapsuleCast>("CapsuleCast", {Arg("point1"), Arg("point2"), Arg("radius"), Arg("direction"),
                                            Arg("hitInfo"), Arg("maxDistance", inf), Arg("layerMask", def),
                                            Arg("queryTriggerInteraction", UseGlobal)})
      .Method<&CapsuleCastAll>("CapsuleCastAll", {Arg("point1"), Arg("point2"), Arg("radius"), Arg("direction"),
                                                  Arg("maxDistance", inf), Arg("layerMask", def),
                                                  Arg("queryTriggerInteraction", UseGlobal)})
      .Method<&CheckSphere>("CheckSphere", {Arg("position"), Arg("radius"), Arg("layerMask", def),
                                            Arg("queryTriggerInteraction", UseGlobal)})
      .Method<&CheckBox>("CheckBox", {Arg("center"), Arg("halfExtents"), Arg("orientation", Quaternion::identity),
                                      Arg("layerMask", def), Arg("queryTriggerInteraction", UseGlobal)})
      .Method<&CheckCapsule>("CheckCapsule", {Arg("start"), Arg("end"), Arg("radius"), Arg("layerMask", def),
                                              Arg("queryTriggerInteraction", UseGlobal)})
      .Method<&OverlapSphere>("OverlapSphere", {Arg("position"), Arg("radius"), Arg("layerMask", all),
                                                Arg("queryTriggerInteraction", UseGlobal)})
      .Method<&OverlapBox>("OverlapBox", {Arg("center"), Arg("halfExtents"),
                                          Arg("orientation", Quaternion::identity), Arg("layerMask", all),
                                          Arg("queryTriggerInteraction", UseGlobal)})
      .Method<&OverlapCapsule>("OverlapCapsule", {Arg("point0"), Arg("point1"), Arg("radius"),
                                                  Arg("layerMask", all), Arg("queryTriggerInteraction", UseGlobal)})
      .Method<&Simulate>("Simulate", {Arg("step")})
      .Method<&SyncTransforms>("SyncTransforms")
      .Method<&IgnoreLayerCollision>("IgnoreLayerCollision",
                                     {Arg("layer1"), Arg("layer2"), Arg("ignore", true)})
      .Method<&GetIgnoreLayerCollision>("GetIgnoreLayerCollision", {Arg("layer1"), Arg("layer2")});
}

// Stored only: there is no 2D simulation.
void RegisterPhysics2D(object::Module& m) {
  // The static members of Physics2D are bound directly, with no wrapper functions in between. As
  // in the 3D version, ignore defaults to true: IgnoreLayerCollision(3, 5) sets the pair to be
  // ignored, and passing false as the third argument clears it.
  object::Register<Physics2D>(m, kNamespace, "Physics2D")
      .Method<&Physics2D::IgnoreLayerCollision>("IgnoreLayerCollision",
                                                {Arg("layer1"), Arg("layer2"), Arg("ignore", true)})
      .Method<&Physics2D::GetIgnoreLayerCollision>("GetIgnoreLayerCollision", {Arg("layer1"), Arg("layer2")});
}

}  // namespace

// May be called repeatedly and from several threads. The first call does the work; calls that
// arrive meanwhile wait until it is done, so on return the types are registered whichever caller
// ran the lambda.
void RegisterPhysicsTypes() {
  // Static, so that every call tests the same flag; a plain local would be new each time and the
  // registration would run again.
  static std::once_flag once;
  // If the lambda throws, the flag stays unset and the next call runs it again from the start,
  // including the steps that had already succeeded.
  std::call_once(once, [] {
    object::Module& m = object::DefineModule(kModule);
    // Enums come first, so ForceMode and QueryTriggerInteraction are already registered when later
    // steps use their values as argument defaults.
    RegisterEnums(m);
    RegisterRecords(m);
    RegisterComponents(m);
    RegisterPhysicsStatics(m);
    RegisterPhysics2D(m);
    // The namespace is passed as an argument because kNamespace has internal linkage and cannot be
    // named from another source file. This and the nav mesh step run after RegisterComponents, so
    // Collider and Rigidbody are registered by then.
    RegisterWheelTypes(m, kNamespace);
    RegisterNavMeshTypes(m, kNamespace);
  });
}

}  // namespace corvend::physics
