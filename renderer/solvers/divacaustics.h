#pragma once

#include "renderer/core/basictypes.h"
#include "renderer/core/nearestsearchmaxradius.h"
#include "renderer/core/vector.h"
#include "renderer/image/imagefloat.h"
#include "renderer/solvers/pathvertex.h"
#include "renderer/solvers/radiusschedule.h"

#include <cstdint>

namespace qx::vantu {

class DivaThread;

// The caustic photons of the production solver: the records the light subpaths of the last
// iteration left on the first rough surface after a chain of smooth events, a search grid over
// their positions, and the per-pixel gather radii over the render region, which shrink as the
// iterations go on (progressive photon mapping). Rebuilt by the render thread between two pool
// runs; read by every worker during a run.
class CausticPhotons {
public:
    // A caustic record without its position, which the grid indexes.
    struct Payload {
        float throughput[8];
        // The reversed arrival direction.
        float direction[3];
        float facingNormal[3];
        ControlBounces bounces;
        bool hiddenLight;
        bool hiddenOnly;
    };

    // A zeroed radius image of the region's size, at the start of the schedule; false when it
    // cannot be allocated.
    bool createRadii(uint32_t width, uint32_t height);
    // The largest radius, at least 1e-7.
    void updateMaxRadius();
    // The radius reduction after the iteration that brought the count to n.
    void shrinkRadii(uint32_t n);
    // The gather radius of region pixel (x, y), clamped into the image; at least 1e-7.
    float radiusAt(int64_t x, int64_t y) const;

    // Moves the caustic records of the workers' last iteration into the payload and position
    // arrays (worker by worker, in index order), empties the workers' lists and rebuilds the
    // grid with the largest radius. lightPaths is the number of light subpaths the records came
    // from. False when the arrays cannot be allocated: no photons are gathered then.
    bool collect(DivaThread *const *workers, uint32_t count, uint64_t lightPaths);
    // Forgets the photons (the radii stay) and the sets collected.
    void clear();
    // Whether there are photons to gather: at least one light subpath was traced for them.
    bool active() const { return paths > 0; }
    // The weight of the photons of a light that only photons find: the first iteration of a
    // render has none to gather, so the first set stands for that iteration too, and the
    // image has their light in full from its second sample on.
    float onlyStrategyWeight() const { return sets == 1 ? 2.0f : 1.0f; }

    NearestSearchMaxRadius grid;
    Vector<Payload, true> payloads;
    Vector<float3, true> positions;
    // The starting radii of the pre-pass; the radii of the moment are these times the
    // schedule's scale.
    ImageFloat radii;
    RadiusSchedule schedule;
    float maxRadius = 0.0f;
    // The light subpaths the photons come from, which their density is divided by.
    uint64_t paths = 0;
    // The sets collected since the last clear: the iterations the photons came from.
    uint32_t sets = 0;
};

} // namespace qx::vantu
