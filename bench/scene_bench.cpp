// Scene operations at the sizes users import: undo and redo of node creations, automatic
// naming, recorded value changes, hashing and cloning of large scenes, reading a
// million-triangle mesh from the text and the binary scene format, and every pass over a
// hierarchy that is one deep chain of transforms and over a long chain of connected textures.
//
// VANTU_BENCH_SCENE_SIZES (comma-separated node counts, default "10000,50000") and
// VANTU_BENCH_UNDO_SIZES (default the same) choose the scene sizes; the growth exponent is
// printed between consecutive sizes. The growth exponent of clone and of recorded value changes
// should stay near 1 (linear).

#include "bench.h"

#include "foundation/bufref.h"
#include "foundation/logging.h"
#include "foundation/string.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/interfaces/inodeiterator.h"
#include "vantu_sdk/interfaces/ipathiterator.h"
#include "vantu_sdk/interfaces/iscene.h"
#include "vantu_sdk/scene.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace qx::bench {
namespace {

using vantu_sdk::Scene;
using vantu_sdk::interfaces::IInput;
using vantu_sdk::interfaces::INode;

std::vector<uint64_t> sizesFrom(const char *variable)
{
    const char *text = std::getenv(variable);
    std::vector<uint64_t> sizes;
    std::string list = text && *text ? text : "10000,50000";
    size_t start = 0;
    while (start < list.size()) {
        const size_t end = list.find(',', start);
        const std::string item = list.substr(start, end == std::string::npos ? end : end - start);
        if (const uint64_t n = std::strtoull(item.c_str(), nullptr, 10))
            sizes.push_back(n);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return sizes;
}

Scene sceneWithDefs()
{
    Scene scene;
    scene->loadDefs(String());
    return scene;
}

// Creates count boxes with automatic names, as one undo step.
std::vector<INode *> createBoxes(Scene &scene, uint64_t count)
{
    std::vector<INode *> boxes;
    scene->pushUndoGroup();
    for (uint64_t i = 0; i < count; ++i)
        boxes.push_back(scene->createNode(String("box"), String(), String()));
    scene->popUndoGroup(String("Create"), String("Remove"));
    return boxes;
}

// Repetitions of the measurements that a shared machine disturbs most; the least time is
// kept, so that the growth exponents show the operations and not the machine's load.
constexpr int Trials = 3;

// Times per size of one operation, printed with the growth exponent to the previous size.
class Series {
public:
    explicit Series(const char *name) : m_name(name) {}
    void add(uint64_t n, double seconds)
    {
        std::string text = fmt::format("{} nodes {:.4f} s", n, seconds);
        if (!m_sizes.empty())
            text += fmt::format(", exponent {:.2f}",
                                growthExponent(double(m_sizes.back()), m_times.back(), double(n),
                                               seconds));
        m_sizes.push_back(n);
        m_times.push_back(seconds);
        report(m_name, text);
    }

private:
    const char *m_name;
    std::vector<uint64_t> m_sizes;
    std::vector<double> m_times;
};

} // namespace

VANTU_BENCHMARK(scene_undo)
{
    Series undo("scene_undo undo creations");
    Series redo("scene_undo redo creations");
    for (uint64_t n : sizesFrom("VANTU_BENCH_UNDO_SIZES")) {
        Scene scene = sceneWithDefs();
        scene->enableUndo();
        createBoxes(scene, n);
        double start = now();
        scene->undo(1);
        undo.add(n, now() - start);
        start = now();
        scene->redo(1);
        redo.add(n, now() - start);
        if (scene->nodeCount() < n)
            report("scene_undo", "REDO INCOMPLETE");
    }
}

namespace {

// Three value changes (a colour, a number and an enumerated text) on each of n emitters in one
// undo step, recorded or not; the seconds they take.
double timeValueChanges(uint64_t n, bool undo)
{
    Scene scene = sceneWithDefs();
    scene->disableUndo();
    std::vector<INode *> lights;
    for (uint64_t i = 0; i < n; ++i)
        lights.push_back(scene->createNode(String("emitter"), String(), String()));
    if (undo)
        scene->enableUndo();
    const double start = now();
    scene->pushUndoGroup();
    for (uint64_t i = 0; i < n; ++i) {
        const double x = double(i % 1000) / 1000.0;
        lights[i]->input(String("color"))->set(vantu_sdk::Rgbad{x, 0.5, 1.0 - x, 1.0});
        lights[i]->input(String("energy"))->set(100.0 + x);
        lights[i]->input(String("unit"))->set("watts");
    }
    scene->popUndoGroup(String("Set lights"), String("Reset lights"));
    return now() - start;
}

} // namespace

// The value changes with undo on, against the same changes with undo switched off: the
// difference is what recording them costs, their undo texts included.
VANTU_BENCHMARK(scene_value_changes)
{
    Series recorded("scene_value_changes recorded");
    Series unrecorded("scene_value_changes unrecorded");
    for (uint64_t n : sizesFrom("VANTU_BENCH_UNDO_SIZES")) {
        for (const bool undo : {true, false}) {
            double best = INFINITY;
            for (int trial = 0; trial < Trials; ++trial)
                best = std::min(best, timeValueChanges(n, undo));
            (undo ? recorded : unrecorded).add(n, best);
        }
    }
}

VANTU_BENCHMARK(scene_naming_hash_clone)
{
    Series naming("scene create with automatic names");
    Series hashing("scene hash");
    Series cloning("scene clone");
    for (uint64_t n : sizesFrom("VANTU_BENCH_SCENE_SIZES")) {
        Scene scene = sceneWithDefs();
        double start = now();
        const std::vector<INode *> boxes = createBoxes(scene, n);
        naming.add(n, now() - start);
        // Under the world in transforms of 100 boxes each, so that the state reaches them all.
        INode *world = scene->world(true);
        INode *group = nullptr;
        for (uint64_t i = 0; i < n; ++i) {
            if (i % 100 == 0) {
                group = scene->createNode(String("xform"), String(), String());
                group->parentTo(world);
            }
            boxes[i]->parentTo(group);
        }
        // Once: the scene keeps its hash until it changes.
        start = now();
        const uint64_t hash = scene->hash(StringVector());
        hashing.add(n, now() - start);
        double best = INFINITY;
        for (int trial = 0; trial < Trials; ++trial) {
            start = now();
            Scene copy(scene->clone());
            best = std::min(best, now() - start);
            if (copy->nodeCount() != scene->nodeCount() || hash == 0)
                report("scene clone", "MISMATCH");
        }
        cloning.add(n, best);
    }
}

namespace {

template <class T> BufRef bufRefOf(std::vector<T> &items, DataType type)
{
    BufRef view;
    view.ptr = reinterpret_cast<uint8_t *>(items.data());
    view.type = type;
    view.count = items.size();
    return view;
}

// A grid of side x side vertices: 2 (side - 1)^2 triangles with points, normals and UVs.
uint64_t buildGridMesh(INode *mesh, uint64_t side)
{
    std::vector<float> points, normals, uvs;
    std::vector<uint32_t> triangles;
    for (uint64_t y = 0; y < side; ++y)
        for (uint64_t x = 0; x < side; ++x) {
            points.insert(points.end(), {float(x) * 0.01f, float(y) * 0.01f,
                                         0.1f * std::sin(float(x + y) * 0.1f)});
            normals.insert(normals.end(), {0.0f, 0.0f, 1.0f});
            uvs.insert(uvs.end(), {float(x) / float(side), float(y) / float(side)});
        }
    for (uint64_t y = 0; y + 1 < side; ++y)
        for (uint64_t x = 0; x + 1 < side; ++x) {
            const uint32_t a = uint32_t(y * side + x);
            const uint32_t b = a + 1, c = a + uint32_t(side), d = c + 1;
            triangles.insert(triangles.end(), {a, b, d, a, d, c});
        }
    IInput *steps = mesh->input(String("steps"));
    if (steps->inputCount() == 0)
        steps->appendElement();
    IInput *step = steps->input(uint64_t(0));
    BufRef view = bufRefOf(points, DataType::Pos3f);
    view.count /= 3;
    step->input(String("points"))->setBuffer(view);
    view = bufRefOf(normals, DataType::Vec3f);
    view.count /= 3;
    step->input(String("normals"))->setBuffer(view);
    view = bufRefOf(uvs, DataType::Vec2f);
    view.count /= 2;
    step->input(String("uvs"))->setBuffer(view);
    view = bufRefOf(triangles, DataType::Vec3u);
    view.count /= 3;
    mesh->input(String("triangles"))->setBuffer(view);
    return (points.size() + normals.size() + uvs.size() + triangles.size()) * 4;
}

// FNV-1a over the bytes of the mesh's buffers, so that the reads of both formats can be
// compared with each other and with other builds.
uint64_t contentHash(INode *mesh)
{
    uint64_t hash = 0xcbf29ce484222325ULL;
    if (!mesh)
        return 0;
    auto add = [&hash](const IInput *input) {
        BufRef view;
        if (!input || !input->get(view, false, nullptr))
            return;
        for (uint64_t i = 0; i < view.count; ++i) {
            const uint8_t *item = view.item(i);
            for (uint64_t b = 0; b < typeSize(view.type); ++b)
                hash = (hash ^ item[b]) * 0x100000001b3ULL;
        }
    };
    IInput *steps = mesh->input(String("steps"));
    IInput *step = steps && steps->inputCount() ? steps->input(uint64_t(0)) : nullptr;
    for (const char *name : {"points", "normals", "uvs"})
        add(step ? step->input(String(name)) : nullptr);
    add(mesh->input(String("triangles")));
    return hash;
}

} // namespace

VANTU_BENCHMARK(scene_mesh_read)
{
    const uint64_t side = 708; // 999,698 triangles
    uint64_t bufferBytes = 0;
    const std::string dir = fmt::format("/tmp/vantu_bench_{}", ::getpid());
    const std::string vsa = dir + ".vsa", vsx = dir + ".vsx";
    {
        Scene scene = sceneWithDefs();
        scene->disableUndo();
        INode *mesh = scene->createNode(String("mesh"), String("grid"), String());
        bufferBytes = buildGridMesh(mesh, side);
        double start = now();
        scene.write(String(vsa.c_str()));
        report("scene_mesh_read", fmt::format("write .vsa {:.3f} s", now() - start));
        start = now();
        scene.write(String(vsx.c_str()));
        report("scene_mesh_read", fmt::format("write .vsx {:.3f} s", now() - start));
    }
    report("scene_mesh_read", fmt::format("{} triangles, buffers {:.2f} MiB",
                                          2 * (side - 1) * (side - 1),
                                          double(bufferBytes) / 1048576.0));
    // Each read runs in a fresh process (this program, with the file named in the
    // environment), so that memory an earlier step freed and the allocator kept does not hide
    // the peak.
    for (const std::string &path : {vsa, vsx}) {
        for (int run = 0; run < 3; ++run) {
            std::fflush(stdout);
            const pid_t child = ::fork();
            if (child == 0) {
                ::setenv("VANTU_BENCH_READ_FILE", path.c_str(), 1);
                ::setenv("VANTU_BENCH_READ_BUFFERS", std::to_string(bufferBytes).c_str(), 1);
                ::execl("/proc/self/exe", "vantu_bench", "scene_mesh_read_child", nullptr);
                ::_exit(1);
            }
            int status = 0;
            ::waitpid(child, &status, 0);
        }
    }
    std::remove(vsa.c_str());
    std::remove(vsx.c_str());
}

// One read of the file the parent names; does nothing when started by hand.
VANTU_BENCHMARK(scene_mesh_read_child)
{
    const char *path = std::getenv("VANTU_BENCH_READ_FILE");
    const char *buffers = std::getenv("VANTU_BENCH_READ_BUFFERS");
    if (!path || !buffers)
        return;
    const double bufferBytes = double(std::strtoull(buffers, nullptr, 10));
    Scene scene = sceneWithDefs();
    scene->disableUndo();
    resetPeakMemory();
    const uint64_t resident = peakMemory();
    const double start = now();
    const double processorStart = processorSeconds();
    const bool ok = scene->read(String(path));
    const double seconds = now() - start;
    const double processor = processorSeconds() - processorStart;
    const uint64_t peak = peakMemory();
    resetPeakMemory();
    const uint64_t after = peakMemory();
    const double bare = bareReadSeconds(path);
    const std::string name(path);
    report("scene_mesh_read",
           fmt::format("read {} {:.3f} s{} (processor {:.3f} s, bare read of its bytes {:.3f} s), "
                       "peak {:.1f} MiB above start ({:.2f} x buffers), resident after reading "
                       "{:.1f} MiB above start, content {:016x}",
                       name.substr(name.size() - 4), seconds, ok ? "" : " FAILED", processor, bare,
                       double(peak - resident) / 1048576.0, double(peak - resident) / bufferBytes,
                       (double(after) - double(resident)) / 1048576.0,
                       contentHash(scene->findNode(String("grid")))));
}

} // namespace qx::bench

