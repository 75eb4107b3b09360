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
        // On the check's thread: hand the answer to the GUI thread, which
        // drops it if the window is gone by then.
        QMetaObject::invokeMethod(
            this,
            [this, upToDate] {
                ui::desktop().messageBox(this,
                                         QString::fromLatin1(upToDate ? txt::kUpdateLatest : txt::kUpdateFailed),
                                         QString::fromLatin1(txt::kCaption));
            },
            Qt::QueuedConnection);
    });
}

}  // namespace tessivar
