#pragma once

// Types the bridge tests register: an API class and the program types it and the
// registration scan see, members that share a name hash, and value-type and native
// declaring types for the typed accessors.

#include <string>

#include "bridge/custom_type_api.h"
#include "platform/engine/vector.h"
#include "platform/object/registration.h"

namespace corvend::bridge::testing {

inline constexpr std::string_view kNs = "BridgeTests";

class Gizmo : public object::Object {
  CORVEND_OBJECT(Gizmo)

 public:
  int GetCount() const { return count; }
  void SetCount(int c) { count = c; }
  engine::Vector3 GetPosition() const { return position; }
  void SetPosition(const engine::Vector3& p) { position = p; }
  object::Value GetAnything() const { return anything; }
  void SetAnything(const object::Value& v) { anything = v; }
  float GetSpeed() const { return speed; }
  static int GetShared() { return s_shared; }
  static void SetShared(int v) { s_shared = v; }

  int count = 0;
  engine::Vector3 position;
  object::Value anything;
  float speed = 1.5f;
  static inline int s_shared = 0;
};

class BigGizmo final : public Gizmo {
  CORVEND_OBJECT(BigGizmo)
};

struct Knob {
  int turns = 0;
  int GetTurns() const { return turns; }
  void SetTurns(int t) { turns = t; }
};

class NativeThing final : public object::Object {
  CORVEND_OBJECT(NativeThing)

 public:
  int GetLevel() const { return level; }
  int level = 42;
};

// Served by GizmoAPI; Protected only, except the members its override list opens.
class Vault final : public object::Object {
  CORVEND_OBJECT(Vault)

 public:
  int GetLevel() const { return 1; }
  int GetNames() const { return 2; }
  int Open() const { return 3; }
  int Close() const { return 4; }
};

class VaultAPI final : public BaseLuaAPIObject {
  CORVEND_OBJECT(VaultAPI)

 public:
  const object::Type& GetAPIType() const override { return object::TypeOf<Vault>(); }
};

// A program type scripts use directly, Game only, with one Protected-only member.
class Widget final : public object::Object {
  CORVEND_OBJECT(Widget)

 public:
  int Public() const { return 1; }
  int Secret() const { return 2; }
};

// Outside the program's modules: the scan skips it.
class Stranger final : public object::Object {
  CORVEND_OBJECT(Stranger)
};

void RegisterFixture();

}  // namespace corvend::bridge::testing
