/*
 * Shows an application-modal dialog with a text, a bar and a Cancel button, and hands the caller a
 * Progress handle that drives it. The caller's cancel callback runs at most once, from the button,
 * Escape or the close button, and only while cancelling is allowed. Deleting the handle deletes
 * the dialog, unless its owner already did.
 */
#include "ui/progress_dialog.h"

#include <QCloseEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/gui_thread.h"

namespace ui {
namespace {

class ProgressBox : public QDialog {
public:
    ProgressBox(QWidget *owner, const QString &caption, const QString &text, std::function<void()> cancel)
        : QDialog(owner), cancel_(std::move(cancel)) {
        setObjectName(QStringLiteral("ProgressDialog"));
        setWindowTitle(caption);
        setWindowModality(Qt::ApplicationModal);
        label_ = new QLabel(text, this);
        label_->setMinimumWidth(360);
        bar_ = new QProgressBar(this);
        // The bar counts per mille: setValue clamps, so 1500 shows a full bar and -3 an empty one.
        bar_->setRange(0, 1000);
        bar_->setTextVisible(false);
        buttons_ = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
        connect(buttons_, &QDialogButtonBox::rejected, this, &ProgressBox::userCancel);
        auto *layout = new QVBoxLayout(this);
        layout->addWidget(label_);
        layout->addWidget(bar_);
        layout->addWidget(buttons_);
    }

    void setText(const QString &text) { label_->setText(text); }
    void setValue(int permille) { bar_->setValue(std::clamp(permille, 0, 1000)); }
    void setCancellable(bool on) {
        cancellable_ = on;
        buttons_->button(QDialogButtonBox::Cancel)->setEnabled(on);
    }

protected:
    // Escape and the window's close button cancel as the button does; once
    // the task cannot be cancelled they do nothing.
    void reject() override { userCancel(); }
    void closeEvent(QCloseEvent *event) override {
        // The window stays open; it goes only when the handle is deleted.
        event->ignore();
        userCancel();
    }

private:
    void userCancel() {
        // A second press finds cancelled_ set and returns, and setCancellable(false) also disables
        // the button.
        if (!cancellable_ || cancelled_) return;
        cancelled_ = true;
        setCancellable(false);
        if (cancel_) cancel_();
    }

    std::function<void()> cancel_;
    QLabel *label_;
    QProgressBar *bar_;
    QDialogButtonBox *buttons_;
    bool cancellable_ = true;
    bool cancelled_ = false;
};

class QtProgress final : public Progress {
public:
    explicit QtProgress(ProgressBox *box) : box_(box) {}
    ~QtProgress() override {
        // The owner may have gone first, taking the dialog with it.
        if (box_) delete box_.data();
    }
    void setText(const QString &text) override {
        UI_GUI_THREAD();
        if (box_) box_->setText(text);
    }
    void setValue(int permille) override {
        UI_GUI_THREAD();
        if (box_) box_->setValue(permille);
    }
    void setCancellable(bool on) override {
        UI_GUI_THREAD();
        if (box_) box_->setCancellable(on);
    }

private:
    // QPointer turns null when the owner deletes the dialog, so later calls do nothing.
    QPointer<ProgressBox> box_;
};

}  // namespace

std::unique_ptr<Progress> showProgressDialog(QWidget *owner, const QString &caption, const QString &text,
                                             std::function<void()> cancel) {
    UI_GUI_THREAD();
    auto *box = new ProgressBox(owner, caption, text, std::move(cancel));
    // show, not exec: the call returns at once, and the caller's task updates the dialog through
    // the handle.
    box->show();
    return std::make_unique<QtProgress>(box);
}

}  // namespace ui
