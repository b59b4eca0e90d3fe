#pragma once

// The shadow query's body, for the few units that call it per light sample: inline there, it
// spares a call and the copies of its arguments. Brings Embree's types in, so it is included
// only where the query runs, never from a widely included header.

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

// The segment from origin along the unit direction, from tNearAbove (already the float above
// the start) to tFar. Only a ground plane reads 1/direction.z: it is formed there.
inline SpacePartition::Shadow shadowQuery(const SpacePartition &partition, const double3 &origin,
                                          const double3 &direction, float tNearAbove, double tFar,
                                          SpacePartition::BlocksShadow blocks, const void *user)
{
    using Shadow = SpacePartition::Shadow;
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
        r.org_x = float(origin.x);
        r.org_y = float(origin.y);
        r.org_z = float(origin.z);
        r.dir_x = float(direction.x);
        r.dir_y = float(direction.y);
        r.dir_z = float(direction.z);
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
        const double tGround = (height - origin.z) * Ray::inverseZ(direction.z);
        if (tGround < tFar && tGround > double(tNearAbove)) {
            if (blocks(user, uint32_t(partition.groundInstance->index), 0))
                return Shadow::Blocked;
            undecided = true;
        }
    }
    return undecided ? Shadow::Undecided : Shadow::Clear;
}

} // namespace qx::vantu
