#include "config/Unit4.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "shell/texts.h"
#include "ui/named.h"

namespace tessivar {

TForm4::TForm4(QWidget *owner) : ClientForm(owner, "Form4", txt::kPointListCaption) {
    Panel1 = ui::named<ui::Panel>("Panel1", this);
    Panel1->setFixedHeight(41);
    AdvGlowButton1 = ui::named<ui::GlowButton>("AdvGlowButton1", QString::fromLatin1(txt::kAddRow), Panel1);
    AdvGlowButton1->setHint(QString::fromLatin1(txt::kAddRowHint));
    AdvGlowButton2 = ui::named<ui::GlowButton>("AdvGlowButton2", QString::fromLatin1(txt::kDeleteRow), Panel1);
    AdvGlowButton2->setHint(QString::fromLatin1(txt::kDeleteRowHint));
    AdvGlowButton3 =
        ui::named<ui::GlowButton>("AdvGlowButton3", QString::fromLatin1(txt::kLoadConfiguration), Panel1);
    AdvGlowButton3->setHint(QString::fromLatin1(txt::kLoadConfigurationHint));
    auto *bar = new QHBoxLayout(Panel1);
    bar->setContentsMargins(6, 4, 6, 4);
    for (ui::GlowButton *b : {AdvGlowButton1, AdvGlowButton2, AdvGlowButton3}) {
        b->setBold(true);
        bar->addWidget(b);
    }
    bar->addStretch(1);

    AdvStringGrid1 = ui::named<ui::Grid>("AdvStringGrid1", this, 1, 1);
    AdvStringGrid1->setColCount(10);
    AdvStringGrid1->setColWidth(0, 100);
    AdvStringGrid1->setEditing(true);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(Panel1);
    layout->addWidget(AdvStringGrid1, 1);
}

}  // namespace tessivar
