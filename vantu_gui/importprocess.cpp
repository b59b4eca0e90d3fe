#include "vantu_gui/importprocess.h"

#include "foundation/handoff.h"
#include "foundation/os.h"
#include "vantu_gui/modelreader.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

extern char **environ;

namespace qx::gui {

namespace {

std::string &helperOverride()
{
    static std::string s_path;
    return s_path;
}

uint64_t defaultMemoryBound()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
    const uint64_t physical = pages > 0 && pageSize > 0 ? uint64_t(pages) * uint64_t(pageSize) : 0;
    return physical > 0 ? physical / 2 : uint64_t(8) << 30;
}

// What the reader wrote to one of its outputs, of a length a message can show: its beginning,
// where a refusal says what went wrong, and its end, where the C library's abort messages are.
// A refusal may go on with the whole text it could not read (32 KB of vertices and more).
class Captured {
public:
    void add(const char *data, size_t size)
    {
        m_total += size;
        const size_t toHead = std::min(size, Keep - m_head.size());
        m_head.append(data, toHead);
        m_tail.append(data + toHead, size - toHead);
        if (m_tail.size() > 2 * Keep)
            m_tail.erase(0, m_tail.size() - Keep);
    }

    bool empty() const { return m_total == 0; }

    // All of it when it was short enough, else its beginning and its end, each cut where a
    // word ends, with a mark that tells how much was left out between them.
    std::string text() const
    {
        if (m_head.size() + m_tail.size() == m_total)
            return m_head + m_tail;
        const std::string tail = m_tail.substr(m_tail.size() - std::min(m_tail.size(), Keep));
        const size_t headEnd = wordEnd(m_head);
        const size_t tailBegin = wordBegin(tail);
        const uint64_t leftOut = m_total - headEnd - (tail.size() - tailBegin);
        return m_head.substr(0, headEnd) + " [... " + std::to_string(leftOut) +
               " bytes left out ...] " + tail.substr(tailBegin);
    }

private:
    static constexpr size_t Keep = 512;
    // How far a cut looks for a space before it cuts inside a word.
    static constexpr size_t Reach = 120;

    static bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
    // Whether a cut before byte at leaves whole UTF-8 characters.
    static bool startsCharacter(const std::string &text, size_t at)
    {
        return at >= text.size() || (static_cast<unsigned char>(text[at]) & 0xc0) != 0x80;
    }
    static size_t wordEnd(const std::string &text)
    {
        for (size_t at = text.size(); at > 0 && text.size() - at < Reach; --at)
            if (isSpace(text[at - 1]))
                return text.find_last_not_of(" \n\r\t", at - 1) + 1;
        size_t at = text.size();
        while (at > 0 && !startsCharacter(text, at))
            --at;
        return at;
    }
    static size_t wordBegin(const std::string &text)
    {
        for (size_t at = 0; at < text.size() && at < Reach; ++at)
            if (isSpace(text[at]))
                return std::min(text.size(), text.find_first_not_of(" \n\r\t", at));
        size_t at = 0;
        while (at < text.size() && !startsCharacter(text, at))
            ++at;
        return at;
    }

