// The Qt progress dialog of the desktop service: a text, a bar and a
// Cancel button while the task can be cancelled. Application-modal, shown
// without a loop of its own: the caller's work goes on in the event loop.
#ifndef TESSIVAR_UI_PROGRESS_DIALOG_H
#define TESSIVAR_UI_PROGRESS_DIALOG_H

#include <QString>
#include <functional>
#include <memory>

#include "ui/desktop.h"

class QWidget;

namespace ui {

std::unique_ptr<Progress> showProgressDialog(QWidget *owner, const QString &caption, const QString &text,
                                             std::function<void()> cancel);

}  // namespace ui

#endif
