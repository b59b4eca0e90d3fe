/*
 * Hosts a node's generated attribute form in a plain widget and reads the result back as section
 * titles and row class names. showNode() stores the node and its option, then rebuild() empties
 * the grid and lets buildUI() fill a new one, with the overridden getters handing out the panel's
 * parts. Sections are found by walking the current grid, so the answers hold for the latest build
 * only. Selections made through the panel's own manager land in a log that tests can read.
 */
#pragma once

#include "attrwidgettest.h"
#include "vantu_gui/autoui/attrui.h"
#include "vantu_gui/autoui/inodeeditor.h"
#include "vantu_gui/controls/clearlayout.h"
#include "vantu_gui/controls/expando.h"
#include "vantu_gui/selectionmanager.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QWidget>

namespace qx::gui::test {

// The smallest editor panel: a header, an attribute area and a selection manager; refresh
// rebuilds the form as the real panels do.
class TestEditor : public QWidget, public INodeEditor {
public:
    explicit TestEditor(AppCtx *ctx) : m_ctx(ctx)
    {
        auto *layout = new QVBoxLayout(this);
        m_icon = new QLabel(this);
        m_type = new QLabel(this);
        m_name = new QLineEdit(this);
        // Fixed because the icon's size follows from it: 21 / 2 + 8 gives the 18 pixels the header
        // test expects.
        m_type->setFixedHeight(21);
        layout->addWidget(m_icon);
        layout->addWidget(m_type);
        layout->addWidget(m_name);
        m_area = new QWidget(this);
        layout->addWidget(m_area);
        layout->addStretch(1);
        m_grid = new QGridLayout(m_area);
        m_selection.registerObserver(&selections);
    }

    void showNode(vantu_sdk::Node node, bool skipCommon = false)
    {
        m_node = std::move(node);
        m_skipCommon = skipCommon;
        rebuild();
    }

    void rebuild()
    {
        util::clearLayout(m_grid);
        // A widget takes only one layout, so the old grid has to be gone by now. m_grid is
        // replaced before buildUI(), which is handed the grid through attrsLayout().
        m_grid = new QGridLayout(m_area);
        buildUI(m_skipCommon);
    }

    void refresh() override
    {
        // Counts requests from outside only; showNode() rebuilds without passing here.
        ++refreshes;
        rebuild();
    }
    QLabel *iconLabel() const override { return m_icon; }
    QLabel *typeLabel() const override { return m_type; }
    QLineEdit *nameEdit() const override { return m_name; }
    QGridLayout *attrsLayout() const override { return m_grid; }
    vantu_sdk::Node selNode() const override { return m_node; }
    vantu_sdk::Scene workingScene() const override { return m_ctx ? m_ctx->scene() : vantu_sdk::Scene(nullptr); }
    AppCtx *appCtx() override { return m_ctx; }
    SelectionManager *selMgr() override { return &m_selection; }
    void disableDrawing() override { setUpdatesEnabled(false); }
    void enableDrawing() override { setUpdatesEnabled(true); }

    // The sections of the form in the order of the grid.
    QList<Expando *> sections() const
    {
        QList<Expando *> list;
        // Grid items that are not sections, spacers included, fail the cast and are skipped.
        for (int i = 0; i < m_grid->count(); ++i)
            if (auto *section = qobject_cast<Expando *>(m_grid->itemAt(i)->widget()))
                list.append(section);
        return list;
    }
    QStringList titles() const
    {
        QStringList list;
        for (Expando *section : sections())
            list.append(section->title);
        return list;
    }
    Expando *section(const QString &title) const
    {
        // Titles are compared exactly, leading spaces included, and the first match wins; nullptr
        // tells a test that the section was not made.
        for (Expando *section : sections())
            if (section->title == title)
                return section;
        return nullptr;
    }

    // Declared before m_selection, with which it is registered: members are destroyed in reverse
    // order, so the log outlives the manager.
    SelectionLog selections;
    int refreshes = 0;

private:
    AppCtx *m_ctx;
    QLabel *m_icon;
    QLabel *m_type;
    QLineEdit *m_name;
    QWidget *m_area;
    QGridLayout *m_grid;
    vantu_sdk::Node m_node;
    bool m_skipCommon = false;
    SelectionManager m_selection;
};

// What each row of a section is: the class name, and for attribute rows also the input.
inline QStringList rowKinds(const Expando *section)
{
    QStringList list;
    // Each entry is the class name alone, without the namespace: qx::gui::ScalarUI becomes
    // ScalarUI.
    for (QWidget *row : section->widgets)
        list.append(QString::fromLatin1(row->metaObject()->className()).remove(QStringLiteral("qx::gui::")));
    return list;
}

} // namespace qx::gui::test
