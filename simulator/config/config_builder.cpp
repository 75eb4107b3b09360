#include "config/config_builder.h"

#include <QFile>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>

#include "config/Unit2.h"
#include "config/Unit4.h"
#include "config/point_list_vocabulary.h"
#include "config/settings_rows.h"
#include "shell/program_state.h"
#include "shell/texts.h"
#include "ui/desktop.h"

namespace tessivar {
namespace {

QString latin(const char *text) { return QString::fromLatin1(text); }

bool IsText(const QString &text, const char *item) {
    return text.compare(QLatin1String(item), Qt::CaseInsensitive) == 0;
}

QWidget *Owner(int slot) {
    if (TForm4 *points = state().clientForm4[slot]) return points;
    return state().clientForm2[slot];
}

constexpr u32 kLastAddress = 16777215;

void Refuse(int slot, const QString &text) { ui::desktop().messageBox(Owner(slot), text, latin(txt::kCaption)); }

QString NotANumberText(const QString &where, const QString &value, long long minimum, long long maximum) {
    return where + latin(txt::kValueIs) + value + latin(txt::kNotANumberFrom) + QString::number(minimum) +
           latin(txt::kTo) + QString::number(maximum);
}

// Reads the settings of one slot, refusing (once, with the message) a value
// the records cannot hold.
class SettingsReader {
public:
    explicit SettingsReader(int slot) : slot_(slot) {}
    bool refused() const { return refused_; }

    QString text(int row) const { return SettingsValue(slot_, row); }

    // A number within the row's limits. The automatic state writes "0"
    // into the station count, which the count's editor would not offer.
    // A setting the client does not use (`used` false) refuses nothing: it
    // gives 0 when it holds no such number.
    u32 number(int row, bool used = true) {
        const SettingsRowSpec *spec = SettingsRowOf(row);
        const bool noStations = row == kRowStationCount && WholeNumber(text(row)) == 0;
        const long long minimum = row == kRowStationCount ? 0 : spec->editor.minimum;
        if (const std::optional<long long> value = noStations ? 0 : SettingsNumber(row, text(row)))
            return static_cast<u32>(*value);
        if (used) refuse(NotANumberText(caption(row), text(row), minimum, spec->editor.maximum));
        return 0;
    }

    // Copies a text into a NUL-terminated field of `size` octets; the field
    // is counted in octets, and so is the refusal. A setting the client does
    // not use leaves the field empty instead.
    void copy(int row, char *field, size_t size, const QByteArray &octets, bool used = true) {
        std::memset(field, 0, size);
        if (octets.size() >= static_cast<qsizetype>(size) || octets.contains('\0')) {
            if (used)
                refuse(caption(row) + latin(txt::kValueIs) + text(row) + latin(txt::kLongerThan) +
                       QString::number(size - 1) + latin(txt::kOctets));
            return;
        }
        std::memcpy(field, octets.constData(), static_cast<size_t>(octets.size()));
    }

    // An address text the library takes (the check of the row's cell); one
    // too long for its field is refused as copy() refuses any text.
    void address(int row, char (&field)[16]) {
        const QByteArray octets = text(row).toUtf8();
        if (octets.size() < static_cast<qsizetype>(sizeof field) && !IsIPv4Address(text(row))) {
            refuse(caption(row) + latin(txt::kValueIs) + text(row) + latin(txt::kNotAnAddress));
            return;
        }
        copy(row, field, sizeof field, octets);
    }

    // The text of a list row, which a project file can hold outside its
    // items: refused by name, not read as the other item.
    bool is(int row, const char *item) {
        const SettingsRowSpec *spec = SettingsRowOf(row);
        const QString value = text(row);
        QStringList items;
        bool listed = false;
        for (const char *each : spec->editor.items) {
            listed = listed || IsText(value, each);
            items << latin(each);
        }
        if (!listed) refuse(caption(row) + latin(txt::kValueIs) + value + latin(txt::kNotAnItem) + items.join(u", "));
        return IsText(value, item);
    }

private:
    QString caption(int row) const { return latin(txt::kSettingRefused) + latin(SettingsRowOf(row)->caption); }
    void refuse(const QString &message) {
        if (refused_) return;
        refused_ = true;
        Refuse(slot_, message);
    }

