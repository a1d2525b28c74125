/*
 * Runs the about dialog. Each non-spontaneous show loads the picture and renders the credits once
 * into an image; a timer then moves that image up one pixel per tick behind the picture until it
 * has passed the top, and starts it over. Painting happens by filtering the paint box's paint
 * events. Hiding stops the timer and drops both images, and a language or palette change
 * re-renders the credits while the dialog is visible.
 */
#include "TPortwendAbout.h"

#include "PortwendBuildInfo.h"
#include "TBPngDecoder.h"
#include "TBTranslateApp.h"
#include "ui_TPortwendAbout.h"

#include "TBMnemonics.h"

#include <QEvent>
#include <QHideEvent>
#include <QPainter>
#include <QShowEvent>

#include <vector>

namespace {
// The fixed texts of the credits: names and addresses, which no language changes.
const QString ProductName = QStringLiteral("Portwend");
const QString MakerName = QStringLiteral("Tallbeck");
const QString AsioSite = QStringLiteral("https://think-async.com/Asio/");
const QString QtSite = QStringLiteral("https://www.qt.io/");

// The credits may grow with the translators' list; drawing stops at this height.
constexpr int CreditsMaxHeight = 4000;
// Text keeps this far from the credits' sides, so that lines stay inside the round opening for most
// of their way through it: long lines (German ones, say) wrap within two thirds of the opening.
constexpr int CreditsInset = 48;

enum class CreditFont { Form, Large, Url, Title };

struct CreditBlock {
    QString Text;
    CreditFont Font;
    int Flags;
    // Vertical pixels added below the block's drawn text.
    int GapAfter;
};

QString T(const char *key) {
    return Translate(QLatin1String(key));
}

std::vector<CreditBlock> CreditBlocks() {
    // Every block is centred: the round opening would cut the starts of left-aligned lines.
    const int centred = Qt::AlignHCenter | Qt::TextWordWrap;
    // Without the translation application there are no translator credits; CreditsText then leaves
    // the empty block out.
    const QString translators = TranslateApp ? TranslateApp->TranslatorCredits().trimmed() : QString();
    return {
        {ProductName, CreditFont::Large, centred, 20},
        {MakerName, CreditFont::Form, centred, 0},
        {QStringLiteral("http://") + QString::fromUtf8(PortwendBuild::ProductSiteHost), CreditFont::Url, centred, 20},
        {T("AboutIndy"), CreditFont::Form, centred, 0},
        {AsioSite, CreditFont::Url, centred, 20},
        {T("AboutICS"), CreditFont::Form, centred, 0},
        {QtSite, CreditFont::Url, centred, 20},
        {T("AboutProgrammingTitle"), CreditFont::Title, centred, 10},
        {T("AboutProgrammers"), CreditFont::Form, centred, 20},
        {T("AboutTestingTitle"), CreditFont::Title, centred, 10},
        {T("AboutTesters"), CreditFont::Form, centred, 20},
        {T("AboutTranslatiorsTitle"), CreditFont::Title, centred, 10},
        {translators, CreditFont::Form, centred, 20},
        {T("AboutThanksToTitle"), CreditFont::Title, centred, 10},
        {T("AboutThanksText"), CreditFont::Form, centred, 20},
    };
}

// The form's font scaled as the credits' own fonts relate to it (11 px text, 33 px name, 13 px titles).
QFont FontOf(CreditFont kind, const QFont &formFont) {
    QFont font = formFont;
    // A font set in pixels has no point size (pointSizeF returns -1), so 9 points is assumed in
    // that case.
    const qreal size = formFont.pointSizeF() > 0 ? formFont.pointSizeF() : 9;
    switch (kind) {
    case CreditFont::Large:
        font.setPointSizeF(size * 3);
        font.setBold(true);
        break;
    case CreditFont::Title:
        // Computed in qreal: at 9 points a title becomes about 10.6 points.
        font.setPointSizeF(size * 13 / 11);
        font.setBold(true);
        break;
    case CreditFont::Url:
        font.setUnderline(true);
        break;
    case CreditFont::Form:
        break;
    }
    return font;
}
} // namespace

TPortwendAbout::TPortwendAbout(QWidget *parent, QString pictureName)
    : QDialog(parent), Form(std::make_unique<Ui::PortwendAbout>()), PictureName(std::move(pictureName)) {
    Form->setupUi(this);
    // Replaces the flags setupUi left, so the dialog has a close button but no minimise or
    // maximise button, and a fixed size on Windows.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    Form->PaintBox->installEventFilter(this);
    // PaintBoxPaint fills the whole box first, so Qt need not erase it before each frame.
    Form->PaintBox->setAttribute(Qt::WA_OpaquePaintEvent);
    connect(Form->CloseButton, &QPushButton::clicked, this, &QDialog::accept);
    FTimer1.setObjectName(QStringLiteral("Timer1"));
    FTimer1.setInterval(AnimationIntervalMs);
    connect(&FTimer1, &QTimer::timeout, this, &TPortwendAbout::Timer1Timer);
    if (TranslateApp)
        TranslateApp->TranslateForm(this);
}

TPortwendAbout::~TPortwendAbout() = default;

void TPortwendAbout::SetVersionText(const QString &version) {
    Version = version;
    ShowVersionLabel();
}

