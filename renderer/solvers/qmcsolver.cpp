/*
 * Runs the QMC table search where a renderer would stand and shows its progress as an image.
 * onStart makes the plain 1:1 buffers and starts render() on the render thread, which hands
 * QmcTableSearch::run a callback. After a chosen pair the callback draws the pair's occupied cells
 * into the accumulation image, publishes it through updateDisplayImage and tells the search
 * whether to go on. The table is written once the search is complete.
 */
#include "renderer/solvers/qmcsolver.h"

#include "foundation/fs.h"
#include "foundation/logging.h"
#include "foundation/os.h"
#include "renderer/cameras/camera.h"
#include "renderer/solvers/qmctable.h"

#include <xmmintrin.h>

namespace qx::vantu {

namespace {

// The Morton code's column (even bits) and row (odd bits).
uint2 deinterleave(uint32_t code)
{
    uint2 cell;
    for (uint32_t bit = 0; bit < 6; ++bit) {
        cell.x |= ((code >> (2 * bit)) & 1u) << bit;
        cell.y |= ((code >> (2 * bit + 1)) & 1u) << bit;
    }
    return cell;
}

} // namespace

QmcSolver::QmcSolver(vantu_sdk::Node pass) : Solver(std::move(pass))
{
    useProductionBuffers = false;
}

QmcSolver::~QmcSolver()
{
    // The render thread uses members of this class, which are gone by the time the base destructor
    // runs, so the join has to happen here.
    joinRenderThread();
}

bool QmcSolver::onParameter(const SolverParameter &parameter)
{
    const String &name = parameter.name;
    return name == "bouncesDiffuse" || name == "bouncesSpecular" || name == "treeModeMaxDepth" ||
           name == "causticsComplexity";
}

void QmcSolver::onStart()
{
    notifyStart();
    if (!createBuffers())
        logError("Insufficient memory: could not allocate VSI buffers.");
    startRenderThread([this] { render(); });
}

void QmcSolver::render()
{
    // Bits 15 and 6 of the SSE control register flush denormal results to zero and read denormal
    // inputs as zero, for this thread alone.
    _mm_setcsr(_mm_getcsr() | 0x8040u);
    if (camera)
        vsi.exposureScale = camera->onGetSensorIso() * 0.01f * camera->onGetShutterSpeed();
    vsi.clear();
    Vector2d<float3> &image = vsi.buffers.accum1x1;
    for (uint32_t i = 0; i < image.count; ++i)
        image.data[i] = {};

    QmcTableSearch search;
    if (!search.create(candidateCount)) {
        notifyError(String("Insufficient memory: the QMC table search needs its working set."));
        failed.store(true);
        endRender();
        return;
    }
    const uint2 resolution = camera ? camera->sensor.resolution : uint2{};
    const bool complete = search.run([&](const QmcTableSearch::PairResult &result) {
        // The pair's finest cells as dots of its colour; cells without a sample are black.
        const LatinHypercube &chosen = search.chosen(result.pair);
        if (image.width >= 2 && image.height >= 2 && resolution.x && resolution.y) {
            for (uint32_t code = 0; code < 4096; ++code) {
                const uint2 cell = deinterleave(code);
                // The cell's centre scaled to the image: at a width of 640, column 0 gives 0.5 *
                // 640 / 64 = 5, drawn at 6 after the shift by 1.
                const uint32_t px = uint32_t((cell.x + 0.5) * resolution.x / 64.0);
                const uint32_t py = uint32_t((cell.y + 0.5) * resolution.y / 64.0);
                if (px + 1 >= image.width || py + 1 >= image.height)
                    continue;
                const bool occupied = chosen.counts[chosen.firstLeaf + code] != 0;
                image.at(px + 1, py + 1) =
                    occupied ? float3{result.colour[0], result.colour[1], result.colour[2]}
                             : float3{};
            }
        }
        totalSamples = 0;
        // With one iteration generateImage1x1 divides the sums by 1, so the colours written above
        // are changed by the exposure but not by an average.
        iterations = 1;
        vsi.header.iterations = 1;
        updateDisplayImage(true, denoiserEnabled());
        if (stopRequested.load())
            return false;
        logInfo("%s", QmcTableSearch::logLine(result).buf());
        return true;
    });
    if (complete) {
        const String path = qmcTableOutputPath(fs::exeDir(), os::getEnv(String("VANTU_DIR")));
        if (path.isEmpty())
            logError("Cannot write the QMC table: VANTU_DIR is not set.");
        else if (writeQmcTable(path, search))
            writtenPath = path;
    }
    endRender();
}

} // namespace qx::vantu
