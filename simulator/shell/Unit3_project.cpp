// The main window's project commands: New, Open and Save.
//
// Save (shell/project_save.h) writes every client's settings and point list
// to a temporary file beside the chosen one and renames it over it, so a
// failed or cancelled save leaves the old file as it was. It writes nothing
// Open would refuse: a value the format cannot hold, or a project beyond
// what a file may hold. Open (shell/project_open.h) reads and checks the
// whole file before it touches the clients: a file that cannot be read, is
// damaged or too large, or an open the user cancels, leaves the project as
// it was. A save that was cancelled or failed is never followed by deleting
// the clients.
#include <QFileInfo>
#include <vector>

#include "config/Unit2.h"
#include "config/Unit4.h"
#include "config/settings_rows.h"
#include "shell/Unit3.h"
#include "shell/client_nodes.h"
#include "shell/program_state.h"
#include "shell/project_file.h"
#include "shell/project_open.h"
#include "shell/project_save.h"
#include "shell/project_task.h"
#include "shell/texts.h"
#include "ui/desktop.h"

namespace tessivar {
namespace {

QString latin(const char *text) { return QString::fromLatin1(text); }

void Box(QWidget *owner, const char *text) { ui::desktop().messageBox(owner, latin(text), latin(txt::kCaption)); }

// The clients in ascending slot order, read from their grids as they show
// them, without a copy.
class GridProject final : public ProjectSource {
public:
    GridProject() {
        for (int q = 0; q < MAX_CLIENTS; ++q)
            if (state().clientSlotUsed[q]) slots_.push_back(q);
    }
    int clientCount() const override { return int(slots_.size()); }
    QString setting(int client, int row) const override {
        const TForm2 *settings = state().clientForm2[slots_[size_t(client)]];
        return settings ? settings->Value(row) : QString();
    }
    int pointRowCount(int client) const override {
        const ui::Grid *g = points(client);
        return g ? g->rowCount() - 1 : 0;
    }
    const QString &pointCell(int client, int row, int col) const override { return points(client)->text(col, row); }

private:
    const ui::Grid *points(int client) const {
        const TForm4 *form = state().clientForm4[slots_[size_t(client)]];
        return form ? form->AdvStringGrid1 : nullptr;
    }
    std::vector<int> slots_;
};

// The slot of the index-th client in use, for naming it in a message.
int SlotOfClient(int index) {
    for (int q = 0; q < MAX_CLIENTS; ++q)
        if (state().clientSlotUsed[q] && index-- == 0) return q;
    return -1;
}

QString UnwritableValueText(const ProjectValuePlace &at) {
    QString text = latin(txt::kValueNotSavable) + ClientNodeName(kKindSettings, SlotOfClient(at.client));
    if (at.pointList)
        return text + latin(txt::kValuePlacePoints) + QString::number(at.row) + latin(txt::kValuePlaceColumn) +
               QString::number(at.col);
    return text + latin(txt::kValuePlaceSettings) + QString::number(at.row);
}

QString ExcessText(const ProjectExcess &excess, const ProjectLimits &limits) {
    if (excess.client < 0) return latin(txt::kCharsNotSavable).arg(excess.count).arg(limits.chars);
    return latin(txt::kRowsNotSavable)
        .arg(ClientNodeName(kKindSettings, SlotOfClient(excess.client)))
        .arg(excess.count)
        .arg(limits.pointRows);
}

}  // namespace

bool TForm3::AskToSaveProject(const char *question) {
    const ui::Answer answer = ui::desktop().askYesNoCancel(this, latin(question), latin(txt::kCaption));
    if (answer == ui::Answer::Cancel) return false;
    if (answer == ui::Answer::Yes) return SaveProject();
    return true;
}

bool TForm3::SaveProject() {
    if (ProjectTask::inProgress()) return false;
    if (state().clientCount == 0) {
        Box(this, txt::kNothingToSave);
        return false;
    }
    const std::optional<QString> chosen = ui::desktop().saveFileName(this, latin(txt::kSaveFilter));
    if (!chosen) return false;
    const QString name = ui::withExtension(*chosen, latin(kProjectExtension));
    // What Open would refuse is not written.
    const GridProject project;
    const ProjectLimits limits;
    const ProjectSaving saving = SaveProjectFile(this, name, project, limits);
    switch (saving.outcome) {
    case SaveOutcome::Refused:
        ui::desktop().messageBox(this,
                                 saving.unwritable ? UnwritableValueText(*saving.unwritable)
                                                   : ExcessText(*saving.excess, limits),
                                 latin(txt::kCaption));
        return false;
    case SaveOutcome::Cancelled: Box(this, txt::kSaveCancelled); return false;
    case SaveOutcome::NotOpened: Box(this, txt::kFileNotOpened); return false;
    case SaveOutcome::NotWritten: Box(this, txt::kFileNotWritten); return false;
    case SaveOutcome::Saved: break;
    }
    setWindowTitle(latin(txt::kMainCaptionPrefix) + QFileInfo(name).fileName());
    return true;
}

void TForm3::Save1Click() { SaveProject(); }

void TForm3::Open1Click() {
    if (ProjectTask::inProgress()) return;
    if (state().clientCount > 0 && !AskToSaveProject(txt::kSaveQuestion)) return;
    const std::optional<QString> name = ui::desktop().openFileName(this, latin(txt::kOpenFilter));
    if (!name) return;
    switch (OpenProjectFile(this, *name)) {
    case OpenOutcome::Opened: setWindowTitle(latin(txt::kMainCaptionPrefix) + QFileInfo(*name).fileName()); break;
    // The old clients are gone and the file's came only in part: the
    // clients shown are neither file's.
    case OpenOutcome::Stopped: setWindowTitle(latin(txt::kMainCaptionUntitled)); break;
    case OpenOutcome::Cancelled:
    case OpenOutcome::Refused: break;
    }
}

void TForm3::New1Click() {
    if (state().clientCount > 0) {
        if (!AskToSaveProject(txt::kSaveQuestion)) return;
        DeleteAllClientNodes();
    }
    // A new project has no file until it is saved; the old file's name
    // stays only on clients that could not be deleted.
    if (state().clientCount == 0) setWindowTitle(latin(txt::kMainCaptionUntitled));
}

}  // namespace tessivar
