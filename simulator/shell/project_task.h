// A long task on the whole project (Open, Save) done on the GUI thread a
// step at a time while a modal progress dialog is up: the user reaches no
// other window, so the project does not change under the task, and the
// window keeps repainting. Steps run in turns of the event loop; a turn
// ends after a step that handled many point rows or once its steps took
// kTurnMs, so the window repaints in between without a repaint after every
// small step. The task's call returns when the task has ended; the event
// loop runs meanwhile, as under a modal dialog. One task at a time.
//
// A task's own thread tells it of news by announce(): a queued call that
// carries nothing, so what the thread hands over goes under the task's own
// lock (the sanitizer cannot see a hand-over inside Qt's event queue).
#ifndef TESSIVAR_SHELL_PROJECT_TASK_H
#define TESSIVAR_SHELL_PROJECT_TASK_H

#include <QEventLoop>
#include <QObject>
#include <QString>
#include <memory>

#include "ui/desktop.h"

class QWidget;

namespace tessivar {

class ProjectTask : public QObject {
public:
    // A task is under way (a second one is not started).
    static bool inProgress();
    // Calls news() of the task under way, if any, on the GUI thread. Safe
    // on any thread.
    static void announce();

protected:
    explicit ProjectTask(QWidget *owner);
    ~ProjectTask() override;

    // Shows the progress dialog; the user's Cancel calls cancelled().
    void showProgress(const QString &text);
    // Runs the event loop until end(); false when it ended otherwise (the
    // application quitting).
    bool runUntilEnd();
    // Steps from the next turn on, until pause() or end().
    void resume();
    void pause();
    // No more steps; the dialog closes and runUntilEnd() returns.
    void end();
    bool ended() const { return ended_; }

    QWidget *owner() const { return owner_; }
    ui::Progress *progress() const { return progress_.get(); }

    // One step; true when it ends its turn at once (it was a heavy one). An
    // error it throws is shown and ends the task through failed().
    virtual bool step() = 0;
    virtual void failed() = 0;
    // The user cancelled in the dialog.
    virtual void cancelled() = 0;
    // The bar's value at the start of each turn, 0..1000.
    virtual int permille() const = 0;
    // What announce() brings.
    virtual void news() = 0;

private:
    void schedule();
    void turn();

    QWidget *owner_;
    std::unique_ptr<ui::Progress> progress_;
    QEventLoop loop_;
    bool ended_ = false;
    bool stepping_ = false;
    bool scheduled_ = false;  // a turn is queued or running
};

}  // namespace tessivar

#endif
