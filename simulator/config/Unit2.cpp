#include "config/Unit2.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "shell/texts.h"
#include "ui/named.h"

namespace tessivar {

TForm2::TForm2(QWidget *owner) : ClientForm(owner, "Form2", txt::kSettingsCaption) {
    Splitter1 = ui::named<QSplitter>("Splitter1", Qt::Horizontal, this);
    Panel1 = ui::named<ui::Panel>("Panel1");
    Panel2 = ui::named<ui::Panel>("Panel2");
    Splitter1->addWidget(Panel1);
    Splitter1->addWidget(Panel2);
    Splitter1->setChildrenCollapsible(false);

    AdvStringGrid1 = ui::named<ui::Grid>("AdvStringGrid1", Panel1, 1, 1);
    AdvStringGrid1->setColCount(2);
    AdvStringGrid1->setRowCount(47);
    AdvStringGrid1->setColWidth(0, 300);
    AdvStringGrid1->setColWidth(1, 312);
    AdvStringGrid1->setDefaultRowHeight(20);
    AdvStringGrid1->setHeaderRowHeight(20);
    QFont bold = AdvStringGrid1->font();
    bold.setBold(true);
    AdvStringGrid1->setGridFont(bold);
    AdvStringGrid1->setEditing(true);
    auto *left = new QVBoxLayout(Panel1);
    left->setContentsMargins(0, 0, 0, 0);
    left->addWidget(AdvStringGrid1);

    Label2 = ui::named<ui::Label>("Label2", QString::fromLatin1(txt::kSettingsDetails), Panel2);
    Label2->setBold(true);
    Label2->setWordWrap(true);
    Label2->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
    auto *right = new QVBoxLayout(Panel2);
    right->addStretch(1);
    right->addWidget(Label2);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(Splitter1);
}

}  // namespace tessivar
