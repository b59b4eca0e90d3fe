#pragma once

#include "vantu_gui/nodeobserver.h"
#include "vantu_sdk/node.h"

class QGridLayout;
class QLabel;
class QWidget;

namespace qx::gui::util {

// The furniture the rows that edit path and directory nodes share.

// The attribute label of a form row: styled by name, right-aligned, of the form's label size.
void setUpAttrLabel(QLabel *label);

// The links of a browse row and the grid that holds them: label, "Browse", "|", "Clear".
void addPathLinks(QWidget *row, QLabel *label, QLabel *&browseLink, QLabel *&separator,
                  QLabel *&clearLink, QGridLayout *&grid);

// A row's tear-down: the bridge leaves the node before the node handle and the bridge go.
void releaseNode(vantu_sdk::Node &node, NodeObserver *&observer);

} // namespace qx::gui::util
