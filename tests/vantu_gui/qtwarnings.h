/*
 * Collects the text of Qt messages above info level while a QtWarnings object lives, leaving out
 * one known platform message. The handler is a plain function that works through static pointers,
 * so keep to one object at a time.
 */
#pragma once

#include <QLatin1String>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace qx::gui::test {

// Qt's warnings and worse while it exists.
class QtWarnings {
public:
    QtWarnings() { s_list = &m_list; s_previous = qInstallMessageHandler(collect); }
    ~QtWarnings()
    {
        qInstallMessageHandler(s_previous);
        s_list = nullptr;
    }
    QtWarnings(const QtWarnings &) = delete;
    QtWarnings &operator=(const QtWarnings &) = delete;
    const QStringList &list() const { return m_list; }

private:
    static void collect(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (type != QtDebugMsg && type != QtInfoMsg && s_list &&
            message != QLatin1String("This plugin does not support propagateSizeHints()"))
            s_list->append(message);
        // Warnings are held back from the previous handler; messages of other types still reach
        // it.
        if (s_previous && type != QtWarningMsg)
            s_previous(type, context, message);
    }
    static inline QStringList *s_list = nullptr;
    static inline QtMessageHandler s_previous = nullptr;
    QStringList m_list;
};

} // namespace qx::gui::test
