// Makes the product data that the updater carries: the firmware image, the update picture and
// the program icon. Run by hand when the data change; the build uses the committed files.
//
//   kelvane-make-product-data <app directory>
//
// Writes data/kvposV2_4.bin, data/update_screen_V2_4.png and icons/kelvane-update-<n>.png for
// 48, 32, 24 and 16 pixels plus icons/kelvane-update.ico. Every output is a pure function of
// this source (and the fonts it names), so running it again gives the same bytes.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QtEndian>

#include <array>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace
{

constexpr std::uint32_t ImageBytes = 0x100000;
constexpr int PictureWidth = 320;
constexpr int PictureHeight = 87;
constexpr std::array<int, 4> IconSizes = {48, 32, 24, 16};
const char* const FontFamily = "DejaVu Sans";
const QColor BannerRed(0xC8, 0x10, 0x1E);

// A bijective mix of the position: every byte value occurs, and no shift of the data by a block
// size, a packing group or a header length reproduces it, so any misplaced byte shows.
std::uint8_t imageByte(std::uint32_t offset)
{
    std::uint32_t x = offset * 0x9E3779B1u + 0x7F4A7C15u;
    x ^= x >> 16;
    x *= 0x85EBCA6Bu;
    x ^= x >> 13;
    x *= 0xC2B2AE35u;
    x ^= x >> 16;
    return static_cast<std::uint8_t>(x ^ (x >> 24));
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(bytes) == bytes.size();
}

QByteArray firmwareImage()
{
    QByteArray bytes(ImageBytes, '\0');
    for (std::uint32_t i = 0; i < ImageBytes; ++i)
        bytes[i] = static_cast<char>(imageByte(i));
    return bytes;
}

// The instrument seen from the front: a panel with a display and knobs over a short keyboard.
// Drawn in a box of the given size at the painter's origin.
void drawInstrument(QPainter& p, const QSizeF& size, bool withDetail)
{
    const qreal w = size.width();
    const qreal h = size.height();
    const qreal panel = h * 0.42;

    QLinearGradient body(0, 0, 0, h);
    body.setColorAt(0, QColor(0x4A, 0x4E, 0x55));
    body.setColorAt(1, QColor(0x1E, 0x20, 0x24));
    p.setPen(QPen(QColor(0x10, 0x10, 0x12), qMax<qreal>(1.0, w / 60)));
    p.setBrush(body);
    p.drawRoundedRect(QRectF(0.5, 0.5, w - 1, h - 1), w / 16, w / 16);

    // Red stripe along the top edge: the maker's mark, also what the small icon sizes keep.
    p.setPen(Qt::NoPen);
    p.setBrush(BannerRed);
    p.drawRect(QRectF(w * 0.06, h * 0.08, w * 0.88, qMax<qreal>(1.5, h * 0.07)));

    if (withDetail) {
        const QRectF display(w * 0.08, h * 0.19, w * 0.36, panel - h * 0.24);
        p.setBrush(QColor(0x9F, 0xD8, 0xE8));
        p.setPen(QPen(QColor(0x0C, 0x0C, 0x0C), 1));
        p.drawRect(display);
        QFont font(FontFamily);
        font.setPixelSize(qRound(display.height() * 0.6));
        font.setBold(true);
        p.setFont(font);
        p.setPen(QColor(0x14, 0x2A, 0x33));
        p.drawText(display, Qt::AlignCenter, QStringLiteral("Kelvane+"));

        p.setPen(QPen(QColor(0x0C, 0x0C, 0x0C), 1));
        const qreal knob = panel * 0.42;
        for (int i = 0; i < 4; ++i) {
            const QPointF centre(w * 0.54 + i * knob * 1.3 + knob / 2, h * 0.19 + knob * 0.75);
            QRadialGradient cap(centre - QPointF(knob / 6, knob / 6), knob / 2);
            cap.setColorAt(0, QColor(0xD0, 0xD0, 0xD0));
            cap.setColorAt(1, QColor(0x60, 0x60, 0x60));
            p.setBrush(cap);
            p.drawEllipse(centre, knob / 2, knob / 2);
            p.drawLine(centre, centre + QPointF(0, -knob / 2));
        }
    }

    // Keys: white keys across the lower part, black keys over them in the usual 2 + 3 groups.
    const QRectF keys(w * 0.05, panel, w * 0.9, h - panel - h * 0.08);
    const int whiteKeys = withDetail ? 14 : 7;
    const qreal keyWidth = keys.width() / whiteKeys;
    p.setPen(QPen(QColor(0x30, 0x30, 0x30), qMax<qreal>(0.6, w / 120)));
    p.setBrush(QColor(0xF6, 0xF6, 0xF2));
    for (int i = 0; i < whiteKeys; ++i)
        p.drawRect(QRectF(keys.left() + i * keyWidth, keys.top(), keyWidth, keys.height()));
    p.setBrush(QColor(0x12, 0x12, 0x12));
    static constexpr std::array<bool, 7> hasBlackAfter = {true, true, false, true,
                                                          true, true, false};
    for (int i = 0; i + 1 < whiteKeys; ++i) {
        if (!hasBlackAfter[static_cast<std::size_t>(i % 7)])
            continue;
        p.drawRect(QRectF(keys.left() + (i + 0.68) * keyWidth, keys.top(), keyWidth * 0.64,
                          keys.height() * 0.6));
    }
}

// A ribbon with a swallow-tail at its right end.
QPainterPath bannerShape(const QRectF& r)
{
    const qreal notch = r.height() * 0.3;
    QPainterPath path;
    path.moveTo(r.topLeft());
    path.lineTo(r.topRight());
    path.lineTo(r.right() - notch, r.center().y());
    path.lineTo(r.bottomRight());
    path.lineTo(r.bottomLeft());
    path.closeSubpath();
    return path;
}

QImage updatePicture()
{
    QImage image(PictureWidth, PictureHeight, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    // The window's label shows columns 0 to 310 and rows 13 to 73: keep everything in there.
    p.save();
    p.translate(8, 15);
    drawInstrument(p, QSizeF(150, 56), true);
    p.restore();

    const QRectF banner(166, 17, 143, 52);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 70));
    p.drawPath(bannerShape(banner.translated(2, 3)));
    QLinearGradient red(0, banner.top(), 0, banner.bottom());
    red.setColorAt(0, BannerRed.lighter(125));
    red.setColorAt(1, BannerRed.darker(115));
    p.setBrush(red);
    p.drawPath(bannerShape(banner));

    // "2.4" large and "Update" beside it, centred together left of the swallow-tail.
    QFont big(FontFamily);
    big.setPixelSize(28);
    big.setBold(true);
    QFont word(FontFamily);
    word.setPixelSize(16);
    word.setBold(true);
    const QString version = QStringLiteral("2.4");
    const QString update = QStringLiteral("Update");
    const qreal gap = 6;
    const qreal versionWidth = QFontMetricsF(big).horizontalAdvance(version);
    const qreal textWidth = versionWidth + gap + QFontMetricsF(word).horizontalAdvance(update);
    const qreal usable = banner.width() - banner.height() * 0.3;
    const qreal left = banner.left() + (usable - textWidth) / 2;
    p.setPen(Qt::white);
    p.setFont(big);
    p.drawText(QRectF(left, banner.top(), versionWidth, banner.height()), Qt::AlignCenter, version);
    p.setFont(word);
    p.drawText(QRectF(left + versionWidth + gap, banner.top(), textWidth, banner.height()),
               Qt::AlignVCenter | Qt::AlignLeft, update);
    p.end();
    return image;
}

