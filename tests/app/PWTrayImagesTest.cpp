#include "PWTrayImages.h"

#include "QtWidgetsApp.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {
bool Opaque(const QImage &image, int x, int y) {
    return qAlpha(image.pixel(x, y)) > 127;
}

bool Reddish(QRgb pixel) {
    return qAlpha(pixel) == 255 && qRed(pixel) > 150 && qGreen(pixel) < 60 && qBlue(pixel) < 60;
}

bool Black(QRgb pixel) {
    return qAlpha(pixel) == 255 && qRed(pixel) < 40 && qGreen(pixel) < 40 && qBlue(pixel) < 40;
}

// Opaque pixels on the middle row: the disc's width there.
int WidthAcross(const QImage &image) {
    int count = 0;
    for (int x = 0; x < image.width(); ++x)
        count += Opaque(image, x, image.height() / 2) ? 1 : 0;
    return count;
}
} // namespace

TEST(PWTrayImages, EveryImageIsARedRimmedBlackDiscOnTransparency) {
    for (int index = 0; index < PWTrayImages::Count; ++index) {
        for (int size : PWTrayImages::Sizes()) {
            SCOPED_TRACE(testing::Message() << "image " << index << " at " << size << " px");
            const QImage image = PWTrayImages::Render(index, size);
            ASSERT_EQ(image.size(), QSize(size, size));
            // Corners: transparent, but for a trace of antialiasing where image 2 is cut by the edges.
            const int last = size - 1;
            for (const QPoint corner : {QPoint(0, 0), QPoint(last, 0), QPoint(0, last), QPoint(last, last)})
                EXPECT_LT(qAlpha(image.pixel(corner)), 8);

            const double scale = double(size) / PWTrayImages::CellSize;
            const int across = int(std::lround(PWTrayImages::DiscOf(index).Diameter * scale));
            const int edge = (size - across) / 2; // may be negative: cut by the edges
            const int centre = int(std::floor(edge + across / 2.0));
            EXPECT_TRUE(Black(image.pixel(centre, centre)));
            EXPECT_NEAR(WidthAcross(image), std::min(across, size), 1);
            // Just inside the disc's left edge, on the middle row, lies the rim.
            EXPECT_TRUE(Reddish(image.pixel(std::max(edge, 0) + int(scale), centre)));
        }
    }
}

TEST(PWTrayImages, SizesFollowTheCellAsThePulseNeeds) {
    const std::vector<int> expected{14, 16, 20, 7, 12};
    for (int index = 0; index < PWTrayImages::Count; ++index) {
        SCOPED_TRACE(index);
        EXPECT_EQ(PWTrayImages::DiscOf(index).Diameter, expected[static_cast<size_t>(index)]);
    }
    // Image 2 is larger than the cell: cut by its edges, the rim touches all four sides.
    const QImage cut = PWTrayImages::Render(2, 16);
    EXPECT_TRUE(Reddish(cut.pixel(0, 8)));
    EXPECT_TRUE(Reddish(cut.pixel(15, 8)));
    EXPECT_TRUE(Reddish(cut.pixel(8, 0)));
    EXPECT_TRUE(Reddish(cut.pixel(8, 15)));
    // Image 3, the smallest, leaves a wide transparent margin.
    EXPECT_EQ(qAlpha(PWTrayImages::Render(3, 16).pixel(2, 8)), 0);
}

TEST(PWTrayImages, IconsCarryEverySizeForEveryDensity) {
    EnsureQtWidgetsApp();
    const std::vector<QIcon> icons = PWTrayImages::Icons();
    ASSERT_EQ(icons.size(), size_t(PWTrayImages::Count));
    for (const QIcon &icon : icons) {
        const QList<QSize> sizes = icon.availableSizes();
        EXPECT_TRUE(sizes.contains(QSize(16, 16)));
        EXPECT_TRUE(sizes.contains(QSize(32, 32)));
        EXPECT_EQ(sizes.size(), qsizetype(PWTrayImages::Sizes().size()));
    }
}
