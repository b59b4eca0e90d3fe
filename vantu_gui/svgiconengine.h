#pragma once

#include "foundation/string.h"

#include <QByteArray>
#include <QIconEngine>

namespace qx::gui {

// Draws an icon from its SVG text at whatever size is asked for; nothing is cached, so the
// picture is sharp at any size and device pixel ratio. Mode and state are ignored.
class SvgIconEngine : public QIconEngine {
public:
    explicit SvgIconEngine(const String &svg);

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override;
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override;
    QIconEngine *clone() const override;

private:
    QByteArray m_svg;
};

} // namespace qx::gui
