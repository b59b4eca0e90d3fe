#include "scenerender.h"

#include "bench.h"
#include "scenerays.h"

#include "engine/engine.h"
#include "engine/engineobserver.h"
#include "engine/impl/engine.h"
#include "engine/vantu.h"
#include "foundation/logging.h"
#include "foundation/spookyhash.h"
#include "foundation/string.h"
#include "foundation/zip.h"
#include "renderer/core/vector2d.h"
#include "renderer/solvers/solver.h"
#include "vantu_sdk/vsiheader.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/interfaces/iscene.h"
#include "vantu_sdk/scene.h"
#include "vantu_sdk/valuetypes.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

namespace qx::bench {
namespace {

namespace stdfs = std::filesystem;
using vantu_sdk::interfaces::IInput;
using vantu_sdk::interfaces::INode;

// The pixels of a linear image as red, green, blue floats.
std::vector<float> rgbValues(const qx::vantu::Vector2d<qx::vantu::float3> &image)
{
    std::vector<float> values(uint64_t(image.width) * image.height * 3);
    for (uint64_t i = 0; i < uint64_t(image.width) * image.height; ++i) {
        values[3 * i] = image.data[i].x;
        values[3 * i + 1] = image.data[i].y;
        values[3 * i + 2] = image.data[i].z;
    }
    return values;
}

std::string text(const String &value)
{
    return std::string(value.buf(), value.length());
}

// Keeps the log out of the figures: warnings and errors go to standard error, the first
// error is kept for the report, information lines are dropped.
class LogSink {
public:
    explicit LogSink(bool verbose) : m_verbose(verbose)
    {
        logSubscribe(this, &LogSink::onLog);
        logFlushStartupEntries();
    }
    ~LogSink() { logUnsubscribe(this); }
    LogSink(const LogSink &) = delete;
    LogSink &operator=(const LogSink &) = delete;

    std::string firstError()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_firstError;
    }

private:
    static void onLog(void *context, LogType type, const char *line)
    {
        auto *self = static_cast<LogSink *>(context);
        if (type != LogType::Warning && type != LogType::Error) {
            if (self->m_verbose)
                std::fprintf(stderr, "%s\n", line);
            return;
        }
        std::fprintf(stderr, "%s: %s\n", type == LogType::Error ? "error" : "warning", line);
        if (type != LogType::Error)
            return;
        std::lock_guard<std::mutex> lock(self->m_mutex);
        if (self->m_firstError.empty())
            self->m_firstError = line;
    }

    const bool m_verbose;
    std::mutex m_mutex;
    std::string m_firstError;
};

// Follows one pass of a render: the time of its start, its first image, the first image that
// meets the error target, its errors and its end. Called on the engine's threads.
class RenderWatch : public vantu_sdk::EngineObserver {
public:
    RenderWatch(std::string pass, const std::vector<float> *reference, double target)
        : m_pass(std::move(pass)), m_reference(reference), m_target(target)
    {
    }

    void begin() { m_start = now(); }
    double startedSeconds() const { return m_started.load(); }
    double firstImageSeconds() const { return m_firstImage.load(); }
    double targetSeconds() const { return m_targetReached.load(); }
    bool stopped() const { return m_stopped.load(); }
    bool anyStop() const { return m_anyStop.load(); }
    std::string error()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_error;
    }

    void onStarted(String pass) override
    {
        if (text(pass) == m_pass && m_started.load() < 0.0)
            m_started.store(now() - m_start);
    }
    void onError(String pass, String message) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_error.empty())
            m_error = text(message);
    }
    void onImage(String pass, vantu_sdk::Image image) override
    {
        if (text(pass) != m_pass || !image.usable())
            return;
        const double at = now() - m_start;
        if (m_firstImage.load() < 0.0)
            m_firstImage.store(at);
        if (!m_reference || m_targetReached.load() >= 0.0)
            return;
        const vantu_sdk::impl::Image *record = image.record();
        const uint64_t values = record->width * record->height * 3;
        if (values != m_reference->size())
            return;
        m_pixels.assign(record->rgb, record->rgb + values);
        if (rmse(m_pixels, *m_reference) <= m_target)
            m_targetReached.store(at);
    }
    void onStopped(String pass) override
    {
        m_anyStop.store(true);
        if (text(pass) == m_pass)
            m_stopped.store(true);
    }

