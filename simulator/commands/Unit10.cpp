/*
 * Turns the inputs of the eight station pages into library records and calls, and the outcome into
 * a result line. kStationSenders, indexed by page, decides how each page reaches the library.
 * BuildStationCommand fills the records and CallStationCommand dispatches on the same table, so
 * both must agree on a page. StartStationCommand runs build, call and formatting on a client
 * worker, then posts the line back to the page under the slot's generation read on the GUI thread.
 */
#include "commands/Unit10.h"

#include <cstring>

#include "commands/Unit8.h"
#include "monitor/log_line.h"
#include "shell/client_generation.h"
#include "shell/client_workers.h"
#include "shell/error_text.h"
#include "shell/program_state.h"
#include "shell/texts.h"
#include "ui/gui_thread.h"

namespace tessivar {
namespace {

// How a page's command reaches the library.
enum class Call { Write, GetFile, ListDirectory, ChangeState };

// One row per page; the row's index in kStationSenders is the page number, so row order must
// follow page order.
struct StationSender {
    const char *name;  // the page's sender
    Call call;
    u32 typeId;        // the station command of a KalvorWrite; 0 for the others
};

// Pages 0..7.
constexpr std::array<StationSender, kStationPageCount> kStationSenders = {{
    {"SendGeneralInterrogation", Call::Write, C_IC_NA_1},
    {"SendCounterInterrogation", Call::Write, C_CI_NA_1},
    {"SendClockSync", Call::Write, C_CS_NA_1},
    {"SendResetProcess", Call::Write, C_RP_NA_1},
    {"SendTestCommand", Call::Write, C_TS_TA_1},
    {"SendFileRead", Call::GetFile, 0},
    {"SendDirectoryRead", Call::ListDirectory, 0},
    {"SendChangeLinkState", Call::ChangeState, 0},
}};

// Written as the reset qualifier only for the reset-process page.
constexpr u8 kGeneralResetOfProcess = 1;

// Guards every index into kStationSenders and the result formats; negative pages and pages at or
// above kStationPageCount are refused.
bool validPage(int page) { return page >= 0 && page < kStationPageCount; }

// The number an item carries after its "=", for the text that equals the
// item; 0 when no item equals it.
template <size_t N>
u32 itemQualifier(const std::array<const char *, N> &items, const QString &text) {
    // Whole item text is matched case-insensitively; the number is the field after the first '=',
    // trimmed, so an item ending "= 20" gives 20, and a non-numeric field gives 0.
    for (const char *item : items) {
        const QString itemText = QString::fromLatin1(item);
        if (itemText.compare(text, Qt::CaseInsensitive) == 0) return itemText.section(u'=', 1).trimmed().toUInt();
    }
    return 0;
}

}  // namespace

u32 InterrogationQualifier(const QString &text) { return itemQualifier(txt::kGeneralInterrogationTexts, text); }

u32 CounterInterrogationQualifier(const QString &text) { return itemQualifier(txt::kCounterInterrogationTexts, text); }

// Only a text equal to the test-mode name selects TEST_MODE; anything else, empty included,
// selects DATA_MODE.
u32 LinkMode(const QString &text) {
    return text.compare(QString::fromLatin1(txt::kLinkModeNames[TEST_MODE]), Qt::CaseInsensitive) == 0 ? TEST_MODE
                                                                                                       : DATA_MODE;
}

StationCommandRecords BuildStationCommand(const StationCommandInputs &inputs, const QDateTime &now) {
    StationCommandRecords r;
    // Zeroing leaves every field a page does not set at 0, such as the IOA of writes and the
    // milliseconds of the time.
    std::memset(&r, 0, sizeof r);
    r.address.u16PortNumber = inputs.port;
    static_assert(sizeof r.address.ai8IPAddress == std::tuple_size_v<decltype(inputs.ipAddress)>);
    // The assert makes the copy exactly the field's size; forcing the last byte to '\0' keeps an
    // unterminated input a valid string.
    std::memcpy(r.address.ai8IPAddress, inputs.ipAddress.data(), sizeof r.address.ai8IPAddress);
    r.address.ai8IPAddress[sizeof r.address.ai8IPAddress - 1] = '\0';
    // Port and IP are filled even for an invalid page; everything else stays zero.
    if (!validPage(inputs.page)) return r;
    const StationSender &sender = kStationSenders[static_cast<size_t>(inputs.page)];

    switch (sender.call) {
    case Call::Write: {
        r.address.u16CommonAddress = inputs.commonAddress;
        r.address.u32TypeId = sender.typeId;
        const QDate date = now.date();
        const QTime time = now.time();
        SETTime &t = r.value.sTime;
        t.u8Day = static_cast<u8>(date.day());
        t.u8Month = static_cast<u8>(date.month());
        t.u16Year = static_cast<u16>(date.year());
        t.u8Hour = static_cast<u8>(time.hour());
        t.u8Minute = static_cast<u8>(time.minute());
        t.u8Seconds = static_cast<u8>(time.second());
        // Only the two interrogation pages carry a qualifier from the choice text; the other
        // writes send qualifier 0.
        if (inputs.page == kPageGeneralInterrogation) r.write.u32Qualifier = InterrogationQualifier(inputs.choice);
        if (inputs.page == kPageCounterInterrogation)
            r.write.u32Qualifier = CounterInterrogationQualifier(inputs.choice);
        if (inputs.page == kPageResetProcess) r.write.u8ResetQualifier = kGeneralResetOfProcess;
        break;
    }
    case Call::GetFile:
    case Call::ListDirectory:
        r.address.u16CommonAddress = inputs.commonAddress;
        r.address.u32IOA = inputs.ioa;
        break;
    // Only the link mode is added; the address keeps just port and IP.
    case Call::ChangeState:
        r.linkMode = LinkMode(inputs.choice);
        break;
    }
    return r;
}

i16 CallStationCommand(KalvorObject *handle, const StationCommandInputs &inputs,
                       const StationCommandRecords &records, i16 *errorValue) {
    // An invalid page makes no call and reports 0.
    if (!validPage(inputs.page)) return 0;
    switch (kStationSenders[static_cast<size_t>(inputs.page)].call) {
    case Call::Write:
        return KalvorWrite(handle, 0, &records.address, &records.value, &records.write, errorValue);
    case Call::GetFile:
        return KalvorGetFile(handle, &records.address, inputs.fileName, errorValue);
    case Call::ListDirectory:
        return KalvorListDirectory(handle, &records.address, errorValue);
    case Call::ChangeState:
        return KalvorClientChangeState(handle, &records.address, records.linkMode, errorValue);
    }
    return 0;
}

QString StationResultLine(int page, const QString &timeText, i16 code, i16 value) {
    if (!validPage(page)) return QString();
    const txt::ResultFormat &format = txt::kStationResultFormats[static_cast<size_t>(page)];
    // A nonzero code picks the failure format; both formats receive time, code, code text, value
    // and value text in this order.
    return QString::asprintf(code != 0 ? format.failure : format.success, timeText.toUtf8().constData(),
                             static_cast<int>(code), ErrorCodeText(code).toUtf8().constData(),
                             static_cast<int>(value), ErrorValueText(value).toUtf8().constData());
}

QString ResultTimeText(const QTime &time) { return LogTimeText(time); }

void StartStationCommand(int slot, KalvorObject *handle, const StationCommandInputs &inputs) {
    // Must run on the GUI thread; the generation is taken here, before the worker starts.
    UI_GUI_THREAD();
    if (!validPage(inputs.page)) return;
    const u32 generation = ClientGeneration(slot);
    StartClientWorker(slot, [slot, generation, handle, inputs] {
        // The time is read on the worker, when the command is actually built.
        const StationCommandRecords records = BuildStationCommand(inputs, QDateTime::currentDateTime());
        i16 value = 0;
        const i16 code = CallStationCommand(handle, inputs, records, &value);
        const QString line = StationResultLine(inputs.page, ResultTimeText(QTime::currentTime()), code, value);
        // The window is looked up when the post runs, and the line is dropped if the slot has no
        // form then.
        PostToClient(slot, generation, [slot, page = inputs.page, line] {
            if (TForm8 *window = state().clientForm8[slot]) window->pages[static_cast<size_t>(page)].result->setCaption(line);
        });
    });
}

}  // namespace tessivar
