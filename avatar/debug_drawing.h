#pragma once

// Timed debug wire shapes for scripts and the movement code, a value graph that plots
// up to three series through a one-row data texture, and small lifecycle test
// components. Main thread only.

#include <cstdint>
#include <vector>

#include "platform/engine/color.h"
#include "platform/engine/component.h"
#include "platform/engine/media/texture2d.h"
#include "platform/engine/quaternion.h"
#include "platform/engine/ui/canvas.h"
#include "platform/engine/vector.h"

namespace corvend::avatar {

using engine::Color;
using engine::Quaternion;
using engine::Vector2;
using engine::Vector3;

// Every operation reduces to debug lines with the caller's colour and duration. Segment
// counts are clamped so that one call draws at most kMaxLinesPerCall lines: a script
// asking for 2^31 segments must not stall the frame or flood the line store.
class GizmoUtils {
 public:
  static constexpr int kMaxLinesPerCall = 4096;
  // Each meridian and parallel has 2s chords; s = 32 keeps a sphere under the cap.
  static constexpr int kMaxSphereSegments = 32;

  static void DrawSingleLine(const Vector3& start, const Vector3& end, const Color& color, float duration = 0);
  static void DrawQuad(const Vector3& a, const Vector3& b, const Vector3& c, const Vector3& d, const Color& color,
                       float duration = 0);
  static void DrawRect(const Vector3& centre, const Quaternion& orientation, const Vector2& extent,
                       const Color& color, float duration = 0);
  static void DrawBox(const Vector3& centre, const Quaternion& orientation, const Vector3& halfSize,
                      const Color& color, float duration = 0);
  static void DrawCircle(const Vector3& centre, const Quaternion& rotation, float radius, int segments,
                         const Color& color, float duration);
  static void DrawArc(float startAngle, float endAngle, const Vector3& centre, const Quaternion& orientation,
                      float radius, const Color& color, bool drawChord = false, bool drawSector = false,
                      int arcSegments = 32, float duration = 0);
  static void DrawSphere(const Vector3& centre, float radius, const Color& color, int segments = 4,
                         float duration = 0);
  static void TogglePauseEngine() {}
};

class VisualGraphComponent final : public engine::Behaviour {
  CORVEND_OBJECT(VisualGraphComponent)

 public:
  static constexpr int kMaxResolution = 16384;

  object::Ref<engine::RawImage> image;
  std::int32_t dataResolution = 128;
  bool logValues = false;
  bool testGraphOverTime = false;
  bool testGraph = false;
  object::Ref<engine::Texture2D> dataTex;
  std::vector<Vector3> values;
  float lastTestTime = 0.0f;
  bool useAutoRange = true;

  float minValue() const { return minValue_; }
  float maxValue() const { return maxValue_; }

  void AddValue(float value) { AddValues(value, 0, 0); }
  void AddValues(float x, float y, float z);
  void UpdateMesh();
  void SetLineColor(const Color& a);
  void SetLineColors(const Color& a, const Color& b, const Color& c);
  void SetRange(float min, float max);
  void ClearRange() { useAutoRange = true; }

  // dataResolution clamped to 1 .. kMaxResolution.
  int Resolution() const;

 protected:
  void OnEnable() override;
  void Update() override;

 private:
  void MakeTexture();
  engine::Material* GraphMaterial() const;

  float minValue_ = 0.0f;
  float maxValue_ = 1.0f;
};

// Turns off the render pipeline's run-time debug interface; this engine has none, so it
// has nothing to do.
class FixDebugManager final : public engine::Behaviour {
  CORVEND_OBJECT(FixDebugManager)
};

// Logs "TestState.<point> <object name>" on creation, start, enable and disable.
class TestStateComponent final : public engine::Behaviour {
  CORVEND_OBJECT(TestStateComponent)

 protected:
  void Awake() override;
  void Start() override;
  void OnEnable() override;
  void OnDisable() override;
};

class TestStateAbstractBehaviour : public engine::Behaviour {
  CORVEND_OBJECT(TestStateAbstractBehaviour)

 public:
  Vector3 FirstArg{1, 2, 3};
  Vector3 OverrideArg{0, 0, 0};
};

class AnotherArbitraryComponent final : public engine::Behaviour {
  CORVEND_OBJECT(AnotherArbitraryComponent)
};

}  // namespace corvend::avatar
