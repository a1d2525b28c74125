#include "PWTrayImages.h"

#include <QPainter>
#include <QPixmap>

#include <array>
#include <cmath>

namespace {
constexpr std::array<PWTrayImages::Disc, PWTrayImages::Count> Discs{{
    {14.0, 3.0},
    {16.0, 3.0},
    {20.0, 4.0},
    {7.0, 2.0},
    {12.0, 2.5},
}};

// Fills a disc whose bounding square is pixel-aligned, so the extreme rows and columns are solid.
void FillDisc(QPainter &painter, double left, double diameter, const QColor &colour) {
    painter.setBrush(colour);
    painter.drawEllipse(QRectF(left, left, diameter, diameter));
}
} // namespace

PWTrayImages::Disc PWTrayImages::DiscOf(int index) {
    return Discs.at(static_cast<size_t>(index));
}

const QColor &PWTrayImages::RimColour() {
    static const QColor colour(224, 0, 0);
    return colour;
}

const QColor &PWTrayImages::DiscColour() {
    static const QColor colour(0, 0, 0);
    return colour;
}

QImage PWTrayImages::Render(int index, int size) {
    const Disc disc = DiscOf(index);
    const double scale = double(size) / CellSize;
    // Whole pixels for the outer disc at this size; the rim may end on a half pixel.
    const double outer = std::round(disc.Diameter * scale);
    const double rim = std::max(1.0, std::round(disc.Rim * scale * 2.0) / 2.0);
    const double left = std::floor((size - outer) / 2.0);

    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    FillDisc(painter, left, outer, RimColour());
    FillDisc(painter, left + rim, outer - 2.0 * rim, DiscColour());
    return image;
}

const std::vector<int> &PWTrayImages::Sizes() {
    // 16 and 32 for the classic tray and its double-density form; 22, 24 and 48 are what
    // StatusNotifierItem and XEmbed trays on Linux usually ask for.
    static const std::vector<int> sizes{16, 22, 24, 32, 48};
    return sizes;
}

std::vector<QIcon> PWTrayImages::Icons() {
    std::vector<QIcon> icons;
    for (int index = 0; index < Count; ++index) {
        QIcon icon;
        for (int size : Sizes())
            icon.addPixmap(QPixmap::fromImage(Render(index, size)));
        icons.push_back(icon);
    }
    return icons;
}
