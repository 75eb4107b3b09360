// The main window's update check.
#include <QMetaObject>

#include "shell/Unit3.h"
#include "shell/texts.h"
#include "shell/update_check.h"
#include "ui/desktop.h"

namespace tessivar {

void TForm3::CheckforUpdates1Click() {
    // One check at a time: a second choice while one runs is answered by it.
    if (updateCheck_ && !updateCheck_->finished()) return;
    const UpdateCheckSettings &settings = updateCheckSettings();
    updateCheck_.reset();
    updateCheck_ = std::make_unique<UpdateCheck>(settings.host, settings.timeoutMs, [this](bool upToDate) {
        // On the check's thread: the answer waits under the lock, and the
        // GUI thread is asked to show it (a call Qt drops if the window is
        // gone by then).
        const std::lock_guard<std::mutex> lock(updateAnswersMutex_);
        updateAnswers_.push_back(upToDate);
        QMetaObject::invokeMethod(this, "ShowUpdateAnswers", Qt::QueuedConnection);
    });
}

void TForm3::ShowUpdateAnswers() {
    std::vector<bool> answers;
    {
        const std::lock_guard<std::mutex> lock(updateAnswersMutex_);
        answers.swap(updateAnswers_);
    }
    for (const bool upToDate : answers)
        ui::desktop().messageBox(this, QString::fromLatin1(upToDate ? txt::kUpdateLatest : txt::kUpdateFailed),
                                 QString::fromLatin1(txt::kCaption));
}

}  // namespace tessivar
