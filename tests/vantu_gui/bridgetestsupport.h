#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace qx::gui::test {

// The signals a bridge delivered, as "name(arguments)", and whether any arrived off the GUI
// thread.
struct SignalLog {
    std::vector<std::string> signals;
    bool offGuiThread = false;

    void add(const std::string &text)
    {
        if (QThread::currentThread() != qApp->thread())
            offGuiThread = true;
        signals.push_back(text);
    }
};

// A callback made on a bridge and the signal it should give ("" for none).
template <class Bridge> struct Call {
    std::function<void(Bridge &)> call;
    std::string signal;
};

// On the GUI thread each callback has run its handlers before it returns.
template <class Bridge>
void expectDirectOnGuiThread(Bridge &bridge, SignalLog &log, const std::vector<Call<Bridge>> &calls)
{
    for (const Call<Bridge> &c : calls) {
        SCOPED_TRACE(c.signal);
        log.signals.clear();
        c.call(bridge);
        const std::vector<std::string> expected =
            c.signal.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.signal};
        EXPECT_EQ(log.signals, expected);
    }
    EXPECT_FALSE(log.offGuiThread);
}

// From another thread nothing arrives until the GUI thread processes its events; then every
// signal arrives there, in the order of the callbacks.
template <class Bridge>
void expectQueuedFromAnotherThread(Bridge &bridge, SignalLog &log,
                                   const std::vector<Call<Bridge>> &calls)
{
    log.signals.clear();
    std::vector<std::string> expected;
    for (const Call<Bridge> &c : calls)
        if (!c.signal.empty())
            expected.push_back(c.signal);
    std::thread other([&] {
        for (const Call<Bridge> &c : calls)
            c.call(bridge);
    });
    other.join();
    EXPECT_TRUE(log.signals.empty());
    QCoreApplication::processEvents();
    EXPECT_EQ(log.signals, expected);
    EXPECT_FALSE(log.offGuiThread);
}

} // namespace qx::gui::test