QImage icon(int size)
{
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal margin = size >= 32 ? size / 16.0 : 0.5;
    p.translate(margin, size * 0.18);
    drawInstrument(p, QSizeF(size - 2 * margin, size * 0.64), false);
    p.end();
    return image;
}

void appendLe16(QByteArray& out, quint16 v)
{
    const quint16 le = qToLittleEndian(v);
    out.append(reinterpret_cast<const char*>(&le), sizeof le);
}

void appendLe32(QByteArray& out, quint32 v)
{
    const quint32 le = qToLittleEndian(v);
    out.append(reinterpret_cast<const char*>(&le), sizeof le);
}

// One icon image in the form the icon resource format stores it: a 32-bit bitmap header with
// doubled height, the BGRA rows bottom-up, then the 1-bit transparency mask.
QByteArray iconBitmap(const QImage& image)
{
    const int size = image.width();
    const int maskStride = ((size + 31) / 32) * 4;
    QByteArray out;
    appendLe32(out, 40);
    appendLe32(out, quint32(size));
    appendLe32(out, quint32(size * 2));
    appendLe16(out, 1);
    appendLe16(out, 32);
    appendLe32(out, 0);
    appendLe32(out, quint32(size * size * 4 + maskStride * size));
    for (int i = 0; i < 4; ++i)
        appendLe32(out, 0);
    for (int y = size - 1; y >= 0; --y) {
        for (int x = 0; x < size; ++x)
            appendLe32(out, image.pixel(x, y)); // 0xAARRGGBB is B, G, R, A in little endian
    }
    for (int y = size - 1; y >= 0; --y) {
        QByteArray row(maskStride, '\0');
        for (int x = 0; x < size; ++x) {
            if (qAlpha(image.pixel(x, y)) == 0)
                row[x / 8] = static_cast<char>(row[x / 8] | (0x80 >> (x % 8)));
        }
        out.append(row);
    }
    return out;
}

QByteArray iconFile(const std::vector<QImage>& images)
{
    QByteArray header;
    appendLe16(header, 0);
    appendLe16(header, 1);
    appendLe16(header, quint16(images.size()));
    QByteArray data;
    const quint32 firstOffset = 6 + 16 * quint32(images.size());
    for (const QImage& image : images) {
        const QByteArray bitmap = iconBitmap(image);
        header.append(char(image.width()));
        header.append(char(image.height()));
        header.append(char(0));
        header.append(char(0));
        appendLe16(header, 1);
        appendLe16(header, 32);
        appendLe32(header, quint32(bitmap.size()));
        appendLe32(header, firstOffset + quint32(data.size()));
        data.append(bitmap);
    }
    return header + data;
}

} // namespace

int main(int argc, char* argv[])
{
    QGuiApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <app directory>\n", argv[0]);
        return 2;
    }
    const QDir app(QString::fromLocal8Bit(argv[1]));
    bool ok = writeFile(app.filePath("data/kvposV2_4.bin"), firmwareImage());
    ok = updatePicture().save(app.filePath("data/update_screen_V2_4.png"), "PNG") && ok;
    std::vector<QImage> icons;
    for (int size : IconSizes) {
        icons.push_back(icon(size));
        ok = icons.back().save(
                 app.filePath(QStringLiteral("icons/kelvane-update-%1.png").arg(size)), "PNG") &&
             ok;
    }
    ok = writeFile(app.filePath("icons/kelvane-update.ico"), iconFile(icons)) && ok;
    if (!ok)
        std::fprintf(stderr, "%s: could not write every file\n", argv[0]);
    return ok ? 0 : 1;
}
