#pragma once

#include <QString>
#include <QTextEdit>

#include <functional>

namespace qx::gui {

// The log view: every log line, from any thread, shown on the GUI thread with a coloured
// level prefix. Warnings and errors also go to the two callbacks. Subscribed to the log for its
// whole life.
class Console : public QTextEdit {
    Q_OBJECT

public:
    Console(std::function<void(QString)> onError, std::function<void(QString)> onWarning,
            QWidget *parent);
    ~Console() override;

public Q_SLOTS:
    // Runs under the logging mutex when the line was logged on the GUI thread: neither this
    // slot nor the callbacks may log.
    void onMessage(uint type, QString message);

private:
    std::function<void(QString)> m_onError;
    std::function<void(QString)> m_onWarning;
};

} // namespace qx::gui
