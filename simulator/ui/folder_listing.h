// What the file and folder pickers learn about the file system, and the
// threads that learn it. Nothing here opens an entry: a folder is read
// with opendir/readdir, an entry is classified by its directory type or
// by stat(), so a FIFO, a device or a /proc file whose read would block is
// never touched. Each call runs on a thread of its own, because even a
// stat() can hang on an unreachable network mount, and the GUI thread must
// never wait for one.
#ifndef TESSIVAR_UI_FOLDER_LISTING_H
#define TESSIVAR_UI_FOLDER_LISTING_H

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

namespace ui {

// One folder's entries, names only, each list sorted ignoring case.
// Hidden entries (a leading dot) are left out.
struct FolderListing {
    int error = 0;        // errno of opening or reading the folder; 0 = read
    QStringList folders;  // entries that are folders, links to folders included
    QStringList files;    // regular files (and links to them); only when asked
};

// Reads a folder. Runs on a worker thread; blocks as long as the kernel does.
FolderListing ListFolder(const QString &folder, bool withFiles);

// What a path names, by stat() alone.
enum class PathKind { Missing, Folder, File, Other, Error };
PathKind ProbePath(const QString &path, int *error = nullptr);

// Creates one folder; 0 or the errno of mkdir().
int MakeFolder(const QString &path);

// The listing function the pickers call; tests put in one that waits, to
// stand for a mount that does not answer. Null: ListFolder. GUI thread only.
using FolderLister = std::function<FolderListing(const QString &folder, bool withFiles)>;
void setFolderListerForTests(FolderLister lister);
FolderLister folderLister();

// Runs jobs on threads of their own and hands each job's continuation to
// the GUI thread, to run there while the receiver lives. The receiver's
// going drops the continuations still to come; a job stuck in the kernel
// is left to end on its own, holding nothing of the receiver's.
class FolderWorkers {
public:
    explicit FolderWorkers(QObject *receiver);
    ~FolderWorkers();
    FolderWorkers(const FolderWorkers &) = delete;
    FolderWorkers &operator=(const FolderWorkers &) = delete;

    // `job` runs on a new thread and returns what the GUI thread runs next.
    // False when no thread could be started (nothing runs then).
    bool run(std::function<std::function<void()>()> job);

    // Jobs of every receiver not finished yet (for tests that wait them out).
    static int running();

private:
    struct Mailbox;
    std::shared_ptr<Mailbox> mailbox_;
};

}  // namespace ui

#endif
