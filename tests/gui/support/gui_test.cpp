/*
 * Implements the scripted desktop that GuiTest installs. Each dialog call is appended to `shown`
 * and answered from queues the test fills beforehand. Progress dialogs are kept as separate
 * ShownProgress records that outlive the dialog objects. GuiTest::SetUp switches timers to manual
 * mode and installs the desktop, and TearDown removes it and then settles. settle pumps Qt's
 * queue, then goes on while client events are waiting.
 */
#include "support/gui_test.h"

#include <QApplication>
#include <QDir>

#include "shell/client_queue.h"
#include "ui/timer.h"

namespace guitest {
namespace {

// An empty queue and a null QString both give nullopt, which is how a test scripts a cancelled
// dialog. Only a null text counts as cancelling.
std::optional<QString> take(std::deque<QString> &answers) {
    if (answers.empty()) return std::nullopt;
    const QString name = answers.front();
    answers.pop_front();
    if (name.isNull()) return std::nullopt;
    return name;
}

// Writes everything into a ShownProgress held both here and in desktop.progress, so the test can
// still read the record after the program destroys the dialog. The destructor marks the record
// closed.
class ScriptedProgress final : public ui::Progress {
public:
    ScriptedProgress(ScriptedDesktop &desktop, std::shared_ptr<ShownProgress> record, std::function<void()> cancel)
        : desktop_(desktop), record_(std::move(record)), cancel_(std::move(cancel)) {}
    ~ScriptedProgress() override { record_->closed = true; }
    void setText(const QString &text) override { record_->texts << text; }
    void setValue(int permille) override {
        record_->values.push_back(permille);
        if (desktop_.onProgressValue) desktop_.onProgressValue(permille);
        // Cancel fires at most once, because the cancelled flag blocks repeats. With
        // cancelProgressAt = 500 and values 0, 400, 600, 900, it fires only at 600.
        if (record_->cancellable && !record_->cancelled && desktop_.cancelProgressAt >= 0 &&
            permille >= desktop_.cancelProgressAt) {
            record_->cancelled = true;
            if (cancel_) cancel_();
        }
    }
    void setCancellable(bool on) override { record_->cancellable = on; }

private:
    ScriptedDesktop &desktop_;
    std::shared_ptr<ShownProgress> record_;
    std::function<void()> cancel_;
};

}  // namespace

std::unique_ptr<ui::Progress> ScriptedDesktop::showProgress(QWidget *, const QString &caption, const QString &text,
                                                            std::function<void()> cancel) {
    auto record = std::make_shared<ShownProgress>();
    record->caption = caption;
    record->texts << text;
    progress.push_back(record);
    return std::make_unique<ScriptedProgress>(*this, record, std::move(cancel));
}

void ScriptedDesktop::showMessage(QWidget *, const QString &text) {
    shown.push_back({QStringLiteral("message"), ui::applicationTitle(), text});
}

void ScriptedDesktop::messageBox(QWidget *, const QString &text, const QString &caption) {
    shown.push_back({QStringLiteral("box"), caption, text});
}

ui::Answer ScriptedDesktop::askYesNoCancel(QWidget *, const QString &text, const QString &caption) {
    shown.push_back({QStringLiteral("question"), caption, text});
    // A question with no scripted answer fails the test but still returns Cancel, so the program
    // under test goes on running.
    if (answers.empty()) {
        ADD_FAILURE() << "unexpected question: " << text.toStdString();
        return ui::Answer::Cancel;
    }
    const ui::Answer a = answers.front();
    answers.pop_front();
    return a;
}

std::optional<QString> ScriptedDesktop::saveFileName(QWidget *, const QString &filter) {
    shown.push_back({QStringLiteral("save"), QString(), filter});
    return take(fileNames);
}

std::optional<QString> ScriptedDesktop::openFileName(QWidget *, const QString &filter) {
    shown.push_back({QStringLiteral("open"), QString(), filter});
    return take(fileNames);
}

std::optional<QString> ScriptedDesktop::chooseFolder(QWidget *, const QString &startFolder) {
    shown.push_back({QStringLiteral("folder"), QString(), startFolder});
    return take(folders);
}

int ScriptedDesktop::openDocument(const QString &path) {
    opened.push_back(path);
    return documentResult;
}

void ScriptedDesktop::openAddress(const QString &url) { opened.push_back(url); }

void ScriptedDesktop::showClosingDialog(QWidget *) { shown.push_back({QStringLiteral("closing"), QString(), QString()}); }

void ScriptedDesktop::showError(const QString &text) { shown.push_back({QStringLiteral("error"), QString(), text}); }

void ScriptedDesktop::endProcess(int exitCode) { endedWith.push_back(exitCode); }

// Counts only entries of `shown`; progress dialogs are kept elsewhere and never counted.
int ScriptedDesktop::count(const QString &kind) const {
    int n = 0;
    for (const Shown &s : shown) n += s.kind == kind ? 1 : 0;
    return n;
}

void GuiTest::SetUp() {
    // Timers then fire only when a test ticks them.
    ui::Timer::setManualMode(true);
    ui::setDesktop(&desktop);
}

void GuiTest::TearDown() {
    ui::setDesktop(nullptr);
    settle();
}

// The file name comes from the running test, or "shot" outside a test. Slashes are replaced, so
// "Suite/0.Test" with name "grid" becomes "Suite_0.Test_grid.png". A hidden top-level window is
// shown and settled first, so the grab captures painted contents.
QString saveShot(QWidget *widget, const QString &name) {
    const QDir dir(QStringLiteral(GUI_SHOT_DIR));
    dir.mkpath(QStringLiteral("."));
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    QString test = info ? QStringLiteral("%1.%2").arg(QString::fromUtf8(info->test_suite_name()),
                                                      QString::fromUtf8(info->name()))
                        : QStringLiteral("shot");
    test.replace(u'/', u'_');
    const QString path = dir.filePath(test + u'_' + name + QStringLiteral(".png"));
    if (widget->isWindow() && !widget->isVisible()) widget->show();
    settle();
    const bool saved = widget->grab().save(path);
    EXPECT_TRUE(saved) << path.toStdString();
    return path;
}

void settle() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    // Drains go on over several turns of the event loop.
    for (int i = 0; i < 1000 && tessivar::ClientEventsWaiting(); ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

}  // namespace guitest
