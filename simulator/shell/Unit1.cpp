/*
 * Builds the overview form: a bold count label pair above a read-only, whole-row-selecting grid of
 * five 150-pixel columns that starts with just row 0 for the header. WriteHeaderRow writes the
 * header texts, ShowClientCount the number, and FindClientRow searches the name column below the
 * header.
 */
#include "shell/Unit1.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "shell/texts.h"
#include "ui/named.h"

namespace tessivar {

TForm1::TForm1(QWidget *owner) : QWidget(owner) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QString::fromLatin1(txt::kOverviewCaption));
    Label1 = ui::named<ui::Label>("Label1", QString::fromLatin1(txt::kTotalClientCount), this);
    Label1->setBold(true);
    Label2 = ui::named<ui::Label>("Label2", QStringLiteral("0"), this);
    Label2->setBold(true);

    StringGrid1 = ui::named<ui::Grid>("StringGrid1", this, 0, 0);
    StringGrid1->setColCount(5);
    for (int c = 0; c < 5; ++c) StringGrid1->setColWidth(c, 150);
    StringGrid1->setRowCount(1);
    StringGrid1->setEditing(false);
    StringGrid1->setRowSelect(true);
    StringGrid1->setFont(QFont(QStringLiteral("Tahoma"), 8));
    StringGrid1->setTextColor(QColor(0x00, 0x00, 0xFF));

    auto *count = new QHBoxLayout;
    count->addWidget(Label1);
    count->addWidget(Label2);
    // The stretch keeps both labels packed at the left.
    count->addStretch(1);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(count);
    // Stretch 1 gives the grid all the height left under the count row.
    layout->addWidget(StringGrid1, 1);
}

void TForm1::WriteHeaderRow() {
    for (int c = 0; c < 5; ++c) {
        StringGrid1->setCell(c, 0, QString::fromLatin1(txt::kOverviewHeader[static_cast<size_t>(c)]));
        // 150 pixels, or what the header needs where the font is wider than
        // the original's.
        StringGrid1->autoSizeColumn(c);
        if (StringGrid1->colWidth(c) < 150) StringGrid1->setColWidth(c, 150);
    }
}

void TForm1::ShowClientCount(int count) { Label2->setCaption(QString::number(count)); }

int TForm1::FindClientRow(const QString &name) const {
    for (int r = 1; r < StringGrid1->allRowCount(); ++r)
        if (StringGrid1->cell(kColName, r).compare(name, Qt::CaseInsensitive) == 0) return r;
    // 0 can mean not found because row 0 is the header and is never searched.
    return 0;
}

}  // namespace tessivar
