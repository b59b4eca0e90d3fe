#pragma once

// Text conversions the main window's units share.

#include "foundation/string.h"
#include "vantu_sdk/interfaces/inode.h"

#include <QString>

namespace qx::gui::renderwindow {

// UTF-8 both ways between Qt and the SDK.
inline String cs(const QString &text)
{
    return text.isEmpty() ? String() : String(text.toUtf8().constData());
}

inline QString qs(const String &text)
{
    return QString::fromUtf8(text.buf());
}

inline String nameOf(const vantu_sdk::interfaces::INode *node)
{
    return node ? node->name() : String();
}

} // namespace qx::gui::renderwindow
