/*
 * Runs the file choosers of the program, either through a replaceable hook or through a Qt dialog.
 * A getter first looks at its hook; a set one gets the arguments and its answer is returned as is.
 * Otherwise the three file getters go through runFileDialog, which fits the columns and passes the
 * name filter in and out, while the directory getter calls Qt's static function. The hooks are
 * shared by the whole process, so one that is set stays in force until its setter is called again.
 */
#include "vantu_gui/controls/filedialogs.h"

#include "vantu_gui/controls/messagebox.h"

#include <QFileDialog>
#include <QHeaderView>
#include <QTreeView>

namespace qx::gui::util {

namespace {

// Built on the first call, so a setter works however early it runs. The reference lets the setters
// replace the stored function in place.
OpenFileDialog &openHook()
{
    static OpenFileDialog s_hook;
    return s_hook;
}

OpenFileDialog &saveHook()
{
    static OpenFileDialog s_hook;
    return s_hook;
}

OpenFilesDialog &openFilesHook()
{
    static OpenFilesDialog s_hook;
    return s_hook;
}

DirectoryDialog &directoryHook()
{
    static DirectoryDialog s_hook;
    return s_hook;
}

// The toolkit's own dialog, as its static functions run it, with its columns fitted: the
// Size column's default width cut "30,5 KiB" to "30,...KiB".
QStringList runFileDialog(QWidget *parent, const QString &caption, const QString &start,
                          const QString &filter, QString *selectedFilter, QFileDialog::FileMode mode,
                          QFileDialog::AcceptMode accept, QFileDialog::Options options)
{
    QFileDialog dialog(dialogParent(parent), caption, start, filter);
    dialog.setFileMode(mode);
    dialog.setAcceptMode(accept);
    dialog.setOptions(options);
    // The filter goes in and out through the same string: a non-empty one is preselected here, an
    // empty or missing one leaves the dialog's own choice.
    if (selectedFilter && !selectedFilter->isEmpty())
        dialog.selectNameFilter(*selectedFilter);
    // The view is found by its object name inside Qt's dialog; when there is none, the column
    // fitting is skipped.
    if (auto *view = dialog.findChild<QTreeView *>(QStringLiteral("treeView"))) {
        QHeaderView *header = view->header();
        // Name takes the rest; size, type and date are as wide as what they show.
        for (int column = 1; column < 4; ++column)
            header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    }
    // A cancelled dialog gives an empty list and leaves the caller's filter string as it was.
    if (dialog.exec() != QDialog::Accepted)
        return {};
    if (selectedFilter)
        *selectedFilter = dialog.selectedNameFilter();
    return dialog.selectedFiles();
}

} // namespace

void setOpenFileDialog(OpenFileDialog dialog)
{
    openHook() = std::move(dialog);
}

void setSaveFileDialog(OpenFileDialog dialog)
{
    saveHook() = std::move(dialog);
}

void setOpenFilesDialog(OpenFilesDialog dialog)
{
    openFilesHook() = std::move(dialog);
}

void setDirectoryDialog(DirectoryDialog dialog)
{
    directoryHook() = std::move(dialog);
}

QString getOpenFileName(QWidget *parent, const QString &caption, const QString &start,
                        const QString &filter, QString *selectedFilter)
{
    if (openHook())
        return openHook()(parent, caption, start, filter, selectedFilter);
    // The list holds at most one file in this mode; value(0) turns the empty list of a cancelled
    // dialog into a null string, where indexing would fail.
    return runFileDialog(parent, caption, start, filter, selectedFilter, QFileDialog::ExistingFile,
                         QFileDialog::AcceptOpen, QFileDialog::Options())
        .value(0);
}

QStringList getOpenFileNames(QWidget *parent, const QString &caption, const QString &start,
                             const QString &filter, QString *selectedFilter)
{
    if (openFilesHook())
        return openFilesHook()(parent, caption, start, filter, selectedFilter);
    return runFileDialog(parent, caption, start, filter, selectedFilter,
                         QFileDialog::ExistingFiles, QFileDialog::AcceptOpen, QFileDialog::Options());
}

QString getSaveFileName(QWidget *parent, const QString &caption, const QString &start,
                        const QString &filter, QString *selectedFilter)
{
    if (saveHook())
        return saveHook()(parent, caption, start, filter, selectedFilter);
    return runFileDialog(parent, caption, start, filter, selectedFilter, QFileDialog::AnyFile,
                         QFileDialog::AcceptSave, QFileDialog::Options())
        .value(0);
}

QString getExistingDirectory(QWidget *parent, const QString &caption, const QString &start)
{
    if (directoryHook())
        return directoryHook()(parent, caption, start);
    // This path does not use dialogParent or the column fitting, so the parent is passed on as
    // given.
    return QFileDialog::getExistingDirectory(parent, caption, start, QFileDialog::ShowDirsOnly);
}

} // namespace qx::gui::util
