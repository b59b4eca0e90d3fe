#include "vantu_gui/console.h"

#include "foundation/logging.h"

#include <QColor>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextOption>

#include <cstdlib>
#include <iterator>
#include <utility>

namespace qx::gui {

namespace {

// Closer to the bottom than this, the view follows new lines; further up, the reader keeps
// their place.
const int FollowDistance = 39;

struct Level {
    const char *prefix;
    QColor colour;
};

const Level Levels[] = {
    {"[INFO] ", QColor(140, 140, 140)},
    {"[WARN] ", QColor(255, 200, 50)},
    {"[ERROR] ", QColor(255, 90, 60)},
    {"", QColor(200, 200, 200)},
};

const QColor TextColour(200, 200, 200);

// Called by the logging facility on the logging thread with its mutex held: only posts the
// line (or, on the GUI thread, shows it at once).
void onLog(void *context, LogType type, const char *text)
{
    if (!context)
        return;
    QMetaObject::invokeMethod(static_cast<Console *>(context), "onMessage", Qt::AutoConnection,
                              Q_ARG(uint, uint(type)),
                              Q_ARG(QString, QString::fromUtf8(text ? text : "")));
}

} // namespace

Console::Console(std::function<void(QString)> onError, std::function<void(QString)> onWarning,
                 QWidget *parent)
    : QTextEdit(parent), m_onError(std::move(onError)), m_onWarning(std::move(onWarning))
{
    setReadOnly(true);
    setObjectName(QStringLiteral("Console"));
    setWordWrapMode(QTextOption::NoWrap);
    QFont smaller = font();
    if (smaller.pointSizeF() > 0)
        smaller.setPointSizeF(smaller.pointSizeF() * 0.85);
    setFont(smaller);
    logSubscribe(this, &onLog);
}

Console::~Console()
{
    // First, so that no log line reaches a console being destroyed; lines already queued are
    // dropped with the object.
    logUnsubscribe(this);
}

void Console::onMessage(uint type, QString message)
{
    QScrollBar *bar = verticalScrollBar();
    const int position = bar->value();
    const int maximum = bar->maximum();

    if (type < std::size(Levels)) {
        setTextColor(Levels[type].colour);
        append(QString::fromLatin1(Levels[type].prefix));
        if (type == uint(LogType::Warning) && m_onWarning)
            m_onWarning(message);
        else if (type == uint(LogType::Error) && m_onError)
            m_onError(message);
    }

    moveCursor(QTextCursor::End);
    setTextColor(TextColour);
    insertPlainText(message);

    if (std::abs(maximum) - std::abs(position) <= FollowDistance)
        bar->setValue(bar->maximum());
    else
        bar->setValue(position);
}

} // namespace qx::gui
