#pragma once
#include <QDialog>
#include <QImage>
#include <QString>
#include <QTimer>

#include <memory>

namespace Ui {
class PortwendAbout;
}

// The about box: the credits scroll slowly upwards behind the picture IDR_ABOUTCIRCLE, seen through
// its round opening; below them the version and Close.
//
// The animation exists while the box is shown: showing it loads the picture, draws the credits once
// and starts them from below; hiding it releases both. Each tick of Timer1 (18 ms) moves the credits
// up one pixel; once they have left at the top they enter again at the bottom. A test stops Timer1
// and calls Timer1Timer itself. A picture that cannot be loaded leaves the credits running without it.
// The credits are drawn in the desktop's text colours, so they read on light and dark themes alike.
// UI thread only.
class TPortwendAbout : public QDialog {
    Q_OBJECT
public:
    static constexpr int AnimationIntervalMs = 18;
    static inline const QString CirclePictureName = QStringLiteral("IDR_ABOUTCIRCLE");

    // pictureName: the picture's resource (a test names a missing one).
    explicit TPortwendAbout(QWidget *parent = nullptr, QString pictureName = CirclePictureName);
    ~TPortwendAbout() override;

    // The version label reads "Version: <version>" in the current language.
    void SetVersionText(const QString &version);

    void Timer1Timer();
    QTimer &Timer1() { return FTimer1; }
    int ScrollOffset() const { return FScrollOffset; }
    int CreditsHeight() const { return FCreditsHeight; }
    const QImage &CirclePicture() const { return FCirclePicture; }
    const QImage &CreditsImage() const { return FCreditsImage; }
    // The credits as plain text, one block a paragraph (also what a screen reader is given).
    QString CreditsText() const;

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void FormShow();
    void FormHide();
    QImage LoadPicture() const;
    void BuildCreditsImage(int width);
    void PaintBoxPaint();
    void ShowVersionLabel();

    std::unique_ptr<Ui::PortwendAbout> Form;
    QString PictureName;
    QString Version;
    QTimer FTimer1;
    QImage FCirclePicture;
    QImage FCreditsImage;
    int FCreditsHeight = 0;
    int FScrollOffset = 0;
};
