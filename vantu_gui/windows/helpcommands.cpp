#include "vantu_gui/windows/helpcommands.h"

#include "foundation/logging.h"
#include "vantu_gui/controls/messagebox.h"
#include "vantu_gui/controls/openurl.h"
#include "vantu_gui/controls/settings.h"

#include <QSettings>
#include <QString>
#include <QUrl>

namespace qx::gui {

void openDocs(const QString &key)
{
    QString address;
    QString file;
    util::renderWindowSettings([&](QSettings &settings) {
        address = settings.value(key).toString().trimmed();
        file = settings.fileName();
    });
    if (address.isEmpty()) {
        logWarning("No documentation address is set: add '%s' to '%s'.", key.toUtf8().constData(),
                   file.toUtf8().constData());
        return;
    }
    util::openUrl(QUrl(address, QUrl::TolerantMode));
}

void showNodeDefinitions(vantu_sdk::Scene scene, QWidget *parent)
{
    String error;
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
