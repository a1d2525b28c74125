/*
 * Checks TBPngDecoder against Qt's own PNG reader. A sample picture is saved by Qt in several
 * colour types, and each decode must match Qt's reading, converted to Format_ARGB32, pixel by
 * pixel. Truncated, damaged or oversized data must give a null image. The about box's picture
 * resources must have a transparent middle and opaque corners at both scales.
 */
#include "TBPngDecoder.h"

#include "QtWidgetsApp.h"

#include <QBuffer>
#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

#include <zlib.h>

namespace {
QByteArray Encode(const QImage &image) {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // A failed save is reported through EXPECT; the bytes gathered so far are still returned.
    EXPECT_TRUE(image.save(&buffer, "PNG"));
    return png;
}

// A picture with every kind of pixel the decoder must carry: opaque, half and fully transparent.
QImage Sample() {
    // Each channel stays within 0..255: red reaches 216, green 240, and blue falls from 200 to 80.
    // Alpha is 255 where x + y is a multiple of 3, and x * 40 elsewhere, so (0, 0) is opaque, (1,
    // 0) is 40 and (0, 1) is fully transparent.
    QImage image(7, 5, QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixelColor(x, y, QColor(x * 36, y * 60, 200 - x * 20, (x + y) % 3 == 0 ? 255 : x * 40));
    return image;
}

QByteArray Of(std::initializer_list<char> bytes) {
    return QByteArray(bytes.begin(), qsizetype(bytes.size()));
}

// The bytes of one pixel as they lie in memory.
QByteArray Bytes(const QImage &image, int x, int y) {
    // The four bytes that start 4 * x bytes into scanline y.
    return QByteArray(reinterpret_cast<const char *>(image.constScanLine(y)) + 4 * x, 4);
}
} // namespace

TEST(TBPngDecoder, DecodesEveryColourTypeIntoBlueGreenRedAlpha) {
    EnsureQtWidgetsApp();
    const QImage sample = Sample();
    const std::vector<std::pair<const char *, QImage>> cases = {
        {"RGBA", sample},
        {"RGB", sample.convertToFormat(QImage::Format_RGB888)},
        {"grey", sample.convertToFormat(QImage::Format_Grayscale8)},
        {"palette", sample.convertToFormat(QImage::Format_Indexed8)},
        {"16 bit", sample.convertToFormat(QImage::Format_RGBA64)},
        {"1 bit", sample.convertToFormat(QImage::Format_Mono)},
    };
    for (const auto &[what, image] : cases) {
        SCOPED_TRACE(what);
        const QByteArray png = Encode(image);
        const QImage decoded = TBPngDecoder::Decode(png);
        ASSERT_EQ(decoded.format(), QImage::Format_ARGB32);
        // Qt's decoding of the same bytes, converted to ARGB32, is the reference for every colour
        // type.
        const QImage reference = QImage::fromData(png, "PNG").convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(decoded.size(), reference.size());
        for (int y = 0; y < decoded.height(); ++y)
            for (int x = 0; x < decoded.width(); ++x)
                ASSERT_EQ(decoded.pixel(x, y), reference.pixel(x, y)) << x << "," << y;
    }
    const QImage decoded = TBPngDecoder::Decode(Encode(sample));
    // At (2, 1), 2 + 1 is a multiple of 3, so the pixel is opaque with red 72, green 60 and blue
    // 160. The decoded bytes must lie in the order blue, green, red, alpha.
    const QColor pixel = sample.pixelColor(2, 1);
    EXPECT_EQ(Bytes(decoded, 2, 1),
              Of({char(pixel.blue()), char(pixel.green()), char(pixel.red()), char(pixel.alpha())}));
}

TEST(TBPngDecoder, BrokenDataGivesNoPicture) {
    const QByteArray good = Encode(Sample());
    QByteArray badCrc = good;
    badCrc[40] = char(badCrc[40] ^ 0x55); // inside the image data
    // A valid header of a picture 100000 pixels wide, which is refused before anything is allocated.
    QByteArray huge = Encode(QImage(1, 1, QImage::Format_ARGB32));
    // A PNG has an 8-byte signature and then the IHDR chunk: its length, its type at offset 12,
    // and its 13 data bytes from offset 16, starting with the 4-byte width.
    huge.replace(16, 4, QByteArray("\x00\x01\x86\xA0", 4));
    // The CRC covers the chunk type and data, 17 bytes from offset 12, and is stored big-endian at
    // offset 29. Recomputing it means only the size check can refuse this header.
    const uLong crc = crc32(0, reinterpret_cast<const Bytef *>(huge.constData() + 12), 17);
    huge.replace(29, 4, Of({char(crc >> 24), char(crc >> 16), char(crc >> 8), char(crc)}));
    // Twenty bytes end inside the IHDR data. Dropping the last 30 bytes removes the 12-byte end
    // chunk and 18 bytes before it.
    const std::vector<std::pair<const char *, QByteArray>> cases = {
        {"empty", {}},
        {"not a PNG", QByteArray("GIF89a and more bytes")},
        {"signature only", good.left(8)},
        {"cut in the header", good.left(20)},
        {"cut in the data", good.left(good.size() - 30)},
        {"damaged data", badCrc},
        {"absurd size", huge},
    };
    for (const auto &[what, data] : cases) {
        SCOPED_TRACE(what);
        EXPECT_TRUE(TBPngDecoder::Decode(data).isNull());
    }
    // An unknown resource name also gives a null image.
    EXPECT_TRUE(TBPngDecoder::LoadPngResource(QStringLiteral("NoSuchPicture")).isNull());
}

TEST(TBPngDecoder, AboutPictureIsOpaqueOutsideItsRoundOpening) {
    EnsureQtWidgetsApp();
    for (const auto &[name, scale] : {std::pair{"IDR_ABOUTCIRCLE", 1}, std::pair{"IDR_ABOUTCIRCLE@2x", 2}}) {
        SCOPED_TRACE(name);
        const QImage picture = TBPngDecoder::LoadPngResource(QLatin1String(name));
        // The @2x resource is the same picture at twice the size, so every probe point below is
        // scaled.
        ASSERT_EQ(picture.size(), QSize(400, 325) * scale);
        EXPECT_EQ(qAlpha(picture.pixel(200 * scale, 162 * scale)), 0) << "the middle is open";
        // Scaled corners land near, not on, the far edges of the @2x picture; for example, (399,
        // 324) becomes (798, 648) in an 800 x 650 image.
        for (const QPoint corner : {QPoint(0, 0), QPoint(399, 0), QPoint(0, 324), QPoint(399, 324)})
            EXPECT_EQ(qAlpha(picture.pixel(corner * scale)), 255) << corner.x() << "," << corner.y();
    }
}
