#include "renderoptions.h"

namespace qx::bench {

SceneRenderOptions referenceRenderOptions(const SceneRenderOptions &options, double seconds)
{
    // Only what defines the image is taken over: a state file would make the reference that
    // state's images, and a denoised reference would not be the estimator's own mean.
    SceneRenderOptions reference;
    reference.scene = options.scene;
    reference.width = options.width;
    reference.height = options.height;
    reference.threads = options.threads;
    reference.verbose = options.verbose;
    reference.solver = "production";
    reference.mode = "bpt";
    reference.seconds = seconds;
    reference.timeout = seconds + options.timeout;
    return reference;
}

} // namespace qx::bench
