/*
 * Shows a render's progress as a bar with one centred line of text. update reads the stored record
 * once, caching the shapes, the colours and the text that line formats; paintEvent draws from that
 * cache. A new record, palette or size therefore shows only after update, which the constructor
 * and resizeEvent call themselves.
 */
#include "vantu_gui/controls/renderprogress.h"

#include <QPainter>

#include <algorithm>

namespace qx::gui {

namespace {

// The engine's mark of a time it cannot tell.
constexpr uint64_t kUnknownTime = 4294967295ull;

} // namespace

RenderProgress::RenderProgress(AppCtx *appCtx, QWidget *parent)
    : QWidget(parent), appCtx(appCtx), progress(String(""), 0.0)
{
    setObjectName(QStringLiteral("RenderProgress"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    textPen = QPen(palette().color(QPalette::WindowText));
    font = QWidget::font();
    font.setPointSizeF(font.pointSizeF() * 0.9);
    update();
}

RenderProgress::~RenderProgress()
{
    progress = vantu_sdk::Progress(String(""), 0.0);
}

// Leading zero units are left out, inner ones are kept: 3725 gives "1h 2m 5s" and 3600 gives "1h
// 0m 0s". Hours are the largest unit, so 90000 gives "25h 0m 0s". The cast makes the argument type
// match %llu on platforms where uint64_t is a different type.
QString RenderProgress::duration(uint64_t seconds)
{
    const auto s = static_cast<unsigned long long>(seconds);
    if (s >= 3600)
        return QString::asprintf("%lluh %llum %llus", s / 3600, (s / 60) % 60, s % 60);
    if (s / 60 != 0)
        return QString::asprintf("%llum %llus", s / 60, s % 60);
    if (s != 0)
        return QString::asprintf("%llus", s);
    return QStringLiteral("0s");
}

QString RenderProgress::line(const vantu_sdk::Progress &progress)
{
    const vantu_sdk::impl::Progress *record = progress.record();
    if (!record || record->text.isEmpty())
        return QString();
    // One format per line, so that a label holding '%' is not substituted into.
    const char *label = record->text.buf();
    // Truncated, not rounded, so 0.999 shows 99% and 100% appears only once the value reaches 1.
    const int percent = int(record->value * 100.0);
    const auto level = static_cast<unsigned long long>(record->level);
    const auto bench = static_cast<unsigned long long>(record->bench);
    // asprintf reads %s as UTF-8 from a raw pointer, so the converted bytes are kept in a named
    // array that outlives the call.
    const QByteArray elapsed = duration(record->elapsed).toUtf8();
    switch (record->kind) {
    case vantu_sdk::impl::Progress::Plain: return QString::asprintf("%s: %d%%", label, percent);
    case vantu_sdk::impl::Progress::Solver: {
        // An unknown next time is shown as "?", while an unknown remaining time drops its whole
        // field from the line.
        const QByteArray next =
            record->next >= kUnknownTime ? QByteArray("?") : duration(record->next).toUtf8();
        if (record->remaining == kUnknownTime)
            return QString::asprintf("%s | Level: %llu | Next: %s | Elapsed: %s | Bench: %llu",
                                     label, level, next.constData(), elapsed.constData(), bench);
        const QByteArray remaining = duration(record->remaining).toUtf8();
        return QString::asprintf(
            "%s | Level: %llu | Next: %s | Elapsed: %s | Remaining: %s | Bench: %llu", label, level,
            next.constData(), elapsed.constData(), remaining.constData(), bench);
    }
    case vantu_sdk::impl::Progress::Pass:
        return QString::asprintf("%s | Elapsed: %s | Progress: %d%%", label, elapsed.constData(),
                                 percent);
    default: return QString();
    }
}

// Hides the non-virtual QWidget::update, so a call through a QWidget pointer repaints the old
// cache without reading the record. Without a record the value counts as 0.
void RenderProgress::update()
{
    const int w = width();
    const int h = height();
    const vantu_sdk::impl::Progress *record = progress.record();
    const double value = record ? record->value : 0.0;

    darkColor = palette().color(QPalette::Dark);
    baseColor = palette().color(QPalette::Base);
    barBrush = QBrush(palette().color(QPalette::Highlight), Qt::Dense6Pattern);
    barPen = QPen(QBrush(palette().color(QPalette::Highlight)), 1.0, Qt::SolidLine, Qt::SquareCap,
                  Qt::BevelJoin);

    // The clamp keeps the bar inside the strip for values below 0 or above 1. At a width of 400,
    // 0.25 gives a bar of 100; barPath is 99 wide and one pixel less high, which leaves room for
    // its outline.
    const double bar = std::clamp(value * w, 0.0, double(w));
    backgroundPath = QPainterPath();
    backgroundPath.addRect(QRectF(0, 0, w, h));
    donePath = QPainterPath();
    donePath.addRect(QRectF(0, 0, bar, h));
    barPath = QPainterPath();
    barPath.addRect(QRectF(0, 0, std::max(bar - 1.0, 0.0), h - 1));
    textRect = QRect(QPoint(10, 0), QPoint(w - 1, h - 1));

    text = line(progress);
    // At zero the bar is skipped altogether, since stroking a rectangle without width would still
    // paint a line at the left edge.
    hasProgress = value > 0.0;
    repaint();
}

void RenderProgress::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    update();
}

void RenderProgress::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(1.0);
    painter.fillPath(backgroundPath, darkColor);
    painter.fillPath(donePath, baseColor);
    if (hasProgress) {
        // Opacity applies to what is drawn after it, so the pattern, the outline and the text each
        // set their own before drawing.
        painter.setOpacity(0.35);
        painter.fillPath(barPath, barBrush);
        painter.setPen(barPen);
        painter.setOpacity(0.25);
        painter.strokePath(barPath, barPen);
    }
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(textPen);
    painter.setFont(font);
    painter.setOpacity(0.75);
    // starting is read at paint time and only replaces the text; the bar is still drawn from the
    // record.
    painter.drawText(textRect, Qt::AlignCenter, starting ? QStringLiteral("Starting...") : text);
}

} // namespace qx::gui
