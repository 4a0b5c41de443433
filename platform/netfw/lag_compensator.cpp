/*
 * Keeps a queue of an object's box poses in time order and tests rays against a past one. On the
 * server, each LateUpdate adds a pose; a query turns a viewer into a past time, finds the pose for
 * it by interpolation and intersects the ray in the box's own space. Queries only read the queue,
 * so one that needs this frame's pose has to come after Record.
 */
#include "platform/netfw/lag_compensator.h"

#include <cmath>

#include "platform/engine/transform.h"
#include "platform/netfw/network.h"

namespace corvend::netfw {

void LagCompensator::LateUpdate() {
  if (isServer()) Record(NetworkLocalTime());
}

void LagCompensator::Record(double time) {
  engine::Transform* t = transform();
  // Sample's search needs times in ascending order, so one step backwards drops all earlier
  // records.
  if (!history_.empty() && time < history_.back().time) history_.clear();  // a clock reset
  // The trim below stops at two records, so a long gap between frames still leaves a pair to
  // interpolate.
  history_.push_back({time, t->position(), t->rotation(), t->lossyScale()});
  while (history_.size() > 2 && history_.front().time < time - historyDuration) history_.pop_front();
}

bool LagCompensator::Sample(double time, Pose& out) const {
  if (history_.empty()) return false;
  if (time <= history_.front().time) {
    out = history_.front();
    return true;
  }
  if (time >= history_.back().time) {
    out = history_.back();
    return true;
  }
  // The first record after `time`; the one before it is its neighbour.
  std::size_t lo = 0, hi = history_.size() - 1;
  // The time stays at or after lo and before hi. With records at 0, 1, 2, 3 and time 1.5, lo
  // becomes 1, then hi becomes 2.
  while (hi - lo > 1) {
    std::size_t mid = (lo + hi) / 2;
    (history_[mid].time <= time ? lo : hi) = mid;
  }
  const Pose& a = history_[lo];
  const Pose& b = history_[hi];
  float f = b.time > a.time ? static_cast<float>((time - a.time) / (b.time - a.time)) : 0.0f;
  out.time = time;
  out.position = engine::Vector3::Lerp(a.position, b.position, f);
  out.rotation = engine::Quaternion::Slerp(a.rotation, b.rotation, f);
  out.scale = engine::Vector3::Lerp(a.scale, b.scale, f);
  return true;
}

double LagCompensator::ViewTime(const NetworkConnection& viewer, double now) {
  return now - viewer.rtt() / 2 - viewer.bufferTime();
}

bool LagCompensator::RaycastCheck(const NetworkConnection& viewer, const engine::Ray& ray, float maxDistance,
                                  engine::Vector3* hitPoint) const {
  return RaycastCheckAt(ViewTime(viewer, NetworkLocalTime()), ray, maxDistance, hitPoint);
}

bool LagCompensator::RaycastCheckAt(double time, const engine::Ray& ray, float maxDistance,
                                    engine::Vector3* hitPoint) const {
  Pose pose;
  if (!Sample(time, pose)) return false;
  // Into the box's space: unrotate, then unscale (a degenerate scale hits nothing).
  if (pose.scale.x == 0 || pose.scale.y == 0 || pose.scale.z == 0) return false;
  engine::Quaternion inv = engine::Quaternion::Inverse(pose.rotation);
  engine::Vector3 o = inv * (ray.origin - pose.position);
  engine::Vector3 d = inv * ray.direction;
  engine::Vector3 s = pose.scale;
  o = {o.x / s.x, o.y / s.y, o.z / s.z};
  d = {d.x / s.x, d.y / s.y, d.z / s.z};
  // Unscaling changes the direction's length, which is the factor between local and world
  // distance. With a z scale of 0.5, a unit ray along z gets length 2, so a local entry at 19.5 is
  // 9.75 world units away.
  float stretch = d.magnitude();
  if (stretch == 0) return false;
  engine::Ray local(o, d);
  engine::Bounds box(center, size);
  float enter = 0;
  if (!box.IntersectRay(local, enter)) return false;
  float distance = enter / stretch;  // back to world units
  if (distance > maxDistance) return false;
  if (hitPoint) *hitPoint = ray.origin + ray.direction * distance;
  return true;
}

}  // namespace corvend::netfw
