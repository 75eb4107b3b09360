#include "shell/update_rows.h"

#include <QHash>
#include <QPointer>
#include <QVector>
#include <array>
#include <limits>

#include "config/settings_rows.h"
#include "monitor/Unit5.h"
#include "monitor/data_object_cells.h"
#include "monitor/update_display.h"
#include "shell/callback_lines.h"
#include "shell/program_state.h"
#include "shell/texts.h"

namespace tessivar {
namespace {

// Columns of the data-object grid an update is matched by.
enum : int { kColNumber = 0, kColAddress = 1, kColPort = 2, kColCommonAddress = 3, kColType = 4, kColIoa = 5,
             kColValue = 6, kColQuality = 7, kColTime = 8, kColCause = 9, kColControl = 10, kColSboTimeout = 11,
             kColKpa = 12 };

// The 23 types a row's column 4 may name for an update, and the twin rule:
// the untagged member of each pair first.
struct Twin {
    u32 untagged;
    u32 tagged;  // 0: none
};
constexpr std::array<Twin, 15> kTwins = {{
    {1, 30}, {3, 31}, {5, 32}, {7, 33}, {9, 34}, {11, 35}, {13, 36}, {15, 37},
    {21, 0}, {38, 0}, {39, 0}, {40, 0}, {110, 0}, {111, 0}, {112, 0},
}};

const char *nameOf(u32 typeId) {
    for (const txt::TypeIdName &t : txt::kTypeIdNames)
        if (t.id == typeId) return t.name;
    return nullptr;
}

// Whole decimal numbers of a cell; false for anything else.
bool numberOf(const QString &cell, qint64 &out) {
    bool ok = false;
    out = cell.trimmed().toLongLong(&ok, 10);
    return ok;
}

// What rows are found by: address text, then port, common address and
// information object address packed into one number.
struct RowKey {
    QString ip;
    quint64 numbers;
    bool operator==(const RowKey &o) const { return numbers == o.numbers && ip == o.ip; }
};
size_t qHash(const RowKey &k, size_t seed = 0) { return qHashMulti(seed, k.ip, k.numbers); }

quint64 pack(u16 port, u16 commonAddress, u32 ioa) {
    return (quint64{port} << 48) | (quint64{commonAddress} << 32) | ioa;
}

struct RowEntry {
    int row;
    u32 rowType;
};

// The rows of one grid by key, in ascending order. Built from the grid when
// first needed and again after anything else changed the rows or their
// columns 1 to 5; rows the update path appends are added as they come.
class RowIndex : public QObject {
public:
    explicit RowIndex(ui::Grid *grid) : QObject(grid), grid_(grid) {
        QAbstractItemModel *m = grid->model();
        auto stale = [this] {
            if (!appending_) stale_ = true;
        };
        connect(m, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex &topLeft) {
            // Table column c is grid column c + 1: columns 1 to 5 are 0 to 4.
            if (!appending_ && topLeft.column() <= kColIoa - 1) stale_ = true;
        });
        for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved,
                            &QAbstractItemModel::columnsInserted, &QAbstractItemModel::columnsRemoved})
            connect(m, signal, this, stale);
        connect(m, &QAbstractItemModel::rowsMoved, this, stale);
        connect(m, &QAbstractItemModel::columnsMoved, this, stale);
        connect(m, &QAbstractItemModel::modelReset, this, stale);
        connect(m, &QAbstractItemModel::layoutChanged, this, stale);
    }

    ui::Grid *grid() const { return grid_; }

    const QVector<RowEntry> *rowsOf(const RowKey &key) {
        if (stale_) rebuild();
        auto it = rows_.constFind(key);
        return it == rows_.constEnd() ? nullptr : &it.value();
    }

    // The new last row, written through `write`, indexed without a rebuild.
    template <class Write>
    void append(const RowKey &key, u32 rowType, Write write) {
        appending_ = true;
        const int row = write();
        appending_ = false;
        if (!stale_) rows_[key].append(RowEntry{row, rowType});
    }

    bool fullReported = false;

private:
    void rebuild() {
        rows_.clear();
        fullReported = false;
        for (int r = grid_->fixedRows(); r < grid_->allRowCount(); ++r) {
            qint64 port, commonAddress, ioa;
            if (!numberOf(grid_->cell(kColPort, r), port) || !numberOf(grid_->cell(kColCommonAddress, r), commonAddress) ||
                !numberOf(grid_->cell(kColIoa, r), ioa))
                continue;
            // A number no update can carry matches none.
            if (port < 0 || port > 0xFFFF || commonAddress < 0 || commonAddress > 0xFFFF || ioa < 0 ||
                ioa > std::numeric_limits<u32>::max())
                continue;
            const RowKey key{grid_->cell(kColAddress, r), pack(u16(port), u16(commonAddress), u32(ioa))};
            rows_[key].append(RowEntry{r, RowTypeOf(grid_->cell(kColType, r))});
        }
        stale_ = false;
    }

    ui::Grid *grid_;
    QHash<RowKey, QVector<RowEntry>> rows_;
    bool stale_ = true;
    bool appending_ = false;
};

