/*
 * Finds and opens the help pages in three steps: an address from the settings wins, then a guide
 * copied beside the freshly written node reference, then the guide in its own folder.
 * guideFolder() and setGuideFolder() share one stored override, and openDocs() takes both the page
 * and its style sheet from that folder.
 */
#include "vantu_gui/windows/helpcommands.h"

#include "foundation/logging.h"
#include "vantu_gui/controls/messagebox.h"
#include "vantu_gui/controls/openurl.h"
#include "vantu_gui/controls/settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QString>
#include <QUrl>

#include <filesystem>
#include <system_error>

namespace qx::gui {

namespace {

// A static inside a function is made at first use, so it is ready whatever the order of static
// initialisation. Empty means no override.
QString &guideFolderOverride()
{
    static QString s_folder;
    return s_folder;
}

} // namespace

QString guideFolder()
{
    if (!guideFolderOverride().isEmpty())
        return guideFolderOverride();
    std::error_code error;
    // Linux links /proc/self/exe to the running program, so the folder does not depend on the
    // working directory: /opt/x/bin/app gives /opt/x/bin/docs.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return QStringLiteral("docs");
    return QString::fromStdString((self.parent_path() / "docs").string());
}

void setGuideFolder(const QString &folder)
{
    guideFolderOverride() = folder;
}

void openDocs(const QString &key, const QString &page, vantu_sdk::Scene scene)
{
    QString address;
    QString file;
    // Both values are copied out because the settings object is at hand only inside the callback;
    // the file name serves the warning below.
    util::renderWindowSettings([&](QSettings &settings) {
        address = settings.value(key).toString().trimmed();
        file = settings.fileName();
    });
    if (!address.isEmpty()) {
        util::openUrl(QUrl(address, QUrl::TolerantMode));
        return;
    }
    const QString guide = QDir(guideFolder()).filePath(page);
    if (!QFileInfo(guide).isFile()) {
        logWarning("The guide '%s' is missing; '%s' in '%s' may name a web address instead.",
                   guide.toUtf8().constData(), key.toUtf8().constData(),
                   file.toUtf8().constData());
        return;
    }
    QString shown = guide;
    // The core guide's link to the node definitions is relative: the guide goes beside them.
    String error;
    // Without a scene, or when the reference cannot be written, this is empty and the guide opens
    // from its own folder.
    const String reference = scene ? scene->writeHtmlHelp(error, String("auto")) : String();
    if (!reference.isEmpty()) {
        const QDir beside = QFileInfo(QString::fromUtf8(reference.buf())).dir();
        const QString copy = beside.filePath(page);
        // QFile::copy() refuses to overwrite, so an older copy has to go first. If copying fails,
        // shown still names the original guide.
        QFile::remove(copy);
        if (QFile::copy(guide, copy))
            shown = copy;
        // The guide's look goes with it.
        const QString style = QStringLiteral("guide.css");
        QFile::remove(beside.filePath(style));
        QFile::copy(QDir(guideFolder()).filePath(style), beside.filePath(style));
    }
    util::openUrl(QUrl::fromLocalFile(shown));
}

void showNodeDefinitions(vantu_sdk::Scene scene, QWidget *parent)
{
    String error;
    // A missing scene and a failed write both leave the path empty and end in the error box.
    const String path = scene ? scene->writeHtmlHelp(error, String("auto")) : String();
    if (path.isEmpty()) {
        util::errorBox(QStringLiteral("Error"), QString::fromUtf8(error.buf()), parent);
        return;
    }
    // From the path itself rather than "file:///" and the text: characters such as '#' or a
    // space in the user directory are encoded and still name the file.
    util::openUrl(QUrl::fromLocalFile(QString::fromUtf8(path.buf())));
}

} // namespace qx::gui
