/*
 * Builds a form with three nested layouts holding widgets and a spacer, clears the outermost one
 * and checks that everything in it is gone. QPointers report the widgets and layouts, a flag
 * reports the spacer, and a list filled by destroyed signals gives the order in which the layouts
 * went.
 */
#include "vantu_gui/controls/clearlayout.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QSpacerItem>
#include <QWidget>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qx::gui {
namespace {

// A spacer that says when it goes; spacers are no QObjects.
struct WatchedSpacer : QSpacerItem {
    // Keeps a reference to the caller's flag, which therefore has to outlive the spacer.
    explicit WatchedSpacer(bool &gone) : QSpacerItem(10, 10), m_gone(gone) {}
    ~WatchedSpacer() override { m_gone = true; }
    bool &m_gone;
};

TEST(ClearLayout, DeletesEveryWidgetSpacerAndNestedLayoutThenTheLayout)
{
    // A null layout is accepted and does nothing.
    util::clearLayout(nullptr);

    QWidget form;
    auto *outer = new QVBoxLayout(&form);
    auto *nested = new QHBoxLayout();
    auto *deepest = new QVBoxLayout();
    bool spacerGone = false;
    std::vector<std::string> destroyed;
    const auto watch = [&destroyed](QObject *object, const char *name) {
        QObject::connect(object, &QObject::destroyed,
                         [&destroyed, name] { destroyed.push_back(name); });
        return QPointer<QObject>(object);
    };
    const std::vector<QPointer<QObject>> all = {
        watch(outer, "outer"),
        watch(nested, "nested"),
        watch(deepest, "deepest"),
    };
    auto *top = new QLabel(QStringLiteral("top"));
    auto *left = new QLabel(QStringLiteral("left"));
    auto *inner = new QLabel(QStringLiteral("inner"));
    // A widget whose children go with it.
    auto *group = new QWidget();
    // In no layout itself, so it can only go through its parent group.
    auto *child = new QLabel(QStringLiteral("child"), group);
    const std::vector<QPointer<QWidget>> widgets = {top, left, inner, group, child};
    outer->addWidget(top);
    outer->addItem(new WatchedSpacer(spacerGone));
    outer->addLayout(nested);
    nested->addWidget(left);
    nested->addLayout(deepest);
    deepest->addWidget(inner);
    deepest->addWidget(group);

    util::clearLayout(outer);

    // Checked without processing events and while the form still lives, so neither a deferred
    // deletion nor the form's own cleanup could satisfy it.
    for (const QPointer<QWidget> &widget : widgets)
        EXPECT_TRUE(widget.isNull());
    for (const QPointer<QObject> &layout : all)
        EXPECT_TRUE(layout.isNull());
    EXPECT_TRUE(spacerGone);
    // Innermost first: each nested layout is emptied and deleted before the one that holds it.
    EXPECT_EQ(destroyed, (std::vector<std::string>{"deepest", "nested", "outer"}));
    EXPECT_EQ(form.layout(), nullptr);
}

} // namespace
} // namespace qx::gui
