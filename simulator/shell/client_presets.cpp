/*
 * Sets up the lists, limits and starting texts of a client's point-list, data-object and command
 * windows. Constant tables of member pointers describe the spin edits, giving limits, signedness,
 * length and text, and one template loop applies such a table to a form. Combo boxes get their
 * items from name tables and start on one of those names. The grids get their header row from
 * header tables and a minimum width for the number column. Each function works only on the form
 * passed in and keeps no state.
 */
#include "shell/client_presets.h"

#include <array>

#include "commands/Unit8.h"
#include "commands/Unit9.h"
#include "config/Unit4.h"
#include "monitor/Unit5.h"
#include "shell/texts.h"

namespace tessivar {
namespace {

// Keep leaves the edit's signedness as the form created it; the other two set it.
enum class Sign { Keep, Unsigned, Signed };

// One spin edit's preset: limits always; signedness, length and text where
// given (0 characters and a null text leave them as they are).
template <class Form>
struct SpinPreset {
    // A member pointer, so that one constant table can name the edits of any form of the type
    // Form.
    ui::SpinEdit *Form::*spin;
    qint64 minimum;
    qint64 maximum;
    Sign sign;
    int maxLength;
    const char *text;
};

constexpr qint64 kAll32Bits = -1;  // an unsigned edit reads -1 as 4294967295

// Signedness is set before the limits, so a maximum of kAll32Bits reaches an edit that is already
// unsigned. The text is set last, under the new limits and length. For example, {AdvSpinEdit5, 1,
// 65534, Unsigned, 5, "1"} gives setSigned(false), min 1, max 65534, length 5 and text "1".
template <class Form, size_t N>
void applySpins(Form &form, const std::array<SpinPreset<Form>, N> &presets) {
    for (const SpinPreset<Form> &p : presets) {
        ui::SpinEdit *spin = form.*(p.spin);
        if (p.sign != Sign::Keep) spin->setSigned(p.sign == Sign::Signed);
        spin->setMinValue(p.minimum);
        spin->setMaxValue(p.maximum);
        if (p.maxLength > 0) spin->setMaxLength(p.maxLength);
        if (p.text) spin->setText(QString::fromLatin1(p.text));
    }
}

// Null entries are left out of the list rather than becoming empty items.
template <size_t N>
QStringList listOf(const std::array<const char *, N> &names) {
    QStringList list;
    for (const char *name : names)
        if (name) list << QString::fromLatin1(name);
    return list;
}

// Items come before the text; every caller here takes that text from the same table the items come
// from.
void setCombo(ui::ComboBox *combo, const QStringList &items, const char *text) {
    combo->setItems(items);
    combo->setText(QString::fromLatin1(text));
}

// ------------------------------------------------------ station commands
using F8 = TForm8;
// The order of entries does not matter, because each entry changes only its own edit, so
// AdvSpinEdit8 before 9 and 7 after 9 has no effect.
constexpr std::array<SpinPreset<F8>, 10> kStationSpins = {{
    {&F8::AdvSpinEdit1, 1, 65535, Sign::Unsigned, 5, "65535"},   // General Interrogation: station
    {&F8::AdvSpinEdit2, 1, 65535, Sign::Unsigned, 5, "65535"},   // Counter Interrogation: station
    {&F8::AdvSpinEdit3, 1, 65535, Sign::Unsigned, 5, "65535"},   // Clock Sync: station
    {&F8::AdvSpinEdit4, 1, 65535, Sign::Unsigned, 5, "65535"},   // Reset Process: station
    {&F8::AdvSpinEdit5, 1, 65534, Sign::Unsigned, 5, "1"},       // Test Command: station
    {&F8::AdvSpinEdit6, 1, 65534, Sign::Unsigned, 5, "1"},       // File Read: station
    {&F8::AdvSpinEdit8, 0, kAll32Bits, Sign::Unsigned, 8, "0"},  // File Read: IOA
    {&F8::AdvSpinEdit9, 1, 65534, Sign::Unsigned, 5, "1"},       // File Read: file name
    {&F8::AdvSpinEdit7, 1, 65534, Sign::Unsigned, 5, "1"},       // Directory Read: station
    {&F8::AdvSpinEdit10, 0, kAll32Bits, Sign::Unsigned, 8, "0"}, // Directory Read: IOA
}};

// -------------------------------------------------------- point commands
using F9 = TForm9;
// The upper limit of every IOA edit in kPointSpins; the station edits beside them stop at 65534.
constexpr qint64 kLastIoa = 16777215;
// First the ten value edits, then one station and IOA pair per page. The pairs from AdvSpinEdit23
// on are listed out of numeric order, which, as in kStationSpins, changes nothing.
constexpr std::array<SpinPreset<F9>, 30> kPointSpins = {{
    // Values of pages 0..9.
    {&F9::AdvSpinEdit1, 0, 1, Sign::Keep, 0, nullptr},
    {&F9::AdvSpinEdit2, 0, 3, Sign::Keep, 0, nullptr},
    {&F9::AdvSpinEdit3, 0, 3, Sign::Keep, 0, nullptr},
    {&F9::AdvSpinEdit4, -32768, 32767, Sign::Signed, 0, nullptr},
    {&F9::AdvSpinEdit5, -32768, 32767, Sign::Signed, 0, nullptr},
    {&F9::AdvSpinEdit6, 0, 0, Sign::Signed, 20, nullptr},          // float: no range check
    {&F9::AdvSpinEdit7, 0, kAll32Bits, Sign::Unsigned, 8, nullptr}, // bitstring, in hex
    {&F9::AdvSpinEdit8, -32768, 32767, Sign::Signed, 0, nullptr},
    {&F9::AdvSpinEdit9, -32768, 32767, Sign::Signed, 0, nullptr},
    {&F9::AdvSpinEdit10, 0, 0, Sign::Signed, 20, nullptr},         // float: no range check
    // Station address and IOA of each page.
    {&F9::AdvSpinEdit11, 1, 65534, Sign::Unsigned, 0, nullptr},
    {&F9::AdvSpinEdit12, 1, kLastIoa, Sign::Unsigned, 0, nullptr},
    {&F9::AdvSpinEdit13, 1, 65534, Sign::Unsigned, 0, nullptr},
    {&F9::AdvSpinEdit14, 1, kLastIoa, Sign::Unsigned, 0, nullptr},
    {&F9::AdvSpinEdit15, 1, 65534, Sign::Unsigned, 0, nullptr},
    {&F9::AdvSpinEdit16, 1, kLastIoa, Sign::Unsigned, 0, nullptr},
    {&F9::AdvSpinEdit17, 1, 65534, Sign::Unsigned, 0, nullptr},
    {&F9::AdvSpinEdit18, 1, kLastIoa, Sign::Unsigned, 0, nullptr},
    {&F9::AdvSpinEdit19, 1, 65534, Sign::Unsigned, 0, nullptr},
    {&F9::AdvSpinEdit20, 1, kLastIoa, Sign::Unsigned, 0, nullptr},
    {&F9::AdvSpinEdit21, 1, 65534, Sign::Unsigned, 0, nullptr},
    {&F9::AdvSpinEdit22, 1, kLastIoa, Sign::Unsigned, 0, nullptr},
    {&F9::AdvSpinEdit25, 1, 65534, Sign::Unsigned, 0, nullptr},
    {&F9::AdvSpinEdit26, 1, kLastIoa, Sign::Unsigned, 0, nullptr},
    {&F9::AdvSpinEdit23, 1, 65534, Sign::Unsigned, 0, nullptr},
    {&F9::AdvSpinEdit24, 1, kLastIoa, Sign::Unsigned, 0, nullptr},
    {&F9::AdvSpinEdit29, 1, 65534, Sign::Unsigned, 0, nullptr},
    {&F9::AdvSpinEdit30, 1, kLastIoa, Sign::Unsigned, 0, nullptr},
    {&F9::AdvSpinEdit27, 1, 65534, Sign::Unsigned, 0, nullptr},
    {&F9::AdvSpinEdit28, 1, kLastIoa, Sign::Unsigned, 0, nullptr},
}};

// The type list of pages 0..9, in page order.
constexpr std::array<ui::ComboBox *F9::*, 10> kPointTypeCombos = {
    &F9::ComboBoxEx11, &F9::ComboBoxEx12, &F9::ComboBoxEx13, &F9::ComboBoxEx14, &F9::ComboBoxEx15,
    &F9::ComboBoxEx16, &F9::ComboBoxEx18, &F9::ComboBoxEx17, &F9::ComboBoxEx20, &F9::ComboBoxEx19};
// All three qualifier combos get the pulse qualifier names and start on the first.
constexpr std::array<ui::ComboBox *F9::*, 3> kQualifierCombos = {&F9::ComboBoxEx1, &F9::ComboBoxEx3,
                                                                 &F9::ComboBoxEx5};
// All six operation combos share one name list and start on its second entry.
constexpr std::array<ui::ComboBox *F9::*, 6> kOperationCombos = {&F9::ComboBoxEx2, &F9::ComboBoxEx4,
                                                                 &F9::ComboBoxEx6, &F9::ComboBoxEx7,
                                                                 &F9::ComboBoxEx8, &F9::ComboBoxEx9};
// All three Kpa combos get the Kpa names and start on the first.
constexpr std::array<ui::ComboBox *F9::*, 3> kKpaCombos = {&F9::ComboBoxEx21, &F9::ComboBoxEx22,
                                                           &F9::ComboBoxEx23};

}  // namespace

void PresetPointListWindow(TForm4 &form) {
    ui::Grid *grid = form.AdvStringGrid1;
    grid->setColCount(static_cast<int>(txt::kPointListHeader.size()));
    // A grid that holds only the header gets row 1, which the read-only settings below address.
    if (grid->rowCount() < 2) grid->setRowCount(2);
    for (int c = 0; c < grid->colCount(); ++c) {
        grid->setCell(c, 0, QString::fromLatin1(txt::kPointListHeader[static_cast<size_t>(c)]));
        grid->autoSizeColumn(c);
        grid->setReadOnly(c, 0, true);
    }
    // Autosizing can leave the number column narrower than kPointListNumberWidth; it is widened
    // back to that minimum but never narrowed.
    if (grid->colWidth(0) < kPointListNumberWidth) grid->setColWidth(0, kPointListNumberWidth);
    // In row 1, columns 1 and 2 stay editable and every later column is read-only; with five
    // columns, for example, columns 3 and 4 are locked. Column 0 of row 1 is not touched.
    for (int c = 1; c < grid->colCount(); ++c) grid->setReadOnly(c, 1, c > 2);
    // Of the three buttons, only the first starts enabled.
    form.AdvGlowButton1->setEnabled(true);
    form.AdvGlowButton2->setEnabled(false);
    form.AdvGlowButton3->setEnabled(false);
}

// Unlike the point list, only the header row is written; the row count and the read-only flags are
// left as they are.
void PresetDataObjectGrid(TForm5 &form) {
    ui::Grid *grid = form.AdvStringGrid1;
    grid->setColCount(static_cast<int>(txt::kDataObjectHeader.size()));
    for (int c = 0; c < grid->colCount(); ++c) {
        grid->setCell(c, 0, QString::fromLatin1(txt::kDataObjectHeader[static_cast<size_t>(c)]));
        grid->autoSizeColumn(c);
    }
    // The number columns keep their 100 pixels: the header text is short,
    // the row numbers of a long list are not.
    if (grid->colWidth(0) < kDataObjectNumberWidth) grid->setColWidth(0, kDataObjectNumberWidth);
}

// Each combo gets its table's names and shows the first one; the spin edits then follow
// kStationSpins.
void PresetStationCommands(TForm8 &form) {
    setCombo(form.ComboBoxEx1, listOf(txt::kGeneralInterrogationTexts), txt::kGeneralInterrogationTexts[0]);
    setCombo(form.ComboBoxEx2, listOf(txt::kCounterInterrogationTexts), txt::kCounterInterrogationTexts[0]);
    setCombo(form.ComboBoxEx3, listOf(txt::kLinkModeNames), txt::kLinkModeNames[0]);
    applySpins(form, kStationSpins);
}

void PresetPointCommands(TForm9 &form) {
    for (ui::ComboBox *F9::*combo : kQualifierCombos)
        setCombo(form.*combo, listOf(txt::kPulseQualifierNames), txt::kPulseQualifierNames[0]);
    for (ui::ComboBox *F9::*combo : kOperationCombos)
        setCombo(form.*combo, listOf(txt::kCommandOperationNames), txt::kCommandOperationNames[1]);
    setCombo(form.ComboBoxEx10, listOf(txt::kBitstringOperationNames), txt::kBitstringOperationNames[0]);
    // Page i's combo gets the i-th type-name table and shows its first name. kPointTypeCombos is
    // in page order, so ComboBoxEx18 serves page 6 and ComboBoxEx17 serves page 7.
    for (size_t page = 0; page < kPointTypeCombos.size(); ++page)
        setCombo(form.*kPointTypeCombos[page], listOf(txt::kPointCommandTypeNames[page]),
                 txt::kPointCommandTypeNames[page][0]);
    for (ui::ComboBox *F9::*combo : kKpaCombos) setCombo(form.*combo, listOf(txt::kKpaNames), txt::kKpaNames[0]);
    // The spin edits are set last, after every combo has its list.
    applySpins(form, kPointSpins);
}

}  // namespace tessivar