private:
    const std::string m_pass;
    const std::vector<float> *m_reference;
    const double m_target;
    double m_start = 0.0;
    std::atomic<double> m_started{-1.0};
    std::atomic<double> m_firstImage{-1.0};
    std::atomic<double> m_targetReached{-1.0};
    std::atomic<bool> m_stopped{false};
    std::atomic<bool> m_anyStop{false};
    std::mutex m_mutex;
    std::string m_error;
    // Only the image thread uses it.
    std::vector<float> m_pixels;
};

bool setInput(INode *node, const char *name, const String &value)
{
    IInput *input = node ? node->input(String(name)) : nullptr;
    return input && input->setString(value);
}

template <class T> bool setInput(INode *node, const char *name, const T &value)
{
    IInput *input = node ? node->input(String(name)) : nullptr;
    return input && input->set(value);
}

// The lowest quality level whose sample count reaches samples.
unsigned long long levelForSamples(uint32_t samples)
{
    int32_t level = 1;
    while (level < 100 && qx::vantu::Solver::samplesAtLevel(level) < int64_t(samples))
        ++level;
    return (unsigned long long)level;
}

// The production solver's modes and the other solvers, as the developer beauty pass names
// them.
std::string engineModeOf(const SceneRenderOptions &options, std::string &error)
{
    if (options.solver == "interactive")
        return "ipr";
    if (options.solver == "photon")
        return "ppm";
    if (options.solver != "production") {
        error = "Unknown solver '" + options.solver +
                "' (production, interactive or photon).";
        return std::string();
    }
    static const char *const modes[] = {"bpt", "ppt", "ptdl", "ptmis", "lt"};
    if (options.mode.empty() ||
        std::find_if(std::begin(modes), std::end(modes), [&](const char *mode) {
            return options.mode == mode;
        }) != std::end(modes))
        return options.mode;
    error = "Unknown mode '" + options.mode + "' (bpt, ppt, ptdl, ptmis or lt).";
    return std::string();
}

// Points the scene's settings, camera and beauty pass at the options; the beauty pass node is
// returned through beauty (it is replaced when the solver or mode changes).
bool configure(vantu_sdk::Scene &scene, const SceneRenderOptions &options, INode *&beauty,
               std::string &error)
{
    INode *settings = scene->settings(false);
    INode *camera = scene->camera();
    beauty = scene->beautyPass();
    if (!settings || !camera || !beauty) {
        error = "The scene has no settings with a camera and a beauty pass.";
        return false;
    }
    const std::string engineMode = engineModeOf(options, error);
    if (!error.empty())
        return false;
    if (!engineMode.empty()) {
        if (!beauty->isTypeOf(String("beautyPassDev2")))
            beauty = scene->convertNode(beauty, String("beautyPassDev2"));
        if (!beauty || !setInput(beauty, "engineMode", String(engineMode.c_str()))) {
            error = "The beauty pass cannot take the mode '" + engineMode + "'.";
            return false;
        }
    }
    const std::string name = options.outputName.empty()
                                 ? stdfs::path(options.scene).stem().string()
                                 : options.outputName;
    bool ok = setInput(settings, "outputDir", String(options.outputDir.c_str())) &&
              setInput(settings, "outputName", String(name.c_str())) &&
              setInput(settings, "threads", (long long)options.threads) &&
              // A benchmark measures this run alone, never one continued from an earlier state.
              setInput(beauty, "resume", String("disabled"));
    if (options.width && options.height)
        ok = ok && setInput(camera, "resolution",
                            vantu_sdk::Vec2d{double(options.width), double(options.height)});
    if (options.samples) {
        ok = ok && setInput(beauty, "stopAt", String("level")) &&
             setInput(beauty, "targetLevel", levelForSamples(options.samples));
    } else if (options.seconds > 0.0) {
        // The time budget is kept here, to the millisecond: no level ends the render first.
        ok = ok && setInput(beauty, "stopAt", String("level")) &&
             setInput(beauty, "targetLevel", 100ull);
    }
    if (!ok)
        error = "The scene's settings, camera or beauty pass do not take the options.";
    return ok;
}

// Reading the file's bytes, and for a zipped scene also expanding its entries (into a
// scratch folder inside folder, removed again), as the scene reader must.
double readAndInflateSeconds(const std::string &path, const std::string &folder)
{
    double seconds = bareReadSeconds(path.c_str());
    if (seconds < 0.0 || stdfs::path(path).extension() != ".vsz")
        return seconds;
    const stdfs::path scratch = stdfs::path(folder) / ".inflate";
    const double start = now();
    ZipReader zip;
    std::error_code code;
    stdfs::create_directories(scratch, code);
    if (zip.open(String(path.c_str())))
        for (uint64_t i = 0; i < zip.count(); ++i) {
            String name;
            if (zip.name(i, name) && isSafeZipEntryName(name) && !zip.isDir(i) &&
                zip.supported(i))
                zip.extract(i, String((scratch / std::to_string(i)).string().c_str()));
        }
    seconds += now() - start;
    stdfs::remove_all(scratch, code);
    return seconds;
}

