// Archive saves of scenes with large resources: the peak memory of a save against the largest
// single resource, which is all that a save streamed to its file in pieces may hold (goal: the
// peak above the start no more than the largest resource plus 64 MiB). The resources are
// incompressible, as image files are, so that the archive is as large as they are.

#include "bench.h"

#include "foundation/fs.h"
#include "foundation/savefile.h"
#include "foundation/string.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/interfaces/iscene.h"
#include "vantu_sdk/scene.h"

#include <fmt/format.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace qx {
namespace {

using namespace qx::bench;
using vantu_sdk::Scene;
using vantu_sdk::interfaces::INode;

constexpr uint64_t MiB = uint64_t(1) << 20;
constexpr uint64_t ResourceBytes = 192 * MiB;

void setString(INode *node, const char *input, const std::string &value)
{
    node->input(String(input))->setString(String(value.c_str()));
}

// Incompressible bytes, written a piece at a time.
bool writeNoise(const std::string &path, uint64_t size, uint64_t seed)
{
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    std::mt19937_64 random(seed);
    std::vector<uint64_t> piece(MiB / 8);
    bool ok = true;
    for (uint64_t written = 0; ok && written < size; written += MiB) {
        for (uint64_t &word : piece)
            word = random();
        ok = std::fwrite(piece.data(), 1, MiB, file) == MiB;
    }
    return std::fclose(file) == 0 && ok;
}

} // namespace

// Saves, in a fresh process each (so that memory an earlier step freed and the allocator kept
// does not hide the peak), a scene whose environment and default material read one large file
// each, as an archive.
VANTU_BENCHMARK(archive_save)
{
    const String folder = fs::createPrivateDir(fs::privateTempPrefix());
    if (folder.isNull()) {
        report("archive_save", "FAILED: no scratch folder");
        return;
    }
    const std::string dir = folder.buf();
    if (!writeNoise(dir + "/sky.hdr", ResourceBytes, 1) ||
        !writeNoise(dir + "/wood.png", ResourceBytes, 2)) {
        report("archive_save", "FAILED: the resources cannot be written");
        std::filesystem::remove_all(dir);
        return;
    }
    for (int run = 0; run < 2; ++run) {
        std::fflush(stdout);
        const pid_t child = ::fork();
        if (child == 0) {
            ::setenv("VANTU_BENCH_ARCHIVE_DIR", dir.c_str(), 1);
            ::execl("/proc/self/exe", "vantu_bench", "archive_save_child", nullptr);
            ::_exit(1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
    }
    std::filesystem::remove_all(dir);
}

// One save of the scene over the parent's resources; does nothing when started by hand.
VANTU_BENCHMARK(archive_save_child)
{
    const char *folder = std::getenv("VANTU_BENCH_ARCHIVE_DIR");
    if (!folder)
        return;
    const std::string dir = folder;
    Scene scene;
    scene->loadDefs(String());
    scene->disableUndo();
    INode *settings = scene->settings(true);
    INode *dome = scene->createNode(String("imageDome"), String("dome"), String());
    setString(dome, "dir", dir);
    setString(dome, "file", "sky");
    setString(dome, "ext", ".hdr");
    settings->input(String("environment"))->setNode(dome);
    INode *tex = scene->createNode(String("fileTexture"), String("tex"), String());
    setString(tex, "dir", dir);
    setString(tex, "file", "wood");
    setString(tex, "ext", ".png");
    INode *glow = scene->createNode(String("emitter"), String("glow"), String());
    glow->input(String("color"))->connect(tex->output(String("outColor")));
    settings->input(String("defaultMaterial"))->setNode(glow);

    const std::string archive = dir + "/scene.vsz";
    resetPeakMemory();
    const uint64_t start = peakMemory();
    const double began = now();
    const bool ok = scene->write(String(archive.c_str()));
    const double seconds = now() - began;
    const uint64_t peak = peakMemory();
    struct stat written {};
    const uint64_t archiveBytes = ::stat(archive.c_str(), &written) == 0 ? written.st_size : 0;
    const double above = double(peak > start ? peak - start : 0) / double(MiB);
    const double largest = double(ResourceBytes) / double(MiB);
    report("archive_save",
           fmt::format("{}2 resources of {:.0f} MiB, archive {:.0f} MiB in {:.2f} s: peak "
                       "{:.1f} MiB above start ({:.2f} x the largest resource), goal at most "
                       "{:.0f} MiB: {}",
                       ok ? "" : "FAILED ", largest, double(archiveBytes) / double(MiB), seconds,
                       above, above / largest, largest + 64.0,
                       ok && above <= largest + 64.0 ? "met" : "MISSED"));
    std::remove(archive.c_str());
}

} // namespace qx