    int slot_;
    bool refused_ = false;
};

bool usable(int slot) { return slot >= 0 && slot < MAX_CLIENTS && state().clientSlotUsed[slot]; }

}  // namespace

std::optional<u32> PointCellNumber(int slot, int col, int row, u32 minimum, u32 maximum) {
    const TForm4 *pointList = state().clientForm4[slot];
    if (!pointList) return std::nullopt;
    const ui::Grid *grid = pointList->AdvStringGrid1;
    const QString text = grid->cell(col, row);
    const std::optional<long long> value = WholeNumber(text);
    if (value && *value >= minimum && *value <= maximum) return static_cast<u32>(*value);
    const QString where = latin(txt::kPointRefused) + QString::number(row) + latin(txt::kPointColumn) +
                          grid->cell(col, 0).trimmed();
    Refuse(slot, NotANumberText(where, text, minimum, maximum));
    return std::nullopt;
}

void ReleaseClientConfiguration(int slot) {
    if (slot < 0 || slot >= MAX_CLIENTS) return;
    ClientConfig &client = state().clients[slot].sConfig.sClientConfig;
    if (ClientServerSettings *settings = client.psClientServerSettings) {
        std::free(settings->psObjectConfig);
        settings->psObjectConfig = nullptr;
        settings->u16NoofObject = 0;
    }
    std::free(client.psClientServerSettings);
    client.psClientServerSettings = nullptr;
}

BuildResult BuildClientConfiguration(int n) {
    const int slot = n - 1;
    if (!usable(slot)) return BuildResult::NoHandle;
    ClientRecord &record = state().clients[slot];
    // 1.
    if (!record.psHandle) {
        Refuse(slot, latin(txt::kNullHandle) + QString::number(slot));
        return BuildResult::NoHandle;
    }
    // 2. Local time, received and sent frames to the traffic window, dial out.
    ClientConfig &client = record.sConfig.sClientConfig;
    client.u8TimeBase = 0;
    client.u32DebugOptions = 12;
    client.u8Direction = 0;
    client.u16NoofServer = 1;
    std::memset(client.ai8LocalIPAddress, 0, sizeof client.ai8LocalIPAddress);
    std::strcpy(client.ai8LocalIPAddress, "0.0.0.0");
    // 3. Whatever an earlier build left attached goes first, objects included.
    ReleaseClientConfiguration(slot);
    auto *server = static_cast<ClientServerSettings *>(std::calloc(1, sizeof(ClientServerSettings)));
    if (!server) {
        Refuse(slot, latin(txt::kObjectsNoMemory));
        return BuildResult::Refused;
    }
    client.psClientServerSettings = server;
    // 4. The settings entry, field by field.
    SettingsReader rows(slot);
    rows.address(kRowServerAddress, server->ai8ServerIPAddress);
    server->u16PortNumber = static_cast<u16>(rows.number(kRowPort));
    server->u32ConnectionMode = rows.is(kRowConnectionMode, "DATA_MODE") ? DATA_MODE : TEST_MODE;
    server->u8CommonAddressCount = static_cast<u8>(rows.number(kRowStationCount));
    // A station beyond the count (every one while the count is 0, as in the
    // automatic state) is read by nobody, and its row cannot be edited.
    for (int i = 0; i < 5; ++i)
        server->au16CommonAddress[i] =
            static_cast<u16>(rows.number(kRowStation1 + i, i < server->u8CommonAddressCount));
    server->u8OriginatorAddress = 0;
    server->u16KValue = static_cast<u16>(rows.number(kRowK));
    server->u16WValue = static_cast<u16>(rows.number(kRowW));
    server->u8T0 = static_cast<u8>(rows.number(kRowT0));
    server->u8T1 = static_cast<u8>(rows.number(kRowT1));
    server->u8T2 = static_cast<u8>(rows.number(kRowT2));
    server->u16T3 = static_cast<u16>(rows.number(kRowT3));
    server->u32CommandTimeout = rows.number(kRowCommandTimeout);
    server->u8TerminationExpected = rows.is(kRowActTerm, "TRUE") ? 1 : 0;
    server->u8FileTransferEnable = rows.is(kRowFileTransfer, "TRUE") ? 1 : 0;
    // The folder and the time-out serve file transfer only: while it is off
    // they stop nothing (a new client's folder is the working folder, which
    // may be longer than the field), and their rows cannot be edited.
    const bool fileTransfer = server->u8FileTransferEnable == 1;
    rows.copy(kRowFileDirectory, server->ai8FileDirectory, sizeof server->ai8FileDirectory,
              QFile::encodeName(rows.text(kRowFileDirectory)), fileTransfer);
    // Entered in seconds; the row's limit keeps the product within 32 bits.
    server->u32FileTransferTimeout = rows.number(kRowFileTimeout, fileTransfer) * 1000u;
    for (int i = 0; i < PERIODIC_REQUEST_COUNT; ++i)
        server->au32PeriodicRequest[i] = rows.number(kRowGeneralInterrogation + i);
    server->u8TimeOnlyChange = rows.is(kRowTimestampChange, "TRUE") ? 1 : 0;
    // 5.
    client.u8AutoGenerate = rows.is(kRowAutoGenerate, "TRUE") ? 1 : 0;
    server->u32COTSize = rows.is(kRowCotSize, "COT_ONE_BYTE") ? COT_ONE_BYTE : COT_TWO_BYTE;
    if (rows.refused()) {
        ReleaseClientConfiguration(slot);
        return BuildResult::Refused;
    }
    // 6. and 7.
    server->u16NoofObject = 0;
    server->psObjectConfig = nullptr;
    return BuildPointObjects(n);
}

BuildResult BuildPointObjects(int n) {
    const int slot = n - 1;
    if (!usable(slot)) return BuildResult::NoHandle;
    ClientServerSettings *server = state().clients[slot].sConfig.sClientConfig.psClientServerSettings;
    const TForm4 *pointList = state().clientForm4[slot];
    if (!server || !pointList) return BuildResult::Refused;
    const ui::Grid *grid = pointList->AdvStringGrid1;
    // 1. The count is 16 bits wide: a longer list is refused, not wrapped.
    const int rows = grid->allRowCount() - 1;
    if (rows > std::numeric_limits<u16>::max()) {
        Refuse(slot, latin(txt::kPointLimit));
        ReleaseClientConfiguration(slot);
        return BuildResult::Refused;
    }
    server->u16NoofObject = static_cast<u16>(rows);
    server->psObjectConfig = nullptr;
    // 2.
    if (rows == 0) return BuildResult::Built;
    // 3. The library refuses the count without objects.
    auto *objects = static_cast<ObjectConfig *>(std::calloc(static_cast<size_t>(rows), sizeof(ObjectConfig)));
    if (!objects) {
        Refuse(slot, latin(txt::kObjectsNoMemory));
        return BuildResult::Built;
    }
    server->psObjectConfig = objects;
    // 4.
    for (int i = 0; i < rows; ++i) {
        const int row = i + 1;
        ObjectConfig &entry = objects[i];
        entry.u32TypeId = TypeIdOfText(grid->cell(kColType, row));
        // An address is three octets on the wire, 0 standing for none.
        const std::optional<u32> address = PointCellNumber(slot, kColAddress, row, 1, kLastAddress);
        const std::optional<u32> range = address ? PointCellNumber(slot, kColRange, row, 0, 0xFFFFu) : std::nullopt;
        const std::optional<u32> timeout =
            range ? PointCellNumber(slot, kColSelectTimeout, row, 0, 0xFFFFFFFFu) : std::nullopt;
        const std::optional<u32> commonAddress =
            timeout ? PointCellNumber(slot, kColCommonAddress, row, 0, 0xFFFFu) : std::nullopt;
        if (!commonAddress) {
            ReleaseClientConfiguration(slot);
            return BuildResult::Refused;
        }
        entry.u32IOA = *address;
        entry.u16Range = static_cast<u16>(*range);
        entry.u32InterrogationGroup = CauseValueOfText(grid->cell(kColCause, row));
        entry.u32ControlModel = ControlModelOfText(grid->cell(kColControlModel, row));
        entry.u32SBOTimeout = *timeout;
        entry.u32KPA = KpaOfText(grid->cell(kColKpa, row));
        entry.u16CommonAddress = static_cast<u16>(*commonAddress);
        entry.u32CyclicPeriod = 0;
        entry.u32BackgroundPeriod = 0;
    }
    return BuildResult::Built;
}

}  // namespace tessivar
