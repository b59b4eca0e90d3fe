#pragma once

#include <QProgressDialog>
#include <QString>

class QWidget;

namespace qx::gui {

// The modal busy dialog of a long command, without a way to cancel unless its command allows
// one: created hidden, shown at most once by show(), closed when it goes. Its users set the
// range and label directly once it has been shown.
class ProgressDlg {
public:
    ProgressDlg(const QString &label, QWidget *parent);
    ~ProgressDlg();
    ProgressDlg(const ProgressDlg &) = delete;
    ProgressDlg &operator=(const ProgressDlg &) = delete;

    // Shows the dialog and lets it paint, the first time only.
    void show();
    // Gives the dialog a cancel button with the text; pressing it sets cancelled.
    void allowCancel(const QString &text);


    bool shown = false;
    int minimum = 0;
    int maximum = 0;
    bool cancelled = false;
    QProgressDialog dialog;
};

} // namespace qx::gui
