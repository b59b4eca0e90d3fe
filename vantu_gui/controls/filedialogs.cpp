#include "vantu_gui/controls/filedialogs.h"

#include <QFileDialog>

namespace qx::gui::util {

namespace {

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
    return QFileDialog::getOpenFileName(parent, caption, start, filter, selectedFilter,
                                        QFileDialog::Options());
}

QStringList getOpenFileNames(QWidget *parent, const QString &caption, const QString &start,
                             const QString &filter, QString *selectedFilter)
{
    if (openFilesHook())
        return openFilesHook()(parent, caption, start, filter, selectedFilter);
    return QFileDialog::getOpenFileNames(parent, caption, start, filter, selectedFilter,
                                         QFileDialog::Options());
}

QString getSaveFileName(QWidget *parent, const QString &caption, const QString &start,
                        const QString &filter, QString *selectedFilter)
{
    if (saveHook())
        return saveHook()(parent, caption, start, filter, selectedFilter);
    return QFileDialog::getSaveFileName(parent, caption, start, filter, selectedFilter,
                                        QFileDialog::Options());
}

QString getExistingDirectory(QWidget *parent, const QString &caption, const QString &start)
{
    if (directoryHook())
        return directoryHook()(parent, caption, start);
    return QFileDialog::getExistingDirectory(parent, caption, start, QFileDialog::ShowDirsOnly);
}

} // namespace qx::gui::util
