/*
 * Builds the panel that puts a filter line and a combine-leaves toggle above a hierarchy tree. A
 * change of either control is written to a public field of the tree, which is then handed its own
 * scene again, so one setter brings in a new scene, filter or toggle state alike. The toggle's
 * state is read from the render window settings at construction and written back on each change,
 * while the filter text is not stored. Selections made in the tree are passed on through the
 * panel's own signal.
 */
#include "vantu_gui/panels/treeeditor.h"

#include "vantu_gui/controls/settings.h"
#include "vantu_gui/panels/worldtree.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>

namespace qx::gui {

namespace {

const QString s_combineKey = QStringLiteral("combineWorldTreeLeaves");

} // namespace

TreeEditor::TreeEditor(AppCtx *appCtx_, QWidget *parent)
    : QWidget(parent), tree(new WorldTree(appCtx_, this)), layout(new QGridLayout()),
      toolBar(new QWidget(this)), toolBarLayout(new QHBoxLayout()), filterEdit(new QLineEdit(this)),
      combineButton(new QPushButton(this)), appCtx(appCtx_)
{
    createLayout();
}

void TreeEditor::setScene(vantu_sdk::Scene scene)
{
    tree->setScene(std::move(scene));
}

void TreeEditor::createLayout()
{
    setMinimumWidth(30);
    layout->setMargin(0);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    setLayout(layout);

    toolBar->setObjectName(QStringLiteral("NodeEditorToolBar"));
    toolBarLayout->setAlignment(Qt::AlignTop);
    toolBarLayout->setMargin(0);
    toolBarLayout->setSpacing(0);
    toolBar->setLayout(toolBarLayout);

    layout->addWidget(toolBar, 0, 0, 1, 1);
    layout->addWidget(tree, 1, 0);

    filterEdit->setObjectName(QStringLiteral("FilterEdit"));
    combineButton->setObjectName(QStringLiteral("CombineLeaves"));
    combineButton->setCheckable(true);
    const QString tip = QStringLiteral("Combine non-Xform leaf nodes with their parent Xforms.");
    combineButton->setToolTip(tip);
    combineButton->setStatusTip(tip);

    toolBarLayout->setMargin(0);
    toolBarLayout->setSpacing(0);
    toolBarLayout->addWidget(filterEdit, 1);
    toolBarLayout->addWidget(combineButton, 0, Qt::AlignRight);

    filterEdit->setPlaceholderText(tr("Filter"));
    filterEdit->setClearButtonEnabled(true);

    // Combining is on until the key has been stored once.
    bool combine = true;
    util::renderWindowSettings([&combine](QSettings &settings) {
        if (settings.contains(s_combineKey))
            combine = settings.value(s_combineKey).toBool();
    });
    // Done before the toggled signal is connected below, so restoring the state neither writes the
    // setting back nor sets the scene a second time.
    combineButton->setChecked(combine);
    tree->combineLeaves = combine;
    tree->setScene(tree->scene);

    connect(combineButton, &QPushButton::toggled, this, [this](bool checked) {
        util::renderWindowSettings(
            [checked](QSettings &settings) { settings.setValue(s_combineKey, checked); });
        tree->combineLeaves = checked;
        tree->setScene(tree->scene);
    });
    connect(tree, &WorldTree::nodesSelected, this,
            [this](StringVector nodeNames, String context) {
                Q_EMIT nodesSelected(nodeNames, context);
            });
    connect(filterEdit, &QLineEdit::textChanged, this, [this](const QString &text) {
        tree->filter = text;
        tree->setScene(tree->scene);
    });
}

} // namespace qx::gui
