/*
 * Builds a row of links that set or clear a node's file path, with a thumbnail of that file
 * beneath them. The constructor subscribes an observer to the node, and its inputChanged signal
 * runs setPreview again, so the thumbnail follows the node's inputs. setPreview composes the path,
 * searches the scene's folders if no file is there, and then shows a cached pixmap or a line of
 * text. The destructor hands node and observer to releaseNode, which undoes the subscription.
 */
#include "vantu_gui/controls/pathbrowse.h"

#include "foundation/fs.h"
#include "foundation/path.h"
#include "foundation/stringvector.h"
#include "vantu_gui/controls/filebrowse.h"
#include "vantu_gui/controls/pathrow.h"
#include "vantu_sdk/attrinfo.h"
#include "vantu_sdk/input.h"
#include "vantu_sdk/interfaces/iattrinfo.h"
#include "vantu_sdk/interfaces/ienumitem.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/interfaces/iscene.h"

#include <QGridLayout>
#include <QLabel>
#include <QPixmap>

#include <map>
#include <string>

namespace qx::gui {

namespace {

// Thumbnails by canonical path, decoded once for the run: a file changed on disk keeps its
// first thumbnail.
std::map<std::string, QPixmap> &pixmaps()
{
    static std::map<std::string, QPixmap> s_pixmaps;
    return s_pixmaps;
}

bool hasOwnPreview(const vantu_sdk::Node &node)
{
    return node.isTypeOf(String("fileTexture")) || node.isTypeOf(String("imageDome")) ||
           node.isTypeOf(String("pbr"));
}

// A missing input and one without a default both give an empty string, so clearing the path then
// empties that part.
String defaultOf(const vantu_sdk::Node &node, const char *name)
{
    const vantu_sdk::Input input = node[String(name)];
    String value("");
    if (!input || !input->defaultVal(value))
        return String("");
    return value;
}

String valueOf(const vantu_sdk::Node &node, const char *name)
{
    const vantu_sdk::Input input = node[String(name)];
    return input ? input.asString(false, nullptr) : String("");
}

} // namespace

PathBrowse::PathBrowse(vantu_sdk::Node node, AppCtx *appCtx, QWidget *parent)
    : QWidget(parent), node(std::move(node)), appCtx(appCtx), observer(new NodeObserver())
{
    label = new QLabel(this);
    // Creates the links, the separator and the grid through reference parameters, so it must run
    // before the preview is added to the grid and before the links are connected.
    util::addPathLinks(this, label, browseLink, separator, clearLink, grid);

    preview = new QLabel(this);
    preview->setMargin(0);
    preview->setFixedWidth(200);
    preview->setStyleSheet(QStringLiteral("color:#50ffffff;font-style:italic;font-weight:500;"));
    grid->addWidget(preview, 1, 1, 1, 3);
    // The constructor's parameter hides the member and has been moved from, so the body reaches
    // the node through this->node.
    if (hasOwnPreview(this->node))
        preview->hide();

    connect(browseLink, &QLabel::linkActivated, this, [this] { browseIntoNode(this->node, this); });
    connect(clearLink, &QLabel::linkActivated, this, [this] {
        // The extension stays: clearing a path should not change the kind of file it names.
        this->node.setPath(defaultOf(this->node, "dir"), defaultOf(this->node, "file"),
                           valueOf(this->node, "ext"));
    });

    if (this->node)
        this->node->subscribe(observer);
    connect(observer, &NodeObserver::inputChanged, this, [this] { setPreview(); });
    setPreview();
}

PathBrowse::~PathBrowse()
{
    util::releaseNode(node, observer);
}

void PathBrowse::setPreview()
{
    if (hasOwnPreview(node))
        return;
    const String composed = node ? node->asPath() : String("");
    fs::Path path(composed, true);
    if (!path.isFile()) {
        // The ext input's enum values are the extensions handed to the search, in their enum
        // order; without the input or its info the list stays empty.
        StringVector extensions;
        const vantu_sdk::Input ext = node[String("ext")];
        const vantu_sdk::AttrInfo info = ext ? ext.info() : vantu_sdk::AttrInfo();
        const uint64_t count = info ? info->numEnumItems() : 0;
        for (uint64_t i = 0; i < count; ++i)
            if (const vantu_sdk::interfaces::IEnumItem *item = info->enumItemAt(i))
                extensions.push_back(item->strValue());
        // For a scene stored in /show the search gets the path's own folder, /show and /show/res.
        // Without a scene folder only the first remains.
        StringVector dirs;
        dirs.push_back(path.dir());
        vantu_sdk::interfaces::IScene *scene = node ? node->scene() : nullptr;
        const String sceneDir = scene ? fs::Path::dir(scene->location(true), false) : String("");
        if (!sceneDir.isEmpty()) {
            dirs.push_back(sceneDir);
            dirs.push_back(fs::Path::join(sceneDir, String("res")));
        }
        path = fs::Path(fs::resolvePath(path.normalized(), dirs, extensions), true);
    }

    if (!path.isFile()) {
        preview->setPixmap(QPixmap());
        // An earlier thumbnail fixed the label's height, which sets both minimum and maximum, so
        // both are released to let the text line take its natural height.
        preview->setMinimumHeight(0);
        preview->setMaximumHeight(QWIDGETSIZE_MAX);
        preview->setText(composed.isEmpty() ? QString() : QStringLiteral("(file not found)"));
        return;
    }

    const std::string key = path.canonicalText().buf();
    auto found = pixmaps().find(key);
    if (found == pixmaps().end()) {
        QPixmap image;
        // A failed load is not cached, so the next refresh tries the file again.
        if (!image.load(QString::fromUtf8(key.c_str()))) {
            preview->setPixmap(QPixmap());
            const String extension = path.ext(true);
            preview->setText(QStringLiteral("(unable to load %1 preview)")
                                 .arg(QString::fromUtf8(extension.buf(), int(extension.length()))));
            return;
        }
        // Scaled before it is stored, so the cache holds no full-size images. The width matches
        // the label's fixed 200: a 400 by 300 image becomes 200 by 150, and the label is then made
        // 150 high.
        found = pixmaps().emplace(key, image.scaledToWidth(200, Qt::FastTransformation)).first;
    }
    // Setting a text drops the label's pixmap, so the text is emptied before the pixmap is set.
    preview->setText(QString());
    preview->setPixmap(found->second);
    preview->setFixedHeight(found->second.height());
}

} // namespace qx::gui