void TPortwendAbout::ShowVersionLabel() {
    if (!Version.isEmpty())
        Form->_Version->setText(T("VersionLabel") + QStringLiteral(": ") + Version);
}

// Minimising and restoring by the window manager (spontaneous events) keep the animation as it is.
void TPortwendAbout::showEvent(QShowEvent *event) {
    QDialog::showEvent(event);
    if (!event->spontaneous())
        FormShow();
}

void TPortwendAbout::hideEvent(QHideEvent *event) {
    if (!event->spontaneous())
        FormHide();
    QDialog::hideEvent(event);
}

void TPortwendAbout::FormShow() {
    // Loaded at each show, so the picture matches the pixel ratio of the screen the dialog is on.
    FCirclePicture = LoadPicture();
    FScrollOffset = 0;
    BuildCreditsImage(Form->PaintBox->width());
    FTimer1.start();
}

void TPortwendAbout::FormHide() {
    FTimer1.stop();
    FCirclePicture = QImage();
    FCreditsImage = QImage();
    FCreditsHeight = 0;
}

// The picture drawn for the screen's density: the double-size one from 150 % on.
QImage TPortwendAbout::LoadPicture() const {
    if (devicePixelRatioF() >= 1.5) {
        QImage large = TBPngDecoder::LoadPngResource(PictureName + QStringLiteral("@2x"));
        if (!large.isNull()) {
            // A ratio of 2 makes the painter draw the double-size picture at its logical size.
            large.setDevicePixelRatio(2);
            return large;
        }
    }
    return TBPngDecoder::LoadPngResource(PictureName);
}

void TPortwendAbout::BuildCreditsImage(int width) {
    // The credits take three quarters of the box and are drawn at width / 8, so they are centred:
    // a 400-wide box gives a 300-wide image starting at 50.
    const int imageWidth = width - width / 4;
    const qreal ratio = devicePixelRatioF();
    const QColor ground = palette().color(QPalette::Base);
    // Allocated in device pixels at the full height limit, then cut down to the height the text
    // used.
    QImage image(QSize(imageWidth, CreditsMaxHeight) * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(ground);
    QPainter painter(&image);
    int y = 0;
    for (const CreditBlock &block : CreditBlocks()) {
        painter.setFont(FontOf(block.Font, font()));
        painter.setPen(palette().color(block.Font == CreditFont::Url ? QPalette::Link : QPalette::Text));
        QRect drawn;
        // The room keeps CreditsInset on both sides and the height left below y; drawn receives
        // the rectangle the wrapped text actually took, e.g. 45 px for a block that wraps to three
        // lines.
        const QRect room(CreditsInset, y, imageWidth - 2 * CreditsInset, CreditsMaxHeight - y);
        painter.drawText(room, block.Flags, block.Text, &drawn);
        y += drawn.height() + block.GapAfter;
        if (y >= CreditsMaxHeight)
            break;
    }
    painter.end();
    FCreditsHeight = qMin(y, CreditsMaxHeight);
    // The copy rectangle is in device pixels, hence the logical size is multiplied by ratio.
    FCreditsImage = image.copy(QRect(QPoint(0, 0), QSize(imageWidth, FCreditsHeight) * ratio));
    FCreditsImage.setDevicePixelRatio(ratio);
    Form->PaintBox->setAccessibleName(windowTitle());
    // Screen readers get the credits as text, since the scrolling image carries none.
    Form->PaintBox->setAccessibleDescription(CreditsText());
}

QString TPortwendAbout::CreditsText() const {
    QStringList blocks;
    for (const CreditBlock &block : CreditBlocks())
        if (!block.Text.isEmpty())
            blocks << block.Text;
    return blocks.join(QLatin1Char('\n'));
}

void TPortwendAbout::Timer1Timer() {
    // At offset 0 the credits' top sits at the box's bottom edge; once the offset exceeds the box
    // height plus the credits height, their last line has passed the top and the scroll restarts.
    ++FScrollOffset;
    if (FScrollOffset > Form->PaintBox->height() + FCreditsHeight)
        FScrollOffset = 0;
    Form->PaintBox->update();
}

void TPortwendAbout::PaintBoxPaint() {
    QPainter painter(Form->PaintBox);
    const int width = Form->PaintBox->width();
    const int height = Form->PaintBox->height();
    painter.fillRect(Form->PaintBox->rect(), palette().color(QPalette::Base));
    if (!FCreditsImage.isNull())
        painter.drawImage(QPoint(width / 8, height - FScrollOffset), FCreditsImage);
    if (!FCirclePicture.isNull()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QPoint(0, 0), FCirclePicture);
    }
}

bool TPortwendAbout::eventFilter(QObject *watched, QEvent *event) {
    if (watched == Form->PaintBox && event->type() == QEvent::Paint) {
        PaintBoxPaint();
        // Returning true stops the paint box from painting itself over this frame.
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TPortwendAbout::changeEvent(QEvent *event) {
    QDialog::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        // Access keys are chosen again because the texts they were taken from have changed.
        TBMnemonics::Assign(this);
        ShowVersionLabel();
        // The credits hold translated texts and palette colours, so both kinds of change rebuild
        // them, but only while the dialog is visible, since hiding drops the image.
        if (isVisible())
            BuildCreditsImage(Form->PaintBox->width());
    } else if (event->type() == QEvent::PaletteChange && isVisible()) {
        BuildCreditsImage(Form->PaintBox->width());
    }
}
