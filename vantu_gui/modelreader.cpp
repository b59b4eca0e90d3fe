#include "vantu_gui/modelreader.h"

#include "foundation/os.h"
#include "vantu_gui/modelstream.h"
#include "vantu_gui/smoothnormals.h"

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace qx::gui {

namespace {

bool writeAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// The failures the tests inject into the reader process.
void injectFault()
{
    const char *fault = std::getenv("VANTU_IMPORT_FAULT");
    if (!fault)
        return;
    if (std::strcmp(fault, "crash") == 0)
        std::abort();
    if (std::strcmp(fault, "hang") == 0)
        for (;;)
            ::pause();
    if (std::strcmp(fault, "allocate") == 0) {
        std::vector<char *> blocks;
        for (;;) {
            char *block = new char[64 << 20];
            std::memset(block, 1, 64 << 20);
            blocks.push_back(block);
        }
    }
}

// Bytes of address space the process has mapped; 0 when that cannot be read.
rlim_t mappedBytes()
{
    // The first field of statm is the size of every mapping, in pages.
    std::FILE *statm = std::fopen("/proc/self/statm", "r");
    if (!statm)
        return 0;
    unsigned long long pages = 0;
    const bool read = std::fscanf(statm, "%llu", &pages) == 1;
    std::fclose(statm);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    return read && pageSize > 0 ? rlim_t(pages) * rlim_t(pageSize) : 0;
}

} // namespace

bool readModelFile(const std::string &path, unsigned flags,
                   const std::function<bool(const char *data, size_t size)> &write,
                   std::string &error, bool leaveModel)
{
    const bool smoothNormals = (flags & aiProcess_GenSmoothNormals) != 0;
    std::unique_ptr<Assimp::Importer> owner(new Assimp::Importer());
    Assimp::Importer &importer = *owner;
    // Freeing a model of a million faces piece by piece takes longer than its transfer.
    if (leaveModel)
        owner.release();
    // Assimp's smooth-normals step is the last of these flags' steps, so making the normals
    // after its read gives the same model.
    aiScene *model = const_cast<aiScene *>(
        importer.ReadFile(path.c_str(), flags & ~unsigned(aiProcess_GenSmoothNormals)));
    if (!model) {
        error = importer.GetErrorString();
        return false;
    }
    if (const uint64_t levels = modelNodeLevels(model->mRootNode); levels > ModelMaxNodeLevels) {
        error = "the model's node tree is " + std::to_string(levels) +
                " levels deep, deeper than the import takes (" +
                std::to_string(ModelMaxNodeLevels) + " levels).";
        return false;
    }
    if (smoothNormals)
        for (unsigned i = 0; model->mMeshes && i < model->mNumMeshes; ++i)
            if (model->mMeshes[i])
                generateSmoothNormals(*model->mMeshes[i]);
    return writeModelStream(*model, write);
}

int modelReaderMain(int argc, char **argv)
{
    if (argc != 5)
        return ModelReaderMisused;
    char *end = nullptr;
    const unsigned long flags = std::strtoul(argv[1], &end, 10);
    const unsigned long long megabytes = std::strtoull(argv[2], &end, 10);
    const unsigned long long streamBytes = std::strtoull(argv[3], &end, 10);
    const std::string path = argv[4];

    // The reader dies with the window, leaves no core file, and stops at its memory bound.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    if (megabytes > 0) {
        // A sanitizer runtime has mapped its shadow memory, far beyond any bound, before
        // main: there the bound counts from what is mapped now.
        const rlim_t bound = (rlim_t(megabytes) << 20) + (os::s_sanitized ? mappedBytes() : 0);
        const rlimit memory{bound, bound};
        ::setrlimit(RLIMIT_AS, &memory);
    }
    // A reader that writes without end, as one without the bound below would: the window's own
    // check of the stream's size must stop it.
    if (const char *fault = std::getenv("VANTU_IMPORT_FAULT");
        fault && std::strcmp(fault, "flood") == 0) {
        static const char s_piece[1 << 16] = {};
        while (writeAll(ModelStreamDescriptor, s_piece, sizeof s_piece)) {
        }
    }
    // The stream lies in memory that no address-space bound counts: it has a bound of its own,
    // at which a write fails (rather than the signal ending the process) and the read ends.
    if (streamBytes > 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit stream{rlim_t(streamBytes), rlim_t(streamBytes)};
        ::setrlimit(RLIMIT_FSIZE, &stream);
    }
    std::set_new_handler([] { ::_exit(ModelOutOfMemory); });
    injectFault();

    std::string error;
    bool tooLarge = false;
    const bool ok = readModelFile(
        path, unsigned(flags),
        [&tooLarge](const char *data, size_t size) {
            if (writeAll(ModelStreamDescriptor, data, size))
                return true;
            tooLarge = errno == EFBIG;
            return false;
        },
        error, true);
    if (tooLarge)
        ::_exit(ModelTooLarge);
    if (ok) {
        writeAll(ModelDoneDescriptor, "1", 1);
        const char *fault = std::getenv("VANTU_IMPORT_FAULT");
        if (fault && std::strcmp(fault, "linger") == 0)
            for (;;)
                ::pause();
    } else if (!error.empty())
        writeAll(STDOUT_FILENO, error.data(), error.size());
    ::_exit(ok ? ModelRead : ModelRefused);
}

} // namespace qx::gui
