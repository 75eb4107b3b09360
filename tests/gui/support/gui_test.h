// Support for the GUI tests: a desktop service that answers the program's
// questions and records every box and dialog, pictures of what a test
// checked, and waiting for what Qt delivers through its event queue.
#ifndef TESSIVAR_TESTS_GUI_TEST_H
#define TESSIVAR_TESTS_GUI_TEST_H

#include <gtest/gtest.h>

#include <QLocale>
#include <QString>
#include <QTest>
#include <QWidget>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ui/desktop.h"

namespace guitest {

// One interaction the program had with the user.
struct Shown {
    QString kind;  // "message", "box", "question", "save", "open", "folder", "closing", "error"
    QString caption;
    QString text;
};

// A progress dialog the program showed (kept apart from `shown`).
struct ShownProgress {
    QString caption;
    QStringList texts;        // the first, then each one set
    std::vector<int> values;  // each value set
    bool cancellable = true;  // as last set
    bool cancelled = false;   // the scripted user cancelled it
    bool closed = false;
};

class ScriptedDesktop : public ui::Desktop {
public:
    std::vector<Shown> shown;
    std::deque<ui::Answer> answers;                   // for questions
    // Answers of the save, open and folder dialogs; a null text cancels.
    std::deque<QString> fileNames;
    std::deque<QString> folders;
    std::vector<QString> opened;                      // documents and addresses
    int documentResult = 42;
    std::vector<int> endedWith;                       // endProcess codes
    std::vector<std::shared_ptr<ShownProgress>> progress;
    // The user cancels a progress dialog, while it can be cancelled, when
    // its value first reaches this (never when negative).
    int cancelProgressAt = -1;
    // Called with each value a progress dialog is given.
    std::function<void(int permille)> onProgressValue;

    void showMessage(QWidget *owner, const QString &text) override;
    void messageBox(QWidget *owner, const QString &text, const QString &caption) override;
    ui::Answer askYesNoCancel(QWidget *owner, const QString &text, const QString &caption) override;
    std::optional<QString> saveFileName(QWidget *owner, const QString &filter) override;
    std::optional<QString> openFileName(QWidget *owner, const QString &filter) override;
    std::optional<QString> chooseFolder(QWidget *owner, const QString &startFolder) override;
    int openDocument(const QString &path) override;
    void openAddress(const QString &url) override;
    void showClosingDialog(QWidget *owner) override;
    void showError(const QString &text) override;
    void endProcess(int exitCode) override;
    std::unique_ptr<ui::Progress> showProgress(QWidget *owner, const QString &caption, const QString &text,
                                               std::function<void()> cancel) override;

    int count(const QString &kind) const;
};

// The fixture of every GUI test: a scripted desktop and timers ticked by
// hand only; everything is undone at the end.
class GuiTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    ScriptedDesktop desktop;
};

// Saves widget->grab() as <build>/gui-shots/<suite>.<test>_<name>.png and
// returns the path. Shows a top-level widget first if it is hidden.
QString saveShot(QWidget *widget, const QString &name);

// Lets Qt deliver what it has queued (posted events, queued calls).
void settle();

// The user's locale as the program sees it (the default QLocale) for the
// life of the scope; the one before comes back at its end. Set it before a
// client's library threads start and let it end after they are gone: they
// read the locale too.
class LocaleScope {
public:
    explicit LocaleScope(const QLocale &locale) { QLocale::setDefault(locale); }
    ~LocaleScope() { QLocale::setDefault(before_); }
    LocaleScope(const LocaleScope &) = delete;
    LocaleScope &operator=(const LocaleScope &) = delete;

private:
    QLocale before_;
};
inline const QLocale kGerman{QLocale::German, QLocale::Germany};
inline const QLocale kJapanese{QLocale::Japanese, QLocale::Japan};

}  // namespace guitest

// Waits up to five seconds for a condition that Qt brings about through its
// event queue (an editor closed with Enter commits through a queued call).
#define TRY_EXPECT(cond) EXPECT_TRUE(QTest::qWaitFor([&] { return static_cast<bool>(cond); }, 5000)) << #cond
#define TRY_ASSERT(cond) ASSERT_TRUE(QTest::qWaitFor([&] { return static_cast<bool>(cond); }, 5000)) << #cond

#endif
