// The program's file and folder dialog: a folder picker that can create the
// folder typed into it, and the open and save dialogs of the project and
// text files.
//
// Qt's own dialog classifies every entry of a folder by sniffing its
// contents on the GUI thread (a read of /proc/kmsg there never returns) and
// stats paths on the GUI thread. This one lists names only, never opens an
// entry, and does every file-system call on a worker (folder_listing.h):
// a folder that does not answer leaves the dialog usable, shows "Reading",
// and can be left for another or cancelled. A listing arrives sorted and
// fills the list a part at a time, each part in a turn of its own of the
// event loop, so a folder of hundreds of thousands of names leaves the
// window repainting and Cancel answering while it fills.
#ifndef TESSIVAR_UI_FILE_PICKER_H
#define TESSIVAR_UI_FILE_PICKER_H

#include <QDialog>
#include <QRegularExpression>
#include <QStringList>
#include <vector>

#include "ui/folder_listing.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;

namespace ui {

class EntryModel;

class FilePicker : public QDialog {
    Q_OBJECT
public:
    enum class Mode {
        Folder,  // pick a folder; one typed that does not exist is created after asking
        Open,    // pick an existing regular file
        Save,    // name a file, existing or new
    };

    // `filter` in the program's "text|pattern|" form (Open and Save).
    FilePicker(QWidget *parent, Mode mode, const QString &startFolder, const QString &filter = QString());
    ~FilePicker() override;

    // The path picked; empty until the dialog is accepted.
    QString chosen() const { return chosen_; }
    // The folder shown.
    QString folder() const { return folder_; }
    // A listing, the filling of the list or a check of the picked path is
    // still on its way.
    bool busy() const { return listing_ || filling_ || probing_; }

    // Shows another folder (a relative path counts from the folder shown).
    void showFolder(const QString &path);

    QLineEdit *PathEdit;       // the folder shown; Enter goes to what is typed
    QPushButton *UpButton;
    QListView *Entries;        // folders, then the files the filter lets through
    // The names the list shows, in its order.
    QStringList entryNames() const;

    void done(int result) override;
    QLineEdit *NameEdit;       // Open and Save: the file name
    QComboBox *FilterBox;      // Open and Save
    QLabel *StatusLabel;       // "Reading ...", or what went wrong
    QPushButton *OkButton;
    QPushButton *CancelButton;

private:
    QString absolute(const QString &path) const;
    void listed(quint64 generation, const FolderListing &listing);
    void fillEntries();
    void fillPart(quint64 generation);
    void entryActivated(const QModelIndex &index);
    void confirm();
    void probe(const QString &path);
    void probed(quint64 generation, const QString &path, PathKind kind, int error);
    void createFolder(const QString &path);
    void finish(const QString &path);
    void setStatus(const QString &text);

    Mode mode_;
    QString folder_;
    QString chosen_;
    QStringList filterTexts_;
    std::vector<std::vector<QRegularExpression>> filterPatterns_;
    FolderListing shown_;
    EntryModel *model_;
    qsizetype filled_ = 0;  // names of shown_ (folders, then files) looked at
    quint64 listGeneration_ = 0;
    quint64 fillGeneration_ = 0;
    quint64 probeGeneration_ = 0;
    bool listing_ = false;
    bool filling_ = false;
    bool probing_ = false;
    FolderWorkers workers_;
};

}  // namespace ui

#endif
