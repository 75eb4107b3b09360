/*
 * Builds a client's point-command window: ten pages, one per point command, each with server
 * labels, typed inputs and a send button. All spin edits, combo boxes and buttons are first made
 * by name in numbered sequences, and kLayout then hands them to pages by their numbers, so one
 * control fills one role on one page. A single result label, Label128, sits under the page control
 * for every page and receives the worker's lines. Each send button is connected to the click
 * handler matching the number in its name.
 */
#include "commands/Unit9.h"

#include <QVBoxLayout>

#include "commands/command_window.h"
#include "shell/texts.h"
#include "ui/application.h"
#include "ui/named.h"

namespace tessivar {
namespace {

// Component numbers of each page's controls (0 = the page has none).
struct PageLayout {
    // Numbers are 1-based: commonAddress, ioa and value index AdvSpinEdit1..30, and type,
    // qualifier, kpa and operation index ComboBoxEx1..23. button is the number in the button's
    // name. Only qualifier, kpa and operation may be 0.
    int commonAddress, type, ioa, qualifier, kpa, operation, value, button;
};
// Row 7, {23,17,24,0,21,0,8,9}, gives that page AdvSpinEdit23 as station address, ComboBoxEx17 as
// type, AdvSpinEdit24 as IOA, no qualifier, ComboBoxEx21 as KPA, no operation combo, AdvSpinEdit8
// as value and Button9. Across the rows each spin, combo and button number occurs exactly once.
constexpr PageLayout kLayout[10] = {
    {11, 11, 12, 1, 0, 2, 1, 2},   {13, 12, 14, 3, 0, 4, 2, 4},    {15, 13, 16, 5, 0, 6, 3, 3},
    {17, 14, 18, 0, 0, 7, 4, 5},   {19, 15, 20, 0, 0, 8, 5, 6},    {21, 16, 22, 0, 0, 9, 6, 7},
    {25, 18, 26, 0, 0, 10, 7, 8},  {23, 17, 24, 0, 21, 0, 8, 9},   {29, 20, 30, 0, 22, 0, 9, 10},
    {27, 19, 28, 0, 23, 0, 10, 11},
};

// For example ("AdvSpinEdit", 7) gives "AdvSpinEdit7".
QByteArray numbered(const char *prefix, int n) { return QByteArray(prefix) + QByteArray::number(n); }

}  // namespace

TForm9::TForm9(QWidget *owner) : ClientForm(owner, "Form9", txt::kPointCommandCaption) {
    // Window, font and size first: the controls made below take them
    // once, instead of each being told again afterwards.
    MakeCommandWindow(this, 929, 418);
    AdvPageControl1 = ui::named<ui::PageControl>("AdvPageControl1", this);
    // Parented to the window rather than a page, so the line stays visible whichever tab is
    // active.
    Label128 = MakeResultLabel("Label128", this);
    Label128->setContentsMargins(4, 0, 4, 6);

    ui::SpinEdit **spins[] = {
        &AdvSpinEdit1,  &AdvSpinEdit2,  &AdvSpinEdit3,  &AdvSpinEdit4,  &AdvSpinEdit5,  &AdvSpinEdit6,
        &AdvSpinEdit7,  &AdvSpinEdit8,  &AdvSpinEdit9,  &AdvSpinEdit10, &AdvSpinEdit11, &AdvSpinEdit12,
        &AdvSpinEdit13, &AdvSpinEdit14, &AdvSpinEdit15, &AdvSpinEdit16, &AdvSpinEdit17, &AdvSpinEdit18,
        &AdvSpinEdit19, &AdvSpinEdit20, &AdvSpinEdit21, &AdvSpinEdit22, &AdvSpinEdit23, &AdvSpinEdit24,
        &AdvSpinEdit25, &AdvSpinEdit26, &AdvSpinEdit27, &AdvSpinEdit28, &AdvSpinEdit29, &AdvSpinEdit30};
    ui::ComboBox **combos[] = {
        &ComboBoxEx1,  &ComboBoxEx2,  &ComboBoxEx3,  &ComboBoxEx4,  &ComboBoxEx5,  &ComboBoxEx6,
        &ComboBoxEx7,  &ComboBoxEx8,  &ComboBoxEx9,  &ComboBoxEx10, &ComboBoxEx11, &ComboBoxEx12,
        &ComboBoxEx13, &ComboBoxEx14, &ComboBoxEx15, &ComboBoxEx16, &ComboBoxEx17, &ComboBoxEx18,
        &ComboBoxEx19, &ComboBoxEx20, &ComboBoxEx21, &ComboBoxEx22, &ComboBoxEx23};
    QPushButton **buttons[] = {&Button2, &Button3, &Button4, &Button5, &Button6,
                               &Button7, &Button8, &Button9, &Button10, &Button11};
    // Every edit starts unsigned; the value edits that take a sign are switched below.
    for (int i = 0; i < 30; ++i) {
        *spins[i] = ui::named<ui::SpinEdit>(numbered("AdvSpinEdit", i + 1).constData(), this);
        (*spins[i])->setSigned(false);
        // A number beyond the limits stays as typed and Send refuses it by
        // name: brought to the limit, another number would go out.
        (*spins[i])->setKeepTypedValues(true);
    }
    for (int i = 0; i < 23; ++i) *combos[i] = ui::named<ui::ComboBox>(numbered("ComboBoxEx", i + 1).constData(), this);

    // Value edits with a display kind of their own: decimals on the float
    // pages, "0x" digits on the bitstring page; the signed ones take "-".
    AdvSpinEdit6->setKind(ui::SpinEdit::Kind::Float);
    // AdvSpinEdit6 and AdvSpinEdit10 are the value edits of pages 5 and 9, AdvSpinEdit7 that of
    // page 6.
    AdvSpinEdit10->setKind(ui::SpinEdit::Kind::Float);
    // Sent as IEEE 754 singles: the fields show the single that is sent.
    AdvSpinEdit6->setSinglePrecision(true);
    AdvSpinEdit10->setSinglePrecision(true);
    AdvSpinEdit7->setKind(ui::SpinEdit::Kind::Hex);
    // AdvSpinEdit4, 5, 6, 8, 9 and 10 are the values of pages 3, 4, 5, 7, 8 and 9.
    for (ui::SpinEdit *s : {AdvSpinEdit4, AdvSpinEdit5, AdvSpinEdit6, AdvSpinEdit8, AdvSpinEdit9, AdvSpinEdit10})
        s->setSigned(true);

    for (int p = 0; p < 10; ++p) {
        const auto &text = txt::kPointCommandPages[static_cast<size_t>(p)];
        const PageLayout &at = kLayout[p];
        ui::TabSheet *sheet =
            AdvPageControl1->addPage(QStringLiteral("AdvTabSheet%1").arg(p + 1), QString::fromLatin1(text.caption));
        // Value-initialised so the optional combos stay null when kLayout gives 0.
        Page page{};
        page.sheet = sheet;
        page.ipValue = ui::named<ui::Label>("ServerIpValue", QString::fromLatin1(txt::kServerIpDesign), this);
        page.portValue = ui::named<ui::Label>("PortValue", QString::fromLatin1(txt::kServerPortDesign), this);
        page.commonAddress = *spins[at.commonAddress - 1];
        page.type = *combos[at.type - 1];
        page.ioa = *spins[at.ioa - 1];
        page.qualifier = at.qualifier ? *combos[at.qualifier - 1] : nullptr;
        page.kpa = at.kpa ? *combos[at.kpa - 1] : nullptr;
        page.operation = at.operation ? *combos[at.operation - 1] : nullptr;
        page.value = *spins[at.value - 1];
        *buttons[at.button - 2] =
            ui::named<QPushButton>(numbered("Button", at.button).constData(), QString::fromLatin1(text.button), this);
        page.send = *buttons[at.button - 2];
        // Only pages whose text has a non-empty hint get a tooltip on the value edit.
        if (text.valueHint[0] != '\0') page.value->setToolTip(QString::fromLatin1(text.valueHint));

        auto *content = new QWidget(sheet);
        auto *grid = new QGridLayout;
        grid->setColumnStretch(2, 1);
        // Rows are added in a fixed order; qualifier, KPA and command-type rows appear only where
        // the page has that combo.
        AddInputRow(grid, QString::fromLatin1(text.serverIp), page.ipValue);
        AddInputRow(grid, QString::fromLatin1(txt::kPortCaption), page.portValue);
        AddInputRow(grid, QString::fromLatin1(txt::kStationAddressCaption), page.commonAddress);
        AddInputRow(grid, QString::fromLatin1(txt::kTypeIdCaption), page.type);
        AddInputRow(grid, QString::fromLatin1(txt::kIoaColonCaption), page.ioa);
        if (page.qualifier) AddInputRow(grid, QString::fromLatin1(txt::kQualifierCaption), page.qualifier);
        if (page.kpa) AddInputRow(grid, QString::fromLatin1(txt::kKpaCaption), page.kpa);
        if (page.operation) AddInputRow(grid, QString::fromLatin1(txt::kCommandTypeCaption), page.operation);
        AddInputRow(grid, QString::fromLatin1(txt::kValueCaption), page.value);
        // The button goes in column 1 of a new row below the last input.
        grid->addWidget(page.send, grid->rowCount(), 1, Qt::AlignLeft);
        auto *column = new QVBoxLayout(content);
        column->addLayout(grid);
        column->addStretch(1);
        sheet->host(content);
        pages[static_cast<size_t>(p)] = page;
    }
    ui::TabSheet **sheets[] = {&AdvTabSheet1, &AdvTabSheet2, &AdvTabSheet3, &AdvTabSheet4, &AdvTabSheet5,
                               &AdvTabSheet6, &AdvTabSheet7, &AdvTabSheet8, &AdvTabSheet9, &AdvTabSheet10};
    // The sheet members are set from the pages after the loop, since each sheet was made inside
    // it.
    for (int p = 0; p < 10; ++p) *sheets[p] = pages[static_cast<size_t>(p)].sheet;

    // Listed in page order by each page's button number: page 1 has Button4 and page 2 has
    // Button3, hence the swapped pair.
    void (TForm9::*const sends[])() = {&TForm9::Button2Click, &TForm9::Button4Click, &TForm9::Button3Click,
                                       &TForm9::Button5Click, &TForm9::Button6Click, &TForm9::Button7Click,
                                       &TForm9::Button8Click, &TForm9::Button9Click, &TForm9::Button10Click,
                                       &TForm9::Button11Click};
    for (int p = 0; p < 10; ++p)
        connect(pages[static_cast<size_t>(p)].send, &QPushButton::clicked, this, ui::handler(this, sends[p]));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    // Stretch 1 gives the page control all extra height, keeping the result label at the bottom.
    layout->addWidget(AdvPageControl1, 1);
    layout->addWidget(Label128);
}

}  // namespace tessivar
