#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace qx::test {

// A fresh directory for one test, removed with everything in it when the test ends.
class ScratchDir {
public:
    explicit ScratchDir(const std::string &parent = "/tmp")
    {
        std::string pattern = parent + "/vantu-test-XXXXXX";
        if (::mkdtemp(pattern.data()))
            m_dir = std::filesystem::canonical(pattern).string();
    }
    ~ScratchDir()
    {
        if (!m_dir.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(m_dir, ignored);
        }
    }
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;

    bool ok() const { return !m_dir.empty(); }
    const std::string &dir() const { return m_dir; }
    std::string path(const std::string &name) const { return m_dir + "/" + name; }

    void put(const std::string &name, const std::string &data) const
    {
        std::ofstream(path(name), std::ios::binary) << data;
    }
    std::string contents(const std::string &name) const { return read(path(name)); }
    // The bytes of any file; empty when it cannot be read.
    static std::string read(const std::string &file)
    {
        std::ifstream in(file, std::ios::binary);
        std::stringstream stream;
        stream << in.rdbuf();
        return stream.str();
    }
    bool exists(const std::string &name) const { return std::filesystem::exists(path(name)); }

private:
    std::string m_dir;
};

// Sets an environment variable for its lifetime, and puts back what was there.
class EnvGuard {
public:
    EnvGuard(const char *name, const std::string &value) : m_name(name)
    {
        if (const char *old = std::getenv(name)) {
            m_had = true;
            m_old = old;
        }
        setenv(name, value.c_str(), 1);
    }
    ~EnvGuard()
    {
        if (m_had)
            setenv(m_name.c_str(), m_old.c_str(), 1);
        else
            unsetenv(m_name.c_str());
    }
    EnvGuard(const EnvGuard &) = delete;
    EnvGuard &operator=(const EnvGuard &) = delete;

private:
    std::string m_name;
    bool m_had = false;
    std::string m_old;
};

// Keeps VANTU_USER_DIR (and with it the output folder) pointing at a scratch folder for its
// lifetime.
class UserDirGuard : public EnvGuard {
public:
    explicit UserDirGuard(const std::string &dir) : EnvGuard("VANTU_USER_DIR", dir) {}
};

} // namespace qx::test
