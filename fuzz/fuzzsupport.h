#pragma once

// Shared by the fuzz harnesses: a private folder for the files they read back, a scene with the
// built-in definitions, and a log that stays quiet.

#include "foundation/logging.h"
#include "foundation/string.h"
#include "vantu_sdk/scene.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace qx::fuzz {

// A log subscriber that drops every line: the harnesses feed broken input by the million, and
// printing each message would cost more than the reading.
inline void quietLog()
{
    static const bool s_quiet = [] {
        static int s_context = 0;
        logSubscribe(&s_context, [](void *, LogType, const char *) {});
        logFlushStartupEntries();
        return true;
    }();
    (void)s_quiet;
}

// The folder of this process's files, made once and removed at exit (kept alive until then:
// the exit handler runs after static objects are gone).
inline const std::string &scratchDir()
{
    static const std::string *s_dir = [] {
        std::string pattern = "/tmp/vantu-fuzz-XXXXXX";
        if (!::mkdtemp(pattern.data()))
            std::abort();
        const auto *dir = new std::string(pattern);
        std::atexit([] { std::filesystem::remove_all(scratchDir()); });
        return dir;
    }();
    return *s_dir;
}

inline std::string putFile(const std::string &name, const uint8_t *data, size_t size)
{
    const std::string path = scratchDir() + "/" + name;
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char *>(data), std::streamsize(size));
    return path;
}

// A fresh scene with the built-in definitions: a copy of one read once, since parsing the
// definitions for every input would take most of each run.
inline vantu_sdk::Scene sceneWithDefs()
{
    quietLog();
    static const vantu_sdk::Scene s_defs = [] {
        vantu_sdk::Scene scene;
        if (!scene->loadDefs(String()))
            std::abort();
        return scene;
    }();
    return vantu_sdk::Scene(s_defs->clone());
}

} // namespace qx::fuzz
