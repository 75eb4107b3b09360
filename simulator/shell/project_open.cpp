#include "shell/project_open.h"

#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "config/Unit2.h"
#include "config/Unit4.h"
#include "config/auto_generate.h"
#include "config/loaded_configuration.h"
#include "config/point_classes.h"
#include "config/settings_rows.h"
#include "shell/Unit3.h"
#include "shell/client_nodes.h"
#include "shell/program_state.h"
#include "shell/project_file.h"
#include "shell/project_task.h"
#include "shell/texts.h"
#include "ui/desktop.h"
#include "ui/let_go.h"

namespace tessivar {
namespace {

QString latin(const char *text) { return QString::fromLatin1(text); }

// Point rows put into a grid in one step (their texts measured for the
// column widths); such a step ends its turn of the event loop.
constexpr int kRowsPerStep = 4096;
// What adding a client's windows costs, counted in point rows, for the bar.
constexpr qint64 kClientWeight = 2000;
// How often the bar follows the reader.
constexpr int kPollMs = 50;

// What the reader hands over.
struct ReadResult {
    enum class Kind { NotOpened, Damaged, TooLarge, Read };
    Kind kind = Kind::Damaged;
    Project project;
    QList<QList<quint64>> marks;  // per client, the read-only marks of each point row
};

// Shared by an open and its reader.
struct ReaderShared {
    std::atomic<bool> cancelled{false};
    std::atomic<int> permille{0};  // of the reading and checking
    std::mutex mutex;
    bool awaited = false;  // the open waits for the result
    std::optional<ReadResult> result;
};

// The marks each point row gets from its type and control model; rows
// alike in both share the work.
bool MarkRows(const Project &project, QList<QList<quint64>> &marks, const std::atomic<bool> &cancelled) {
    for (const ProjectClient &client : project.clients) {
        QList<quint64> rows;
        rows.reserve(client.points.size());
        QString type, model;
        quint64 last = 0;
        for (qsizetype r = 0; r < client.points.size(); ++r) {
            if (r % kRowsPerStep == 0 && cancelled) return false;
            const QStringList &row = client.points[r];
            if (r == 0 || row[kColType] != type || row[kColControlModel] != model) {
                type = row[kColType];
                model = row[kColControlModel];
                last = PointRowReadOnlyColumns(type, model);
            }
            rows << last;
        }
        marks << std::move(rows);
    }
    return true;
}

ReadResult ReadAndCheck(const QString &name, ReaderShared &shared) {
    ReadResult result;
    // Only a plain file: a pipe or device could block or never end.
    QFile file(name);
    if (!QFileInfo(name).isFile() || !file.open(QIODevice::ReadOnly)) {
        result.kind = ReadResult::Kind::NotOpened;
        return result;
    }
    ProjectReading reading = ReadProject(file, [&shared](int permille) {
        shared.permille = permille * 9 / 10;
        return !shared.cancelled;
    });
    switch (reading.outcome) {
    case ProjectReadOutcome::NotRead: result.kind = ReadResult::Kind::NotOpened; return result;
    case ProjectReadOutcome::TooLarge: result.kind = ReadResult::Kind::TooLarge; return result;
    case ProjectReadOutcome::Damaged:
    case ProjectReadOutcome::Stopped: return result;
    case ProjectReadOutcome::Read: break;
    }
    if (!MarkRows(reading.project, result.marks, shared.cancelled)) return result;
    result.project = std::move(reading.project);
    result.kind = ReadResult::Kind::Read;
    return result;
}

void RunReader(const std::shared_ptr<ReaderShared> &shared, const QString &name) {
    ReadResult result;
    try {
        result = ReadAndCheck(name, *shared);
    } catch (const std::exception &) {
        // Memory for the text ran out: the file cannot be opened.
        result = ReadResult{};
        result.kind = ReadResult::Kind::NotOpened;
    }
    std::lock_guard<std::mutex> lock(shared->mutex);
    if (!shared->awaited) return;  // the open ended without it
    shared->result = std::move(result);
    ProjectTask::announce();
}

class ProjectOpen : public ProjectTask {
public:
    ProjectOpen(QWidget *owner, const QString &name) : ProjectTask(owner), name_(name) {}
    ~ProjectOpen() override { release(); }

    OpenOutcome run();

private:
    bool step() override { return stepRows() >= kRowsPerStep; }
    void failed() override { finish(OpenOutcome::Stopped); }
    void cancelled() override;
    int permille() const override;
    void news() override;
    qsizetype stepRows();
    void finish(OpenOutcome outcome);
    void release();
    bool addClient();
    qsizetype fillRows();
    qsizetype finishClient();

