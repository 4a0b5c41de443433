// Ray, sweep and overlap queries of PhysicsWorld.

#include <BulletCollision/NarrowPhaseCollision/btGjkEpa2.h>
#include <BulletCollision/NarrowPhaseCollision/btGjkEpaPenetrationDepthSolver.h>
#include <BulletCollision/NarrowPhaseCollision/btGjkPairDetector.h>
#include <BulletCollision/NarrowPhaseCollision/btPointCollector.h>
#include <BulletCollision/NarrowPhaseCollision/btRaycastCallback.h>
#include <BulletCollision/NarrowPhaseCollision/btVoronoiSimplexSolver.h>

#include <algorithm>
#include <cmath>

#include "platform/physics/detail/world_impl.h"
#include "platform/physics/physics_world.h"

namespace corvend::physics {

using detail::ColliderRec;
using detail::FromBt;
using detail::ToBt;
using detail::WorldImpl;

namespace {

// Bullet loses precision on very long segments; nothing in a game world is this far.
constexpr float kMaxQueryDistance = 1e6f;
// A direction no longer than this counts as having no direction, and the query finds nothing.
constexpr float kMinDirection = 1e-5f;
// Narrow tests run on the part of the ray inside the candidate's slightly grown bounds.
constexpr float kClipSlack = 0.05f;

// With a unit dir, every parameter along the ray is also a distance in world units, which the
// clipping and hit code below relies on.
struct Ray {
  btVector3 origin;
  btVector3 dir;  // unit
  float length;
};

bool MakeRay(Vector3 origin, Vector3 direction, float maxDistance, Ray& ray) {
  const btVector3 d = ToBt(direction);
  const float len = d.length();
  // The comparisons are written negated so that NaN fails them too. Zero, infinite or NaN
  // directions, negative distances and non-finite origins all end here, and callers report no hit.
  if (!(len > kMinDirection) || !(maxDistance >= 0) || !detail::Finite(origin) || !std::isfinite(len)) return false;
  ray.origin = ToBt(origin);
  ray.dir = d / len;
  // An infinite maxDistance becomes the finite cap, so the end point of the ray can be computed.
  // The length of the direction vector plays no part: (0,0,4) casts as far as (0,0,1).
  ray.length = std::min(std::isnan(maxDistance) ? 0.0f : maxDistance, kMaxQueryDistance);
  return true;
}

// Slab test of the ray against an AABB: the parameter range inside it, within [0, length].
bool ClipToAabb(const Ray& ray, const btVector3& mn, const btVector3& mx, float& t0, float& t1) {
  t0 = 0;
  t1 = ray.length;
  for (int i = 0; i < 3; ++i) {
    const float o = ray.origin[i], d = ray.dir[i];
    // A ray parallel to this slab never crosses its planes, so it either lies between them for its
    // whole length or misses the box. Dividing by d here would give infinities or NaN.
    if (std::fabs(d) < 1e-12f) {
      if (o < mn[i] || o > mx[i]) return false;
      continue;
    }
    float a = (mn[i] - o) / d, b = (mx[i] - o) / d;
    // A negative direction meets the max plane first. From o = 5 with d = -1 and a slab of 2 to 4,
    // a = 3 and b = 1; swapped, the ray is inside from 1 to 3.
    if (a > b) std::swap(a, b);
    t0 = std::max(t0, a);
    t1 = std::min(t1, b);
    if (t0 > t1) return false;
  }
  return true;
}

// Keeps NaN and infinite bounds out of the broadphase, where comparisons against them would give
// meaningless candidates.
bool FiniteBox(const btVector3& mn, const btVector3& mx) {
  for (int i = 0; i < 3; ++i) {
    if (!std::isfinite(mn[i]) || !std::isfinite(mx[i])) return false;
  }
  return true;
}

bool PassesFilter(const WorldImpl& w, const ColliderRec& c, const QueryFilter& f) {
  if (!c.Active()) return false;
  // Layer n is bit n of the mask, so layer 3 passes when the bit of value 8 is set. The layer must
  // lie in 0 to 31 for the shift to be defined.
  if ((static_cast<std::uint32_t>(f.layerMask) & (1u << c.layer)) == 0) return false;
  if (c.isTrigger) {
    // UseGlobal defers to the world's queriesHitTriggers, while Collide overrides it. Any other
    // value drops triggers. Solid colliders are not affected by this setting.
    const bool hit = f.triggers == QueryTriggerInteraction::Collide ||
                     (f.triggers == QueryTriggerInteraction::UseGlobal && w.settings.queriesHitTriggers);
    if (!hit) return false;
  }
  if (f.ignoreCollider != kNoCollider && c.id == f.ignoreCollider) return false;
  // Ignoring a body leaves out all colliders attached to it, where ignoreCollider leaves out just
  // one. Colliders without a body cannot match.
  if (f.ignoreBody != kNoBody && c.body != nullptr && c.body->id == f.ignoreBody) return false;
  return true;
}

// The colliders behind the broadphase proxies a ray or box touches, in ascending id order.
struct Candidates {
  std::vector<ColliderRec*> list;
  void Add(const btCollisionObject* o) {
    // The user index says which record type the user pointer refers to, so it must be checked
    // before the cast. Objects of any other kind are skipped.
    if (o->getUserIndex() == static_cast<int>(detail::ObjectKind::Collider)) {
      list.push_back(static_cast<ColliderRec*>(o->getUserPointer()));
    } else if (o->getUserIndex() == static_cast<int>(detail::ObjectKind::Body)) {
      // A body adds all its child colliders, even those far from the query, because the broadphase
      // knows just the bounds of the whole body. The narrow tests later sort them out.
      for (ColliderRec* c : static_cast<detail::BodyRec*>(o->getUserPointer())->children) list.push_back(c);
    }
  }
  void Finish() {
    // Sorting by id makes results independent of the order in which the broadphase visits its
    // proxies, and puts repeats side by side, which std::unique needs.
    std::sort(list.begin(), list.end(), [](const ColliderRec* a, const ColliderRec* b) { return a->id < b->id; });
    list.erase(std::unique(list.begin(), list.end()), list.end());
  }
};

struct RayGather : btBroadphaseRayCallback {
  Candidates* out;
  bool process(const btBroadphaseProxy* proxy) override {
    out->Add(static_cast<const btCollisionObject*>(proxy->m_clientObject));
    return true;
  }
};

struct AabbGather : btBroadphaseAabbCallback {
  Candidates* out;
  bool process(const btBroadphaseProxy* proxy) override {
    out->Add(static_cast<const btCollisionObject*>(proxy->m_clientObject));
    return true;
  }
};

// Growing the proxies' bounds by the half size of a swept shape lets the broadphase treat the
// sweep as a thin ray through the shape's centre. Plain raycasts pass a zero grow.
Candidates GatherAlongRay(const WorldImpl& w, const Ray& ray, const btVector3& grow) {
  Candidates c;
  RayGather cb;
  cb.out = &c;
  const btVector3 to = ray.origin + ray.dir * ray.length;
  for (int i = 0; i < 3; ++i) {
    // Bullet's broadphase reads the inverse direction, signs and lambda_max from the callback, so
    // they must be filled before rayTest. A zero component gets a huge value in place of a
    // division by zero.
    cb.m_rayDirectionInverse[i] = ray.dir[i] == 0 ? BT_LARGE_FLOAT : 1 / ray.dir[i];
  }
  cb.m_signs[0] = cb.m_rayDirectionInverse[0] < 0;
  cb.m_signs[1] = cb.m_rayDirectionInverse[1] < 0;
  cb.m_signs[2] = cb.m_rayDirectionInverse[2] < 0;
  // The inverse direction comes from a unit vector, so the largest parameter is the ray's length
  // and not 1.
  cb.m_lambda_max = ray.length;
  w.world->getBroadphase()->rayTest(ray.origin, to, cb, -grow, grow);
  c.Finish();
  return c;
}

Candidates GatherInAabb(const WorldImpl& w, const btVector3& mn, const btVector3& mx) {
  Candidates c;
  AabbGather cb;
  cb.out = &c;
  w.world->getBroadphase()->aabbTest(mn, mx, cb);
  c.Finish();
  return c;
}

// Builds the public record from internal ones. A collider without a body reports kNoBody, and tri
// is -1 where no triangle applies.
HitInfo MakeHit(const ColliderRec& c, const btVector3& point, const btVector3& normal, float distance, int tri) {
  HitInfo h;
  h.point = FromBt(point);
  h.normal = FromBt(normal);
  h.distance = distance;
  h.collider = c.id;
  h.rigidbody = c.body ? c.body->id : kNoBody;
  h.triangleIndex = tri;
  return h;
}

struct TriangleRayResult : btCollisionWorld::ClosestRayResultCallback {
  int triangle = -1;
  TriangleRayResult(const btVector3& from, const btVector3& to) : ClosestRayResultCallback(from, to) {}
  btScalar addSingleResult(btCollisionWorld::LocalRayResult& r, bool normalInWorldSpace) override {
    // The base class does not keep the triangle index, so it is saved here. Bullet reports
    // successively closer hits, so the last index stored belongs to the closest one.
    triangle = r.m_localShapeInfo ? r.m_localShapeInfo->m_triangleIndex : -1;
    return ClosestRayResultCallback::addSingleResult(r, normalInWorldSpace);
  }
};

// A ray against one collider. Starting inside is never a hit.
bool RayCollider(const WorldImpl& w, const ColliderRec& c, const Ray& ray, HitInfo& out) {
  const btTransform t = w.ColliderWorldTransform(c);
  const int type = c.btShape->getShapeType();
  if (type == BOX_SHAPE_PROXYTYPE) {
    const btVector3 h = static_cast<const btBoxShape*>(c.btShape.get())->getHalfExtentsWithMargin();
    // Moving the ray into the box's own space turns the box into three axis-aligned slabs. The
    // pose has no scale, so distances found there hold in world space too.
    const btVector3 o = t.invXform(ray.origin);
    const btVector3 d = t.getBasis().transpose() * ray.dir;
    float tmin = -BT_LARGE_FLOAT, tmax = BT_LARGE_FLOAT;
    int axis = -1;
    float sign = 0;
    for (int i = 0; i < 3; ++i) {
      if (std::fabs(d[i]) < 1e-12f) {
        if (o[i] < -h[i] || o[i] > h[i]) return false;
        continue;
      }
      // Entry and exit distances for this pair of faces. With h = 1, o = -3 and d = 1 they are 2
      // and 4, and the ray enters through the negative face, so the normal's sign is -1. A swap
      // means it enters through the positive face.
      float a = (-h[i] - o[i]) / d[i], b = (h[i] - o[i]) / d[i];
      float s = -1;
      if (a > b) {
        std::swap(a, b);
        s = 1;
      }
      // The ray is inside the box once it has entered all the slabs, so the latest entry gives the
      // hit distance, and its axis and sign give the face normal.
      if (a > tmin) {
        tmin = a;
        axis = i;
        sign = s;
      }
      tmax = std::min(tmax, b);
      if (tmin > tmax) return false;
    }
    if (axis < 0 || tmin < 0 || tmin > ray.length) return false;  // inside, behind or too far
    btVector3 n(0, 0, 0);
    n[axis] = sign;
    out = MakeHit(c, ray.origin + ray.dir * tmin, t.getBasis() * n, tmin, -1);
    return true;
  }
  if (type == SPHERE_SHAPE_PROXYTYPE) {
    const float r = static_cast<const btSphereShape*>(c.btShape.get())->getRadius();
    // Solves |m + s * dir| = r for s; dir is a unit vector, so the squared term has factor 1. For
    // a sphere of radius 1 centred 5 units ahead, b = -5, cc = 24 and disc = 1, so the near root
    // is 5 - 1 = 4.
    const btVector3 m = ray.origin - t.getOrigin();
    const float b = m.dot(ray.dir);
    const float cc = m.length2() - r * r;
    if (cc < 0) return false;  // starts inside
    const float disc = b * b - cc;
    if (disc < 0) return false;
    const float dist = -b - std::sqrt(disc);
    // A negative root here means the sphere lies behind the origin, since an origin inside it was
    // turned away above.
    if (dist < 0 || dist > ray.length) return false;
    const btVector3 p = ray.origin + ray.dir * dist;
    out = MakeHit(c, p, (p - t.getOrigin()).normalized(), dist, -1);
    return true;
  }
  // The remaining shapes go through Bullet's ray test, so the rule about starting inside is
  // applied separately and first.
  if (w.PointInside(c, ray.origin)) return false;
  btVector3 mn, mx;
  c.btShape->getAabb(t, mn, mx);
  const btVector3 slack(kClipSlack, kClipSlack, kClipSlack);
  float t0, t1;
  // Shortening the segment keeps Bullet's hit fraction precise. A 1000-unit ray meeting a wall 1
  // unit thick head-on is tested over 1.1 units: the wall plus the slack on both sides.
  if (!ClipToAabb(ray, mn - slack, mx + slack, t0, t1)) return false;
  const btVector3 from = ray.origin + ray.dir * t0;
  const btVector3 to = ray.origin + ray.dir * t1;
  TriangleRayResult cb(from, to);
  if (!w.settings.queriesHitBackfaces) cb.m_flags |= btTriangleRaycastCallback::kF_FilterBackfaces;
  btTransform tf(btQuaternion::getIdentity(), from), tt(btQuaternion::getIdentity(), to);
  btCollisionObject probe;  // stands in for the owner; the shape and pose passed decide
  btCollisionWorld::rayTestSingle(tf, tt, &probe, c.btShape.get(), t, cb);
  if (!cb.hasHit()) return false;
  // The fraction refers to the clipped segment, so it is mapped back to the full ray: t0 = 4, t1 =
  // 6 and a fraction of 0.25 give 4.5.
  const float dist = t0 + cb.m_closestHitFraction * (t1 - t0);
  if (dist > ray.length) return false;
  // The stored index is passed on just for the triangle mesh types; for other shapes the hit
  // reports -1.
  const bool mesh = type == TRIANGLE_MESH_SHAPE_PROXYTYPE || type == SCALED_TRIANGLE_MESH_SHAPE_PROXYTYPE;
  out = MakeHit(c, cb.m_hitPointWorld, cb.m_hitNormalWorld.normalized(), dist, mesh ? cb.triangle : -1);
  return true;
}

// Bullet's convex cast stops within a tolerance of the surface and its normal wobbles
// by a degree or two; a few steps of closest-point advancement from just before the hit
// give the exact distance and normal for flat and rounded contacts alike.
void RefineSweepHit(const btConvexShape& target, const btTransform& targetPose, const btConvexShape& shape,
                    const btTransform& start, const btVector3& dir, float& dist, btVector3& point,
                    btVector3& normal) {
  constexpr float kBackOff = 0.01f;
  // Starts slightly before Bullet's hit so the shapes are normally still apart and the closest
  // points between them give a clear normal. The clamp keeps the start from going behind the
  // sweep's origin.
  float t = std::max(dist - kBackOff, 0.0f);
  for (int i = 0; i < 4; ++i) {
    btVoronoiSimplexSolver simplex;
    btGjkEpaPenetrationDepthSolver depth;
    btGjkPairDetector gjk(&shape, &target, &simplex, &depth);
    btDiscreteCollisionDetectorInterface::ClosestPointInput in;
    in.m_transformA = btTransform(start.getBasis(), start.getOrigin() + dir * t);
    in.m_transformB = targetPose;
    btPointCollector result;
    gjk.getClosestPoints(in, result, nullptr);
    // Returning here skips the final assignment, so the caller keeps the distance from Bullet's
    // cast.
    if (!result.m_hasResult) return;
    if (result.m_distance < 0) break;  // overshot: keep what we have
    // How fast the gap closes per unit of travel. The normal points from the target to the moving
    // shape, so heading for the target makes the dot product negative and the minus sign makes
    // approach positive.
    const float approach = -result.m_normalOnBInWorld.dot(dir);
    normal = result.m_normalOnBInWorld;
    point = result.m_pointInWorld;
    // Ends when the shapes touch, or when the motion is nearly parallel to the surface, where the
    // division below would throw t far away.
    if (result.m_distance < 1e-5f || approach <= 1e-4f) break;
    // Advances to where the gap would close if the surface were flat: a gap of 0.01 at an approach
    // of 0.5 needs 0.02 more travel. Curved surfaces need the repeated steps.
    t += result.m_distance / approach;
  }
  dist = t;
}

// A swept convex shape (already posed at the start) against one collider.
enum class SweepResult { Miss, Hit, StartOverlap };

SweepResult SweepCollider(const WorldImpl& w, const ColliderRec& c, const btConvexShape& shape,
                          const btTransform& start, const Ray& ray, HitInfo& out) {
  const btTransform t = w.ColliderWorldTransform(c);
  // An overlap at the start is told apart from a hit because it has no meaningful contact point or
  // travel distance. out is left untouched, and Sweep decides whether to report it.
  if (w.ShapesOverlap(&shape, start, c.btShape.get(), t)) return SweepResult::StartOverlap;
  btVector3 mn, mx, smn, smx;
  c.btShape->getAabb(t, mn, mx);
  // Taken with the start rotation but at the origin, so smn and smx are offsets from the shape's
  // centre.
  shape.getAabb(btTransform(start.getBasis(), btVector3(0, 0, 0)), smn, smx);
  const btVector3 slack(kClipSlack, kClipSlack, kClipSlack);
  Ray shifted = ray;
  shifted.origin = start.getOrigin();
  float t0, t1;
  // Adding the shape's bounds to the target's reduces the sweep to a ray through the centre. A
  // sphere of radius 0.5 against a target from 2 to 4 is clipped to 1.45 to 4.55 with slack. This
  // relies on shapes symmetric about their centre, as the spheres, boxes and capsules used here
  // are.
  if (!ClipToAabb(shifted, mn + smn - slack, mx + smx + slack, t0, t1)) return SweepResult::Miss;
  const btTransform from(start.getBasis(), start.getOrigin() + ray.dir * t0);
  const btTransform to(start.getBasis(), start.getOrigin() + ray.dir * t1);
  btCollisionWorld::ClosestConvexResultCallback cb(from.getOrigin(), to.getOrigin());
  btCollisionObject probe;
  btCollisionWorld::objectQuerySingle(&shape, from, to, &probe, c.btShape.get(), t, cb, 0);
  if (!cb.hasHit()) return SweepResult::Miss;
  float dist = t0 + cb.m_closestHitFraction * (t1 - t0);
  btVector3 point = cb.m_hitPointWorld;
  btVector3 normal = cb.m_hitNormalWorld.normalized();
  // The refinement works on pairs of convex shapes, so hits on non-convex targets such as triangle
  // meshes keep the values from Bullet's cast.
  if (c.btShape->isConvex()) RefineSweepHit(static_cast<const btConvexShape&>(*c.btShape), t, shape, start, ray.dir, dist, point, normal);
  // Refinement can move the contact past the end of the sweep, so the range has to be checked
  // after it.
  if (dist > ray.length) return SweepResult::Miss;
  out = MakeHit(c, point, normal, dist, -1);
  return SweepResult::Hit;
}

void SortHits(std::vector<HitInfo>& hits) {
  std::sort(hits.begin(), hits.end(), [](const HitInfo& a, const HitInfo& b) {
    // Equal distances fall back to the collider id, which gives a fixed order to ties such as
    // several start overlaps at distance 0.
    return a.distance != b.distance ? a.distance < b.distance : a.collider < b.collider;
  });
}

// Runs a sweep over every candidate. `all` keeps every hit, start overlaps at distance 0.
std::vector<HitInfo> Sweep(const WorldImpl& w, const btConvexShape& shape, const btTransform& start,
                              Vector3 direction, float maxDistance, const QueryFilter& filter, bool all) {
  std::vector<HitInfo> hits;
  Ray ray;
  if (!MakeRay(FromBt(start.getOrigin()), direction, maxDistance, ray)) return hits;
  btVector3 mn, mx;
  shape.getAabb(btTransform(start.getBasis(), btVector3(0, 0, 0)), mn, mx);
  if (!FiniteBox(mn, mx)) return hits;  // a NaN size or radius
  // The larger reach on each axis is used, so the same grow covers both the negative and the
  // positive side.
  const btVector3 grow(std::max(-mn.x(), mx.x()), std::max(-mn.y(), mx.y()), std::max(-mn.z(), mx.z()));
  const Candidates cand = GatherAlongRay(w, ray, grow);
  for (ColliderRec* c : cand.list) {
    if (!PassesFilter(w, *c, filter)) continue;
    HitInfo h;
    const SweepResult r = SweepCollider(w, *c, shape, start, ray, h);
    if (r == SweepResult::Hit) {
      hits.push_back(h);
    } else if (r == SweepResult::StartOverlap && all) {
      // No contact point exists for a start overlap, so the point is zero and the normal faces
      // against the motion. Single casts drop such colliders, which lets a shape that starts
      // inside one still hit another further on.
      hits.push_back(MakeHit(*c, btVector3(0, 0, 0), -ray.dir, 0, -1));
    }
  }
  SortHits(hits);
  // Cut down after sorting, because candidates arrive in id order and the first one hit need not
  // be the nearest.
  if (!all && hits.size() > 1) hits.resize(1);
  return hits;
}

// Shared by all the world raycasts. It gathers and sorts every hit, so a single Raycast costs as
// much as RaycastAll and differs just in taking the front element.
std::vector<HitInfo> RayAll(const WorldImpl& w, Vector3 origin, Vector3 direction, float maxDistance,
                               const QueryFilter& filter) {
  std::vector<HitInfo> hits;
  Ray ray;
  if (!MakeRay(origin, direction, maxDistance, ray)) return hits;
  const Candidates cand = GatherAlongRay(w, ray, btVector3(0, 0, 0));
  for (ColliderRec* c : cand.list) {
    if (!PassesFilter(w, *c, filter)) continue;
    HitInfo h;
    if (RayCollider(w, *c, ray, h)) hits.push_back(h);
  }
  SortHits(hits);
  return hits;
}

// Expects hits sorted nearest first. A null out is allowed when the caller wants a yes or no, and
// on a miss out is not written.
bool TakeFirst(const std::vector<HitInfo>& hits, HitInfo* out) {
  if (hits.empty()) return false;
  if (out) *out = hits.front();
  return true;
}

int CopyInto(const std::vector<HitInfo>& hits, std::span<HitInfo> results) {
  // Because the hits are sorted, a short span receives the nearest ones. With 5 hits and room for
  // 3, the first 3 are copied and 3 is returned; spare elements of a longer span keep their old
  // values.
  const std::size_t n = std::min(hits.size(), results.size());
  std::copy_n(hits.begin(), n, results.begin());
  return static_cast<int>(n);
}

// Query shapes: made on the spot, posed by the caller.
btCapsuleShape MakeCapsule(Vector3 p1, Vector3 p2, float radius, btTransform& pose) {
  const btVector3 a = ToBt(p1), b = ToBt(p2);
  const btVector3 axis = b - a;
  const float len = axis.length();
  btQuaternion rot = btQuaternion::getIdentity();
  // Bullet's capsule runs along its local y axis, so the rotation turns y onto the line between
  // the points. Coinciding points have no direction to divide out; they keep the identity and give
  // a capsule that is in effect a sphere.
  if (len > 1e-6f) {
    btVector3 up(0, 1, 0), dir = axis / len;
    rot = shortestArcQuatNormalize2(up, dir);
  }
  pose = btTransform(rot, (a + b) * 0.5f);
  // Bullet's height is the distance between the cap centres, without the caps. Points 2 apart with
  // radius 0.5 give height 2 and a total length of 3.
  return btCapsuleShape(std::max(detail::Extent(radius), 1e-4f), len);
}

btBoxShape MakeBox(Vector3 halfExtents) {
  btVector3 h(detail::Extent(halfExtents.x), detail::Extent(halfExtents.y), detail::Extent(halfExtents.z));
  // Gives flat or empty boxes a minimal thickness, so a zero half extent still makes a usable
  // convex shape.
  h.setMax(btVector3(1e-4f, 1e-4f, 1e-4f));
  btBoxShape box(h);
  box.setMargin(0);  // sharp corners: a turned box cast leads with its true corner
  return box;
}

std::vector<ColliderId> Overlap(const WorldImpl& w, const btCollisionShape& shape, const btTransform& pose,
                                const QueryFilter& filter, std::size_t cap, bool stopAtFirst) {
  std::vector<ColliderId> out;
  btVector3 mn, mx;
  shape.getAabb(pose, mn, mx);
  if (!FiniteBox(mn, mx)) return out;  // a NaN position, size or radius
  const Candidates cand = GatherInAabb(w, mn, mx);
  for (ColliderRec* c : cand.list) {
    // Checked before a collider is added, so a cap of 0 returns nothing. Candidates come in id
    // order, so a cap keeps the lowest matching ids and not the nearest colliders.
    if (out.size() >= cap) break;
    if (!PassesFilter(w, *c, filter)) continue;
    // The broadphase compares bounding boxes, which can touch while the shapes do not, so the real
    // shapes are tested here.
    if (!w.ShapesOverlap(&shape, pose, c->btShape.get(), w.ColliderWorldTransform(*c))) continue;
    out.push_back(c->id);
    if (stopAtFirst) break;
  }
  return out;
}

// The largest size_t, which a result list never reaches.
constexpr std::size_t kNoCap = static_cast<std::size_t>(-1);

}  // namespace

bool PhysicsWorld::Raycast(Vector3 origin, Vector3 direction, HitInfo* hit, float maxDistance,
                           const QueryFilter& filter) const {
  return TakeFirst(RayAll(*impl_, origin, direction, maxDistance, filter), hit);
}

std::vector<HitInfo> PhysicsWorld::RaycastAll(Vector3 origin, Vector3 direction, float maxDistance,
                                                 const QueryFilter& filter) const {
  return RayAll(*impl_, origin, direction, maxDistance, filter);
}

int PhysicsWorld::RaycastNonAlloc(Vector3 origin, Vector3 direction, std::span<HitInfo> results, float maxDistance,
                                  const QueryFilter& filter) const {
  return CopyInto(RayAll(*impl_, origin, direction, maxDistance, filter), results);
}

bool PhysicsWorld::SphereCast(Vector3 origin, float radius, Vector3 direction, HitInfo* hit, float maxDistance,
                              const QueryFilter& filter) const {
  btSphereShape s(std::max(detail::Extent(radius), 1e-4f));
  return TakeFirst(Sweep(*impl_, s, btTransform(btQuaternion::getIdentity(), ToBt(origin)), direction, maxDistance,
                         filter, false),
                   hit);
}

std::vector<HitInfo> PhysicsWorld::SphereCastAll(Vector3 origin, float radius, Vector3 direction,
                                                    float maxDistance, const QueryFilter& filter) const {
  // Unlike SphereCast, this reports colliders the sphere already overlaps at the start, at
  // distance 0. It can therefore return entries where SphereCast returns false.
  btSphereShape s(std::max(detail::Extent(radius), 1e-4f));
  return Sweep(*impl_, s, btTransform(btQuaternion::getIdentity(), ToBt(origin)), direction, maxDistance, filter,
               true);
}

bool PhysicsWorld::BoxCast(Vector3 center, Vector3 halfExtents, Vector3 direction, HitInfo* hit,
                           Quaternion orientation, float maxDistance, const QueryFilter& filter) const {
  btBoxShape box = MakeBox(halfExtents);
  const btTransform start(detail::SafeRotation(orientation), ToBt(center));
  return TakeFirst(Sweep(*impl_, box, start, direction, maxDistance, filter, false), hit);
}

std::vector<HitInfo> PhysicsWorld::BoxCastAll(Vector3 center, Vector3 halfExtents, Vector3 direction,
                                                 Quaternion orientation, float maxDistance,
                                                 const QueryFilter& filter) const {
  btBoxShape box = MakeBox(halfExtents);
  const btTransform start(detail::SafeRotation(orientation), ToBt(center));
  return Sweep(*impl_, box, start, direction, maxDistance, filter, true);
}

bool PhysicsWorld::CapsuleCast(Vector3 point1, Vector3 point2, float radius, Vector3 direction, HitInfo* hit,
                               float maxDistance, const QueryFilter& filter) const {
  btTransform pose;
  // MakeCapsule also fills pose, so it must run before pose is handed to the sweep.
  btCapsuleShape cap = MakeCapsule(point1, point2, radius, pose);
  return TakeFirst(Sweep(*impl_, cap, pose, direction, maxDistance, filter, false), hit);
}

std::vector<HitInfo> PhysicsWorld::CapsuleCastAll(Vector3 point1, Vector3 point2, float radius, Vector3 direction,
                                                     float maxDistance, const QueryFilter& filter) const {
  btTransform pose;
  btCapsuleShape cap = MakeCapsule(point1, point2, radius, pose);
  return Sweep(*impl_, cap, pose, direction, maxDistance, filter, true);
}

bool PhysicsWorld::CheckSphere(Vector3 position, float radius, const QueryFilter& filter) const {
  btSphereShape s(std::max(detail::Extent(radius), 1e-4f));
  // Stops at the first overlap, since whether one exists is all that is asked.
  return !Overlap(*impl_, s, btTransform(btQuaternion::getIdentity(), ToBt(position)), filter, kNoCap, true).empty();
}

bool PhysicsWorld::CheckBox(Vector3 center, Vector3 halfExtents, Quaternion orientation,
                            const QueryFilter& filter) const {
  btBoxShape box = MakeBox(halfExtents);
  return !Overlap(*impl_, box, btTransform(detail::SafeRotation(orientation), ToBt(center)), filter, kNoCap, true)
              .empty();
}

bool PhysicsWorld::CheckCapsule(Vector3 point1, Vector3 point2, float radius, const QueryFilter& filter) const {
  btTransform pose;
  btCapsuleShape cap = MakeCapsule(point1, point2, radius, pose);
  return !Overlap(*impl_, cap, pose, filter, kNoCap, true).empty();
}

std::vector<ColliderId> PhysicsWorld::OverlapSphere(Vector3 position, float radius, const QueryFilter& filter) const {
  btSphereShape s(std::max(detail::Extent(radius), 1e-4f));
  return Overlap(*impl_, s, btTransform(btQuaternion::getIdentity(), ToBt(position)), filter, kNoCap, false);
}

std::vector<ColliderId> PhysicsWorld::OverlapBox(Vector3 center, Vector3 halfExtents, Quaternion orientation,
                                                 const QueryFilter& filter) const {
  btBoxShape box = MakeBox(halfExtents);
  return Overlap(*impl_, box, btTransform(detail::SafeRotation(orientation), ToBt(center)), filter, kNoCap, false);
}

std::vector<ColliderId> PhysicsWorld::OverlapCapsule(Vector3 point1, Vector3 point2, float radius,
                                                     const QueryFilter& filter) const {
  btTransform pose;
  btCapsuleShape cap = MakeCapsule(point1, point2, radius, pose);
  return Overlap(*impl_, cap, pose, filter, kNoCap, false);
}

namespace {
// Copies without a bounds check, so ids must not be longer than results. The callers ensure this
// by passing results.size() as the cap to Overlap.
int CopyIds(const std::vector<ColliderId>& ids, std::span<ColliderId> results) {
  std::copy(ids.begin(), ids.end(), results.begin());
  return static_cast<int>(ids.size());
}
}  // namespace

int PhysicsWorld::OverlapSphereNonAlloc(Vector3 position, float radius, std::span<ColliderId> results,
                                        const QueryFilter& filter) const {
  btSphereShape s(std::max(detail::Extent(radius), 1e-4f));
  // A return value equal to results.size() can mean that more colliders overlap than fitted, as
  // the search ends once the span is full.
  return CopyIds(Overlap(*impl_, s, btTransform(btQuaternion::getIdentity(), ToBt(position)), filter, results.size(),
                         false),
                 results);
}

int PhysicsWorld::OverlapBoxNonAlloc(Vector3 center, Vector3 halfExtents, std::span<ColliderId> results,
                                     Quaternion orientation, const QueryFilter& filter) const {
  btBoxShape box = MakeBox(halfExtents);
  return CopyIds(Overlap(*impl_, box, btTransform(detail::SafeRotation(orientation), ToBt(center)), filter,
                         results.size(), false),
                 results);
}

int PhysicsWorld::OverlapCapsuleNonAlloc(Vector3 point1, Vector3 point2, float radius, std::span<ColliderId> results,
                                         const QueryFilter& filter) const {
  btTransform pose;
  btCapsuleShape cap = MakeCapsule(point1, point2, radius, pose);
  return CopyIds(Overlap(*impl_, cap, pose, filter, results.size(), false), results);
}

bool PhysicsWorld::ColliderRaycast(ColliderId id, Vector3 origin, Vector3 direction, HitInfo* hit,
                                   float maxDistance) const {
  const ColliderRec* c = impl_->FindCollider(id);
  // No filter applies here: layer, trigger state and the ignore ids are not looked at, and an
  // active collider is enough. hit is written just on success.
  if (c == nullptr || !c->Active()) return false;
  Ray ray;
  if (!MakeRay(origin, direction, maxDistance, ray)) return false;
  HitInfo h;
  if (!RayCollider(*impl_, *c, ray, h)) return false;
  if (hit) *hit = h;
  return true;
}

Vector3 PhysicsWorld::ClosestPoint(ColliderId id, Vector3 point) const {
  const ColliderRec* c = impl_->FindCollider(id);
  // Returning the input point doubles as the answer for an unknown or inactive collider and for a
  // non-finite point, so callers cannot tell these apart from a point inside the shape.
  if (c == nullptr || !c->Active() || !detail::Finite(point)) return point;
  const btTransform t = impl_->ColliderWorldTransform(*c);
  const btVector3 p = ToBt(point);
  const btVector3 local = t.invXform(p);
  switch (c->btShape->getShapeType()) {
    case BOX_SHAPE_PROXYTYPE: {
      const btVector3 h = static_cast<const btBoxShape*>(c->btShape.get())->getHalfExtentsWithMargin();
      btVector3 q = local;
      // Clamps each local coordinate to the box: with h = (1,1,1), the point (3, 0.5, -2) becomes
      // (1, 0.5, -1). A point inside is left in place by the same clamp.
      q.setMax(-h);
      q.setMin(h);
      return FromBt(t * q);
    }
    case SPHERE_SHAPE_PROXYTYPE: {
      const float r = static_cast<const btSphereShape*>(c->btShape.get())->getRadius();
      // Points inside are returned as they are, which also keeps the zero vector at the centre
      // away from normalized().
      if (local.length2() <= r * r) return point;
      return FromBt(t * (local.normalized() * r));
    }
    case CAPSULE_SHAPE_PROXYTYPE: {
      const auto* cap = static_cast<const btCapsuleShape*>(c->btShape.get());
      btVector3 axisPoint(0, 0, 0);
      // Finds the nearest point on the capsule's inner segment, after which the case is that of a
      // sphere around it. With half height 1 and radius 0.5 along y, (0,3,0) gives the axis point
      // (0,1,0) and the result (0,1.5,0).
      axisPoint[cap->getUpAxis()] = std::clamp(local[cap->getUpAxis()], -cap->getHalfHeight(), cap->getHalfHeight());
      const btVector3 off = local - axisPoint;
      if (off.length2() <= cap->getRadius() * cap->getRadius()) return point;
      return FromBt(t * (axisPoint + off.normalized() * cap->getRadius()));
    }
    default: {
      if (!c->btShape->isConvex()) return point;
      btGjkEpaSolver2::sResults r;
      const btScalar d =
          btGjkEpaSolver2::SignedDistance(p, 0, static_cast<const btConvexShape*>(c->btShape.get()), t, r);
      // The query point is treated as a sphere of radius 0, so a distance of zero or less means it
      // touches or lies inside the shape. Otherwise witnesses[0] is the nearest point on the
      // shape, already in world space.
      if (d <= 0) return point;
      return FromBt(r.witnesses[0]);
    }
  }
}

}  // namespace corvend::physics
