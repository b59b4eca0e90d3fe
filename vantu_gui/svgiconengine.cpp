#include "vantu_gui/svgiconengine.h"

#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace qx::gui {

SvgIconEngine::SvgIconEngine(const String &svg) : m_svg(QString::fromUtf8(svg.buf()).toUtf8())
{
}

void SvgIconEngine::paint(QPainter *painter, const QRect &rect, QIcon::Mode, QIcon::State)
{
    // Parsed anew on every call: the parsed document would cost memory for every icon of the
    // run, and drawing happens rarely.
    QSvgRenderer renderer(m_svg);
    if (renderer.isValid())
        renderer.render(painter, QRectF(rect.left(), rect.top(), rect.width(), rect.height()));
}

QPixmap SvgIconEngine::pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state)
{
    // A painter on an empty pixmap fails with a warning; an empty size gets an empty pixmap.
    if (size.isEmpty())
        return QPixmap();
    QImage image(size, QImage::Format_ARGB32);
    image.fill(0);
    QPixmap pixmap = QPixmap::fromImage(image, Qt::NoFormatConversion);
    QPainter painter(&pixmap);
    paint(&painter, QRect(QPoint(0, 0), QPoint(size.width() - 1, size.height() - 1)), mode, state);
    return pixmap;
}

QIconEngine *SvgIconEngine::clone() const
{
    return new SvgIconEngine(*this);
}

} // namespace qx::gui
