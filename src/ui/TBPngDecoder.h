#pragma once
#include <QByteArray>
#include <QImage>
#include <QString>

// Decodes PNG data with libpng into a 32-bit bitmap whose pixels lie in memory as B, G, R, A
// (QImage::Format_ARGB32 on a little-endian machine, straight alpha). Every PNG colour type and bit
// depth is accepted: palettes and grey are expanded, 16-bit channels cut to 8, a missing alpha channel
// filled opaque, interlaced pictures assembled.
class TBPngDecoder {
public:
    // Pictures larger than this in either direction are refused rather than allocated.
    static constexpr quint32 MaxSide = 8192;

    // The picture, or a null image when the data is not a complete, valid PNG. Never throws.
    static QImage Decode(const QByteArray &png);

    // The picture kept among the program's resources as ":/<name>"; a null image when it is missing
    // or does not decode.
    static QImage LoadPngResource(const QString &name);
};