namespace qx::bench {
namespace {

// A scene of n transforms below the world as one chain, each the only child of the one before
// (deep), or all children of the world (flat); the last holds the one sphere either way.
std::string hierarchyText(uint64_t n, bool deep)
{
    std::string text = "global global:\n  .states[0] = state;\nstate state:\n"
                       "  .world = world;\nxform world:\n";
    if (!deep)
        for (uint64_t i = 0; i < n; ++i)
            text += fmt::format("  .children[*] = x{};\n", i);
    else
        text += "  .children[*] = x0;\n";
    for (uint64_t i = 0; i < n; ++i) {
        text += fmt::format("xform x{}:\n", i);
        if (deep && i + 1 < n)
            text += fmt::format("  .children[*] = x{};\n", i + 1);
    }
    text += fmt::format("xform x{}:\n  .children[*] = ball;\nsphere ball;\n", n - 1);
    return text;
}

// n textures, each feeding the next, the last read by the material of the sphere.
std::string textureChainText(uint64_t n)
{
    std::string text = "global global:\n  .states[0] = state;\nstate state:\n"
                       "  .world = world;\nxform world:\n  .children[*] = holder;\nxform holder:\n"
                       "  .material = paint;\n  .children[*] = ball;\nsphere ball;\n"
                       "lambert paint:\n" +
                       fmt::format("  .reflectance |= tex{}.outColor;\nrgbXform tex0;\n", n - 1);
    for (uint64_t i = 1; i < n; ++i)
        text += fmt::format("rgbXform tex{}:\n  .map |= tex{}.outColor;\n", i, i - 1);
    return text;
}

// Times and peak memory of every pass over one scene: reading its text, the dependency order,
// the hash, the instance paths, the copy for rendering, writing and destroying.
void measureGraph(const char *benchmark, const std::string &label, const std::string &text)
{
    const std::string file = fmt::format("/tmp/vantu_bench_graph_{}.vsa", ::getpid());
    resetPeakMemory();
    const uint64_t start = residentMemory();
    std::string line = label + ":";
    const auto step = [&line](const char *name, double seconds) {
        line += fmt::format(" {} {:.3f} s,", name, seconds);
    };
    {
        Scene scene = sceneWithDefs();
        scene->disableUndo();
        double t = now();
        scene->parse(String(text.c_str()));
        step("read", now() - t);
        t = now();
        vantu_sdk::interfaces::INodeIterator *sorted = scene->nodes(String(), true);
        sorted->decRef();
        step("order", now() - t);
        t = now();
        scene->hash(StringVector());
        step("hash", now() - t);
        t = now();
        vantu_sdk::interfaces::IPathIterator *paths = scene->paths(String("geometry"), true);
        if (paths->count() != 1)
            report(benchmark, label + ": PATHS MISSING");
        paths->decRef();
        step("paths", now() - t);
        t = now();
        {
            Scene copy(scene->clone());
            step("copy", now() - t);
            t = now();
        }
        step("copy released", now() - t);
        t = now();
        scene.write(String(file.c_str()));
        step("write", now() - t);
        t = now();
        scene = Scene(nullptr);
        step("close", now() - t);
    }
    std::remove(file.c_str());
    line += fmt::format(" peak {:.1f} MiB above start", double(peakMemory() - start) / 1048576.0);
    report(benchmark, line);
}

// Measures one scene in a fresh process (this program, told the scene in the environment), so
// that memory an earlier scene freed and the allocator kept does not hide the peak.
void measureInChild(const char *kind, uint64_t n)
{
    if (!runInFreshProcess("scene_graph_child", {{"VANTU_BENCH_GRAPH_KIND", kind},
                                                  {"VANTU_BENCH_GRAPH_SIZE", std::to_string(n)}}))
        report("scene_deep_chain", fmt::format("{} {}: FAILED", kind, n));
}

} // namespace

// A chain of transforms as deep as the number of nodes, beside a flat scene of as many: every
// pass should cost the same few times over in both (linear in the scene, not the square of its
// depth). VANTU_BENCH_CHAIN_SIZES (default "10000,100000") chooses the depths.
VANTU_BENCHMARK(scene_deep_chain)
{
    const char *sizes = std::getenv("VANTU_BENCH_CHAIN_SIZES");
    ::setenv("VANTU_BENCH_CHAIN_SIZES_USED", sizes && *sizes ? sizes : "10000,100000", 1);
    for (uint64_t n : sizesFrom("VANTU_BENCH_CHAIN_SIZES_USED")) {
        measureInChild("flat", n);
        measureInChild("chain", n);
    }
}

// A chain of textures each feeding the next: the copy checks no connection again, so that it
// costs what reading the chain costs, not the square of its length.
VANTU_BENCHMARK(scene_texture_chain)
{
    measureInChild("textures", 20000);
}

// One scene the parent names; does nothing when started by hand.
VANTU_BENCHMARK(scene_graph_child)
{
    const char *kind = std::getenv("VANTU_BENCH_GRAPH_KIND");
    const char *size = std::getenv("VANTU_BENCH_GRAPH_SIZE");
    if (!kind || !size)
        return;
    const uint64_t n = std::strtoull(size, nullptr, 10);
    const std::string which(kind);
    if (which == "textures")
        measureGraph("scene_texture_chain", fmt::format("chain of {} textures", n),
                     textureChainText(n));
    else
        measureGraph("scene_deep_chain",
                     fmt::format("{} {} transforms", which == "chain" ? "chain of" : "flat", n),
                     hierarchyText(n, which == "chain"));
}

} // namespace qx::bench
