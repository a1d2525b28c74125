#pragma once
#include <QIcon>
#include <QImage>

#include <vector>

// The tray icon's image list: a black disc with a thick red rim on a transparent background, in five
// sizes that make the pulse of a delivery. Image 0 is the idle icon.
//
//   image   disc across (16 px cell)   rim
//     0          14                      3
//     1          16                      3
//     2          20 (cut by the edges)   4
//     3           7                      2
//     4          12                      2.5
//
// The images are drawn, not loaded, so that every size a tray asks for is sharp: each one is
// rendered at the pixel size it is shown in (16, 22, 24, 32, 48), with the disc's edges put on whole
// pixels at that size.
class PWTrayImages {
public:
    struct Disc {
        double Diameter; // in pixels of the 16 px cell
        double Rim;
    };

    static constexpr int CellSize = 16;
    static constexpr int Count = 5;

    // The geometry of image index (0 .. Count - 1).
    static Disc DiscOf(int index);
    // Image index drawn at size x size pixels (ARGB32 premultiplied). Needs no GUI application.
    static QImage Render(int index, int size);
    // The sizes each icon carries.
    static const std::vector<int> &Sizes();
    // The five icons, each with every size of Sizes(). Needs a GUI application.
    static std::vector<QIcon> Icons();

    static const QColor &RimColour();
    static const QColor &DiscColour();
};
