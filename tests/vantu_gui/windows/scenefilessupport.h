#pragma once

// Scripted answers to the file dialogs and message boxes of the main window's file commands,
// and a started window in its own user directory.

#include "support/scratchdir.h"
#include "windowtestsupport.h"

#include "vantu_gui/controls/filedialogs.h"
#include "vantu_gui/controls/settings.h"
#include "vantu_gui/windows/renderwindow.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QSettings>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace qx::gui::test {

// The window's title for a scene file.
inline QString title(const std::string &path, bool modified)
{
    return QCoreApplication::applicationName() + QStringLiteral(" [") +
           QString::fromStdString(path) + QStringLiteral("]") +
           (modified ? QStringLiteral(" *") : QString());
}

inline QString setting(const char *key)
{
    QString value;
    util::renderWindowSettings(
        [&](QSettings &s) { value = s.value(QLatin1String(key)).toString(); });
    return value;
}

inline QStringList recentFiles()
{
    QStringList value;
    util::renderWindowSettings(
        [&](QSettings &s) { value = s.value(QStringLiteral("recentFiles")).toStringList(); });
    return value;
}

// The file dialogs answer from a script: the path to give (empty = cancel), and what was asked.
class DialogScript {
public:
    DialogScript()
    {
        util::setOpenFileDialog([this](QWidget *, const QString &caption, const QString &,
                                       const QString &filter, QString *) {
            asked << caption + QStringLiteral("|") + filter;
            return openAnswer;
        });
        util::setSaveFileDialog(
            [this](QWidget *, const QString &caption, const QString &, const QString &, QString *) {
                asked << QStringLiteral("save:") + caption;
                return saveAnswer;
            });
    }
    ~DialogScript()
    {
        util::setOpenFileDialog({});
        util::setSaveFileDialog({});
    }
    QString openAnswer;
    QString saveAnswer;
    QStringList asked;
};

// The import's file dialog (several files) answers from a script and records what it was asked.
class FilesDialogScript {
public:
    FilesDialogScript()
    {
        util::setOpenFilesDialog([this](QWidget *, const QString &caption, const QString &,
                                        const QString &filter, QString *selected) {
            asked << caption + QStringLiteral("|") + filter;
            if (selected)
                selectedFilters << *selected;
            return answer;
        });
    }
    ~FilesDialogScript() { util::setOpenFilesDialog({}); }
    QStringList answer;
    QStringList asked;
    QStringList selectedFilters;
};

// Clicks the button of that text (mnemonics aside) in the next message box that has one (any button
// when the text is empty) and records the box; other boxes are left to other answers.
class BoxAnswer {
public:
    explicit BoxAnswer(const QString &button)
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this, button] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            for (QAbstractButton *b : box->buttons()) {
                if (!button.isEmpty() && QString(b->text()).remove(QLatin1Char('&')) !=
                                             QString(button).remove(QLatin1Char('&')))
                    continue;
                m_timer.stop();
                m_answered = true;
                title = box->windowTitle();
                text = box->text();
                icon = box->icon();
                b->click();
                return;
            }
        });
        m_timer.start(5);
    }
    bool answered() const { return m_answered; }
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;

private:
    QTimer m_timer;
    bool m_answered = false;
};

// A started window in its own user directory, on the default scene.
struct WindowFixture {
    explicit WindowFixture(std::vector<std::string> words = {"vantu"})
        : userDir("VANTU_USER_DIR", user.dir()), line(std::move(words))
    {
        line.args->add("r", "render", "", "");
        window = std::make_unique<RenderWindow>(*line.args);
        window->setWindowState(Qt::WindowNoState);
        started = showAndStartUp(*window);
    }
    // An edit the window hears about, so that the scene has unsaved changes.
    void edit()
    {
        window->scene().createNode("sphere", "edited", "");
        ASSERT_TRUE(window->isSceneModified());
    }

    qx::test::ScratchDir user;
    EnvScope userDir;
    CommandLine line;
    std::unique_ptr<RenderWindow> window;
    bool started = false;
};

} // namespace qx::gui::test