    std::string m_head;
    std::string m_tail;
    uint64_t m_total = 0;
};

// A pipe end read as far as it has data; false at its end.
bool drain(int fd, Captured &into)
{
    char chunk[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n > 0) {
            into.add(chunk, size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

// Whether the reader has said that its stream is whole: 1 when it has, 0 at the pipe's end
// without that, -1 while it has not yet.
int readDone(int fd)
{
    for (;;) {
        char byte = 0;
        const ssize_t n = ::read(fd, &byte, 1);
        if (n == 1)
            return 1;
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? -1 : 0;
    }
}

// The last line the reader wrote to its error output, as the C library's abort messages are.
std::string lastLine(const std::string &text)
{
    size_t end = text.find_last_not_of("\r\n");
    if (end == std::string::npos)
        return std::string();
    const size_t begin = text.find_last_of('\n', end);
    return text.substr(begin == std::string::npos ? 0 : begin + 1,
                       end - (begin == std::string::npos ? 0 : begin + 1) + 1);
}

// A signal's name in English, as the rest of the message is: strsignal gives it in the user's
// language.
std::string signalName(int signal)
{
    if (const char *name = ::sigdescr_np(signal))
        return name;
    return "signal " + std::to_string(signal);
}

// A bound in bytes as the messages give it.
std::string boundText(uint64_t bytes)
{
    return bytes >= (uint64_t(1) << 20) ? std::to_string(bytes >> 20) + " MB"
                                        : std::to_string(bytes) + " bytes";
}

std::string tooLargeError(uint64_t streamBound)
{
    return "the model reader's result is larger than the import takes (bound " +
           boundText(streamBound) + ").";
}

// Why the reader's ending gives no model; empty when it read one.
std::string exitError(int status, const Captured &messages, const Captured &errors,
                      const std::string &megabytes, uint64_t streamBound)
{
    if (WIFSIGNALED(status)) {
        const std::string line = lastLine(errors.text());
        return std::string("the model reader crashed (") + signalName(WTERMSIG(status)) +
               (line.empty() ? std::string() : ": " + line) + ").";
    }
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (code == ModelOutOfMemory)
        return "the model reader ran out of memory (bound " + megabytes + " MB).";
    if (code == ModelTooLarge)
        return tooLargeError(streamBound);
    if (code == ModelRefused)
        return messages.empty() ? std::string("<no error specified>") : messages.text();
    if (code != ModelRead)
        return "the model reader ended with status " + std::to_string(code) + ".";
    return std::string();
}

// Maps the pages of a large stream from several threads: one thread alone takes tens of
// milliseconds for a model of a million triangles. A kernel without the advice leaves the pages
// to be mapped as they are read.
void populate(const void *at, size_t length)
{
    constexpr size_t Chunk = size_t(4) << 20;
    char *begin = static_cast<char *>(const_cast<void *>(at));
    const HandOff handOff;
    tbb::parallel_for(tbb::blocked_range<size_t>(0, (length + Chunk - 1) / Chunk),
                      handOff.parts([&](const tbb::blocked_range<size_t> &chunks) {
                          const size_t from = chunks.begin() * Chunk;
                          const size_t to = std::min(length, chunks.end() * Chunk);
                          ::madvise(begin + from, to - from, MADV_POPULATE_READ);
                      }));
    handOff.join();
}

struct Descriptor {
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

struct Pipe {
    int fd[2] = {-1, -1};
    ~Pipe() { closeBoth(); }
    void closeBoth()
    {
        for (int &f : fd)
            if (f >= 0)
                ::close(f), f = -1;
    }
};

} // namespace

ImportLimits &importLimits()
{
    static ImportLimits s_limits;
    return s_limits;
}

std::string importHelperPath()
{
    if (!helperOverride().empty())
        return helperOverride();
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string("vantu_import") : (self.parent_path() / "vantu_import").string();
}

void setImportHelperPath(const std::string &path)
{
    helperOverride() = path;
}

ModelReadResult readModelIsolated(const std::string &path, unsigned flags,
                                  const ImportLimits &limits,
                                  const std::function<bool()> &keepGoing)
{
    ModelReadResult result;
    const std::string helper = importHelperPath();
    if (::access(helper.c_str(), X_OK) != 0) {
        result.error =
            "the model reader '" + helper + "' cannot be run: " + os::errorText(errno).buf();
        return result;
    }
    const uint64_t memory = limits.memoryBytes > 0 ? limits.memoryBytes : defaultMemoryBound();
    const std::string flagText = std::to_string(flags);
    const std::string megabytes = std::to_string(std::max<uint64_t>(memory >> 20, 1));
    // The stream is the model's copy: no larger than the memory the reader may hold it in.
    const uint64_t streamBound = limits.streamBytes > 0 ? limits.streamBytes : memory;
    const std::string streamText = std::to_string(streamBound);

    // The model comes back in memory of its own rather than through a pipe, which would make
    // the reader wait for the window at every pipe-full of a large model.
    Pipe out, err, done;
    Descriptor model;
    model.fd = ::memfd_create("vantu-import-model", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (model.fd < 0 || ::pipe2(out.fd, O_CLOEXEC) != 0 || ::pipe2(err.fd, O_CLOEXEC) != 0 ||
        ::pipe2(done.fd, O_CLOEXEC) != 0) {
        result.error = std::string("no channel to the model reader: ") + os::errorText(errno).buf();
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out.fd[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err.fd[1], STDERR_FILENO);
    posix_spawn_file_actions_adddup2(&actions, model.fd, ModelStreamDescriptor);
    posix_spawn_file_actions_adddup2(&actions, done.fd[1], ModelDoneDescriptor);
    // Nothing else of the window's (its display connection, its files) goes to the reader.
    posix_spawn_file_actions_addclosefrom_np(&actions, ModelDoneDescriptor + 1);
    char *argv[] = {const_cast<char *>(helper.c_str()),    const_cast<char *>(flagText.c_str()),
                    const_cast<char *>(megabytes.c_str()), const_cast<char *>(streamText.c_str()),
                    const_cast<char *>(path.c_str()),      nullptr};
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, helper.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        result.error =
            "the model reader '" + helper + "' cannot be started: " + os::errorText(spawned).buf();
        return result;
    }
    ::close(out.fd[1]), out.fd[1] = -1;
    ::close(err.fd[1]), err.fd[1] = -1;
    ::close(done.fd[1]), done.fd[1] = -1;
    ::fcntl(out.fd[0], F_SETFL, O_NONBLOCK);
    ::fcntl(err.fd[0], F_SETFL, O_NONBLOCK);
    ::fcntl(done.fd[0], F_SETFL, O_NONBLOCK);

    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(
                           std::chrono::duration<double>(limits.seconds));
    Captured messages, errors;
    bool outOpen = true, errOpen = true, doneOpen = true, whole = false, stopped = false,
         late = false, tooLarge = false;
    int status = 0;
    // The window repaints and looks at its cancel button every few milliseconds, not for every
    // piece of the result.
    Clock::time_point nextCall = Clock::now();
    for (;;) {
        // A pipe at its end would wake the poll at once, again and again: it is left out.
        pollfd fds[3] = {{outOpen ? out.fd[0] : -1, POLLIN, 0},
                         {errOpen ? err.fd[0] : -1, POLLIN, 0},
                         {doneOpen ? done.fd[0] : -1, POLLIN, 0}};
        if (outOpen || errOpen || doneOpen)
            ::poll(fds, 3, 5);
        if (outOpen)
            outOpen = drain(out.fd[0], messages);
        if (errOpen)
            errOpen = drain(err.fd[0], errors);
        if (doneOpen) {
            const int said = readDone(done.fd[0]);
            whole = said == 1;
            doneOpen = said < 0;
        }
        if (whole) {
            // The stream is whole (and is sealed below): the reader is stopped and reaped aside
            // while the window reads the model.
            ::kill(pid, SIGKILL);
            std::thread([pid] {
                int ended = 0;
                while (::waitpid(pid, &ended, 0) < 0 && errno == EINTR) {
                }
            }).detach();
            break;
        }
        if (!outOpen && !errOpen && !doneOpen) {
            const pid_t done = ::waitpid(pid, &status, WNOHANG);
            if (done == pid)
                break;
            if (done < 0 && errno != EINTR) {
                // Reaped elsewhere: how it ended is not known, so its result is not trusted.
                status = W_EXITCODE(ModelReaderMisused, 0);
                break;
            }
            if (done == 0)
                ::usleep(1000);
        }
        const Clock::time_point now = Clock::now();
        if (now >= nextCall) {
            nextCall = now + std::chrono::milliseconds(5);
            if (!keepGoing()) {
                result.cancelled = true;
                stopped = true;
            }
        }
        if (!stopped && now > deadline) {
            late = true;
            stopped = true;
        }
        // The reader's own bound on the stream is the first; this one holds whatever it does.
        struct stat written {};
        if (!stopped && ::fstat(model.fd, &written) == 0 &&
            uint64_t(written.st_size) > streamBound) {
            tooLarge = true;
            stopped = true;
        }
        if (stopped) {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            break;
        }
    }

    if (result.cancelled)
        return result;
    if (late) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%g", limits.seconds);
        result.error = std::string("the model reader did not finish within ") + seconds + " s.";
        return result;
    }
    if (tooLarge) {
        result.error = tooLargeError(streamBound);
        return result;
    }
    if (!whole) {
        result.error = exitError(status, messages, errors, megabytes, streamBound);
        if (!result.error.empty())
            return result;
    }
    // The stream is read in place, after the reader has said it is whole but perhaps before it
    // has ended: sealed first, nothing can change or shorten it under the window's checks.
    if (::fcntl(model.fd, F_ADD_SEALS,
                F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
        result.error = std::string("the model reader's result cannot be sealed: ") +
                       os::errorText(errno).buf() + ".";
        return result;
    }
    struct stat size {};
    if (::fstat(model.fd, &size) != 0 || size.st_size <= 0) {
        result.error = "the model reader gave no model.";
        return result;
    }
    if (uint64_t(size.st_size) > streamBound) {
        result.error = tooLargeError(streamBound);
        return result;
    }
    const size_t length = size_t(size.st_size);
    const bool large = length >= (size_t(16) << 20);
    void *bytes = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE | (large ? 0 : MAP_POPULATE),
                         model.fd, 0);
    if (bytes == MAP_FAILED) {
        result.error = std::string("the model reader's result cannot be read: ") +
                       os::errorText(errno).buf() + ".";
        return result;
    }
    if (large)
        populate(bytes, length);
    // The model's arrays are read where they lie; the mapping goes with the model.
    std::shared_ptr<const void> mapping(bytes, [length, large](const void *at) {
        // Giving back the pages of a large model takes tens of milliseconds that nobody needs
        // to wait for.
        if (!large)
            ::munmap(const_cast<void *>(at), length);
        else
            std::thread([at, length] { ::munmap(const_cast<void *>(at), length); }).detach();
    });
    std::string damage;
    result.model = readModelStream(static_cast<const char *>(bytes), length, mapping, damage);
    if (!result.model)
        result.error = "the model reader's result is damaged: " + damage + ".";
    return result;
}

} // namespace qx::gui
