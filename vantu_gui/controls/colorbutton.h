#pragma once

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QPainterPath>
#include <QPen>
#include <QPushButton>

namespace qx::gui {

// A colour swatch with its red, green and blue written on it; drags its colour out and takes
// dropped colours.
class ColorButton : public QPushButton {
    Q_OBJECT
public:
    explicit ColorButton(QWidget *parent);

    // Recomputes the drawing state from color and repaints at once.
    void update();

    // Invalid until the owner sets it.
    QColor color;
    QPainterPath path;
    QBrush brush;
    QPen pen;
    QString caption;
    QPen textPen;
    QFont captionFont;
    // Room kept free at the right end for a button that lies over this one (the input-space
    // button): the caption is centred in the rest, and elided in the middle when it does not fit.
    int captionInset = 0;
    // Where the left button went down.
    QPoint dragStart;

Q_SIGNALS:
    // A colour was dropped; color already holds it.
    void colorDrop(QColor color);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
};

} // namespace qx::gui
