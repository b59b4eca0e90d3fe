#pragma once

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace qx::test {

// A small file system of its own, mounted for one test, so that writes meet a really full (or
// read-only) disk. Mounting needs root, which CI has; elsewhere ok() is false and reason() says
// why, for the test to skip with.
class SmallTmpfs {
public:
    explicit SmallTmpfs(size_t bytes)
    {
        if (::geteuid() != 0) {
            m_reason = "mounting a small file system needs root";
            return;
        }
        std::string pattern = "/tmp/vantu-disk-XXXXXX";
        if (!::mkdtemp(pattern.data())) {
            m_reason = std::string("mkdtemp: ") + std::strerror(errno);
            return;
        }
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
        if (::mount("tmpfs", pattern.c_str(), "tmpfs", 0, options.c_str()) != 0) {
            m_reason = std::string("mount: ") + std::strerror(errno);
            ::rmdir(pattern.c_str());
            return;
        }
        m_dir = pattern;
    }
    ~SmallTmpfs()
    {
        if (!m_dir.empty()) {
            ::umount2(m_dir.c_str(), MNT_DETACH);
            ::rmdir(m_dir.c_str());
        }
    }
    SmallTmpfs(const SmallTmpfs &) = delete;
    SmallTmpfs &operator=(const SmallTmpfs &) = delete;

    bool ok() const { return !m_dir.empty(); }
    const std::string &reason() const { return m_reason; }
    const std::string &dir() const { return m_dir; }
    std::string path(const std::string &name) const { return m_dir + "/" + name; }

    void put(const std::string &name, const std::string &data = "previous contents") const
    {
        std::ofstream(path(name), std::ios::binary) << data;
    }
    // Takes up every byte left with a file of that name.
    void fill(const std::string &name = "filler") const
    {
        std::ofstream out(path(name), std::ios::binary);
        const std::vector<char> block(4096, 'f');
        while (out.write(block.data(), std::streamsize(block.size())))
            ;
        // Whatever part of a block still fits.
        out.clear();
        for (int i = 0; i < 4096 && out.put('f'); ++i)
            out.flush();
    }
    // Makes the file system read-only, keeping what it holds.
    bool makeReadOnly() const
    {
        return ::mount("tmpfs", m_dir.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }

private:
    std::string m_dir;
    std::string m_reason;
};

} // namespace qx::test
