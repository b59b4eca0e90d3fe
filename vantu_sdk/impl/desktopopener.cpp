/*
 * Starts the desktop's file handler as a child process and sees to it that the child is reaped.
 * open builds the argument vector with command and passes it to the function held in s_launch,
 * which is spawnDetached until setLaunch puts another one there. spawn does the work: it starts
 * the process, then either leaves the wait to a background thread or waits itself and judges the
 * exit status.
 */
#include "vantu_sdk/impl/desktopopener.h"

#include "foundation/os.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char **environ;

namespace qx::vantu_sdk::impl {

namespace {

bool spawnDetached(const StringVector &arguments, String &error)
{
    return DesktopOpener::spawn(arguments, error, false);
}

// Atomic, so setLaunch may swap the function while another thread is in open.
std::atomic<DesktopOpener::Launch> s_launch{&spawnDetached};

} // namespace

StringVector DesktopOpener::command(const String &path)
{
    StringVector arguments;
    arguments.push_back(String("xdg-open"));
    arguments.push_back(path);
    return arguments;
}

bool DesktopOpener::open(const String &path, String &error)
{
    return s_launch.load()(command(path), error);
}

void DesktopOpener::setLaunch(Launch launch)
{
    s_launch.store(launch ? launch : &spawnDetached);
}

bool DesktopOpener::spawn(const StringVector &arguments, String &error, bool wait)
{
    if (arguments.isEmpty() || arguments[0].isEmpty()) {
        error = String("No command to start.");
        return false;
    }
    std::vector<char *> argv;
    // The pointers lead into the strings of arguments, which must stay unchanged until the process
    // is started.
    for (const String &argument : arguments)
        argv.push_back(const_cast<char *>(argument.buf()));
    // posix_spawnp finds the end of the vector by this null pointer.
    argv.push_back(nullptr);

    pid_t pid = 0;
    // posix_spawnp returns its error code, so errno is not consulted here.
    const int failure = posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
    if (failure != 0) {
        error = String::format("Cannot start '%s' (%s).", argv[0], os::errorText(failure).buf());
        return false;
    }
    if (!wait) {
        // The handler may stay in the foreground for as long as the viewer runs.
        std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
        return true;
    }
    int status = 0;
    // A signal can interrupt waitpid with EINTR while the child still runs; the wait is then
    // repeated.
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) {
            error = String::format("Lost track of '%s' (%s).", argv[0], os::errorText(errno).buf());
            return false;
        }
    // A child ended by a signal has no exit status, so WIFEXITED is asked before WEXITSTATUS.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        error = String::format("'%s' failed.", argv[0]);
        return false;
    }
    return true;
}

} // namespace qx::vantu_sdk::impl
