// Rasterises the program's SVG icons with Qt's SVG renderer, the one the interface draws them
// with:
//
//   vantu_icon_raster png <in.svg> <out.png> <size>
//   vantu_icon_raster ico <in.svg> <out.ico> <size>...
//   vantu_icon_raster sheet <out.png> <background #rrggbb> <size>... -- <in.svg>...
//
// png and ico make the raster resources (a document that is not square is centred on a square
// transparent canvas); sheet lays the icons out in rows, one column per size, for review.

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QStringList>
#include <QSvgRenderer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Gives a square image of the asked size with the drawing centred in it, or a null image when the
// file is no valid SVG; callers test isNull().
QImage render(const QString &path, int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, so without this the margins beside a drawing that is not
    // square would show garbage.
    image.fill(Qt::transparent);
    QSvgRenderer renderer(path);
    if (!renderer.isValid())
        return {};
    const QSizeF doc = renderer.viewBoxF().size();
    // The longer side fills the canvas: a 100 by 50 view box at size 32 gives scale 0.32, so 32 by
    // 16 pixels are drawn, at offset 0 across and 8 down.
    const double scale = size / std::max(doc.width(), doc.height());
    const QSizeF drawn = doc * scale;
    QPainter painter(&image);
    renderer.render(&painter, QRectF((size - drawn.width()) / 2, (size - drawn.height()) / 2,
                                     drawn.width(), drawn.height()));
    return image;
}

// An ICO file whose entries are PNG images, one per size (Qt's own ICO writer stores one).
QByteArray icoFile(const std::vector<QImage> &images)
{
    // ICO fields are little-endian: 300 (0x012C) goes out as 0x2C, then 0x01.
    auto put16 = [](QByteArray &out, int value) {
        out.append(char(value & 0xff));
        out.append(char((value >> 8) & 0xff));
    };
    auto put32 = [&](QByteArray &out, int value) {
        put16(out, value & 0xffff);
        put16(out, (value >> 16) & 0xffff);
    };
    // The images are encoded before the directory is written, because each directory entry states
    // its PNG's length and position.
    std::vector<QByteArray> pngs;
    for (const QImage &image : images) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        pngs.push_back(png);
    }
    QByteArray out;
    // The header: a reserved zero, type 1 for an icon, then the number of images.
    put16(out, 0);
    put16(out, 1);
    put16(out, int(images.size()));
    // Image data starts after the 6-byte header and one 16-byte entry per image; three images put
    // the first PNG at 6 + 48 = 54.
    int offset = 6 + 16 * int(images.size());
    for (size_t i = 0; i < images.size(); ++i) {
        const int size = images[i].width();
        // Width and height have one byte each, and the format writes 256 as 0.
        out.append(char(size >= 256 ? 0 : size));
        out.append(char(size >= 256 ? 0 : size));
        out.append(char(0));
        out.append(char(0));
        put16(out, 1);
        put16(out, 32);
        put32(out, int(pngs[i].size()));
        put32(out, offset);
        offset += int(pngs[i].size());
    }
    // The PNGs must follow in the order of their entries, or the offsets point at the wrong image.
    for (const QByteArray &png : pngs)
        out += png;
    return out;
}

int fail(const char *what, const QString &path)
{
    std::fprintf(stderr, "vantu_icon_raster: %s '%s'.\n", what, path.toUtf8().constData());
    return 1;
}

// Returns the exit code: 0 when written, 1 after fail(), and 2 for arguments that do not fit,
// which main() answers with the usage text.
int sheet(const QStringList &args)
{
    // out background sizes... -- files...
    const int split = args.indexOf("--");
    // Output and background take indexes 0 and 1, so a separator at 3 or later leaves at least one
    // size; a missing one gives -1 and is refused too.
    if (args.size() < 4 || split < 3)
        return 2;
    const QColor background(args[1]);
    std::vector<int> sizes;
    for (int i = 2; i < split; ++i)
        sizes.push_back(args[i].toInt());
    const QStringList files = args.mid(split + 1);
    const int gap = 8;
    // Sizes 16 and 32 make a cell of 8 + 24 + 40 = 72 pixels.
    int cell = gap;
    for (int s : sizes)
        cell += s + gap;
    const int columns = 6;
    const int rowHeight = sizes.empty() ? 0 : *std::max_element(sizes.begin(), sizes.end()) + 22;
    // Rounds up: seven files in six columns need (7 + 5) / 6 = 2 rows.
    const int rows = int((files.size() + columns - 1) / columns);
    QImage out(columns * (cell + 110), rows * rowHeight + gap, QImage::Format_ARGB32);
    out.fill(background);
    QPainter painter(&out);
    painter.setPen(QColor(200, 200, 200));
    QFont font("DejaVu Sans");
    font.setPixelSize(10);
    painter.setFont(font);
    for (int i = 0; i < files.size(); ++i) {
        const int x0 = (i % columns) * (cell + 110);
        const int y0 = (i / columns) * rowHeight + gap;
        int x = x0 + gap;
        for (int s : sizes) {
            const QImage icon = render(files[i], s);
            if (icon.isNull())
                return fail("cannot read", files[i]);
            painter.drawImage(x, y0, icon);
            x += s + gap;
        }
        // The y given to drawText() is the baseline, so the name stands below the largest icon,
        // within the 22 pixels added to the row height.
        painter.drawText(x0 + gap, y0 + rowHeight - 12, QFileInfo(files[i]).completeBaseName());
    }
    painter.end();
    return out.save(args[0]) ? 0 : fail("cannot write", args[0]);
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const QString mode = args.isEmpty() ? QString() : args.takeFirst();
    if (mode == "png" && args.size() == 3) {
        const QImage image = render(args[0], args[2].toInt());
        if (image.isNull())
            return fail("cannot read", args[0]);
        return image.save(args[1], "PNG") ? 0 : fail("cannot write", args[1]);
    }
    if (mode == "ico" && args.size() >= 3) {
        std::vector<QImage> images;
        for (int i = 2; i < args.size(); ++i) {
            // Each size is rendered from the SVG itself, not scaled from another image, so small
            // entries stay sharp.
            images.push_back(render(args[0], args[i].toInt()));
            if (images.back().isNull())
                return fail("cannot read", args[0]);
        }
        QFile file(args[1]);
        if (!file.open(QIODevice::WriteOnly) || !file.write(icoFile(images)))
            return fail("cannot write", args[1]);
        return 0;
    }
    if (mode == "sheet") {
        const int result = sheet(args);
        // Only 2 falls through to the usage text; with 0 or 1 the work was done or the error
        // already printed.
        if (result != 2)
            return result;
    }
    std::fprintf(stderr,
                 "usage: vantu_icon_raster png <in.svg> <out.png> <size>\n"
                 "       vantu_icon_raster ico <in.svg> <out.ico> <size>...\n"
                 "       vantu_icon_raster sheet <out.png> <#rrggbb> <size>... -- <in.svg>...\n");
    return 2;
}
