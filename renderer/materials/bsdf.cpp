/*
 * Gives the reflectance hooks inert defaults, so derived classes need not override them, and
 * defines the mutex that table preparation locks.
 */
#include "renderer/materials/bsdf.h"

namespace qx::vantu {

std::mutex s_prepareMutex;

double Bsdf::onComputeReflectance(const double3 &, const MaterialNode &) const
{
    return 0.0;
}

double Bsdf::onComputeReflectanceUniformSamplingBruteForce(const double3 &, const MaterialNode &,
                                                           unsigned) const
{
    return 0.0;
}

// Leaves the output spectrum unwritten, so the caller keeps whatever it held before.
void Bsdf::onComputeReflectanceImportanceSamplingBruteForce(SpecF &, const double3 &,
                                                            const MaterialNode &, unsigned) const
{
}

} // namespace qx::vantu
