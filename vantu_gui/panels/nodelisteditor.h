#pragma once

#include "foundation/string.h"
#include "foundation/stringvector.h"
#include "vantu_sdk/scene.h"

#include <QString>
#include <QWidget>

class QGridLayout;
class QHBoxLayout;
class QLineEdit;
class QPushButton;

namespace qx::gui {

class AppCtx;
class NodeList;

// The panel of a node-list dock: a toolbar with a filter line and a toggle that hides the
// nodes the scene's state does not reach, above the list. The toggle is remembered per dock
// title; the filter is not.
class NodeListEditor : public QWidget {
    Q_OBJECT

public:
    NodeListEditor(AppCtx *ctx, QString title, StringVector types, QWidget *parent);

    void setScene(vantu_sdk::Scene scene);
    // Selects exactly the item of that node name (exact match), scrolling to it; source is
    // not looked at.
    void selectNode(String name, String source);

    NodeList *list() const { return m_list; }
    QLineEdit *filterEdit() const { return m_filterEdit; }
    QPushButton *hideUnreferencedButton() const { return m_hideUnreferenced; }

Q_SIGNALS:
    void nodesSelected(StringVector nodeNames, String ctx);

private:
    void createLayout();

    QString m_title;
    NodeList *m_list;
    QGridLayout *m_layout;
    QWidget *m_toolBar;
    QHBoxLayout *m_toolBarLayout;
    QLineEdit *m_filterEdit;
    QPushButton *m_hideUnreferenced;
    AppCtx *m_ctx;
};

} // namespace qx::gui
