/*
 * Tests NodeListEditor, the dock panel that combines a NodeList with a filter field and a toggle
 * for hiding unreferenced nodes. The fixture sends settings to a scratch folder, fills a scene
 * with two materials and an environment, and makePanel builds panels whose forwarded nodesSelected
 * signals collect in reports. The tests cover the toggle's storage per panel title, selection from
 * outside, refills while typing, and the look on a real screen.
 */
#include "vantu_gui/panels/nodelisteditor.h"

#include "qtprint.h"
#include "fakeappctx.h"
#include "sdktext.h"
#include "screenshot.h"
#include "support/scratchdir.h"
#include "vantu_gui/controls/settings.h"
#include "vantu_gui/panels/nodelist.h"
#include "vantu_sdk/interfaces/iinput.h"
#include "vantu_sdk/interfaces/inode.h"
#include "vantu_sdk/interfaces/iscene.h"

#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace qx::gui {
namespace {

using test::names;
using test::qs;
using vantu_sdk::Node;
using vantu_sdk::Scene;

class NodeListDock : public testing::Test {
protected:
    NodeListDock() : ctx(scene)
    {
        // Has to come before any panel opens its settings, because setPath affects only QSettings
        // objects created later. Without it the tests would read and write the settings of the
        // user who runs them.
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                           QString::fromStdString(config.dir()));
        EXPECT_TRUE(scene.loadDefs(String("")));
        EXPECT_TRUE(scene->settings(true));
        EXPECT_TRUE(scene->world(true));
        gold = scene.createNode(String("conductor"), String(), String("Gold"));
        silver = scene.createNode(String("conductor"), String(), String("Silver"));
        sky = scene.createNode(String("skyDome"), String(), String("Sky"));
    }

    // A panel titled title, showing the scene, with its forwarded reports recorded.
    std::unique_ptr<NodeListEditor> makePanel(const char *title, StringVector types)
    {
        auto panel = std::make_unique<NodeListEditor>(&ctx, QString::fromUtf8(title),
                                                      std::move(types), nullptr);
        // Connected before setScene, so reports of the first fill are recorded too; tests that
        // count reports clear them first.
        QObject::connect(panel.get(), &NodeListEditor::nodesSelected,
                         [this](StringVector nodeNames, String source) {
                             QStringList texts;
                             for (const String &name : nodeNames)
                                 texts << qs(name);
                             reports.push_back({texts, qs(source)});
                         });
        panel->setScene(scene);
        return panel;
    }

    static QStringList shown(const NodeListEditor &panel)
    {
        QStringList texts;
        for (int row = 0; row < panel.list()->count(); ++row)
            texts << panel.list()->item(row)->text();
        return texts;
    }

    static QStringList selected(const NodeListEditor &panel)
    {
        QStringList texts;
        for (QListWidgetItem *item : panel.list()->selectedItems())
            texts << item->text();
        return texts;
    }

    // Declared first and therefore destroyed last, so the settings folder outlives the other
    // members.
    qx::test::ScratchDir config;
    Scene scene;
    test::FakeAppCtx ctx;
    Node gold, silver, sky;
    std::vector<std::pair<QStringList, QString>> reports;
};

TEST_F(NodeListDock, TheHideToggleIsKeptPerTitleAndReadBackAtTheNextStart)
{
    const char *titles[] = {"Nodes", "Materials", "Textures", "Cameras"};
    {
        // The inner scope destroys these panels at its end. The ones made further down then have
        // to take their state from the stored settings, as they would after a restart.
        std::vector<std::unique_ptr<NodeListEditor>> panels;
        for (const char *title : titles)
            panels.push_back(makePanel(title, names({"material", "environment"})));
        for (const auto &panel : panels)
            EXPECT_FALSE(panel->hideUnreferencedButton()->isChecked());
        EXPECT_TRUE(shown(*panels[1]).contains(QStringLiteral("Gold")));
        panels[1]->hideUnreferencedButton()->click();
        // The toggle takes effect on the click, and only in its own panel: the Nodes list still
        // shows Gold.
        EXPECT_FALSE(shown(*panels[1]).contains(QStringLiteral("Gold")));
        EXPECT_TRUE(shown(*panels[0]).contains(QStringLiteral("Gold")));
    }
    QStringList keys;
    bool stored = false;
    util::renderWindowSettings([&](QSettings &settings) {
        keys = settings.allKeys();
        stored = settings.value(QStringLiteral("hideUnreferencedMaterials")).toBool();
    });
    // Four panels were opened but one toggle was clicked, so exactly one key may exist. It ends in
    // that panel's title; merely opening a panel must not write anything.
    EXPECT_EQ(keys, QStringList({"hideUnreferencedMaterials"}));
    EXPECT_TRUE(stored);

    // The next run: checked from the start and the list already filtered by it.
    const auto materials = makePanel("Materials", names({"material", "environment"}));
    const auto nodes = makePanel("Nodes", names({"material", "environment"}));
    EXPECT_TRUE(materials->hideUnreferencedButton()->isChecked());
    EXPECT_TRUE(materials->list()->hideUnreferenced());
    EXPECT_FALSE(shown(*materials).contains(QStringLiteral("Gold")));
    EXPECT_FALSE(nodes->hideUnreferencedButton()->isChecked());
    // The toolbar's look comes from the style sheet, by these names.
    EXPECT_EQ(materials->filterEdit()->objectName(), QStringLiteral("FilterEdit"));
    EXPECT_EQ(materials->hideUnreferencedButton()->objectName(),
              QStringLiteral("HideUnreferenced"));
    EXPECT_EQ(materials->hideUnreferencedButton()->toolTip(),
              QStringLiteral("Show or hide unreferenced nodes."));
}

