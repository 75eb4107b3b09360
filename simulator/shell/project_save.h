// Saving the project to a file (the main window's Save, after its file
// dialog), as a project task (shell/project_task.h).
//
// The project is checked whole first, then its text is made a part at a
// time, in steps of the task, and written by a thread of its own to a
// temporary file beside the chosen one. Only when every part is written
// and on the disk is the temporary file renamed over the chosen one: a
// project Open would refuse, a write that fails and a save the user
// cancels all leave the old file as it was. Cancel works until the rename
// starts.
//
// Threads: the writer owns the file. The GUI thread hands it the parts
// through a short queue under the save's lock; the writer announces room
// in a full queue and its end. A writer left behind by a cancel (a write
// that does not return) ends on its own and removes its temporary file.
#ifndef TESSIVAR_SHELL_PROJECT_SAVE_H
#define TESSIVAR_SHELL_PROJECT_SAVE_H

#include <QString>
#include <optional>

#include "shell/project_file.h"

class QWidget;

namespace tessivar {

enum class SaveOutcome {
    Saved,
    Cancelled,   // by the user
    Refused,     // the project holds what a file cannot; nothing was written
    NotOpened,   // the file could not be created
    NotWritten,  // a write failed
};

struct ProjectSaving {
    SaveOutcome outcome = SaveOutcome::NotWritten;
    // When Refused: the first value the format cannot hold, or else how
    // the project is beyond the limits.
    std::optional<ProjectValuePlace> unwritable;
    std::optional<ProjectExcess> excess;
};

// Shows no message of its own: the caller words the outcome.
ProjectSaving SaveProjectFile(QWidget *owner, const QString &fileName, const ProjectSource &project,
                              const ProjectLimits &limits = {});

}  // namespace tessivar

#endif
