/*
 * Prepares what a RenderWindow needs in a test and waits for its start-up. Arguments and
 * environment are set up first, as objects that must outlive the window; then the window is shown
 * and the event loop is run until the console reports the command line.
 */
#pragma once

#include "foundation/args.h"
#include "vantu_gui/console.h"
#include "vantu_gui/windows/renderwindow.h"

#include <QCoreApplication>
#include <QTest>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace qx::gui::test {

// A command line as main() makes it.
class CommandLine {
public:
    explicit CommandLine(std::vector<std::string> words) : m_words(std::move(words))
    {
        // The pointers refer to the strings in m_words, so they are taken after the move and the
        // words must not change afterwards.
        for (const std::string &w : m_words)
            m_argv.push_back(w.c_str());
        args = std::make_unique<Args>(int(m_argv.size()), m_argv.data());
    }
    std::unique_ptr<Args> args;

private:
    std::vector<std::string> m_words;
    std::vector<const char *> m_argv;
};

// Sets an environment variable for one test.
class EnvScope {
public:
    EnvScope(const char *name, const std::string &value) : m_name(name)
    {
        if (const char *old = ::getenv(name))
            m_old = old, m_had = true;
        ::setenv(name, value.c_str(), 1);
    }
    ~EnvScope()
    {
        if (m_had)
            ::setenv(m_name, m_old.c_str(), 1);
        else
            ::unsetenv(m_name);
    }

private:
    const char *m_name;
    std::string m_old;
    // Tells a variable that was set to an empty text from one that was not set at all.
    bool m_had = false;
};

template <class F> bool eventually(F &&done, int ms = 10000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // The condition is tested before the deadline, so even a limit of zero tests it once.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QCoreApplication::processEvents();
        QTest::qWait(5);
    }
    return true;
}

// Shows the window and waits for its start-up step, which ends with the start scene open.
inline bool showAndStartUp(RenderWindow &window)
{
    window.show();
    return eventually(
        [&] { return window.console()->toPlainText().contains(QStringLiteral("COMMAND-LINE")); });
}

} // namespace qx::gui::test
