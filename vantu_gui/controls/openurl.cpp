#include "vantu_gui/controls/openurl.h"

#include <QProcess>
#include <QStringList>
#include <QUrl>

namespace qx::gui::util {

namespace {

UrlOpener &hook()
{
    static UrlOpener s_hook;
    return s_hook;
}

} // namespace

void setUrlOpener(UrlOpener opener)
{
    hook() = std::move(opener);
}

bool openUrl(const QUrl &url)
{
    if (!url.isValid() || url.isEmpty())
        return false;
    if (hook())
        return hook()(url);
    // The encoded form: a local path with spaces, '#' or '%' still names its file.
    return QProcess::startDetached(QStringLiteral("xdg-open"),
                                   QStringList{url.toString(QUrl::FullyEncoded)});
}

} // namespace qx::gui::util
