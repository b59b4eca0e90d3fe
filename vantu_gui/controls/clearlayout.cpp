/*
 * Takes a layout apart from the front, item by item, going down into nested layouts.
 */
#include "vantu_gui/controls/clearlayout.h"

#include <QLayout>
#include <QLayoutItem>
#include <QWidget>

namespace qx::gui::util {

void clearLayout(QLayout *layout)
{
    if (!layout)
        return;
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *widget = item->widget())
            delete widget;
        // A nested layout is its own item, so the recursive call has already deleted it; deleting
        // item as well would free it twice.
        if (QLayout *nested = item->layout())
            clearLayout(nested);
        else
            delete item;
    }
    delete layout;
}

} // namespace qx::gui::util
