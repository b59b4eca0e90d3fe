#pragma once

// The shadow query's body, for the few units that call it per light sample: inline there, it
// spares a call and the copies of its arguments. Brings Embree's types in, so it is included
// only where the query runs, never from a widely included header.

#include "renderer/core/numeric.h"
#include "renderer/scene/groundsurface.h"
#include "renderer/scene/instance.h"
#include "renderer/scene/intersector.h"
#include "renderer/scene/spacepartition.h"

#include <embree3/rtcore.h>

#include <cstddef>

namespace qx::vantu {

namespace shadowquery {

// A shadow query's context: Embree hands the filter the context it was given.
struct ShadowContext {
    RTCIntersectContext context;
    SpacePartition::BlocksShadow blocks = nullptr;
    const void *user = nullptr;
    bool undecided = false;
};

// Keeps the hits that block; passes the others on, noting that one was met.
void shadowFilter(const RTCFilterFunctionNArguments *args);

} // namespace shadowquery

inline SpacePartition::Shadow shadowQuery(const SpacePartition &partition, const Ray &ray,
                                          float tNear, double tFar,
                                          SpacePartition::BlocksShadow blocks, const void *user)
{
    using Shadow = SpacePartition::Shadow;
    const float tNearAbove = Numeric::floatAbove(tNear);
    bool undecided = false;
    if (partition.topScene && partition.isBuilt()) {
        static_assert(offsetof(shadowquery::ShadowContext, context) == 0);
        shadowquery::ShadowContext shadow;
        rtcInitIntersectContext(&shadow.context);
        shadow.context.flags = RTC_INTERSECT_CONTEXT_FLAG_INCOHERENT;
        shadow.context.filter = shadowquery::shadowFilter;
        shadow.blocks = blocks;
        shadow.user = user;
        RTCRay r;
        r.org_x = float(ray.origin.x);
        r.org_y = float(ray.origin.y);
        r.org_z = float(ray.origin.z);
        r.dir_x = float(ray.direction.x);
        r.dir_y = float(ray.direction.y);
        r.dir_z = float(ray.direction.z);
        r.tnear = tNearAbove;
        r.time = 0.0f;
        r.tfar = float(tFar);
        r.mask = 0xffffffffu;
        r.id = 0;
        r.flags = 0;
        rtcOccluded1(partition.topScene, &shadow.context, &r);
        if (r.tfar < 0.0f)
            return Shadow::Blocked;
        undecided = shadow.undecided;
    }
    if (partition.groundIntersector && partition.groundInstance) {
        const double height =
            static_cast<const GroundSurface *>(partition.groundIntersector)->height;
        const double tGround = (height - ray.origin.z) * ray.invDirectionZ;
        if (tGround < tFar && tGround > double(tNearAbove)) {
            if (blocks(user, uint32_t(partition.groundInstance->index), 0))
                return Shadow::Blocked;
            undecided = true;
        }
    }
    return undecided ? Shadow::Undecided : Shadow::Clear;
}

} // namespace qx::vantu
