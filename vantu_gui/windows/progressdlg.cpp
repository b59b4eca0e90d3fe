#include "vantu_gui/windows/progressdlg.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>

namespace qx::gui {

ProgressDlg::ProgressDlg(const QString &label, QWidget *parent)
    : dialog(label, QString(), 0, 0, parent)
{
    dialog.setCancelButton(nullptr);
    // QProgressDialog shows itself after its minimum duration even when nobody asks; this
    // dialog is shown only by show().
    dialog.reset();
    dialog.setStyle(QApplication::style());
    dialog.setWindowModality(Qt::ApplicationModal);
}

ProgressDlg::~ProgressDlg()
{
    if (shown)
        dialog.close();
}

void ProgressDlg::allowCancel(const QString &text)
{
    dialog.setCancelButtonText(text);
    QObject::connect(&dialog, &QProgressDialog::canceled, &dialog, [this] { cancelled = true; });
}

void ProgressDlg::show()
{
    if (shown)
        return;
    shown = true;
    dialog.show();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

} // namespace qx::gui
