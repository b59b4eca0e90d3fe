#pragma once

#include "vantu_sdk/progress.h"

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QPainterPath>
#include <QPen>
#include <QRect>
#include <QWidget>

#include <cstdint>

namespace qx::gui {

class AppCtx;

// The strip above the rendered image: a bar filled to the render's progress and one line
// built from the engine's progress record. The owner stores the record or sets starting and
// calls update.
class RenderProgress : public QWidget {
    Q_OBJECT
public:
    RenderProgress(AppCtx *appCtx, QWidget *parent);
    ~RenderProgress() override;

    // Rebuilds colours, shapes and text from the palette, the size and progress; repaints.
    void update();

    // A duration in seconds as the strip shows it: "1h 2m 5s", "2m 5s", "5s" or "0s".
    static QString duration(uint64_t seconds);
    // The line for a record: empty for an empty label or an unknown kind.
    static QString line(const vantu_sdk::Progress &progress);

    AppCtx *appCtx;
    // The pass whose progress is shown; empty for none.
    QString pass;
    vantu_sdk::Progress progress;
    // Shows "Starting..." whatever the record says.
    bool starting = false;
    bool hasProgress = false;
    QString text;
    QRect textRect{0, 0, -1, -1};
    QPen textPen;
    QFont font;
    QPainterPath backgroundPath;
    QPainterPath donePath;
    QPainterPath barPath;
    QColor darkColor;
    QColor baseColor;
    QBrush barBrush;
    QPen barPen;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
};

} // namespace qx::gui
