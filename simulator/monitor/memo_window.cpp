/*
 * Builds the layout shared by the traffic and log windows: a fixed-height button bar above a bold
 * line pane that takes all the remaining height. It also implements their Clear and Save actions.
 */
#include "monitor/memo_window.h"

#include <QHBoxLayout>
#include <QSaveFile>
#include <QVBoxLayout>

#include "shell/texts.h"
#include "ui/desktop.h"
#include "ui/named.h"

namespace tessivar {

MemoWindow::MemoWindow(QWidget *owner, const char *formName, const char *caption, const char *clearHint,
                       const char *saveHint)
    : ClientForm(owner, formName, caption) {
    Panel1 = ui::named<ui::Panel>("Panel1", this);
    Panel1->setFixedHeight(41);
    Splitter1 = ui::named<QSplitter>("Splitter1", Qt::Horizontal, Panel1);
    AdvGlowButton1 = ui::named<ui::GlowButton>("AdvGlowButton1", QString::fromLatin1(txt::kClear), Panel1);
    AdvGlowButton1->setHint(QString::fromLatin1(clearHint));
    AdvGlowButton2 = ui::named<ui::GlowButton>("AdvGlowButton2", QString::fromLatin1(txt::kSave), Panel1);
    AdvGlowButton2->setHint(QString::fromLatin1(saveHint));
    auto *bar = new QHBoxLayout(Panel1);
    bar->setContentsMargins(6, 4, 6, 4);
    for (ui::GlowButton *b : {AdvGlowButton1, AdvGlowButton2}) {
        b->setBold(true);
        bar->addWidget(b);
    }
    // The splitter takes all spare width, which keeps both buttons packed at the left of the bar.
    bar->addWidget(Splitter1, 1);

    Memo1 = ui::named<ui::Memo>("Memo1", this);
    QFont bold = Memo1->font();
    bold.setBold(true);
    Memo1->setFont(bold);
    Memo1->setDroppedNotice(QString::fromLatin1(txt::kDroppedLinesNotice));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // With zero margins and spacing, the bar and the pane fill the window edge to edge.
    layout->addWidget(Panel1);
    layout->addWidget(Memo1, 1);
}

}  // namespace tessivar

namespace tessivar {

void MemoWindow::ClearLines() { Memo1->clearLines(); }

void MemoWindow::SaveLines(const char *filter) {
    const std::optional<QString> chosen = ui::desktop().saveFileName(this, QString::fromLatin1(filter));
    // Cancelling the dialog leaves everything unchanged.
    if (!chosen) return;
    const QString name = ui::withExtension(*chosen, QString::fromLatin1(txt::kSaveExtension));

    const QByteArray text = Memo1->shownUtf8();
    // Written beside the file and put in its place only when complete.
    QSaveFile file(name);
    // The order of the checks matters: a failed open or a short write skips commit. An uncommitted
    // QSaveFile discards its temporary file when destroyed, so any existing file stays untouched.
    const bool saved = file.open(QIODevice::WriteOnly) && file.write(text) == text.size() && file.commit();
    // The message names the target file and the error QSaveFile recorded.
    if (!saved) ui::desktop().showError(QString::fromLatin1(txt::kCannotCreateFile).arg(name, file.errorString()));
}

}  // namespace tessivar
