// The program's file and folder dialog: a folder picker that can create the
// folder typed into it, and the open and save dialogs of the project and
// text files.
//
// Qt's own dialog classifies every entry of a folder by sniffing its
// contents on the GUI thread (a read of /proc/kmsg there never returns) and
// stats paths on the GUI thread. This one lists names only, never opens an
// entry, and does every file-system call on a worker (folder_listing.h):
// a folder that does not answer leaves the dialog usable, shows "Reading",
// and can be left for another or cancelled.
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
class QListWidget;
class QListWidgetItem;
class QPushButton;

namespace ui {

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
    // A listing or a check of the picked path is still on its way.
    bool busy() const { return listing_ || probing_; }

    // Shows another folder (a relative path counts from the folder shown).
    void showFolder(const QString &path);

    QLineEdit *PathEdit;       // the folder shown; Enter goes to what is typed
    QPushButton *UpButton;
    QListWidget *Entries;      // folders, then the files the filter lets through
    QLineEdit *NameEdit;       // Open and Save: the file name
    QComboBox *FilterBox;      // Open and Save
    QLabel *StatusLabel;       // "Reading ...", or what went wrong
    QPushButton *OkButton;
    QPushButton *CancelButton;

private:
    QString absolute(const QString &path) const;
    void listed(quint64 generation, const FolderListing &listing);
    void fillEntries();
    void entryActivated(QListWidgetItem *item);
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
    quint64 listGeneration_ = 0;
    quint64 probeGeneration_ = 0;
    bool listing_ = false;
    bool probing_ = false;
    FolderWorkers workers_;
};

}  // namespace ui

#endif
