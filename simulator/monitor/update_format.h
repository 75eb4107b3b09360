// How one update reads in its data-object row: the value, quality, time-tag
// and cause texts of columns 6 to 9, chosen by the row's type. Pure
// functions over a copy of the update, so any thread may call them and a
// test can hold them against a table of display cases.
#ifndef TESSIVAR_MONITOR_UPDATE_FORMAT_H
#define TESSIVAR_MONITOR_UPDATE_FORMAT_H

#include <QString>
#include <optional>

#include "kalvor/kalvor.h"

namespace tessivar {

// An update as the display needs it, copied out of the library's records.
struct DisplayedUpdate {
    u32 cause = 0;
    SETTime time{};
    u16 quality = 0;
    u32 timeTagPresent = 0;  // 1: the time came with the object; 0: stamped on receipt
    u16 elapsedMs = 0;       // types 38 to 40
    u8 timeInvalid = 0;      // 1: the time tag's IV bit was set
    u8 bytes[8]{};           // the value, little-endian
    u32 size = 0;            // value bytes present in `bytes`
};

// The texts one update writes; a cell without a text is left as it is.
struct RowTexts {
    enum class Refusal {
        None,
        InvalidType,      // type 0: no row type to format by
        NotImplemented,   // a type the display has no formatter for
    };
    Refusal refusal = Refusal::None;
    std::optional<QString> value;    // column 6
    std::optional<QString> quality;  // column 7
    QString time;                    // column 8
    QString cause;                   // column 9
};

// Column 7: "GD " for 0, else one letter group per set bit (IV NT SB BL OV
// EI TR CA CR, bits 0x1 to 0x100), each with its trailing blank.
QString QualityLetters(u16 quality);
// Column 9: the cause's name; "NOTUSED" for a cause without one.
QString CauseName(u32 cause);
// Column 8: "hh:mm:ss  dd/mm/yyyy" (numbers right-aligned in blanks; a tab
// between time and date when `tabBeforeDate`), then "  IV " for an invalid
// time tag, then "  assu " (stamped on receipt) or "  report " (sent with
// the object).
QString TimeTagText(const DisplayedUpdate &u, bool tabBeforeDate);

// All four texts of an update for a row of type `rowType`.
RowTexts FormatUpdate(u32 rowType, const DisplayedUpdate &u);

// The copy the display works on: the records' fields and at most eight
// value bytes (never more than the record says it holds).
DisplayedUpdate CopyForDisplay(const UpdateInfo &info, const PointValue &value);

}  // namespace tessivar

#endif
