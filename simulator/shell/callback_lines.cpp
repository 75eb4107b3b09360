/*
 * Builds the lines that the library's callbacks hand to the log, the traffic window and the
 * directory memo, reading only the records they are given. Text fields are read through Field,
 * which stops at the array's size. Frame octets are clipped to kFrameField, and value bytes arrive
 * already copied into a ValueBytes of at most eight. Every printf-style text goes through format,
 * which needs one allocation for short results. The time prefix is kept per thread and rebuilt
 * once a second, so callbacks on different library threads share no state.
 */
#include "shell/callback_lines.h"

#include <QDateTime>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "monitor/log_line.h"
#include "shell/error_text.h"
#include "shell/texts.h"
#include "ui/number_text.h"

namespace tessivar {
namespace {

// TrafficLine clips the record's sent and received counts to this, so a count of 300 writes only
// 255 octets.
constexpr size_t kFrameField = 255;  // octets of a debug record's frame fields

// printf-style formatting of the program's texts: one allocation for the
// result (the callbacks run once per update on the library's threads).
template <class... Args>
QString format(const char *text, Args... args) {
    // Most lines fit here. snprintf returns the length it needed, so n of 700 means the text was
    // cut: a second pass writes into a 701-byte vector, the extra byte for the NUL. A negative n
    // is a formatting error and gives an empty string.
    char buffer[640];
    const int n = std::snprintf(buffer, sizeof buffer, text, args...);
    if (n < 0) return QString();
    if (static_cast<size_t>(n) < sizeof buffer) return QString::fromUtf8(buffer, n);
    std::vector<char> longer(static_cast<size_t>(n) + 1);
    std::snprintf(longer.data(), longer.size(), text, args...);
    return QString::fromUtf8(longer.data(), n);
}

// A text field of a record, terminated within its size, for "%s".
template <size_t N>
struct Field {
    // One byte more than the field, so a field filled to all N bytes without a NUL still ends in
    // one.
    char text[N + 1];
    explicit Field(const char (&field)[N]) {
        const size_t n = strnlen(field, N);
        std::memcpy(text, field, n);
        text[n] = '\0';
    }
};

// The byte array returned here lives until the end of the full expression, so the constData() that
// format reads in TrafficLine stays valid while snprintf runs.
QByteArray utf8(const QString &text) { return text.toUtf8(); }

// Octets as the traffic window shows them: " %02x" each.
void appendHex(QString &line, const u8 *octets, size_t count) {
    static constexpr char kDigits[] = "0123456789abcdef";
    // The line grows once by three characters per octet and the digits are written in place:
    // octets 0x0a and 0xff add " 0a ff".
    const qsizetype start = line.size();
    line.resize(start + static_cast<qsizetype>(count) * 3);
    QChar *out = line.data() + start;
    for (size_t i = 0; i < count; ++i) {
        *out++ = u' ';
        *out++ = QLatin1Char(kDigits[octets[i] >> 4]);
        *out++ = QLatin1Char(kDigits[octets[i] & 0xF]);
    }
}

// Octets a value of the data type code takes; 0 for a code that has no
// text.
u32 widthOf(u32 dataType) {
    // valueLine uses this width both to refuse unknown codes and to check that the copied bytes
    // hold the whole value.
    switch (dataType) {
    case SINGLE_POINT_DATA:
    case DOUBLE_POINT_DATA:
    case UNSIGNED_BYTE_DATA:
    case SIGNED_BYTE_DATA: return 1;
    case UNSIGNED_WORD_DATA:
    case SIGNED_WORD_DATA: return 2;
    case UNSIGNED_DWORD_DATA:
    case SIGNED_DWORD_DATA:
    case FLOAT32_DATA: return 4;
    default: return 0;
    }
}

// Reading through memcpy needs no alignment of the byte array; the caller must have checked that
// at least sizeof(T) bytes are there.
template <class T>
T read(const ValueBytes &v) {
    T out;
    std::memcpy(&out, v.bytes, sizeof out);
    return out;
}

QString valueLine(u32 dataType, const ValueBytes &v) {
    const u32 width = widthOf(dataType);
    // A value the record does not hold whole is not read.
    if (width == 0 || v.size < width) return QString::fromLatin1(txt::kUpdateDataInvalid);
    // Single and double points are shown as an unsigned byte. The braces widen each value to the
    // int or unsigned that "%d" and "%u" expect.
    switch (dataType) {
    case SINGLE_POINT_DATA:
    case DOUBLE_POINT_DATA:
    case UNSIGNED_BYTE_DATA: return format(txt::kUpdateDataUnsigned, unsigned{read<u8>(v)});
    case SIGNED_BYTE_DATA: return format(txt::kUpdateDataSigned, int{read<i8>(v)});
    case UNSIGNED_WORD_DATA: return format(txt::kUpdateDataUnsigned, unsigned{read<u16>(v)});
    case SIGNED_WORD_DATA: return format(txt::kUpdateDataSigned, int{read<i16>(v)});
    case UNSIGNED_DWORD_DATA: return format(txt::kUpdateDataUnsigned, unsigned{read<u32>(v)});
    case SIGNED_DWORD_DATA: return format(txt::kUpdateDataSigned, int{read<i32>(v)});
    // Not "%f", which writes C's point: the data-object grid and the float
    // fields write the user's form.
    default:
        return QString::fromLatin1(txt::kUpdateDataFloat) +
               ui::WriteDecimal(double{read<float>(v)}, 6, ui::UserDecimalForm());
    }
}

QString qualityLine(u16 quality) {
    // Each set bit adds the name at its index, so quality 0x5 adds names 0 and 2; bits past the
    // last name add nothing.
    QString line;
    for (size_t bit = 0; bit < txt::kQualityFlagNames.size(); ++bit)
        if (quality & (1u << bit)) line += QString::fromLatin1(txt::kQualityFlagNames[bit]);
    return line;
}

}  // namespace

QString RecordText(const char *field, size_t size) {
    if (!field) return QString();
    return QString::fromUtf8(field, static_cast<qsizetype>(strnlen(field, size)));
}

QString CallbackTimePrefix() {
    // A second of -1 matches no real time, so the first call on each thread always builds the
    // text.
    thread_local qint64 second = -1;
    thread_local QString text;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Only a time on the whole second can be exact midnight, which shows
    // the date alone: it is not kept.
    if (now % 1000 == 0) return LogDateTimeText(QDateTime::fromMSecsSinceEpoch(now));
    // For example, now = 5250 ms gives s = 5; every later call until 6000 ms returns the kept
    // text.
    const qint64 s = now / 1000;
    if (s != second) {
        text = LogDateTimeText(QDateTime::fromMSecsSinceEpoch(now));
        second = s;
    }
    return text;
}

ValueBytes CopyValueBytes(const PointValue &value) {
    // A record without a value pointer gives size 0, which valueLine reports as invalid data.
    ValueBytes out;
    if (!value.pvValue) return out;
    // A record that claims 16 bytes still copies only 8.
    out.size = std::min<u32>(value.u32DataSize, sizeof out.bytes);
    std::memcpy(out.bytes, value.pvValue, out.size);
    return out;
}

QStringList PrintDataUpdate(const PointAddress *address, const PointValue *value, const ValueBytes &bytes) {
    // The address is checked first, so when both records are null only the address line is given.
    if (!address) return {QString::fromLatin1(txt::kUpdateAddressNull)};
    if (!value) return {QString::fromLatin1(txt::kUpdateValueNull)};
    QStringList lines;
    lines.reserve(8);
    lines << format(txt::kUpdateServer, Field(address->ai8IPAddress).text, unsigned{address->u16PortNumber})
          << format(txt::kUpdatePoint, unsigned{address->u16CommonAddress}, address->u32TypeId, address->u32IOA)
          << format(txt::kUpdateDataType, static_cast<int>(value->u32DataType), static_cast<int>(value->u32DataSize));
    // The quality line appears only when some flag is set.
    if (value->u16Quality != 0) lines << qualityLine(value->u16Quality);
    lines << valueLine(value->u32DataType, bytes);
    const SETTime &t = value->sTime;
    // Year 0 is taken as "no time": the date and time lines are left out.
    if (t.u16Year == 0) return lines;
    lines << format(txt::kUpdateDate, unsigned{t.u8Day}, unsigned{t.u8Month}, unsigned{t.u16Year},
                    unsigned{t.u8Weekday})
          << format(txt::kUpdateTime, unsigned{t.u8Hour}, unsigned{t.u8Minute}, unsigned{t.u8Seconds},
                    unsigned{t.u16MilliSeconds}, unsigned{t.u16MicroSeconds});
    return lines;
}

QStringList UpdateLogLines(const QString &timePrefix, const PointAddress *address, const PointValue *value,
                           const ValueBytes &bytes, const UpdateInfo *info) {
    QStringList lines = PrintDataUpdate(address, value, bytes);
    // The heading goes before the description's first line.
    lines.prepend(timePrefix + QLatin1String(txt::kUpdateFromServer));
    if (info) lines << format(txt::kUpdateCause, info->u32COT, info->u32KPA);
    return lines;
}

QString TrafficLine(const QString &timePrefix, const DebugRecord &record) {
    QString line = timePrefix;
    const Field peer(record.ai8IPAddress);
    // The kind bits are checked one by one: a record with both TX and RX set writes both frames on
    // one line, each after its own peer text.
    if (record.u32DebugType & DEBUG_OPTION_TX) {
        line += format(txt::kTrafficPeer, peer.text, unsigned{record.u16PortNumber});
        line += QString::fromLatin1(txt::kTrafficSent);
        appendHex(line, record.au8TxData, std::min<size_t>(record.u16TxCount, kFrameField));
    }
    if (record.u32DebugType & DEBUG_OPTION_RX) {
        line += format(txt::kTrafficPeer, peer.text, unsigned{record.u16PortNumber});
        line += QString::fromLatin1(txt::kTrafficReceived);
        appendHex(line, record.au8RxData, std::min<size_t>(record.u16RxCount, kFrameField));
    }
    if (record.u32DebugType & DEBUG_OPTION_ERROR) {
        line += format(txt::kTrafficError, Field(record.ai8ErrorMessage).text);
        line += format(txt::kTrafficErrorCode, int{record.i16ErrorCode},
                       utf8(ErrorCodeText(record.i16ErrorCode)).constData());
        line += format(txt::kTrafficErrorValue, int{record.i16ErrorValue},
                       utf8(ErrorValueText(record.i16ErrorValue)).constData());
    }
    return line;
}

QStringList DirectoryLogLines(const PointAddress *address, const DirectoryListing *listing) {
    // A null address is shown as a zero-initialised record, and a null listing counts as 0 files,
    // so the heading lines are always written.
    const PointAddress none{};
    const PointAddress &a = address ? *address : none;
    const unsigned count = listing ? listing->u16NoofEntries : 0;
    QStringList lines;
    lines << QString::fromLatin1(txt::kDirectoryResponse)
          << format(txt::kDirectoryServerIp, Field(a.ai8IPAddress).text)
          << format(txt::kDirectoryServerPort, unsigned{a.u16PortNumber})
          << format(txt::kDirectoryCommonAddress, unsigned{a.u16CommonAddress})
          << format(txt::kDirectoryPoint, a.u32TypeId, a.u32IOA) << format(txt::kDirectoryFileCount, count);
    // Without its array a listing has no entries to show.
    if (!listing || !listing->psDirectoryEntry) return lines;
    // The count comes from the record itself; the library's array must hold that many entries.
    for (unsigned i = 0; i < count; ++i) {
        const DirectoryEntry &e = listing->psDirectoryEntry[i];
        const SETTime &t = e.sCreationTime;
        lines << format(txt::kDirectoryEntry, i, unsigned{e.u16FileName}, static_cast<unsigned long>(e.u32FileLength))
              << format(txt::kDirectoryEntryTime, int{t.u8Hour}, int{t.u8Minute}, int{t.u8Seconds},
                        int{t.u16MilliSeconds}, int{t.u16MicroSeconds})
              << format(txt::kDirectoryEntryDate, int{t.u8Day}, int{t.u8Month}, int{t.u16Year}, int{t.u8Weekday});
    }
    return lines;
}

QStringList DirectoryMemoLines(const DirectoryListing *listing) {
    QStringList lines;
    if (!listing || !listing->psDirectoryEntry) return lines;
    // The memo gets one line per entry, with name, length, time and date together, and gives
    // nothing at all when there is no listing.
    for (unsigned i = 0; i < listing->u16NoofEntries; ++i) {
        const DirectoryEntry &e = listing->psDirectoryEntry[i];
        const SETTime &t = e.sCreationTime;
        lines << format(txt::kDirectoryMemoLine, unsigned{e.u16FileName}, static_cast<unsigned long>(e.u32FileLength),
                        int{t.u8Hour}, int{t.u8Minute}, int{t.u8Seconds}, int{t.u16MilliSeconds},
                        int{t.u16MicroSeconds}, int{t.u8Day}, int{t.u8Month}, int{t.u16Year}, int{t.u8Weekday});
    }
    return lines;
}

QStringList StatusLogLines(const QString &timePrefix, const ConnectionStatus *status, bool connected) {
    // A null status still gives all four lines; the connected or disconnected line follows the
    // flag, not the record.
    const ConnectionStatus none{};
    const ConnectionStatus &s = status ? *status : none;
    return {timePrefix + QString::fromLatin1(txt::kStatusChange),
            format(txt::kStatusServerIp, Field(s.ai8IPAddress).text),
            format(txt::kStatusServerPort, unsigned{s.u16PortNumber}),
            QString::fromLatin1(connected ? txt::kStatusConnected : txt::kStatusDisconnected)};
}

}  // namespace tessivar
