/*
 * Lets the user pick a file for an input path node and works out the colour space of a file
 * texture. The browse function builds name filters from the node's "ext" choices, fetches the
 * remembered folder and filter, runs the dialog, and stores both again once a file is chosen.
 * Neither function changes the node; storing the returned path is up to the caller.
 */
#include "vantu_gui/controls/inputpath.h"

#include "foundation/stringvector.h"
#include "vantu_gui/controls/filedialogs.h"
#include "vantu_gui/controls/settings.h"
#include "vantu_sdk/attrinfo.h"
#include "vantu_sdk/colorconfig.h"
#include "vantu_sdk/input.h"
#include "vantu_sdk/interfaces/iattrinfo.h"
#include "vantu_sdk/interfaces/ienumitem.h"
#include "vantu_sdk/interfaces/inode.h"

#include <QDir>
#include <QSettings>
#include <QString>
#include <QStringList>

namespace qx::gui::util {

namespace {

QString qs(const String &text)
{
    return QString::fromUtf8(text.buf(), int(text.length()));
}

String cs(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    return String(utf8.constData(), uint64_t(utf8.size()));
}

} // namespace

fs::Path browseInputPath(const vantu_sdk::Node &node, QWidget *parent)
{
    if (!node.isTypeOf(String("inputPath")))
        return fs::Path();
    const String type = node->type();
    const fs::Path current(node->asPath(), true);
    const vantu_sdk::Input ext = node[String("ext")];

    QStringList filters;
    StringVector extensions;
    if (ext) {
        const vantu_sdk::AttrInfo info = ext.info();
        const uint64_t count = info ? info->numEnumItems() : 0;
        // Each choice becomes a filter of its own. The "*" choice is skipped, as the combined
        // entry added after the loop takes its place.
        for (uint64_t i = 0; i < count; ++i) {
            const vantu_sdk::interfaces::IEnumItem *item = info->enumItemAt(i);
            if (!item)
                continue;
            const String value = item->strValue();
            if (value == String("*"))
                continue;
            extensions.push_back(value);
            filters << qs(item->label(String("auto")).toUpper()) + QStringLiteral(" files (*") +
                           qs(value) + QStringLiteral(")");
        }
    }
    // The join puts " *" between the values, and the first star stands in the literal: ".png" and
    // ".jpg" give "(*.png *.jpg)". With no values it is "(*)", which matches every file. This
    // entry also means the list is never empty, which filters.last() below relies on.
    filters << QStringLiteral("All types (*") + qs(extensions.join(String(" *"))) +
                   QStringLiteral(")");

    const QString dirKey = qs(type) + QStringLiteral("RecentBrowseDir");
    const QString typeKey = qs(type) + QStringLiteral("RecentBrowseType");
    QString start;
    QString selected;
    renderWindowSettings([&](QSettings &settings) {
        const QString dir = settings.value(dirKey).toString();
        // A remembered folder that no longer exists is ignored, so the node's own file gets its
        // turn.
        if (!dir.isEmpty() && QDir(dir).exists())
            start = dir;
        selected = settings.value(typeKey).toString();
    });
    if (start.isEmpty() && current.exists() && !current.isDir())
        start = qs(current.canonicalText());
    if (selected.isEmpty())
        selected = filters.last();

    // The dialog replaces selected with the filter in use on acceptance, and that one is
    // remembered.
    const QString chosen = getOpenFileName(parent, QStringLiteral("Choose File"), start,
                                           filters.join(QStringLiteral(";;")), &selected);
    if (chosen.isEmpty())
        return fs::Path();
    const fs::Path result(cs(chosen), true);
    renderWindowSettings([&](QSettings &settings) {
        settings.setValue(dirKey, qs(result.dir()));
        settings.setValue(typeKey, selected);
    });
    return result;
}

String getFileTextureColorSpace(const vantu_sdk::Node &node)
{
    static const StringVector s_srgbTypes = [] {
        StringVector types;
        for (const char *type : {"png", "jpg", "tga", "bmp"})
            types.push_back(String(type));
        return types;
    }();
    if (!node.isTypeOf(String("fileTexture")))
        return String("linear");
    const String path = node->asPath();
    String space = node[String("colorSpace")].asString(false, nullptr);
    // A name resolved from the file must pass the same check as a typed one: if the configuration
    // does not know it, it is cleared and the extension decides.
    if (space.compareNoCase(String("auto")) == 0)
        space = vantu_sdk::ColorConfig::parseColorSpace(fs::Path::file(path, false, true));
    if (!space.isEmpty() && vantu_sdk::ColorConfig::findColorSpace(space).isEmpty())
        space = String("");
    if (!space.isEmpty())
        return space;
    // Lower-cased to match the table, so "wood.PNG" without a known colour space gives "sRGB".
    const String extension = fs::Path::ext(path, false).toLower();
    return s_srgbTypes.contains(extension) ? String("sRGB") : String("linear");
}

} // namespace qx::gui::util
