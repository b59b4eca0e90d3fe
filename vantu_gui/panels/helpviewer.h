#pragma once

#include "foundation/hashmap.h"
#include "foundation/string.h"
#include "foundation/stringvector.h"
#include "vantu_sdk/node.h"
#include "vantu_sdk/scene.h"

#include <QTextBrowser>

namespace qx::gui {

// The Help dock's page: the label, help text, inputs and outputs of one node type, generated
// from the node definitions once per type name and kept until the owner clears the cache.
class HelpViewer : public QTextBrowser {
    Q_OBJECT

public:
    explicit HelpViewer(QWidget *parent);
    ~HelpViewer() override;

    // Shows the page of node's type; node is the type's definition (Scene::findDef) and may be
    // empty, which shows an empty page cached under the empty type name.
    void showHelp(vantu_sdk::Node node);
    // The page of the first named node's type in scene, as the main window shows it for a
    // selection; nothing for an empty list.
    void showHelpOf(const vantu_sdk::Scene &scene, const StringVector &nodeNames);
    // Pages are made again from the definitions on their next show; the page on screen stays.
    void clearCache();

    // The page of node's type as HTML (UTF-8), built afresh.
    static String page(const vantu_sdk::Node &node);

private:
    ds::HashMap<String, String> m_pages;
};

} // namespace qx::gui
