// The one service through which the program shows every modal interaction
// and acts on the desktop: message boxes, questions, file and folder
// dialogs, the closing dialog, opening a document or web address, ending
// the process. Windows call desktop(); tests install their own service that
// answers the questions and records the texts.
#ifndef TESSIVAR_UI_DESKTOP_H
#define TESSIVAR_UI_DESKTOP_H

#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace ui {

enum class Answer { Ok, Yes, No, Cancel };

// A progress dialog that is up while the program goes on with a long task;
// it closes when destroyed.
class Progress {
public:
    virtual ~Progress() = default;
    virtual void setText(const QString &text) = 0;
    // 0..1000
    virtual void setValue(int permille) = 0;
    // Whether the user can still cancel the task; once off, Cancel goes.
    virtual void setCancellable(bool on) = 0;
};

class Desktop {
public:
    virtual ~Desktop() = default;

    // The plain message dialog: captioned with the application's title, OK.
    virtual void showMessage(QWidget *owner, const QString &text) = 0;
    // A message box with its own caption and an OK button.
    virtual void messageBox(QWidget *owner, const QString &text, const QString &caption) = 0;
    // A question with Yes, No and Cancel; closing the box answers Cancel.
    virtual Answer askYesNoCancel(QWidget *owner, const QString &text, const QString &caption) = 0;
    // File dialogs take the filter in the program's "text|pattern|" form;
    // no value means the user cancelled.
    virtual std::optional<QString> saveFileName(QWidget *owner, const QString &filter) = 0;
    virtual std::optional<QString> openFileName(QWidget *owner, const QString &filter) = 0;
    // A folder picker that can also create a folder.
    virtual std::optional<QString> chooseFolder(QWidget *owner, const QString &startFolder) = 0;
    // Opens a document with the desktop's program for it. Returns a code as
    // the Windows shell did: 32 and above is success; 2 the file does not
    // exist; 31 no program could open it.
    virtual int openDocument(const QString &path) = 0;
    virtual void openAddress(const QString &url) = 0;
    // The dialog shown, modal, before the program ends.
    virtual void showClosingDialog(QWidget *owner) = 0;
    // An error that reached the event loop (the application's error display).
    virtual void showError(const QString &text) = 0;
    // Ends the process at once with the code. A test's service only records it.
    virtual void endProcess(int exitCode) = 0;
    // Shows a progress dialog, cancellable at first, and returns at once;
    // the user reaches no other window while it is up. `cancel` is called
    // (on the GUI thread, at most once) when the user cancels with the
    // button, Escape or by closing the dialog while it is cancellable.
    virtual std::unique_ptr<Progress> showProgress(QWidget *owner, const QString &caption, const QString &text,
                                                   std::function<void()> cancel) = 0;
};

// The service in use; the Qt one unless another was installed.
Desktop &desktop();
// Installs a service (null: back to the Qt one). The caller keeps ownership.
void setDesktop(Desktop *service);

// The application's title, the caption of the plain message dialog.
QString applicationTitle();
void setApplicationTitle(const QString &title);

// "IEC 104 files (*.x)|*.x|" -> "IEC 104 files (*.x)"; pairs joined by ";;".
QString qtFileFilter(const QString &filter);

// The path a save dialog's answer is written to: `extension` appended
// unless the file's own name ends with it (in that case).
QString withExtension(const QString &path, const QString &extension);

// The Qt service's closing dialog; empty until the program sets one.
void setClosingDialog(std::function<void(QWidget *owner)> show);

}  // namespace ui

#endif
