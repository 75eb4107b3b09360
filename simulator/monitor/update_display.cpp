/*
 * Writes one update into its row of a client's data-object grid, or reports why it cannot.
 * UpdateDataObjectDisplay copies the library records and lets FormatUpdate build the texts of
 * columns 6 to 9. It then either writes those texts or passes the refusal to showRefusal. Two
 * flags decide whether a refusal opens a box or goes to the log, and AllowUpdateRefusalBox clears
 * one client's shown flag.
 */
#include "monitor/update_display.h"

#include <array>

#include "monitor/Unit5.h"
#include "monitor/log_line.h"
#include "monitor/update_format.h"
#include "shell/program_state.h"
#include "shell/texts.h"
#include "ui/desktop.h"

namespace tessivar {
namespace {

enum : int { kColValue = 6, kColQuality = 7, kColTime = 8, kColCause = 9 };

// A box is modal: while one is open, or once one was shown for a client
// since its last start, further refusals go to that client's log, so a
// stream of unexpected updates cannot pile up boxes.
bool gRefusalBoxOpen = false;
std::array<bool, MAX_CLIENTS> gRefusalBoxShown{};

void showRefusal(int slot, RowTexts::Refusal refusal, QWidget *owner) {
    const char *text =
        refusal == RowTexts::Refusal::InvalidType ? txt::kUpdateInvalidTypeId : txt::kUpdateNotImplemented;
    bool &shown = gRefusalBoxShown[static_cast<size_t>(slot)];
    if (gRefusalBoxOpen || shown) {
        AppendLogLine(slot, QString::fromLatin1(txt::kUpdateRefusalLogPrefix) + QString::fromLatin1(text));
        return;
    }
    shown = true;
    gRefusalBoxOpen = true;
    // Clears the open flag when showRefusal leaves, also when messageBox throws, so one failed box
    // cannot send every later refusal to the log.
    struct Closed {
        ~Closed() { gRefusalBoxOpen = false; }
    } closed;
    ui::desktop().messageBox(owner, QString::fromLatin1(text), QString::fromLatin1(txt::kCaption));
}

}  // namespace

void UpdateDataObjectDisplay(int slot, int row, u32 typeId, const UpdateInfo *info, const PointValue *value,
                             const PointAddress *) {
    if (slot < 0 || slot >= MAX_CLIENTS || !info || !value) return;
    TForm5 *form = state().clientForm5[slot];
    if (!form) return;
    const RowTexts texts = FormatUpdate(typeId, CopyForDisplay(*info, *value));
    if (texts.refusal != RowTexts::Refusal::None) {
        showRefusal(slot, texts.refusal, form);
        return;
    }
    ui::Grid *grid = form->AdvStringGrid1;
    // Header rows and rows past the grid's end are skipped only after the refusal check, so a
    // refusal is reported even for such a row.
    if (row < grid->fixedRows() || row >= grid->allRowCount()) return;
    if (texts.value) grid->setCell(kColValue, row, *texts.value);
    if (texts.quality) grid->setCell(kColQuality, row, *texts.quality);
    grid->setCell(kColTime, row, texts.time);
    grid->setCell(kColCause, row, texts.cause);
}

void AllowUpdateRefusalBox(int slot) {
    if (slot >= 0 && slot < MAX_CLIENTS) gRefusalBoxShown[static_cast<size_t>(slot)] = false;
}

}  // namespace tessivar
