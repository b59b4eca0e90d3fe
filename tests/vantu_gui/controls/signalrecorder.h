#pragma once

#include <QObject>

#include <string>
#include <utility>
#include <vector>

namespace qx::gui::test {

// The change brackets of a numeric control, in the order they came, with their values.
struct SignalRecorder {
    using Event = std::pair<std::string, double>;

    template <class Control> void attach(Control *control)
    {
        QObject::connect(control, &Control::aboutToChange,
                         [this](double v) { events.emplace_back("aboutToChange", v); });
        QObject::connect(control, &Control::changing,
                         [this](double v) { events.emplace_back("changing", v); });
        QObject::connect(control, &Control::changed,
                         [this](double v) { events.emplace_back("changed", v); });
    }

    std::vector<Event> take() { return std::exchange(events, {}); }

    std::vector<Event> events;
};

} // namespace qx::gui::test
