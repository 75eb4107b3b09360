#include "monitor/update_format.h"

#include <array>
#include <cstring>

#include "shell/texts.h"
#include "ui/number_text.h"

namespace tessivar {
namespace {

// How the value bytes of a type read.
enum class ValueKind {
    Unsigned8,        // single and double points
    Signed8,          // step position
    Signed16,         // normalised and scaled values, their parameters
    Signed32,         // bitstring (read signed, as the grid always showed it), counters
    Float32,          // short floating point and its parameter
    ProtectionEvent,  // value byte and elapsed time
    StartEvents,      // start-event letters and elapsed time
    OutputCircuit,    // output-circuit letters and elapsed time
};

// The display families: the types a formatter takes (the untagged member
// and its time-tagged twin), how the value reads, whether the quality is
// shown, and the one family whose time tag has a tab before the date.
struct DisplayFamily {
    std::array<u32, 2> ids;  // 0: no twin
    ValueKind kind;
    bool quality;
    bool tabBeforeDate;
};

constexpr std::array<DisplayFamily, 15> kDisplayFamilies = {{
    {{1, 30}, ValueKind::Unsigned8, true, false},
    {{3, 31}, ValueKind::Unsigned8, true, false},
    {{5, 32}, ValueKind::Signed8, true, false},
    {{7, 33}, ValueKind::Signed32, true, false},
    {{9, 34}, ValueKind::Signed16, true, false},
    {{11, 35}, ValueKind::Signed16, true, false},
    {{13, 36}, ValueKind::Float32, true, false},
    {{15, 37}, ValueKind::Signed32, true, false},
    {{21, 0}, ValueKind::Signed16, false, false},
    {{38, 0}, ValueKind::ProtectionEvent, true, false},
    {{39, 0}, ValueKind::StartEvents, true, false},
    {{40, 0}, ValueKind::OutputCircuit, true, true},
    {{110, 0}, ValueKind::Signed16, false, false},
    {{111, 0}, ValueKind::Signed16, false, false},
    {{112, 0}, ValueKind::Float32, false, false},
}};

const DisplayFamily *familyOf(u32 typeId) {
    if (typeId == 0) return nullptr;
    for (const DisplayFamily &f : kDisplayFamilies)
        if (f.ids[0] == typeId || f.ids[1] == typeId) return &f;
    return nullptr;
}

u32 bytesOf(ValueKind kind) {
    switch (kind) {
    case ValueKind::Signed16: return 2;
    case ValueKind::Signed32:
    case ValueKind::Float32: return 4;
    default: return 1;
    }
}

struct Letter {
    u16 bit;
    const char *text;
};
constexpr std::array<Letter, 9> kQualityLetters = {{
    {0x1, "IV "}, {0x2, "NT "}, {0x4, "SB "}, {0x8, "BL "}, {0x10, "OV "},
    {0x20, "EI "}, {0x40, "TR "}, {0x80, "CA "}, {0x100, "CR "},
}};
constexpr std::array<Letter, 6> kStartEventLetters = {{
    {0x20, "SRD "}, {0x10, "SIE "}, {0x8, "SL3 "}, {0x4, "SL2 "}, {0x2, "SL1 "}, {0x1, "GS "},
}};
constexpr std::array<Letter, 4> kOutputCircuitLetters = {{
    {0x8, "CL3 "}, {0x4, "CL2 "}, {0x2, "CL1 "}, {0x1, "GC "},
}};

template <size_t N>
QString lettersOf(const std::array<Letter, N> &table, u16 bits) {
    QString text;
    for (const Letter &l : table)
        if (bits & l.bit) text += QLatin1String(l.text);
    return text;
}

// Protection events: the letters, "; " after them or "0 ; " for none, then
// the elapsed time.
template <size_t N>
QString eventText(const std::array<Letter, N> &table, u8 bits, u16 elapsedMs) {
    QString text = lettersOf(table, bits);
    text += text.isEmpty() ? QStringLiteral("0 ; ") : QStringLiteral("; ");
    return text + QStringLiteral("Elapsed Time:") + QString::number(elapsedMs);
}

QString valueText(ValueKind kind, const DisplayedUpdate &u) {
    switch (kind) {
    case ValueKind::Unsigned8: return QString::number(u.bytes[0]);
    case ValueKind::Signed8: return QString::number(static_cast<i8>(u.bytes[0]));
    case ValueKind::Signed16: {
        i16 v;
        std::memcpy(&v, u.bytes, sizeof v);
        return QString::number(v);
    }
    case ValueKind::Signed32: {
        i32 v;
        std::memcpy(&v, u.bytes, sizeof v);
        return QString::number(v);
    }
    case ValueKind::Float32: {
        float v;
        std::memcpy(&v, u.bytes, sizeof v);
        // Six decimals as "%f" gives them, in the user's form: the same
        // value shows as the update's log line and the float fields show it.
        return ui::WriteDecimal(static_cast<double>(v), 6, ui::UserDecimalForm()) + u' ';
    }
    case ValueKind::ProtectionEvent:
        return QString::asprintf("%u; Elapsed Time:%u", unsigned{u.bytes[0]}, unsigned{u.elapsedMs});
    case ValueKind::StartEvents: return eventText(kStartEventLetters, u.bytes[0], u.elapsedMs);
    case ValueKind::OutputCircuit: return eventText(kOutputCircuitLetters, u.bytes[0], u.elapsedMs);
    }
    return QString();
}

}  // namespace

QString QualityLetters(u16 quality) {
    if (quality == 0) return QStringLiteral("GD ");
    return lettersOf(kQualityLetters, quality);
}

QString CauseName(u32 cause) {
    switch (cause) {
    case 1: return QStringLiteral("PERCYC");
    case 2: return QStringLiteral("BACK");
    case 3: return QStringLiteral("SPONT");
    case 4: return QStringLiteral("INIT");
    case 5: return QStringLiteral("REQ");
    case 11: return QStringLiteral("RETREM");
    case 12: return QStringLiteral("RETLOC");
    case 13: return QStringLiteral("FILETRANFER");
    case 20: return QStringLiteral("INROGEN");
    case 37: return QStringLiteral("REQCOGEN");
    default: break;
    }
    if (cause >= 21 && cause <= 36) return QStringLiteral("INRO%1").arg(cause - 20);
    if (cause >= 38 && cause <= 41) return QStringLiteral("REQCO%1").arg(cause - 37);
    return QStringLiteral("NOTUSED");
}

QString TimeTagText(const DisplayedUpdate &u, bool tabBeforeDate) {
    const SETTime &t = u.time;
    QString text = QString::asprintf(tabBeforeDate ? "%2u:%2u:%2u\t%2u/%2u/%4u" : "%2u:%2u:%2u  %2u/%2u/%4u",
                                     unsigned{t.u8Hour}, unsigned{t.u8Minute}, unsigned{t.u8Seconds},
                                     unsigned{t.u8Day}, unsigned{t.u8Month}, unsigned{t.u16Year});
    if (u.timeInvalid == 1) text += QStringLiteral("  IV ");
    if (u.timeTagPresent == 0) text += QStringLiteral("  assu ");
    else if (u.timeTagPresent == 1) text += QStringLiteral("  report ");
    return text;
}

RowTexts FormatUpdate(u32 rowType, const DisplayedUpdate &u) {
    RowTexts out;
    const DisplayFamily *family = familyOf(rowType);
    if (!family) {
        out.refusal = rowType == 0 ? RowTexts::Refusal::InvalidType : RowTexts::Refusal::NotImplemented;
        return out;
    }
    // A value with fewer bytes than its type has is named as such rather
    // than shown as a number it is not.
    const u32 needed = bytesOf(family->kind);
    out.value = u.size >= needed ? valueText(family->kind, u)
                                 : QString::fromLatin1(txt::kValueSizeMismatch).arg(u.size).arg(needed);
    if (family->quality) out.quality = QualityLetters(u.quality);
    out.time = TimeTagText(u, family->tabBeforeDate);
    out.cause = CauseName(u.cause);
    return out;
}

DisplayedUpdate CopyForDisplay(const UpdateInfo &info, const PointValue &value) {
    DisplayedUpdate u;
    u.cause = info.u32COT;
    u.time = value.sTime;
    u.quality = value.u16Quality;
    u.timeTagPresent = value.u32TimeTagPresent;
    u.elapsedMs = value.u16ElapsedTime;
    u.timeInvalid = value.u8TimeTagInvalid;
    u.size = value.pvValue ? std::min<u32>(value.u32DataSize, sizeof u.bytes) : 0;
    if (u.size) std::memcpy(u.bytes, value.pvValue, u.size);
    return u;
}

}  // namespace tessivar
