#pragma once

class QGridLayout;
class QLabel;
class QWidget;

namespace qx::gui::util {

// The furniture the rows that edit path and directory nodes share.

// The attribute label of a form row: styled by name, right-aligned, of the form's label size.
void setUpAttrLabel(QLabel *label);

// The links of a browse row and the grid that holds them: label, "Browse", "|", "Clear".
struct PathLinks {
    QLabel *browseLink;
    QLabel *separator;
    QLabel *clearLink;
    QGridLayout *grid;
};
PathLinks addPathLinks(QWidget *row, QLabel *label);

} // namespace qx::gui::util
