#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

namespace qx::gui::util {

// The toolkit's static file dialogs, reached through replaceable hooks: the real dialogs load
// their folders on a thread, which a test cannot answer reliably, so tests put their own
// answer in place. An empty hook restores the real dialog.
using OpenFileDialog =
    std::function<QString(QWidget *parent, const QString &caption, const QString &start,
                          const QString &filter, QString *selectedFilter)>;
using OpenFilesDialog =
    std::function<QStringList(QWidget *parent, const QString &caption, const QString &start,
                              const QString &filter, QString *selectedFilter)>;
using DirectoryDialog =
    std::function<QString(QWidget *parent, const QString &caption, const QString &start)>;

void setOpenFileDialog(OpenFileDialog dialog);
void setSaveFileDialog(OpenFileDialog dialog);
void setOpenFilesDialog(OpenFilesDialog dialog);
void setDirectoryDialog(DirectoryDialog dialog);

// QFileDialog::getOpenFileName with no options, or the hook.
QString getOpenFileName(QWidget *parent, const QString &caption, const QString &start,
                        const QString &filter, QString *selectedFilter);
// QFileDialog::getOpenFileNames with no options, or the hook.
QStringList getOpenFileNames(QWidget *parent, const QString &caption, const QString &start,
                             const QString &filter, QString *selectedFilter);
// QFileDialog::getSaveFileName with no options, or the hook.
QString getSaveFileName(QWidget *parent, const QString &caption, const QString &start,
                        const QString &filter, QString *selectedFilter);
// QFileDialog::getExistingDirectory showing directories only, or the hook.
QString getExistingDirectory(QWidget *parent, const QString &caption, const QString &start);

} // namespace qx::gui::util