TEST_F(NodeListDock, SelectNodeShowsExactlyTheNamedItemAndForwardsEachChange)
{
    const auto panel = makePanel("Materials", names({"material"}));
    struct Case {
        const char *what;
        const char *filter;
        QString name;
        QStringList selected;
        int reports;
    };
    const QString goldName = qs(gold->name());
    // Each case starts from the selection the previous one left. Moving from Gold to Silver
    // changes two items, one cleared and one set, hence two reports; choosing Gold again changes
    // none. Node names are matched with their letter case, so the upper-case name selects nothing.
    const Case cases[] = {
        {"from none to one", "", goldName, {"Gold"}, 1},
        {"the same again", "", goldName, {"Gold"}, 0},
        {"moved: one report per changed item", "", qs(silver->name()), {"Silver"}, 2},
        {"the empty name", "", QString(), {}, 1},
        {"another letter case", "", goldName.toUpper(), {}, 0},
        {"a node the filter keeps out", "silv", goldName, {}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        panel->filterEdit()->setText(QString::fromUtf8(c.filter));
        // Cleared after the filter is set, so that a report from a refill is not counted as one
        // from selectNode.
        reports.clear();
        panel->selectNode(String(c.name.toUtf8().constData()), String("renderwindow"));
        EXPECT_EQ(selected(*panel), c.selected);
        EXPECT_EQ(int(reports.size()), c.reports);
        // The reports name the list as their source, not the "renderwindow" passed to selectNode.
        for (const auto &report : reports)
            EXPECT_EQ(report.second, QStringLiteral("nodelist"));
    }
}

TEST_F(NodeListDock, EveryFilterKeystrokeRefillsAndTheClearButtonShowsAllAgain)
{
    const auto panel = makePanel("Materials", names({"material", "environment"}));
    int refills = 0;
    // Counts refills by the model's reset signal. It is connected after the panel was filled, so
    // counting starts with the first key: three letters give three, and clearing the field gives
    // the fourth.
    QObject::connect(panel->list()->model(), &QAbstractItemModel::modelReset,
                     [&refills] { ++refills; });
    QTest::keyClicks(panel->filterEdit(), QStringLiteral("GOL"));
    EXPECT_EQ(refills, 3);
    EXPECT_EQ(shown(*panel), QStringList({"Gold"}));
    panel->filterEdit()->clear();
    EXPECT_EQ(refills, 4);
    // Sky comes first because environments are ordered before materials; Gold and Silver follow by
    // name.
    EXPECT_EQ(shown(*panel), QStringList({"Sky", "Gold", "Silver"}));
}

TEST_F(NodeListDock, OnScreenNodeListDock)
{
    if (!test::onRealScreen())
        GTEST_SKIP() << "needs a real X server";
    // Adds six nodes of different types, so that the picture shows a varied list.
    for (const char *type : {"pbr", "dielectric", "fileTexture", "sphere", "box", "pointLight"})
        scene.createNode(String(type), String(), String());
    const auto panel = makePanel("Nodes", names({"node"}));
    // The application's sheet draws the toggle; these are its pictures for the two states.
    panel->setStyleSheet(QStringLiteral(
        "#NodeEditorToolBar { background: palette(base); }"
        "#HideUnreferenced { min-width: 12px; max-width: 12px; min-height: 12px; "
        "max-height: 12px; margin-left: 4px; margin-right: 6px; background: transparent; "
        "border-image: url(:/res/grey/show-unref-normal.svg); }"
        "#HideUnreferenced:checked { border-image: url(:/res/grey/hide-unref-normal.svg); }"
        "#FilterEdit { border: none; font-style: italic; }"));
    panel->resize(260, 420);
    panel->selectNode(gold->name(), String("renderwindow"));
    const QImage image = test::showAndGrab(*panel, QStringLiteral("nodelistdock"));
    ASSERT_FALSE(image.isNull());
    // The grabbed image has to cover the window with its frame, not just the panel's own area.
    EXPECT_EQ(image.size(), panel->frameGeometry().size());
    // The fixture's three nodes and the six above make nine, and the world node, which a list of
    // type "node" also shows, brings the count to ten.
    EXPECT_GE(panel->list()->count(), 10);
}

} // namespace
} // namespace qx::gui
