/*
 * Builds a panel that puts a filter line and a hide toggle above a node list and keeps the three
 * in step. Either control stores its new value in the list first and then hands the list its own
 * scene again, because that call is what rebuilds the rows. Selections travel outwards by
 * re-emitting the list's signal, and inwards through selectNode, which matches rows by the node
 * name they carry.
 */
#include "vantu_gui/panels/nodelisteditor.h"

#include "vantu_gui/controls/settings.h"
#include "vantu_gui/panels/nodelist.h"

#include <QAbstractItemView>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidgetItem>
#include <QPushButton>
#include <QSettings>
#include <QVariant>

#include <utility>

namespace qx::gui {

namespace {

String cs(const QString &text)
{
    // The length passed to String counts UTF-8 bytes, not characters: "é" is one QChar but two
    // bytes, so text.size() would cut it short.
    if (text.isEmpty())
        return String();
    const QByteArray utf8 = text.toUtf8();
    return String(utf8.constData(), uint64_t(utf8.size()));
}

} // namespace

NodeListEditor::NodeListEditor(AppCtx *ctx, QString title, StringVector types, QWidget *parent)
    : QWidget(parent), m_title(std::move(title)), m_list(new NodeList(ctx, std::move(types), this)),
      m_layout(new QGridLayout()), m_toolBar(new QWidget(this)), m_toolBarLayout(new QHBoxLayout()),
      m_filterEdit(new QLineEdit(this)), m_hideUnreferenced(new QPushButton(this)), m_ctx(ctx)
{
    createLayout();
}

void NodeListEditor::createLayout()
{
    setMinimumWidth(30);
    m_layout->setMargin(0);
    m_layout->setSpacing(0);
    m_layout->setContentsMargins(0, 0, 0, 0);
    setLayout(m_layout);

    m_toolBar->setObjectName(QStringLiteral("NodeEditorToolBar"));
    m_toolBarLayout->setAlignment(Qt::AlignTop);
    m_toolBarLayout->setMargin(0);
    m_toolBarLayout->setSpacing(0);
    m_toolBar->setLayout(m_toolBarLayout);
    m_layout->addWidget(m_toolBar, 0, 0, 1, 1);
    m_layout->addWidget(m_list, 1, 0, 1, 1);

    m_filterEdit->setObjectName(QStringLiteral("FilterEdit"));
    // Drawn by the style sheet alone, by state.
    m_hideUnreferenced->setObjectName(QStringLiteral("HideUnreferenced"));
    m_hideUnreferenced->setCheckable(true);
    m_hideUnreferenced->setToolTip(QStringLiteral("Show or hide unreferenced nodes."));
    m_hideUnreferenced->setStatusTip(QStringLiteral("Show or hide unreferenced nodes."));

    m_toolBarLayout->setMargin(0);
    m_toolBarLayout->setSpacing(0);
    m_toolBarLayout->addWidget(m_filterEdit, 1);
    m_toolBarLayout->addWidget(m_hideUnreferenced, 0, Qt::AlignRight);

    m_filterEdit->setPlaceholderText(tr("Filter"));
    m_filterEdit->setClearButtonEnabled(true);

    // The title is part of the key, so a panel titled "Lights" uses "hideUnreferencedLights", and
    // panels with equal titles share one setting. A key that was never stored reads as false,
    // which shows all nodes.
    const QString key = QStringLiteral("hideUnreferenced") + m_title;
    bool hide = false;
    util::renderWindowSettings(
        [&](QSettings &settings) { hide = settings.value(key, QVariant()).toBool(); });
    // Before the toggle is connected, so that reading the setting does not write it back.
    m_hideUnreferenced->setChecked(hide);
    // The flag has to be in place before setScene, since the rebuild reads it.
    m_list->setHideUnreferenced(hide);
    m_list->setScene(m_list->scene());

    connect(m_hideUnreferenced, &QPushButton::toggled, this, [this, key](bool checked) {
        util::renderWindowSettings(
            [&](QSettings &settings) { settings.setValue(key, QVariant(checked)); });
        m_list->setHideUnreferenced(checked);
        m_list->setScene(m_list->scene());
    });
    connect(m_list, &NodeList::nodesSelected, this,
            [this](StringVector names, String source) { Q_EMIT nodesSelected(names, source); });
    connect(m_filterEdit, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_list->setFilter(cs(text));
        m_list->setScene(m_list->scene());
    });
}

void NodeListEditor::setScene(vantu_sdk::Scene scene)
{
    m_list->setScene(std::move(scene));
}

// Makes the selection match one name by walking all rows, changing only those in the wrong state.
// A name that no row carries therefore clears the selection.
void NodeListEditor::selectNode(String name, String)
{
    // Compared as Qt text: converting every item's name back would cost more than the walk.
    const QString wanted = QString::fromUtf8(name.buf(), int(name.length()));
    QListWidgetItem *shown = nullptr;
    int matches = 0;
    for (int row = 0; row < m_list->count(); ++row) {
        QListWidgetItem *item = m_list->item(row);
        if (item->data(Qt::UserRole).toString() == wanted) {
            shown = item;
            ++matches;
            if (!item->isSelected())
                item->setSelected(true);
        } else if (item->isSelected()) {
            item->setSelected(false);
        }
    }
    // Several rows may carry the same name; all of them get selected, but the view scrolls only
    // when the target is unambiguous. With no match, shown is still null and must not be passed
    // on.
    if (matches == 1)
        m_list->scrollToItem(shown, QAbstractItemView::EnsureVisible);
}

} // namespace qx::gui
