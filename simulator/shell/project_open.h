// Opening a project file (the main window's Open, after its save question
// and file dialog), as a project task (shell/project_task.h).
//
// The file is read and checked on a thread of its own while the progress
// dialog is up; Cancel then ends the open and leaves the current project
// as it was. Only a file that passed every check replaces the project:
// from there on the open cannot be cancelled. The current clients' point
// lists are emptied a part at a time and the clients deleted one by one,
// then the file's clients are added one by one and their point lists
// filled a part at a time, in steps of the task.
//
// Threads: the reader owns the file and its parsed text until it hands the
// result over under the open's lock; it never touches a widget. A reader
// left behind by a cancel (a read that does not return) ends on its own.
#ifndef TESSIVAR_SHELL_PROJECT_OPEN_H
#define TESSIVAR_SHELL_PROJECT_OPEN_H

#include <QString>

class QWidget;

namespace tessivar {

enum class OpenOutcome {
    Opened,     // every client of the file was added
    Cancelled,  // by the user, before anything changed
    Refused,    // the file could not be read, is damaged or too large (the message was shown)
    Stopped,    // a client could not be added (the reason was shown)
};

OpenOutcome OpenProjectFile(QWidget *owner, const QString &fileName);

}  // namespace tessivar

#endif
