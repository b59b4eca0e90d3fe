#pragma once

#include <QAction>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QStringList>
#include <QWidgetAction>

#include <gtest/gtest.h>

namespace qx::gui::test {

// The menu of the window's menu bar with that title (mnemonic included), or null.
inline QMenu *menuNamed(QMainWindow &window, const char *title)
{
    for (QAction *action : window.menuBar()->actions())
        if (action->menu() && action->text() == QLatin1String(title))
            return action->menu();
    return nullptr;
}

// The menu as text: "[heading]", "---" for a separator, "name>" for a submenu (followed by its
// entries indented), plain text for an entry.
inline QStringList describe(const QMenu &menu, const QString &indent = QString())
{
    QStringList lines;
    for (QAction *action : menu.actions()) {
        if (action->isSeparator()) {
            lines << indent + QStringLiteral("---");
        } else if (auto *heading = qobject_cast<QWidgetAction *>(action)) {
            auto *label = qobject_cast<QLabel *>(heading->defaultWidget());
            EXPECT_TRUE(label && label->objectName() == QStringLiteral("MenuSection"));
            lines << indent + QStringLiteral("[") + (label ? label->text() : QString()) +
                         QStringLiteral("]");
        } else if (action->menu()) {
            lines << indent + action->text() + QStringLiteral(">");
            lines << describe(*action->menu(), indent + QStringLiteral("  "));
        } else {
            lines << indent + action->text();
        }
    }
    return lines;
}

} // namespace qx::gui::test