uint64_t fileHash(const std::string &path, bool &ok)
{
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ok = bool(in) || in.eof();
    uint64_t hash1 = 0x5643a1b2c3d4e5f6ull, hash2 = 0x0123456789abcdefull;
    spookyHash128(bytes.data(), bytes.size(), &hash1, &hash2);
    return hash1;
}

// Each pixel's accumulated X + Y + Z over its sample count, before any tone curve, clamp or
// filter: what the solver estimates, where the final image is not linear in it. Left empty for
// a solver that accumulates elsewhere (no pixel counted).
void keepRadiance(const qx::vantu::Vsi &vsi, SceneRenderResult &result)
{
    const auto &sums = vsi.buffers.newProduction.xyzSums;
    const auto &counts = vsi.buffers.production.sampleCounts;
    const uint32_t w = result.width, h = result.height;
    if (sums.width != w + 1 || sums.height < h || counts.width != w || counts.height != h)
        return;
    std::vector<float> radiance(uint64_t(w) * h, 0.0f);
    bool counted = false;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t n = counts.at(x, y);
            if (n == 0)
                continue;
            const auto &sum = sums.at(x, y);
            radiance[uint64_t(y) * w + x] = float((double(sum.x) + sum.y + sum.z) / n);
            counted = true;
        }
    if (counted)
        result.radiance = std::move(radiance);
}

// The denoiser's guides of each pixel: the sums of its four sub-pixels over the samples that
// recorded them (the normal sums' fourth component counts those).
void keepGuides(const qx::vantu::Vsi &vsi, SceneRenderResult &result)
{
    const auto &production = vsi.buffers.production;
    const uint32_t w = result.width, h = result.height;
    if (production.albedoSums.width != 2 * w || production.albedoSums.height != 2 * h ||
        production.normalSums.width != 2 * w || production.normalSums.height != 2 * h)
        return;
    result.albedo.assign(uint64_t(w) * h * 3, 0.0f);
    result.normal.assign(uint64_t(w) * h * 3, 0.0f);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            float albedo[3] = {0.0f, 0.0f, 0.0f}, normal[3] = {0.0f, 0.0f, 0.0f};
            float count = 0.0f;
            for (uint32_t j = 0; j < 2; ++j)
                for (uint32_t i = 0; i < 2; ++i) {
                    const auto a = production.albedoSums.at(2 * x + i, 2 * y + j).toFloat();
                    const auto n = production.normalSums.at(2 * x + i, 2 * y + j).toFloat();
                    albedo[0] += a.x, albedo[1] += a.y, albedo[2] += a.z;
                    normal[0] += n.x, normal[1] += n.y, normal[2] += n.z;
                    count += n.w;
                }
            if (count <= 0.0f)
                continue;
            const uint64_t p = (uint64_t(y) * w + x) * 3;
            const float k = 1.0f / count;
            for (int c = 0; c < 3; ++c) {
                result.albedo[p + c] = albedo[c] * k;
                result.normal[p + c] = normal[c] * k;
            }
        }
}

} // namespace

