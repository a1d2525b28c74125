#include "TBPngDecoder.h"

#include <QFile>

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <vector>

namespace {
// libpng reports errors by longjmp to the setjmp of the function that called it. The functions that
// call libpng therefore hold nothing with a destructor across that jump: only plain values and
// pointers to objects that live in their caller.
struct MemoryReader {
    const unsigned char *Data;
    size_t Size;
    size_t Offset;
};

void ReadFromMemory(png_structp png, png_bytep out, size_t length) {
    auto *reader = static_cast<MemoryReader *>(png_get_io_ptr(png));
    if (length > reader->Size - reader->Offset)
        png_error(png, "truncated");
    std::memcpy(out, reader->Data + reader->Offset, length);
    reader->Offset += length;
}

// Warnings (an unknown chunk, a bad gamma value) leave the picture usable; libpng's default prints them.
void IgnoreWarning(png_structp, png_const_charp) {}

// Reads the header and sets the transformations to 8-bit B, G, R, A; false on any error.
bool ReadHeader(png_structp png, png_infop info, MemoryReader *reader, png_uint_32 *width, png_uint_32 *height) {
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_read_fn(png, reader, ReadFromMemory);
    png_read_info(png, info);
    int bitDepth = 0, colorType = 0;
    png_get_IHDR(png, info, width, height, &bitDepth, &colorType, nullptr, nullptr, nullptr);
    if (*width == 0 || *height == 0 || *width > TBPngDecoder::MaxSide || *height > TBPngDecoder::MaxSide)
        return false;
    png_set_expand(png); // palette to RGB, grey below 8 bits to 8, tRNS to alpha
    png_set_strip_16(png);
    if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    png_set_bgr(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER); // no effect when the picture has its own alpha
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    return png_get_rowbytes(png, info) == size_t(*width) * 4;
}

bool ReadRows(png_structp png, png_infop info, png_bytepp rows) {
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_image(png, rows);
    png_read_end(png, info);
    return true;
}
} // namespace

QImage TBPngDecoder::Decode(const QByteArray &data) {
    if (data.size() < 8 || png_sig_cmp(reinterpret_cast<png_const_bytep>(data.constData()), 0, 8) != 0)
        return {};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, IgnoreWarning);
    if (!png)
        return {};
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return {};
    }
    MemoryReader reader{reinterpret_cast<const unsigned char *>(data.constData()), size_t(data.size()), 0};
    png_uint_32 width = 0, height = 0;
    QImage picture;
    if (ReadHeader(png, info, &reader, &width, &height)) {
        picture = QImage(int(width), int(height), QImage::Format_ARGB32);
        if (!picture.isNull()) {
            std::vector<png_bytep> rows(height);
            for (png_uint_32 y = 0; y < height; ++y)
                rows[y] = picture.scanLine(int(y));
            if (!ReadRows(png, info, rows.data()))
                picture = QImage();
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return picture;
}

QImage TBPngDecoder::LoadPngResource(const QString &name) {
    QFile resource(QStringLiteral(":/") + name);
    if (!resource.open(QIODevice::ReadOnly))
        return {};
    return Decode(resource.readAll());
}
