/*
 * Registers the engine, physics and bridge types and then a small module of test types, once per
 * process however many fixtures ask for it. Property accessors that are not members of their class
 * are plain functions taking the instance first. Access marks are spread over the types so that
 * the scan meets an API class, a directly marked type and a marked type in a foreign module.
 */
#include "bridge/testing/bridge_test_fixture.h"

#include "bridge/luau_helper.h"
#include "platform/engine/engine_modules.h"
#include "platform/engine/input/input_registration.h"
#include "platform/engine/media/media_registration.h"
#include "platform/engine/scene/scene_registration.h"
#include "platform/physics/physics.h"

namespace corvend::bridge::testing {

namespace {
int KnobTurns(const Knob& k) { return k.GetTurns(); }
void SetKnobTurns(Knob& k, int t) { k.SetTurns(t); }
// The two results differ so that a lookup going by hash alone is caught returning the wrong
// member. In djb2 each step multiplies by 33 and adds the character: 97 * 33 + 90 for "aZ" and 98
// * 33 + 57 for "b9" both give 3291.
int GizmoAZ(const Gizmo&) { return 1; }
int GizmoB9(const Gizmo&) { return 2; }
int GizmoSize(const Gizmo&) { return 9; }
}  // namespace

void RegisterFixture() {
  // Registrations are process-wide and SetUp may call this before every test, so later calls
  // return at once.
  static bool done = false;
  if (done) return;
  done = true;
  engine::RegisterEngineTypes();
  engine::RegisterMediaTypes();
  engine::RegisterSceneTypes();
  engine::RegisterInputTypes();
  physics::RegisterPhysicsTypes();
  RegisterBridgeTypes();
  using object::LuauAPIAttribute;
  object::Module& m = object::DefineModule("Corvend.BridgeTests");
  object::Register<Gizmo>(m, kNs, "Gizmo")
      .Constructor<>()
      .Property<&Gizmo::GetCount, &Gizmo::SetCount>("count")
      .Property<&Gizmo::GetPosition, &Gizmo::SetPosition>("position")
      .Property<&Gizmo::GetAnything, &Gizmo::SetAnything>("anything")
      .Property<&Gizmo::GetSpeed>("speed")
      .Property<&Gizmo::GetShared, &Gizmo::SetShared>("shared")
      // "aZ" and "b9" have one djb2 hash.
      .Property<&GizmoAZ>("aZ")
      .Property<&GizmoB9>("b9")
      .Property<&GizmoSize>("BridgeTests.ISized.Size");
  // Lists no properties of its own, which makes it the case of members declared on a base type.
  object::Register<BigGizmo>(m, kNs, "BigGizmo").Base<Gizmo>().Constructor<>();
  object::Register<Knob>(m, kNs, "Knob").Property<&KnobTurns, &SetKnobTurns>("turns");
  object::Register<NativeThing>(m, kNs, "NativeThing")
      .Constructor<>()
      .Property<&NativeThing::GetLevel>("level")
      .Attribute(object::NativeClass{});
  object::Register<Vault>(m, kNs, "Vault")
      .Method<&Vault::GetLevel>("GetQualityLevel")
      .Method<&Vault::GetNames>("names")
      .Method<&Vault::Open>("Open")
      .Method<&Vault::Close>("Close");
  // Vault has no mark itself. Its mask of 2 comes from this attribute on VaultAPI, whose
  // GetAPIType names Vault as the type served.
  LuauAPIAttribute vaultMark(static_cast<int32_t>(core::LuauContext::Protected));
  // These must match the names given to Method above, not the C++ names.
  vaultMark.ContextOverrideList = std::vector<std::string>{"GetQualityLevel", "names"};
  object::Register<VaultAPI>(m, kNs, "VaultAPI").Base<BaseLuaAPIObject>().Constructor<>().Attribute(vaultMark);
  // MemberAttribute applies to the method registered just before it, so Secret gets the Protected
  // mask and Public has none of its own.
  object::Register<Widget>(m, kNs, "Widget")
      .Method<&Widget::Public>("Public")
      .Method<&Widget::Secret>("Secret")
      .MemberAttribute(LuauAPIAttribute(static_cast<int32_t>(core::LuauContext::Protected)))
      .Attribute(LuauAPIAttribute(static_cast<int32_t>(core::LuauContext::Game)));
  object::Module& outside = object::DefineModule("Outsider.Mods");
  object::Register<Stranger>(outside, "Mods", "Stranger").Attribute(LuauAPIAttribute());
}

}  // namespace corvend::bridge::testing
