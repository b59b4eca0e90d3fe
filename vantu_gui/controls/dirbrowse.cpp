/*
 * Offers a directory chooser and a way to empty the choice, both writing to the node through
 * setDir. Nothing is read back from the node here.
 */
#include "vantu_gui/controls/dirbrowse.h"

#include "vantu_gui/controls/filedialogs.h"
#include "vantu_gui/controls/pathrow.h"
#include "vantu_sdk/input.h"
#include "vantu_sdk/interfaces/inode.h"

#include <QGridLayout>
#include <QLabel>

namespace qx::gui {

namespace {

void setDir(const vantu_sdk::Node &node, const String &dir)
{
    // A node without this input yields a false handle, and the write is skipped.
    vantu_sdk::Input input = node[String("dir")];
    if (input)
        input.setString(dir);
}

} // namespace

DirBrowse::DirBrowse(vantu_sdk::Node node, AppCtx *appCtx, QWidget *parent)
    : QWidget(parent), node(std::move(node)), appCtx(appCtx), observer(new NodeObserver())
{
    label = new QLabel(this);
    util::addPathLinks(this, label, browseLink, separator, clearLink, grid);

    connect(browseLink, &QLabel::linkActivated, this, [this] {
        const QString chosen =
            util::getExistingDirectory(this, QStringLiteral("Choose Dir"), QString());
        // An empty result keeps the directory already set; only the clear link writes an empty
        // one.
        if (chosen.isEmpty())
            return;
        // The length passed on is in bytes, not characters: an accented letter can take two.
        const QByteArray utf8 = chosen.toUtf8();
        setDir(this->node, String(utf8.constData(), uint64_t(utf8.size())));
    });
    connect(clearLink, &QLabel::linkActivated, this, [this] { setDir(this->node, String("")); });
}

DirBrowse::~DirBrowse()
{
    util::releaseNode(node, observer);
}

} // namespace qx::gui
