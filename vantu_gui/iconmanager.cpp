/*
 * Looks icons up in one cache shared by named resources and node types, and builds an SVG icon on
 * the first miss. Both lookups hold the same mutex from the cache test to the stored result, so a
 * key is built once even when threads ask for it together.
 */
#include "vantu_gui/iconmanager.h"

#include "foundation/hashmap.h"
#include "vantu_gui/svgiconengine.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/node.h"
#include "vantu_sdk/vantusvg.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <mutex>

// The program's resources live in a static library; naming their initialiser links them in
// wherever icons are looked up.
static void initIconResources()
{
    // Q_INIT_RESOURCE cannot be used inside a namespace, so this function stands outside qx::gui.
    Q_INIT_RESOURCE(vantu);
}

namespace qx::gui {

namespace {

ds::HashMap<String, QIcon> s_nodeIcons;
std::mutex s_nodeIconsMutex;

String cs(const QString &text)
{
    return String(text.toUtf8().constData());
}

// The resource's text up to its first NUL; empty when it cannot be opened.
String resourceSvg(const char *pattern, const String &name)
{
    QFile file(QString::asprintf(pattern, name.buf()));
    if (!file.open(QIODevice::ReadOnly))
        return String();
    QByteArray bytes = file.readAll();
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    return cs(QString::fromUtf8(bytes));
}

const QIcon &store(const String &key, const String &svg)
{
    // The caller must hold s_nodeIconsMutex and copy the returned reference before releasing it.
    return s_nodeIcons.set(key, QIcon(new SvgIconEngine(svg)));
}

} // namespace

QIcon IconManager::findIcon(const String &name)
{
    static std::once_flag s_resources;
    std::call_once(s_resources, initIconResources);
    // The mutex is not recursive, so neither lookup may call the other while holding it.
    std::lock_guard lock(s_nodeIconsMutex);
    if (const QIcon *icon = s_nodeIcons.tryGet(name))
        return *icon;
    String svg = vantu_sdk::findVantuSvg(name);
    if (svg.isEmpty())
        svg = resourceSvg(":/res/%s.svg", name);
    if (svg.isEmpty())
        svg = resourceSvg(":/res/grey/%s.svg", name);
    if (svg.isEmpty())
        svg = vantu_sdk::findVantuSvg(String("missing"));
    // The fallback is cached under the requested name too, so a failed search is not repeated.
    return store(name, svg);
}

QIcon IconManager::findIcon(const vantu_sdk::Node &node)
{
    std::lock_guard lock(s_nodeIconsMutex);
    const String key = node ? node->type() : String("");
    if (const QIcon *icon = s_nodeIcons.tryGet(key))
        return *icon;
    return store(key, node ? node->svgIcon(false) : String(""));
}

} // namespace qx::gui
