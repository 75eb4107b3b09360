#include "shell/project_save.h"

#include <QSaveFile>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include <unistd.h>

#include "shell/project_task.h"
#include "shell/texts.h"

namespace tessivar {
namespace {

QString latin(const char *text) { return QString::fromLatin1(text); }

// Point rows a step checks or writes: a few milliseconds of work, so that
// the steps of a turn end close to its bound.
constexpr qsizetype kRowsPerStep = 1024;
// Octets of text waiting for the writer at most; beyond, the steps wait.
constexpr qsizetype kQueuedOctets = 8 << 20;
// Shares of the bar: the check, then the writing.
constexpr int kCheckPermille = 200;

enum class WriteResult { Written, NotOpened, NotWritten, Discarded };

// Shared by a save and its writer.
struct WriterShared {
    std::mutex mutex;
    std::condition_variable wake;  // the writer waits for a part, the last one or a cancel
    std::deque<QByteArray> parts;
    qsizetype queued = 0;     // octets in parts
    bool last = false;        // every part is queued
    bool cancelled = false;
    bool committing = false;  // the rename has started: too late to cancel
    bool roomWanted = false;  // the save waits for room in the queue
    std::optional<WriteResult> result;
};

WriteResult WriteParts(WriterShared &shared, const QString &name) {
    QSaveFile file(name);
    if (!file.open(QIODevice::WriteOnly)) return WriteResult::NotOpened;
    for (;;) {
        QByteArray part;
        bool room = false;
        {
            std::unique_lock<std::mutex> lock(shared.mutex);
            shared.wake.wait(lock, [&] { return shared.cancelled || shared.last || !shared.parts.empty(); });
            // Not committed, the temporary file goes with `file`.
            if (shared.cancelled) return WriteResult::Discarded;
            if (shared.parts.empty()) break;
            part = std::move(shared.parts.front());
            shared.parts.pop_front();
            shared.queued -= part.size();
            room = std::exchange(shared.roomWanted, false);
        }
        if (room) ProjectTask::announce();
        if (file.write(part) != part.size()) return WriteResult::NotWritten;
    }
    if (!file.flush() || ::fsync(file.handle()) != 0) return WriteResult::NotWritten;
    {
        std::lock_guard<std::mutex> lock(shared.mutex);
        if (shared.cancelled) return WriteResult::Discarded;
        shared.committing = true;
    }
    return file.commit() ? WriteResult::Written : WriteResult::NotWritten;
}

void RunWriter(const std::shared_ptr<WriterShared> &shared, const QString &name) {
    WriteResult result = WriteResult::NotWritten;
    try {
        result = WriteParts(*shared, name);
    } catch (const std::exception &) {
        // Memory ran out: not written, the temporary file is gone.
    }
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->result = result;
    }
    ProjectTask::announce();
}

class ProjectSave : public ProjectTask {
public:
    ProjectSave(QWidget *owner, const QString &name, const ProjectSource &source, const ProjectLimits &limits)
        : ProjectTask(owner), name_(name), check_(source, limits), writer_(source) {}
    ~ProjectSave() override { release(); }

    ProjectSaving run();

private:
    bool step() override;
    void failed() override { finish(SaveOutcome::NotWritten); }
    void cancelled() override;
    int permille() const override;
    void news() override;
    void finish(SaveOutcome outcome);
    void release();
    void startWriting();

    QString name_;
    ProjectCheck check_;
    ProjectWriter writer_;
    std::shared_ptr<WriterShared> shared_;  // once the check passed
    bool checked_ = false;
    bool made_ = false;  // every part is queued
    ProjectSaving saving_;
    bool finished_ = false;
};

ProjectSaving ProjectSave::run() {
    showProgress(latin(txt::kSaveChecking));
    resume();
    runUntilEnd();
    // Left by a quitting application: nothing more is written.
    finish(SaveOutcome::Cancelled);
    return saving_;
}

bool ProjectSave::step() {
    if (!checked_) {
        if (!check_.step(kRowsPerStep)) return false;
        checked_ = true;
        saving_.unwritable = check_.unwritable();
        if (!saving_.unwritable) saving_.excess = check_.excess();
        if (saving_.unwritable || saving_.excess) finish(SaveOutcome::Refused);
        else startWriting();
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        if (shared_->queued >= kQueuedOctets) {
            // news() goes on once the writer took a part.
            shared_->roomWanted = true;
            pause();
            return false;
        }
    }
    made_ = writer_.step(kRowsPerStep);
    QByteArray part = writer_.take();
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->queued += part.size();
        shared_->parts.push_back(std::move(part));
        shared_->last = made_;
    }
    shared_->wake.notify_one();
    // What is left is the writer's: news() brings its end.
    if (made_) pause();
    return false;
}

void ProjectSave::startWriting() {
    if (progress()) progress()->setText(latin(txt::kSaveWriting));
    shared_ = std::make_shared<WriterShared>();
    std::thread(RunWriter, shared_, name_).detach();
}

int ProjectSave::permille() const {
    if (!checked_) return check_.permille() * kCheckPermille / 1000;
    return kCheckPermille + writer_.permille() * (1000 - kCheckPermille) / 1000;
}

// Room in the queue, or the writer's end.
void ProjectSave::news() {
    if (finished_ || !shared_) return;
    std::optional<WriteResult> result;
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        result = shared_->result;
    }
    if (!result) {
        if (!made_) resume();
        return;
    }
    switch (*result) {
    case WriteResult::Written: finish(SaveOutcome::Saved); break;
    case WriteResult::NotOpened: finish(SaveOutcome::NotOpened); break;
    case WriteResult::NotWritten:
    case WriteResult::Discarded: finish(SaveOutcome::NotWritten); break;
    }
}

void ProjectSave::cancelled() {
    if (finished_) return;
    if (shared_) {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        // The file is being put in place: the save ends as the rename does.
        if (shared_->committing) return;
    }
    finish(SaveOutcome::Cancelled);
}

void ProjectSave::finish(SaveOutcome outcome) {
    if (finished_) return;
    finished_ = true;
    saving_.outcome = outcome;
    release();
    end();
}

// A writer still at work discards what it wrote, on its own.
void ProjectSave::release() {
    if (!shared_) return;
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->cancelled = true;
    }
    shared_->wake.notify_one();
}

}  // namespace

ProjectSaving SaveProjectFile(QWidget *owner, const QString &fileName, const ProjectSource &project,
                              const ProjectLimits &limits) {
    if (ProjectTask::inProgress()) return ProjectSaving{SaveOutcome::Cancelled, {}, {}};
    ProjectSave save(owner, fileName, project, limits);
    return save.run();
}

}  // namespace tessivar
