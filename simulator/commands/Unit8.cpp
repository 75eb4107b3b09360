#include "commands/Unit8.h"

#include <QVBoxLayout>

#include "commands/command_window.h"
#include "shell/texts.h"
#include "ui/named.h"

namespace tessivar {
namespace {

ui::SpinEdit *makeSpin(const char *name, QWidget *window) {
    auto *spin = ui::named<ui::SpinEdit>(name, window);
    spin->setSigned(false);
    return spin;
}

}  // namespace

TForm8::TForm8(QWidget *owner) : ClientForm(owner, "Form8", txt::kStationCommandsCaption) {
    // Window, font and size first: the controls made below take them
    // once, instead of each being told again afterwards.
    MakeCommandWindow(this, 773, 443);
    AdvPageControl1 = ui::named<ui::PageControl>("AdvPageControl1", this);

    ui::TabSheet **sheets[] = {&AdvTabSheet1, &AdvTabSheet2, &AdvTabSheet3, &AdvTabSheet4,
                               &AdvTabSheet5, &AdvTabSheet6, &AdvTabSheet7, &AdvTabSheet8};
    ui::Label **values[][2] = {{&Label6, &Label7},   {&Label8, &Label11},  {&Label15, &Label17},
                               {&Label20, &Label22}, {&Label24, &Label27}, {&Label35, &Label37},
                               {&Label41, &Label43}, {&Label49, &Label52}};
    const char *valueNames[][2] = {{"Label6", "Label7"},   {"Label8", "Label11"},  {"Label15", "Label17"},
                                   {"Label20", "Label22"}, {"Label24", "Label27"}, {"Label35", "Label37"},
                                   {"Label41", "Label43"}, {"Label49", "Label52"}};
    ui::Label **results[] = {&Label29, &Label30, &Label31, &Label32, &Label33, &Label39, &Label45, &Label53};
    const char *resultNames[] = {"Label29", "Label30", "Label31", "Label32",
                                 "Label33", "Label39", "Label45", "Label53"};
    QPushButton **buttons[] = {&Button2, &Button3, &Button4, &Button5, &Button6, &Button7, &Button8, &Button9};

    ui::SpinEdit **spins[] = {&AdvSpinEdit1, &AdvSpinEdit2, &AdvSpinEdit3, &AdvSpinEdit4, &AdvSpinEdit5,
                              &AdvSpinEdit6, &AdvSpinEdit7, &AdvSpinEdit8, &AdvSpinEdit9, &AdvSpinEdit10};
    for (int i = 0; i < 10; ++i) *spins[i] = makeSpin(QByteArray("AdvSpinEdit" + QByteArray::number(i + 1)).constData(), this);
    ComboBoxEx1 = ui::named<ui::ComboBox>("ComboBoxEx1", this);
    ComboBoxEx2 = ui::named<ui::ComboBox>("ComboBoxEx2", this);
    ComboBoxEx3 = ui::named<ui::ComboBox>("ComboBoxEx3", this);
    Memo1 = ui::named<ui::Memo>("Memo1", this);
    Memo1->setLines({QString::fromLatin1(txt::kMemoDesign)});

    // Station-address edit of pages 0..6 (page 7 has none).
    ui::SpinEdit *station[] = {AdvSpinEdit1, AdvSpinEdit2, AdvSpinEdit3, AdvSpinEdit4,
                               AdvSpinEdit5, AdvSpinEdit6, AdvSpinEdit7, nullptr};

    for (int p = 0; p < 8; ++p) {
        const auto &text = txt::kStationCommandPages[static_cast<size_t>(p)];
        ui::TabSheet *sheet = AdvPageControl1->addPage(QStringLiteral("AdvTabSheet%1").arg(p + 1),
                                                       QString::fromLatin1(text.caption));
        *sheets[p] = sheet;
        auto *content = new QWidget(sheet);
        auto *grid = new QGridLayout;
        grid->setColumnStretch(2, 1);
        *values[p][0] = ui::named<ui::Label>(valueNames[p][0], QString::fromLatin1(txt::kServerIpDesign), this);
        *values[p][1] = ui::named<ui::Label>(valueNames[p][1], QString::fromLatin1(txt::kServerPortDesign), this);
        AddInputRow(grid, QString::fromLatin1(txt::kServerIpCaption), *values[p][0]);
        AddInputRow(grid, QString::fromLatin1(txt::kPortCaption), *values[p][1]);
        if (station[p]) AddInputRow(grid, QString::fromLatin1(txt::kStationAddressCaption), station[p]);
        switch (p) {
        case 0: AddInputRow(grid, QString::fromLatin1(txt::kInterrogationGroupCaption), ComboBoxEx1); break;
        case 1: AddInputRow(grid, QString::fromLatin1(txt::kInterrogationGroupCaption), ComboBoxEx2); break;
        case 5:
            AddInputRow(grid, QString::fromLatin1(txt::kIoaCaption), AdvSpinEdit8);
            AddInputRow(grid, QString::fromLatin1(txt::kFileNameCaption), AdvSpinEdit9);
            break;
        case 6: AddInputRow(grid, QString::fromLatin1(txt::kIoaCaption), AdvSpinEdit10); break;
        case 7: AddInputRow(grid, QString::fromLatin1(txt::kLinkModeCaption), ComboBoxEx3); break;
        default: break;
        }
        *buttons[p] = ui::named<QPushButton>(
            QByteArray("Button" + QByteArray::number(p + 2)).constData(), QString::fromLatin1(text.button), this);
        grid->addWidget(*buttons[p], grid->rowCount(), 1, Qt::AlignLeft);
        *results[p] = MakeResultLabel(resultNames[p], content);

        auto *column = new QVBoxLayout(content);
        column->addLayout(grid);
        if (p == 6) column->addWidget(Memo1, 1);
        else column->addStretch(1);
        column->addWidget(*results[p]);
        sheet->host(content);
        pages[static_cast<size_t>(p)] = Page{sheet, *values[p][0], *values[p][1], station[p], *buttons[p], *results[p]};
    }

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(AdvPageControl1);
}

}  // namespace tessivar
