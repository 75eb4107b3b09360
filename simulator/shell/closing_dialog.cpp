/*
 * Builds a modal dialog with a bold centred message, a centred rich-text link line and a centred
 * default button that accepts it. InstallClosingDialog gives the ui layer a callback that builds
 * the dialog on the stack and runs it with exec, so the call blocks until the dialog is closed. A
 * link activation goes to AnchorClick, which opens the page through the desktop service rather
 * than letting the label open it.
 */
#include "shell/closing_dialog.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "shell/texts.h"
#include "ui/application.h"
#include "ui/desktop.h"
#include "ui/named.h"

namespace tessivar {

ClosingDialog::ClosingDialog(QWidget *owner) : QDialog(owner) {
    setObjectName(QStringLiteral("AdvSmoothMessageDialog2"));
    setWindowTitle(QString::fromLatin1(txt::kCaption));
    setModal(true);

    Text = ui::named<ui::Label>("Text", QString::fromLatin1(txt::kClosingText), this);
    Text->setBold(true);
    Text->setAlignment(Qt::AlignCenter);
    const QString page = QString::fromLatin1(txt::kProductWebPage);
    Link = ui::named<ui::Label>("Link", QString(), this);
    Link->setTextFormat(Qt::RichText);
    // Every piece is HTML-escaped so characters in the texts cannot break the rich-text markup;
    // the page address serves as both the href and the visible text.
    Link->setCaption(QString::fromLatin1(txt::kClosingVisit).toHtmlEscaped() + QStringLiteral(" <a href=\"") +
                     page.toHtmlEscaped() + QStringLiteral("\">") + page.toHtmlEscaped() + QStringLiteral("</a>"));
    Link->setAlignment(Qt::AlignCenter);
    Link->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    // Kept false so the label only emits linkActivated, and opening is left to AnchorClick.
    Link->setOpenExternalLinks(false);
    connect(Link, &QLabel::linkActivated, this, ui::handler(this, &ClosingDialog::AnchorClick));

    OkButton = ui::named<QPushButton>("OkButton", QString::fromLatin1(txt::kClosingButton), this);
    OkButton->setDefault(true);
    connect(OkButton, &QPushButton::clicked, this, &QDialog::accept);

    auto *buttons = new QHBoxLayout;
    // Equal stretches on both sides keep the single button centred.
    buttons->addStretch(1);
    buttons->addWidget(OkButton);
    buttons->addStretch(1);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 14);
    layout->setSpacing(12);
    layout->addWidget(Text);
    layout->addWidget(Link);
    layout->addLayout(buttons);
}

void ClosingDialog::AnchorClick() { ui::desktop().openAddress(QString::fromLatin1(txt::kProductWebPage)); }

void InstallClosingDialog() {
    ui::setClosingDialog([](QWidget *owner) {
        ClosingDialog dialog(owner);
        dialog.exec();
    });
}

}  // namespace tessivar