bool renderSceneFile(const SceneRenderOptions &options, SceneRenderResult &result)
{
    result = SceneRenderResult();
    LogSink log(options.verbose);
    const auto fail = [&result, &log](std::string message) {
        const std::string logged = log.firstError();
        result.error = logged.empty() || logged == message ? message : message + " " + logged;
        return false;
    };
    if (options.outputDir.empty())
        return fail("No output folder given.");
    std::error_code code;
    stdfs::create_directories(options.outputDir, code);
    if (!stdfs::is_directory(options.outputDir))
        return fail("Cannot create the output folder '" + options.outputDir + "'.");

    resetPeakMemory();
    // The engine exists before the scene is read, as in the interface, which makes it when the
    // program starts: what it loads once per process is then ready when a render starts.
    vantu_sdk::Engine engine;
    vantu_sdk::Scene scene;
    const double loadStart = now();
    if (!scene.loadDefs(String()) || !scene->read(String(options.scene.c_str())))
        return fail("Cannot read the scene '" + options.scene + "'.");
    result.loadSeconds = now() - loadStart;
    result.bareReadSeconds = readAndInflateSeconds(options.scene, options.outputDir);

    INode *beauty = nullptr;
    std::string error;
    if (!configure(scene, options, beauty, error))
        return fail(error);
    const String passName = beauty->name();

    RenderWatch watch(text(passName), options.reference,
                      options.reference ? options.rmseTarget * meanValue(*options.reference)
                                        : 0.0);
    engine.subscribe(&watch);
    // The watch goes before the engine, which it has outlived so far: it leaves it first.
    struct Unsubscribe {
        vantu_sdk::Engine &engine;
        RenderWatch &watch;
        ~Unsubscribe() { engine.unsubscribe(&watch); }
    } unsubscribe{engine, watch};
    engine.loadScene(scene);
    watch.begin();
    result.processAgeAtStart = processAgeSeconds();
    const double start = now();
    engine.start();
    bool stopSent = false, timedOut = false;
    while (!watch.stopped()) {
        const double elapsed = now() - start;
        // A start that fails before the pass runs ends with the engine's own stop.
        if (watch.anyStop() && watch.startedSeconds() < 0.0 && !engine.engine()->running())
            break;
        if (options.seconds > 0.0 && !stopSent && watch.startedSeconds() >= 0.0 &&
            elapsed - watch.startedSeconds() >= options.seconds) {
            engine.pause(false);
            stopSent = true;
        }
        if (elapsed > options.timeout) {
            timedOut = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const double end = now();
    if (timedOut) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%g", options.timeout);
        const std::string message = "The render did not end within " + std::string(seconds) + " s.";
        engine.abort(false);
        const double asked = now();
        while (engine.engine()->running() && now() - asked < 10.0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // A render that does not stop either cannot be joined: the program ends here so that
        // a script sees the failure instead of waiting for ever.
        if (engine.engine()->running()) {
            std::fprintf(stderr, "%s It does not stop either.\n", message.c_str());
            std::fflush(nullptr);
            std::_Exit(1);
        }
        engine.abort(true);
        return fail(message);
    }
    const std::string renderError = watch.error();
    qx::vantu::Vantu *vantu = engine.engine()->vantu();
    qx::vantu::Solver *solver = vantu->findSolver(passName);
    if (!renderError.empty() || !solver || watch.startedSeconds() < 0.0) {
        engine.abort(true);
        return fail(renderError.empty() ? "The render did not start." : renderError);
    }

    {
        std::lock_guard<std::recursive_mutex> lock(solver->imageMutex);
        result.width = solver->vsi.buffers.linearImage.width;
        result.height = solver->vsi.buffers.linearImage.height;
    }
    result.startSeconds = watch.startedSeconds();
    result.renderSeconds = end - start - watch.startedSeconds();
    result.firstImageSeconds = watch.firstImageSeconds();
    result.secondsToTarget = watch.targetSeconds();
    result.samplesPerPixel = double(solver->iterations.load());
    result.samplesPerSecond = result.renderSeconds > 0.0
                                  ? result.samplesPerPixel * result.width * result.height /
                                        result.renderSeconds
                                  : 0.0;
    result.rmseTarget = options.rmseTarget;

    // The pass wrote its image at the end; the path is the solver's (passes that would share
    // one are numbered).
    const std::string written = text(solver->outputFile);
    const stdfs::path base =
        written.empty() ? stdfs::path(options.outputDir) / text(scene->outputName(true))
                        : stdfs::path(written).replace_extension();
    result.pngPath = base.string() + ".png";
    result.exrPath = base.string() + ".exr";
    // The render, with the files it writes itself, has ended: what follows is the benchmark's
    // own (its linear EXR, which starts OpenEXR's thread pool, its copy of the final image for
    // the statistics, the denoised image, the ray measurement) and is no part of a render's
    // memory.
    result.peakMemory = peakMemory();
    // The benchmark's copy of the final image, made before the denoised image replaces it.
    const auto copyFinalImage = [&] {
        // The engine's threads may regenerate the display image of an ended pass.
        std::lock_guard<std::recursive_mutex> lock(solver->imageMutex);
        result.rgb = rgbValues(solver->vsi.buffers.linearImage);
        keepRadiance(solver->vsi, result);
    };
    if (!options.stateFile.empty()) {
        std::lock_guard<std::recursive_mutex> lock(solver->imageMutex);
        qx::vantu::VsiHeader header;
        qx::File file;
        String why;
        const String path(options.stateFile.c_str());
        const bool read = header.read(path, file, &why) && solver->vsi.readBody(header, file, &why);
        file.close();
        if (!read) {
            engine.abort(true);
            return fail("Cannot read the render state '" + options.stateFile + "': " +
                        text(why));
        }
        result.samplesPerPixel = double(header.iterations);
        solver->generateImage(true, false);
    }
    bool ok = vantu->writeImage(passName, String(result.exrPath.c_str()), 32, String());
    // A stored state's image replaces the PNG of the short render that loaded it.
    if (!options.stateFile.empty() || !stdfs::exists(result.pngPath))
        ok = vantu->writeImage(passName, String(result.pngPath.c_str()), 8, String()) && ok;
    if (ok && options.denoised) {
        copyFinalImage();
        std::lock_guard<std::recursive_mutex> lock(solver->imageMutex);
        keepGuides(solver->vsi, result);
        // The same final image with and without the denoiser: the difference is its time, on
        // the clock and in processor time of all threads (the render has ended: nothing else
        // runs in the process).
        const double plainStart = now(), plainCpu = processorSeconds();
        solver->generateImage(true, false);
        const double plainSeconds = now() - plainStart;
        const double plainCpuSeconds = processorSeconds() - plainCpu;
        const double denoisedStart = now(), denoisedCpu = processorSeconds();
        solver->generateImage(true, true);
        result.denoiseSeconds = std::max(0.0, now() - denoisedStart - plainSeconds);
        result.denoiseCpuSeconds =
            std::max(0.0, processorSeconds() - denoisedCpu - plainCpuSeconds);
        result.denoisedRgb = rgbValues(solver->vsi.buffers.linearImage);
        result.denoisedPngPath = base.string() + "_denoised.png";
        ok = vantu->writeImage(passName, String(result.denoisedPngPath.c_str()), 8, String()) &&
             ok;
    }
    if (options.measureRays && vantu->scene())
        measureSceneRays(*vantu->scene(), result.rays);
    if (result.rgb.empty())
        copyFinalImage();
    engine.abort(true);
    if (options.reference) {
        const double mean = std::max(meanValue(*options.reference), 1e-30);
        result.relativeRmse = rmse(result.rgb, *options.reference) / mean;
        result.relativeBlockRmse =
            blockRmse(result.rgb, *options.reference, result.width, result.height) / mean;
    }
    if (!ok)
        return fail("Cannot write the images '" + base.string() + ".png/.exr'.");
    result.ok = true;
    return true;
}

double rmse(const std::vector<float> &image, const std::vector<float> &reference)
{
    if (image.empty() || image.size() != reference.size())
        return NAN;
    double sum = 0.0;
    for (size_t i = 0; i < image.size(); ++i) {
        const double d = double(image[i]) - double(reference[i]);
        sum += d * d;
    }
    return std::sqrt(sum / double(image.size()));
}

double meanValue(const std::vector<float> &image)
{
    if (image.empty())
        return 0.0;
    double sum = 0.0;
    for (float v : image)
        sum += v;
    return sum / double(image.size());
}

std::string referenceFolder()
{
    if (const char *folder = std::getenv("VANTU_BENCH_REFERENCES"); folder && *folder)
        return folder;
    const char *home = std::getenv("HOME");
    return (stdfs::path(home && *home ? home : "/tmp") / ".cache" / "vantu" / "bench").string();
}

bool referenceImage(const SceneRenderOptions &options, double seconds, std::vector<float> &rgb,
                    uint32_t copy)
{
    bool readable = false;
    const uint64_t hash = fileHash(options.scene, readable);
    if (!readable)
        return false;
    // Any scene name goes in whole: a cut name would lose the hash and the size that tell the
    // references of two scenes apart.
    char key[64];
    std::snprintf(key, sizeof key, "-%016llx-%ux%u", (unsigned long long)hash, options.width,
                  options.height);
    const std::string suffix = copy ? "-" + std::to_string(copy) : std::string();
    const std::string stem = stdfs::path(options.scene).stem().string() + key + suffix;
    const stdfs::path file = stdfs::path(referenceFolder()) / (stem + ".ref");
    const uint64_t values = uint64_t(options.width) * options.height * 3;
    // A reference file is the raw floats of the image, nothing else: its name holds the rest.
    if (std::ifstream in(file, std::ios::binary); in && values) {
        rgb.resize(values);
        if (in.read(reinterpret_cast<char *>(rgb.data()), std::streamsize(values * sizeof(float))) &&
            in.peek() == std::ifstream::traits_type::eof())
            return true;
    }

    SceneRenderOptions long_ = referenceRenderOptions(options, seconds);
    long_.outputDir = (stdfs::path(referenceFolder()) / "renders").string();
    long_.outputName = stem;
    SceneRenderResult result;
    if (!renderSceneFile(long_, result)) {
        std::fprintf(stderr, "Reference render failed: %s\n", result.error.c_str());
        return false;
    }
    if (result.rgb.size() != values)
        return false;
    // A time-limited render's sample count depends on the machine's load: it tells how much the
    // copy weighs against the others.
    report("reference", stem + ": " + describe(result));
    rgb = std::move(result.rgb);
    const stdfs::path part = file.string() + ".part";
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(rgb.data()), std::streamsize(values * sizeof(float)));
    out.close();
    std::error_code code;
    if (out)
        stdfs::rename(part, file, code);
    return true;
}

bool referenceCopies(const SceneRenderOptions &options, double seconds, uint32_t count,
                     ReferenceCopies &reference)
{
    reference.copies.assign(count, {});
    for (uint32_t copy = 0; copy < count; ++copy)
        if (!referenceImage(options, seconds, reference.copies[copy], copy))
            return false;
    return combineCopies(reference);
}

std::string describe(const SceneRenderResult &result)
{
    char line[640];
    std::snprintf(line, sizeof line,
                  "%ux%u, %.0f spp in %.2f s: %.3f Msamples/s, start %.3f s, first image %.3f s",
                  result.width, result.height, result.samplesPerPixel, result.renderSeconds,
                  result.samplesPerSecond * 1e-6, result.startSeconds, result.firstImageSeconds);
    std::string out = line;
    if (result.firstImageSeconds >= 0.0 && result.processAgeAtStart >= 0.0) {
        std::snprintf(line, sizeof line, " (%.2f s after the process started)",
                      result.processAgeAtStart + result.firstImageSeconds);
        out += line;
    }
    if (result.relativeRmse >= 0.0) {
        if (result.secondsToTarget >= 0.0)
            std::snprintf(line, sizeof line, ", RMSE below %.0f%% after %.3f s, final %.2f%%",
                          100.0 * result.rmseTarget, result.secondsToTarget,
                          100.0 * result.relativeRmse);
        else
            std::snprintf(line, sizeof line, ", RMSE not below %.0f%%, final %.2f%%",
                          100.0 * result.rmseTarget, 100.0 * result.relativeRmse);
        out += line;
        if (result.relativeBlockRmse >= 0.0) {
            std::snprintf(line, sizeof line, " (4x4 block means %.2f%%)",
                          100.0 * result.relativeBlockRmse);
            out += line;
        }
    }
    std::snprintf(line, sizeof line, ", peak memory %.1f MiB, load %.3f s (bare read %.3f s)",
                  double(result.peakMemory) / 1048576.0, result.loadSeconds,
                  result.bareReadSeconds);
    out += line;
    const RayFigures &rays = result.rays;
    if (rays.raysPerSecond > 0.0) {
        std::snprintf(line, sizeof line, ", rays %.2f Mrays/s", rays.raysPerSecond * 1e-6);
        out += line;
    }
    if (rays.repeats > 0) {
        std::snprintf(line, sizeof line,
                      "; partition vs one flat world-space Embree scene (%llu triangles, %llu "
                      "quads, %llu user shapes), Mrays/s, one thread, median of %d:",
                      (unsigned long long)rays.triangles, (unsigned long long)rays.quads,
                      (unsigned long long)rays.userShapes, rays.repeats);
        out += line;
        const struct {
            const char *label;
            const RayRates &rates;
        } kinds[] = {{"closest incoherent", rays.closestIncoherent},
                     {"closest camera", rays.closestCoherent},
                     {"shadow incoherent", rays.shadowIncoherent},
                     {"shadow camera", rays.shadowCoherent}};
        for (const auto &kind : kinds) {
            if (!(kind.rates.partition > 0.0))
                continue;
            std::snprintf(line, sizeof line, " %s %.2f vs %.2f (flat %.2fx, hits %llu / %llu);",
                          kind.label, kind.rates.partition * 1e-6, kind.rates.flat * 1e-6,
                          kind.rates.ratio, (unsigned long long)kind.rates.partitionHits,
                          (unsigned long long)kind.rates.flatHits);
            out += line;
        }
    }
    return out;
}

} // namespace qx::bench
