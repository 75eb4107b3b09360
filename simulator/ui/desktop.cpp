/*
 * Implements the Desktop service on Qt and keeps its module state: the application title, the
 * closing-dialog callback and the pointer desktop() reads. setDesktop replaces that pointer, and
 * null resets it to the one static QtDesktop. Each dialog is a modal box built on the stack whose
 * exec() blocks until it is answered, and every file and folder choice goes through pick() over
 * FilePicker. Also converts the program's filter strings and save extensions.
 */
#include "ui/desktop.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QMessageBox>
#include <QUrl>
#include <cstdio>
#include <cstdlib>

#include "ui/file_picker.h"
#include "ui/gui_thread.h"
#include "ui/progress_dialog.h"

namespace ui {
namespace {

// Empty until setApplicationTitle is called; showMessage and showError caption their boxes with
// it.
QString gTitle;
std::function<void(QWidget *)> gClosingDialog;

class QtDesktop final : public Desktop {
public:
    void showMessage(QWidget *owner, const QString &text) override { messageBox(owner, text, gTitle); }

    void messageBox(QWidget *owner, const QString &text, const QString &caption) override {
        UI_GUI_THREAD();
        QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok, owner);
        box.exec();
    }

    Answer askYesNoCancel(QWidget *owner, const QString &text, const QString &caption) override {
        UI_GUI_THREAD();
        QMessageBox box(QMessageBox::Question, caption, text,
                        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, owner);
        // Escape, like closing the box, gives Cancel; any result other than Yes or No falls to the
        // default, so this never answers Ok.
        box.setEscapeButton(QMessageBox::Cancel);
        switch (box.exec()) {
        case QMessageBox::Yes: return Answer::Yes;
        case QMessageBox::No: return Answer::No;
        default: return Answer::Cancel;
        }
    }

    // Qt's file dialog sniffs every entry's contents and stats on the GUI
    // thread; the program's own picker does neither (file_picker.h).
    // No overwrite prompt on save: the program's save commands replace the file.
    std::optional<QString> saveFileName(QWidget *owner, const QString &filter) override {
        return pick(owner, FilePicker::Mode::Save, QString(), filter);
    }

    std::optional<QString> openFileName(QWidget *owner, const QString &filter) override {
        return pick(owner, FilePicker::Mode::Open, QString(), filter);
    }

    std::optional<QString> chooseFolder(QWidget *owner, const QString &startFolder) override {
        return pick(owner, FilePicker::Mode::Folder, startFolder, QString());
    }

    int openDocument(const QString &path) override {
        UI_GUI_THREAD();
        const QFileInfo info(path);
        // A missing path answers 2 without asking the desktop; otherwise 42 if QDesktopServices
        // accepted the URL and 31 if not, on either side of the 32 threshold.
        if (!info.exists()) return 2;
        return QDesktopServices::openUrl(QUrl::fromLocalFile(info.absoluteFilePath())) ? 42 : 31;
    }

    void openAddress(const QString &url) override {
        UI_GUI_THREAD();
        QDesktopServices::openUrl(QUrl(url));
    }

    void showClosingDialog(QWidget *owner) override {
        UI_GUI_THREAD();
        if (gClosingDialog) gClosingDialog(owner);
    }

    void showError(const QString &text) override {
        UI_GUI_THREAD();
        // Unlike messageBox it takes no owner, so the box is parented to no window.
        QMessageBox box(QMessageBox::Critical, gTitle, text, QMessageBox::Ok);
        box.exec();
    }

    void endProcess(int exitCode) override {
        // _Exit skips destructors and atexit handlers, so C stdio buffers are flushed by hand
        // first.
        std::fflush(nullptr);
        std::_Exit(exitCode);
    }

    std::unique_ptr<Progress> showProgress(QWidget *owner, const QString &caption, const QString &text,
                                           std::function<void()> cancel) override {
        UI_GUI_THREAD();
        return showProgressDialog(owner, caption, text, std::move(cancel));
    }

private:
    static std::optional<QString> pick(QWidget *owner, FilePicker::Mode mode, const QString &start,
                                       const QString &filter) {
        UI_GUI_THREAD();
        FilePicker picker(owner, mode, start, filter);
        // An accepted dialog with an empty choice counts as a cancel.
        if (picker.exec() != QDialog::Accepted || picker.chosen().isEmpty()) return std::nullopt;
        return picker.chosen();
    }
};

QtDesktop gQtDesktop;
Desktop *gDesktop = &gQtDesktop;

}  // namespace

Desktop &desktop() { return *gDesktop; }

void setDesktop(Desktop *service) { gDesktop = service ? service : &gQtDesktop; }

QString applicationTitle() { return gTitle; }

void setApplicationTitle(const QString &title) { gTitle = title; }

void setClosingDialog(std::function<void(QWidget *owner)> show) { gClosingDialog = std::move(show); }

QString qtFileFilter(const QString &filter) {
    const QStringList parts = filter.split(u'|');
    QStringList out;
    // Walks the pieces in text/pattern pairs; an odd last piece, such as the empty one after the
    // final '|', is dropped. "T (*.t)|*.t;*.u|" splits into three pieces, which make one pair.
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        const QString text = parts[i].trimmed();
        const QString pattern = parts[i + 1].trimmed();
        if (text.isEmpty() && pattern.isEmpty()) continue;
        QString patterns = pattern;
        // Qt separates patterns by spaces, the program by semicolons: "*.t;*.u" becomes "*.t *.u".
        patterns.replace(u';', u' ');
        // Qt reads the patterns from the brackets of the text.
        out.append(text.contains(u'(') ? text : text + QStringLiteral(" (") + patterns + u')');
    }
    return out.join(QStringLiteral(";;"));
}

QString withExtension(const QString &path, const QString &extension) {
    // The folders' names do not count ("site.x.d/proj" still lacks ".x"),
    // nor does the extension inside the name ("proj.x.old"): Open lists
    // only names that end with it.
    if (QFileInfo(path).fileName().endsWith(extension, Qt::CaseSensitive)) return path;
    // "proj" with ".x" gives "proj.x", and "proj.x" stays; the test is case-sensitive, so "proj.X"
    // gets ".x" added.
    return path + extension;
}

}  // namespace ui
