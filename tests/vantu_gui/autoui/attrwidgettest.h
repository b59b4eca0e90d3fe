#pragma once

#include "fakeappctx.h"
#include "vantu_gui/iselectionobserver.h"
#include "vantu_sdk/input.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/interfaces/iscene.h"
#include "vantu_sdk/scene.h"

#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QWidget>

#include <gtest/gtest.h>

namespace qx::gui::test {

// The last selection a selection manager announced.
class SelectionLog : public ISelectionObserver {
public:
    void onNodesSelected(StringVector names, String source) override
    {
        last = names.count() ? QString::fromUtf8(names[0].buf()) : QString();
        lastSource = QString::fromUtf8(source.buf());
    }
    QString last;
    QString lastSource;
};

// The text a tool tip shows: Qt renders one that looks like markup as rich text.
inline QString shownToolTip(const QString &tip)
{
    return Qt::mightBeRichText(tip) ? QTextDocumentFragment::fromHtml(tip).toPlainText() : tip;
}

// A scene with the built-in node types and undo on, the application context around it, and a
// form widget to hold the rows.
class AttrWidgetTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(scene.loadDefs(String("")));
        scene->enableUndo();
    }

    vantu_sdk::Node make(const char *type, const char *name = "")
    {
        return scene.createNode(String(type), String(name), String(""));
    }
    static vantu_sdk::Input in(const vantu_sdk::Node &node, const char *name)
    {
        return node[String(name)];
    }
    size_t undoSteps() const { return size_t(scene->undoList().count()); }

    vantu_sdk::Scene scene;
    FakeAppCtx ctx{scene};
    QWidget form;
};

} // namespace qx::gui::test
