#include "ui/folder_listing.h"

#include <QFile>
#include <QMetaObject>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/types.h>
#include <thread>
#include <unistd.h>

#include "ui/gui_thread.h"

namespace ui {
namespace {

void sortNames(QStringList &names) {
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
        const int folded = a.compare(b, Qt::CaseInsensitive);
        return folded != 0 ? folded < 0 : a < b;
    });
}

FolderLister gLister;
std::atomic<int> gRunning{0};

}  // namespace

FolderListing ListFolder(const QString &folder, bool withFiles) {
    FolderListing listing;
    DIR *dir = opendir(QFile::encodeName(folder).constData());
    if (!dir) {
        listing.error = errno;
        return listing;
    }
    const int fd = dirfd(dir);
    for (;;) {
        errno = 0;
        const dirent *entry = readdir(dir);
        if (!entry) {
            listing.error = errno;
            break;
        }
        const char *name = entry->d_name;
        if (name[0] == '.') continue;  // ".", ".." and hidden entries
        bool isFolder = entry->d_type == DT_DIR;
        bool isFile = entry->d_type == DT_REG;
        if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
            // stat() follows a link without opening what it names.
            struct stat st {};
            if (fstatat(fd, name, &st, 0) != 0) continue;  // a dangling link
            isFolder = S_ISDIR(st.st_mode);
            isFile = S_ISREG(st.st_mode);
        }
        if (isFolder) listing.folders << QFile::decodeName(name);
        else if (isFile && withFiles) listing.files << QFile::decodeName(name);
    }
    closedir(dir);
    sortNames(listing.folders);
    sortNames(listing.files);
    return listing;
}

PathKind ProbePath(const QString &path, int *error) {
    struct stat st {};
    if (stat(QFile::encodeName(path).constData(), &st) != 0) {
        if (error) *error = errno;
        return errno == ENOENT || errno == ENOTDIR ? PathKind::Missing : PathKind::Error;
    }
    if (error) *error = 0;
    if (S_ISDIR(st.st_mode)) return PathKind::Folder;
    return S_ISREG(st.st_mode) ? PathKind::File : PathKind::Other;
}

int MakeFolder(const QString &path) {
    return mkdir(QFile::encodeName(path).constData(), 0777) == 0 ? 0 : errno;
}

void setFolderListerForTests(FolderLister lister) {
    UI_GUI_THREAD();
    gLister = std::move(lister);
}

FolderLister folderLister() {
    UI_GUI_THREAD();
    if (gLister) return gLister;
    return ListFolder;
}

namespace {

// Taken around the making of a delivery and before the GUI thread runs it;
// found without reading the delivery itself (a lock inside it could not be).
std::mutex &HandOverLock() {
    static std::mutex lock;
    return lock;
}

}  // namespace

// The receiver, cleared under the lock when it goes: a worker posts to it
// only while holding the lock, so it never posts to a receiver being freed.
struct FolderWorkers::Mailbox {
    std::mutex mutex;
    QObject *receiver = nullptr;
};

FolderWorkers::FolderWorkers(QObject *receiver) : mailbox_(std::make_shared<Mailbox>()) {
    mailbox_->receiver = receiver;
}

FolderWorkers::~FolderWorkers() {
    const std::lock_guard<std::mutex> lock(mailbox_->mutex);
    mailbox_->receiver = nullptr;
}

bool FolderWorkers::run(std::function<std::function<void()>()> job) {
    gRunning.fetch_add(1);
    try {
        std::thread([mailbox = mailbox_, job = std::move(job)]() mutable {
            std::function<void()> next = job();
            job = nullptr;
            {
                const std::lock_guard<std::mutex> lock(mailbox->mutex);
                if (mailbox->receiver && next) {
                    // The call and what it holds are made under the hand-over
                    // lock, which the GUI thread takes before it reads any of
                    // it: the hand-over is visible to the sanitizers, which
                    // cannot see into Qt's event queue.
                    const std::lock_guard<std::mutex> handOver(HandOverLock());
                    auto deliver = [next = std::move(next)] {
                        { const std::lock_guard<std::mutex> seen(HandOverLock()); }
                        next();
                    };
                    QMetaObject::invokeMethod(mailbox->receiver, std::move(deliver), Qt::QueuedConnection);
                }
            }
            // Everything the job held is gone before it counts as finished.
            next = nullptr;
            mailbox.reset();
            gRunning.fetch_sub(1);
        }).detach();
    } catch (const std::system_error &) {
        gRunning.fetch_sub(1);
        return false;
    }
    return true;
}

int FolderWorkers::running() { return gRunning.load(); }

}  // namespace ui
