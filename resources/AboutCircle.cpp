// Draws the about box's picture, IDR_ABOUTCIRCLE: a dark card of the credits panel's size with a round
// opening in the middle, framed by the tray icon's red rim, through which the credits are seen
// scrolling. Run at build time; writes the picture at 100 % and at 200 %:
//
//   portwend-about-circle <out.png> <out@2x.png>
//
// Outside the opening the card is opaque, so it looks the same on light and dark desktops; inside it
// is fully transparent, with a soft shadow along the edge that the credits pass under.
#include <QColor>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPointF>
#include <QRadialGradient>

#include <cstdio>
#include <utility>
#include <vector>

namespace {
constexpr int Width = 400;
constexpr int Height = 325;
constexpr QPointF Centre(Width / 2.0, Height / 2.0);
constexpr double Opening = 143; // radius of the transparent circle
constexpr double RimWidth = 14;
constexpr double ShadowWidth = 18;

void DrawCard(QPainter &painter) {
    QLinearGradient card(0, 0, Width, Height);
    card.setColorAt(0, QColor(0x2a, 0x2e, 0x37));
    card.setColorAt(1, QColor(0x14, 0x16, 0x1b));
    painter.fillRect(QRectF(0, 0, Width, Height), card);
    QRadialGradient glow(Centre, Width / 2.0);
    glow.setColorAt(0.6, QColor(0xd3, 0x2f, 0x2f, 70));
    glow.setColorAt(1, QColor(0xd3, 0x2f, 0x2f, 0));
    painter.fillRect(QRectF(0, 0, Width, Height), glow);
}

// Routes from the corners that meet at the rim: the networks the relay serves.
void DrawRoutes(QPainter &painter) {
    const std::vector<std::vector<QPointF>> routes = {
        {{14, 22}, {58, 40}, {86, 92}, {120, 82}},        {{30, 128}, {58, 40}},
        {{386, 20}, {340, 46}, {314, 92}, {280, 82}},     {{392, 122}, {340, 46}},
        {{16, 306}, {62, 284}, {88, 236}, {120, 244}},    {{22, 206}, {62, 284}},
        {{388, 304}, {338, 282}, {312, 236}, {280, 244}}, {{380, 206}, {338, 282}},
    };
    painter.setPen(QPen(QColor(0x9a, 0xa3, 0xb5, 80), 1.4));
    for (const auto &route : routes)
        for (size_t i = 1; i < route.size(); ++i)
            painter.drawLine(route[i - 1], route[i]);
    painter.setPen(Qt::NoPen);
    for (const auto &route : routes) {
        for (size_t i = 0; i < route.size(); ++i) {
            const bool meetsRim = i + 1 == route.size() && route.size() > 2;
            painter.setBrush(meetsRim ? QColor(0xef, 0x53, 0x50, 220) : QColor(0xc9, 0xce, 0xd8, 150));
            painter.drawEllipse(route[i], meetsRim ? 3.2 : 2.4, meetsRim ? 3.2 : 2.4);
        }
    }
}

void CutOpening(QPainter &painter) {
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    painter.drawEllipse(Centre, Opening, Opening);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    QRadialGradient shadow(Centre, Opening);
    shadow.setColorAt(0, QColor(0, 0, 0, 0));
    shadow.setColorAt((Opening - ShadowWidth) / Opening, QColor(0, 0, 0, 0));
    shadow.setColorAt(1, QColor(0, 0, 0, 120));
    painter.setBrush(shadow);
    painter.drawEllipse(Centre, Opening, Opening);
}

void DrawRim(QPainter &painter) {
    const double outer = Opening + RimWidth;
    QPainterPath rim;
    rim.addEllipse(Centre, outer, outer);
    rim.addEllipse(Centre, Opening, Opening);
    QRadialGradient red(Centre, outer);
    red.setColorAt(Opening / outer, QColor(0xf0, 0x4a, 0x43));
    red.setColorAt(1, QColor(0x9e, 0x1c, 0x1c));
    painter.setPen(Qt::NoPen);
    painter.setBrush(red);
    painter.drawPath(rim);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(255, 255, 255, 70), 2, Qt::SolidLine, Qt::RoundCap));
    const QRectF arc(Centre.x() - outer + 4, Centre.y() - outer + 4, 2 * (outer - 4), 2 * (outer - 4));
    painter.drawArc(arc, 35 * 16, 110 * 16);
    painter.setPen(QPen(QColor(0, 0, 0, 90), 1.2));
    painter.drawEllipse(Centre, outer, outer);
}

QImage Draw(int scale) {
    QImage picture(Width * scale, Height * scale, QImage::Format_ARGB32);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(scale, scale);
    DrawCard(painter);
    DrawRoutes(painter);
    CutOpening(painter);
    DrawRim(painter);
    return picture;
}
} // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <out.png> <out@2x.png>\n", argv[0]);
        return 2;
    }
    for (const auto &[path, scale] : {std::pair{argv[1], 1}, std::pair{argv[2], 2}}) {
        if (!Draw(scale).save(QString::fromLocal8Bit(path), "PNG")) {
            std::fprintf(stderr, "%s: cannot write %s\n", argv[0], path);
            return 1;
        }
    }
    return 0;
}
