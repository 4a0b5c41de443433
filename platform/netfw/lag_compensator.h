#pragma once
// Server-side lag compensation for one networked object: the last second of its box's
// poses, and a ray test against the pose a viewer saw when it fired (the server's time
// minus half the viewer's round trip minus its buffer time).

#include <deque>

#include "platform/engine/geometry.h"
#include "platform/engine/quaternion.h"
#include "platform/engine/vector.h"
#include "platform/netfw/network_identity.h"

namespace corvend::netfw {

class NetworkConnection;

class LagCompensator : public NetworkBehaviour {
  CORVEND_OBJECT(LagCompensator)

 public:
  struct Pose {
    double time = 0;
    engine::Vector3 position;
    engine::Quaternion rotation{0, 0, 0, 1};
    engine::Vector3 scale{1, 1, 1};
  };

  LagCompensator() = default;

  // The box in the object's local space (as a box collider's center and size).
  engine::Vector3 center{0, 0, 0};
  engine::Vector3 size{1, 1, 1};
  // Seconds of poses kept.
  double historyDuration = 1.0;

  // Records the object's current pose at `time` (the server does this each frame).
  void Record(double time);
  // The pose at `time`, interpolated between the two records around it; the oldest or
  // newest when outside them. False with no records.
  bool Sample(double time, Pose& out) const;
  const std::deque<Pose>& history() const { return history_; }
  // When `viewer` saw the object, by the server's clock now.
  static double ViewTime(const NetworkConnection& viewer, double now);
  // True when the ray (up to maxDistance) hits the box where `viewer` saw it.
  bool RaycastCheck(const NetworkConnection& viewer, const engine::Ray& ray, float maxDistance,
                    engine::Vector3* hitPoint = nullptr) const;
  bool RaycastCheckAt(double time, const engine::Ray& ray, float maxDistance,
                      engine::Vector3* hitPoint = nullptr) const;

 protected:
  void LateUpdate() override;

 private:
  std::deque<Pose> history_;
};

}  // namespace corvend::netfw
