#include "vantu_sdk/imageio.h"

#include "foundation/logging.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace qx::vantu_sdk::imageio {

namespace {

std::mutex s_mutex;
Library *s_library = nullptr;
bool s_tried = false;

std::string directoryOf(const std::string &file)
{
    const std::string::size_type slash = file.rfind('/');
    return slash == std::string::npos ? std::string(".") : file.substr(0, slash);
}

std::string realPath(const char *path)
{
    char resolved[PATH_MAX];
    return path && *path && ::realpath(path, resolved) ? std::string(resolved) : std::string();
}

// The folders of the binary that holds this code (the program, or a library it is linked
// into) and of the running program, each with the lib folders beside and above it: the
// module is built into lib/ at the top of the build tree and installed beside the programs
// or in ../lib.
std::vector<std::string> searchedFiles()
{
    std::vector<std::string> bases;
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&searchedFiles), &info) != 0)
        bases.push_back(realPath(info.dli_fname));
    bases.push_back(realPath("/proc/self/exe"));
    std::vector<std::string> files;
    for (const std::string &base : bases) {
        if (base.empty())
            continue;
        const std::string dir = directoryOf(base);
        for (const char *relative : {"/", "/../lib/", "/../../lib/"}) {
            const std::string file = dir + relative + s_moduleFileName;
            bool known = false;
            for (const std::string &seen : files)
                known = known || seen == file;
            if (!known)
                files.push_back(file);
        }
    }
    return files;
}

} // namespace

Library *loadLibraryFrom(const std::string &path, std::string &reason)
{
    if (::access(path.c_str(), R_OK) != 0) {
        reason = "no such file";
        return nullptr;
    }
    // Local: the image library's symbols must not serve the lookups of node procedures.
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char *error = dlerror();
        reason = error ? error : "it does not load";
        return nullptr;
    }
    const auto entry = reinterpret_cast<EntryPoint>(dlsym(handle, s_entryPointName));
    Library *library = entry ? entry(s_interfaceVersion) : nullptr;
    if (!library) {
        reason = entry ? "it is of another version" : "it has no entry point";
        dlclose(handle);
        return nullptr;
    }
    // The module stays loaded for the rest of the process: its objects are handed out.
    return library;
}

Library *library()
{
    std::lock_guard lock(s_mutex);
    if (s_tried)
        return s_library;
    s_tried = true;
    std::string reasons;
    for (const std::string &file : searchedFiles()) {
        std::string reason;
        s_library = loadLibraryFrom(file, reason);
        if (s_library)
            return s_library;
        reasons += "\n  " + file + ": " + reason;
    }
    logError("Cannot load the image library %s, so images other than PNG and EXR can be "
             "neither read nor written and colour configurations are not read. Looked for:%s",
             s_moduleFileName, reasons.c_str());
    return nullptr;
}

bool libraryLoaded()
{
    std::lock_guard lock(s_mutex);
    return s_library != nullptr;
}

} // namespace qx::vantu_sdk::imageio
