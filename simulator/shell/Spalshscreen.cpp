/*
 * Builds the fixed 580 by 475 splash window: one picture over all but an 86-pixel bottom band, a
 * 320 by 220 picture near the top right corner, the product and subtitle labels, and an empty
 * word-wrapped band label that the main window's FormCreate fills with the version texts.
 */
#include "shell/Spalshscreen.h"

#include <QDir>

#include "shell/texts.h"
#include "ui/named.h"

namespace tessivar {
namespace {

constexpr int kWidth = 580;
constexpr int kHeight = 475;
constexpr int kBand = 86;

QString pictureFile(const char *name) {
    // The path is relative to the current directory, so the pictures are found only when the
    // program runs from the folder holding the image folder.
    return QDir::current().filePath(QString::fromLatin1(txt::kSplashImageFolder) + u'/' + QString::fromLatin1(name));
}

}  // namespace

Tspalsh::Tspalsh(QWidget *owner) : QWidget(owner, Qt::SplashScreen | Qt::FramelessWindowHint) {
    setObjectName(QStringLiteral("spalsh"));
    setFixedSize(kWidth, kHeight);
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, QColor(0x10, 0x2A, 0x4C));
    p.setColor(QPalette::WindowText, Qt::white);
    setPalette(p);

    Image1 = ui::named<ui::Picture>("Image1", this);
    Image1->setGeometry(0, 0, kWidth, kHeight - kBand);
    Image1->load(pictureFile(txt::kSplashImage1));
    Image2 = ui::named<ui::Picture>("Image2", this);
    // x = 580 - 320 - 16 = 244, leaving a 16-pixel margin on the right, as at the top.
    Image2->setGeometry(kWidth - 320 - 16, 16, 320, 220);
    Image2->load(pictureFile(txt::kSplashImage2));

    Label2 = ui::named<ui::Label>("Label2", QString::fromLatin1(txt::kSplashProduct), this);
    QFont product(QStringLiteral("Tahoma"), 30, QFont::Bold, true);
    Label2->setFont(product);
    Label2->setFontColor(Qt::white);
    Label2->setGeometry(24, 250, kWidth - 48, 56);

    Label4 = ui::named<ui::Label>("Label4", QString::fromLatin1(txt::kSplashSubtitle), this);
    QFont subtitle(QStringLiteral("Tahoma"), 18, QFont::Bold);
    Label4->setFont(subtitle);
    Label4->setFontColor(Qt::white);
    Label4->setGeometry(24, 310, kWidth - 48, 40);

    Label1 = ui::named<ui::Label>("Label1", QString(), this);
    Label1->setWordWrap(true);
    // y = 475 - 86 = 389: the band fills the last 86 pixels, right under Image1.
    Label1->setGeometry(0, kHeight - kBand, kWidth, kBand);
    Label1->setAutoFillBackground(true);
    QPalette band = Label1->palette();
    band.setColor(QPalette::Window, QColor(0x08, 0x18, 0x2E));
    band.setColor(QPalette::WindowText, Qt::white);
    Label1->setPalette(band);
    Label1->setContentsMargins(12, 6, 12, 6);
    Label1->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

}  // namespace tessivar