    QString name_;
    std::shared_ptr<ReaderShared> reader_ = std::make_shared<ReaderShared>();
    QTimer poll_;
    std::optional<OpenOutcome> outcome_;
    bool committed_ = false;  // the current project is being replaced

    ReadResult read_;
    bool cleared_ = false;  // the current clients are gone
    bool deleted_ = false;  // some were deleted
    int client_ = 0;        // the client being added, an index into the file
    int slot_ = -1;         // its slot, once added
    qsizetype row_ = 0;     // its next point row
    qint64 done_ = 0, total_ = 0;  // work, in point rows
};

OpenOutcome ProjectOpen::run() {
    showProgress(latin(txt::kOpenReading));
    if (outcome_) return *outcome_;
    {
        std::lock_guard<std::mutex> lock(reader_->mutex);
        reader_->awaited = true;
    }
    std::thread(RunReader, reader_, name_).detach();
    if (progress()) progress()->setValue(0);
    poll_.setInterval(kPollMs);
    connect(&poll_, &QTimer::timeout, this, [this] {
        if (progress()) progress()->setValue(reader_->permille / 2);
    });
    poll_.start();
    runUntilEnd();
    // Left by a quitting application: what was not done stays undone.
    if (!outcome_) finish(committed_ ? OpenOutcome::Stopped : OpenOutcome::Cancelled);
    return *outcome_;
}

// No further word from the reader; a reader still at work ends on its own.
void ProjectOpen::release() {
    reader_->cancelled = true;
    std::lock_guard<std::mutex> lock(reader_->mutex);
    reader_->awaited = false;
}

void ProjectOpen::cancelled() {
    if (committed_ || outcome_) return;
    finish(OpenOutcome::Cancelled);
}

void ProjectOpen::finish(OpenOutcome outcome) {
    if (outcome_) return;
    outcome_ = outcome;
    poll_.stop();
    release();
    end();
    // What the old project and the file's copy of the rows left free goes
    // back to the system once, after the Open: handed back while it runs,
    // the pages would be touched afresh by the rows that follow, and the
    // walk holds each arena's lock in turn.
    if (committed_) ui::GiveBackOnceFreed();
}

// The reader's result.
void ProjectOpen::news() {
    if (outcome_) return;
    {
        std::lock_guard<std::mutex> lock(reader_->mutex);
        if (!reader_->result) return;
        read_ = std::move(*reader_->result);
        reader_->result.reset();
    }
    poll_.stop();
    switch (read_.kind) {
    case ReadResult::Kind::NotOpened:
    case ReadResult::Kind::Damaged:
    case ReadResult::Kind::TooLarge: {
        end();
        QString text = latin(txt::kProjectCorrupted);
        if (read_.kind == ReadResult::Kind::NotOpened) text = latin(txt::kFileNotOpened);
        if (read_.kind == ReadResult::Kind::TooLarge)
            text = latin(txt::kProjectTooLarge).arg(kProjectMaxPointRows).arg(kProjectMaxChars);
        ui::desktop().messageBox(owner(), text, latin(txt::kCaption));
        finish(OpenOutcome::Refused);
        return;
    }
    case ReadResult::Kind::Read: break;
    }
    // The file passed: from here on the project is replaced.
    committed_ = true;
    if (progress()) progress()->setCancellable(false);
    total_ = 0;
    for (const ProjectClient &client : read_.project.clients) total_ += kClientWeight + client.points.size();
    resume();
}

int ProjectOpen::permille() const { return 500 + int(total_ ? done_ * 500 / total_ : 500); }

// One step; the number of point rows it handled.
qsizetype ProjectOpen::stepRows() {
    if (!cleared_) {
        // The current clients go a part at a time, their point lists first:
        // freeing the texts of long lists, or the windows of many clients,
        // at once would hold the window. The texts are freed on a thread of
        // their own: handing a large region back to the system takes tens
        // of milliseconds.
        ProgramState &st = state();
        for (int q = 0; q < MAX_CLIENTS; ++q) {
            TForm4 *pointList = st.clientSlotUsed[q] ? st.clientForm4[q].data() : nullptr;
            if (!pointList || pointList->AdvStringGrid1->rowCount() <= 1) continue;
            ui::Grid *g = pointList->AdvStringGrid1;
            const int keep = std::max(1, g->rowCount() - kRowsPerStep);
            QList<QStringList> gone = g->rows(keep, g->allRowCount() - keep);
            g->setRowCount(keep);
            ui::LetGo(std::move(gone));
            return kRowsPerStep;
        }
        // One client a step; one that cannot be deleted (the reason was
        // shown) stays, as DeleteAllClientNodes leaves it. The overview is
        // shown meanwhile: deleting the page shown would show and lay out a
        // neighbour of it for nothing, client after client.
        TForm3 *main = st.mainForm;
        if (st.clientCount > 0) {
            if (main && !deleted_) {
                main->TreeView1->select(st.simulatorNode);
                main->FollowTreeSelection();
            }
            if (DeleteFirstClientNode()) {
                deleted_ = true;
                return 0;
            }
        }
        // Page and buttons as the tree's selection gives them, as after New.
        if (main && (deleted_ || st.clientCount > 0)) main->FollowTreeSelection();
        cleared_ = true;
        return 0;
    }
    if (client_ >= read_.project.clients.size()) {
        finish(OpenOutcome::Opened);
        return 0;
    }
    if (slot_ < 0) {
        if (!addClient()) finish(OpenOutcome::Stopped);
        return 0;
    }
    if (row_ < read_.project.clients[client_].points.size()) return fillRows();
    return finishClient();
}

// The client's windows in a new slot, its settings and the rules that tie
// them together, in row order; its point list empty with as many rows as
// the file gives it.
bool ProjectOpen::addClient() {
    if (progress())
        progress()->setText(latin(txt::kOpenAdding) + QString::number(client_ + 1) + latin(txt::kOpenAddingOf) +
                           QString::number(read_.project.clients.size()));
    ProgramState &st = state();
    bool wasUsed[MAX_CLIENTS];
    for (int q = 0; q < MAX_CLIENTS; ++q) wasUsed[q] = st.clientSlotUsed[q] != 0;
    AddClientNode();
    for (int q = 0; q < MAX_CLIENTS && slot_ < 0; ++q)
        if (!wasUsed[q] && st.clientSlotUsed[q]) slot_ = q;
    // Not added: the reason was shown.
    if (slot_ < 0) return false;
    done_ += kClientWeight;
    row_ = 0;
    TForm2 *settings = st.clientForm2[slot_];
    TForm4 *pointList = st.clientForm4[slot_];
    if (!settings || !pointList) return true;
    const ProjectClient &client = read_.project.clients[client_];
    for (int row = 1; row <= kSettingsRowCount; ++row) settings->SetValue(row, client.settings[row - 1]);
    settings->ApplyStationCountRule();
    settings->ApplyFileTransferRule();
    if (IsTrueText(settings->Value(kRowAutoGenerate))) ApplyAutomaticState(slot_, StationRows::Keep);
    else ApplyConfiguredState(slot_, StationRows::Keep);
    ShowClientServer(slot_);
    if (!client.points.isEmpty()) {
        pointList->AdvGlowButton2->setEnabled(true);
        pointList->AdvGlowButton3->setEnabled(true);
    }
    // One row per point; the grid grows once, not row by row. Its columns
    // fit the header now and widen as the rows come.
    ui::Grid *g = pointList->AdvStringGrid1;
    g->setRowCount(1);
    pointList->FitColumns();
    g->setRowCount(static_cast<int>(client.points.size()) + 1);
    return true;
}

// Point rows with the marks their type and control model give them, as the
// file has them: the grid takes the rows' texts over without copying.
qsizetype ProjectOpen::fillRows() {
    QList<QStringList> &points = read_.project.clients[client_].points;
    const qsizetype count = std::min<qsizetype>(kRowsPerStep, points.size() - row_);
    if (TForm4 *pointList = state().clientForm4[slot_]) {
        ui::Grid *g = pointList->AdvStringGrid1;
        // The rows move to the grid: the file's list keeps none to let go of
        // at the end.
        QList<QStringList> rows;
        rows.reserve(count);
        for (qsizetype r = row_; r < row_ + count; ++r) rows << std::move(points[r]);
        g->setRows(int(row_) + 1, rows);
        g->setReadOnlyMasks(int(row_) + 1, read_.marks[client_].mid(row_, count));
        pointList->FitColumnsToRows(int(row_) + 1, int(row_ + count));
    }
    row_ += count;
    done_ += count;
    return count;
}

qsizetype ProjectOpen::finishClient() {
    if (TForm4 *pointList = state().clientForm4[slot_]) {
        const bool points = pointList->AdvStringGrid1->rowCount() > 1;
        pointList->AdvGlowButton1->setEnabled(true);
        pointList->AdvGlowButton2->setEnabled(points);
        pointList->AdvGlowButton3->setEnabled(points);
    }
    // The grid holds the texts now; the file's copy of the rows goes.
    ui::LetGo(std::pair(std::exchange(read_.project.clients[client_].points, {}),
                        std::exchange(read_.marks[client_], {})));
    ++client_;
    slot_ = -1;
    return 0;
}

}  // namespace

OpenOutcome OpenProjectFile(QWidget *owner, const QString &fileName) {
    if (ProjectTask::inProgress()) return OpenOutcome::Cancelled;
    ProjectOpen open(owner, fileName);
    return open.run();
}

}  // namespace tessivar
