// The resource collection the program carries, and which of the firmware image's bytes reach
// the transfer buffer when the window loads it.
#include "FormTexts.h"
#include "MainWindow.h"

#include <QFile>
#include <QImage>
#include <QLocale>
#include <QResource>
#include <QTest>
#include <QTranslator>

#include <algorithm>
#include <bitset>
#include <cstring>

namespace
{

constexpr qint64 ImageBytes = 0x100000;
constexpr qint64 SkippedBytes = 0x12000;
constexpr qint64 LoadedBytes = ImageBytes - SkippedBytes;
constexpr qint64 HalfBufferBytes = 0x80000;
constexpr std::uint8_t Untouched = 0xA5;

const QString ImagePath = QStringLiteral(":/data/kvposV2_4.bin");
const QString PicturePath = QStringLiteral(":/data/update_screen_V2_4.png");

QByteArray imageResource()
{
    QFile file(ImagePath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class ResourcesTest : public QObject
{
    Q_OBJECT

private slots:
    void storedUncompressed_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<qint64>("size");
        QTest::newRow("firmware") << ImagePath << ImageBytes;
        QTest::newRow("picture") << PicturePath << qint64(-1);
    }
    void storedUncompressed()
    {
        QFETCH(QString, path);
        QFETCH(qint64, size);
        // Found whatever the locale: the entries carry no language.
        for (const QLocale& locale :
             {QLocale(QLocale::C), QLocale(QLocale::German, QLocale::Germany),
              QLocale(QLocale::Japanese, QLocale::Japan)}) {
            const QResource resource(path, locale);
            QVERIFY2(resource.isValid(), qPrintable(locale.name()));
            QCOMPARE(resource.compressionAlgorithm(), QResource::NoCompression);
            if (size >= 0)
                QCOMPARE(resource.size(), size);
        }
    }

    // A position-dependent image: every byte value occurs, and no shift by a header, block or
    // packing length maps it onto itself, so a misplaced byte cannot go unnoticed.
    void imageVariesOverItsLength()
    {
        const QByteArray image = imageResource();
        QCOMPARE(image.size(), ImageBytes);
        std::bitset<256> seen;
        for (char value : image)
            seen.set(static_cast<std::uint8_t>(value));
        QCOMPARE(seen.count(), std::size_t(256));
        for (qsizetype shift : {4, 5, 256, 512, 0x12000, 0x80000}) {
            const auto a = image.mid(0, 4096);
            QVERIFY2(a != image.mid(shift, 4096), qPrintable(QString::number(shift)));
        }
    }

    void pictureHasTransparency()
    {
        const QImage picture(PicturePath);
        QCOMPARE(picture.size(), QSize(320, 87));
        QVERIFY(picture.hasAlphaChannel());
        QCOMPARE(picture.depth(), 32);
        QCOMPARE(qAlpha(picture.pixel(0, 0)), 0);
        bool opaque = false;
        for (int x = 0; x < picture.width() && !opaque; ++x)
            opaque = qAlpha(picture.pixel(x, picture.height() / 2)) == 255;
        QVERIFY(opaque);
    }

    void catalogues_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("ours") << QStringLiteral(":/Charts/update_de");
        QTest::newRow("toolkit") << QStringLiteral(":/Charts/qt_de");
    }
    void catalogues()
    {
        QFETCH(QString, path);
        QTranslator translator;
        QVERIFY(translator.load(path));
        QCOMPARE(translator.language(), QStringLiteral("de_DE"));
    }

    // Our catalogue covers every text of the window, with no entry left unfinished.
    void catalogueCoversTheWindow()
    {
        QTranslator translator;
        QVERIFY(translator.load(QStringLiteral(":/Charts/update_de")));
        for (const FormText& text : FormTexts)
            QCOMPARE(translator.translate("MainWindow", text.source),
                     QString::fromUtf8(text.german));
        for (const FormText& text : CodeTexts)
            QCOMPARE(translator.translate("MainWindow", text.source),
                     QString::fromUtf8(text.german));
    }

    // The image from offset 0x12000 lands at transfer offset 0; the buffer's last 0x12000 bytes
    // keep what they held; a second load writes the same bytes again.
    void transferLoadsTheImage()
    {
        const QByteArray image = imageResource();
        QCOMPARE(image.size(), ImageBytes);
        MainWindow window;
        window.initWindow();
        std::uint8_t* buffer = window.link.imageBuffer();
        for (int run = 0; run < 2; ++run) {
            std::memset(buffer, Untouched, ImageBytes);
            QVERIFY(window.transfer.load());
            QVERIFY2(std::memcmp(buffer, image.constData() + SkippedBytes, LoadedBytes) == 0,
                     "loaded bytes differ from the image");
            QCOMPARE(buffer[0], std::uint8_t(image[SkippedBytes]));
            QCOMPARE(buffer[HalfBufferBytes], std::uint8_t(image[SkippedBytes + HalfBufferBytes]));
            QCOMPARE(buffer[LoadedBytes - 1], std::uint8_t(image[ImageBytes - 1]));
            QVERIFY2(std::all_of(buffer + LoadedBytes, buffer + ImageBytes,
                                 [](std::uint8_t b) { return b == Untouched; }),
                     "the buffer's tail was written");
        }
    }
};

QTEST_MAIN(ResourcesTest)
#include "ResourcesTest.moc"
