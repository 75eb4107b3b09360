/*
 * Runs a task's steps in turns of the GUI event loop: resume() queues one turn, and each turn
 * calls step() until a pause, the end, a heavy step or kTurnMs elapsed, then queues the next. A
 * file-static pointer names the one live task, so announce() reaches its news() through the event
 * queue.
 */
#include "shell/project_task.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include "shell/texts.h"
#include "ui/application.h"

namespace tessivar {
namespace {

// The steps of one turn of the event loop stop once they took this long.
constexpr qint64 kTurnMs = 20;

// The task under way; GUI thread only.
ProjectTask *gTask = nullptr;

}  // namespace

bool ProjectTask::inProgress() { return gTask != nullptr; }

void ProjectTask::announce() {
    if (QCoreApplication *app = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            app,
            [] {
                // Checked when the queued call runs, as the task may have ended by then.
                if (gTask) gTask->news();
            },
            Qt::QueuedConnection);
}

ProjectTask::ProjectTask(QWidget *owner) : owner_(owner) { gTask = this; }

ProjectTask::~ProjectTask() { gTask = nullptr; }

void ProjectTask::showProgress(const QString &text) {
    progress_ = ui::desktop().showProgress(owner_, QString::fromLatin1(txt::kCaption), text, [this] {
        if (!ended_) cancelled();
    });
}

bool ProjectTask::runUntilEnd() {
    // Skipped when end() came first, since exec() would then wait for a quit already sent.
    if (!ended_) loop_.exec();
    return ended_;
}

void ProjectTask::resume() {
    stepping_ = true;
    schedule();
}

void ProjectTask::pause() { stepping_ = false; }

void ProjectTask::end() {
    if (ended_) return;
    ended_ = true;
    stepping_ = false;
    progress_.reset();
    loop_.quit();
}

void ProjectTask::schedule() {
    if (scheduled_ || ended_ || !stepping_) return;
    scheduled_ = true;
    QTimer::singleShot(0, this, [this] { turn(); });
}

void ProjectTask::turn() {
    if (progress_ && stepping_) progress_->setValue(permille());
    QElapsedTimer elapsed;
    elapsed.start();
    while (stepping_ && !ended_) {
        bool heavy = false, completed = false;
        ui::guard([&] {
            heavy = step();
            completed = true;
        });
        // completed stays false when step() threw inside guard.
        if (!completed) failed();
        if (heavy || elapsed.elapsed() >= kTurnMs) break;
    }
    // Cleared first, or schedule() would see a turn still queued and stepping would stop.
    scheduled_ = false;
    schedule();
}

}  // namespace tessivar