RowIndex *indexOf(int slot, ui::Grid *grid) {
    static std::array<QPointer<RowIndex>, MAX_CLIENTS> indexes;
    QPointer<RowIndex> &index = indexes[static_cast<size_t>(slot)];
    if (!index || index->grid() != grid) index = new RowIndex(grid);
    return index;
}

bool generatesItsPoints(int slot) {
    return SettingsValue(slot, kRowAutoGenerate).compare(QLatin1String("TRUE"), Qt::CaseInsensitive) == 0;
}

// The local time text of a new row, made once a second: a flood of new
// points would otherwise convert the clock for each.
QString nowRowTimeText() {
    static qint64 second = -1;
    static QString text;
    const qint64 now = QDateTime::currentMSecsSinceEpoch() / 1000;
    if (now != second) {
        second = now;
        text = RowTimeText(QDateTime::fromSecsSinceEpoch(now));
    }
    return text;
}

QString kpaText(u32 kpa) {
    return QString::fromLatin1(kpa < txt::kKpaNames.size() ? txt::kKpaNames[kpa] : txt::kKpaNames[0]);
}

}  // namespace

u32 RowTypeOf(const QString &text) {
    for (const Twin &t : kTwins)
        for (u32 id : {t.untagged, t.tagged})
            if (id != 0 && text.compare(QLatin1String(nameOf(id)), Qt::CaseInsensitive) == 0) return id;
    return 0;
}

u32 TwinOf(u32 typeId) {
    for (const Twin &t : kTwins)
        if (typeId != 0 && (typeId == t.untagged || typeId == t.tagged)) return t.untagged;
    return 0;
}

QString RowTypeText(u32 typeId) {
    if (TwinOf(typeId) != 0) return QString::fromLatin1(nameOf(typeId));
    return QString::number(typeId);
}

UpdateRow UpdateRowFor(int slot, const PointAddress &address, const UpdateInfo &info, QStringList &log) {
    if (slot < 0 || slot >= MAX_CLIENTS) return {};
    TForm5 *form = state().clientForm5[slot];
    if (!form) return {};
    ui::Grid *grid = form->AdvStringGrid1;
    RowIndex *index = indexOf(slot, grid);
    const u32 received = address.u32TypeId;
    const u32 twin = TwinOf(received);
    const RowKey key{RecordText(address.ai8IPAddress),
                     pack(address.u16PortNumber, address.u16CommonAddress, address.u32IOA)};

    if (const QVector<RowEntry> *rows = index->rowsOf(key)) {
        for (const RowEntry &e : *rows) {
            if (twin == 0) {
                log << QString::fromLatin1(txt::kUpdateRowNotImplemented);
                continue;
            }
            if (TwinOf(e.rowType) == twin) return UpdateRow{e.row, e.rowType};
        }
    }

    if (!generatesItsPoints(slot)) return {};
    if (grid->allRowCount() - grid->fixedRows() >= kMaxGeneratedRows) {
        if (!index->fullReported) log << QString::fromLatin1(txt::kDataObjectGridFull).arg(kMaxGeneratedRows);
        index->fullReported = true;
        return {};
    }
    const u32 t = twin != 0 ? received : 0;
    int appended = 0;
    index->append(key, t, [&] {
        grid->unhideAllColumns();
        grid->unhideAllRows();
        grid->addRow();
        const int r = grid->allRowCount() - 1;
        const QString cells[] = {
            QString::number(r),
            key.ip,
            QString::number(address.u16PortNumber),
            QString::number(address.u16CommonAddress),
            RowTypeText(received),
            QString::number(address.u32IOA),
            InitialValueText(received),
            InitialQualityText(received),
            nowRowTimeText(),
            QStringLiteral("NOTUSED"),
            QStringLiteral("STATUS_ONLY"),
            QStringLiteral("0"),
            kpaText(info.u32KPA),
        };
        for (int c = kColNumber; c <= kColKpa; ++c) {
            grid->setCell(c, r, cells[c]);
            grid->fitColumnToCell(c, r);
        }
        appended = r;
        return r;
    });
    return UpdateRow{appended, t};
}

DataObjectDisplay &dataObjectDisplay() {
    static DataObjectDisplay display = &UpdateDataObjectDisplay;
    return display;
}

}  // namespace tessivar
