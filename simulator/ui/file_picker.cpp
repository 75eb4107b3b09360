/*
 * Runs a modal file or folder chooser that keeps the GUI thread off the file system. Folder
 * listings, path checks and folder creation run as jobs on workers_, and each job returns a
 * closure that hands its result to listed(), probed() or the creation lambda. Three counters drop
 * stale results: listGeneration_ per folder shown, probeGeneration_ per check or creation, and
 * fillGeneration_ per filling of the list. A listing kept in shown_ is poured into EntryModel in
 * timed parts and refilled from there when the filter changes. OK, Enter or activation always
 * probes the path first, and only finish() sets chosen_ and accepts.
 */
#include "ui/file_picker.h"

#include <QAbstractListModel>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QItemSelectionModel>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <cstring>
#include <vector>

#include "ui/desktop.h"
#include "ui/gui_thread.h"

namespace ui {
namespace {

// One part of the filling: it ends after this long or this many names put
// into the list, whichever comes first, and the event loop turns before the
// next.
constexpr qint64 kFillPartMs = 8;
constexpr int kFillPartNames = 20000;

}  // namespace

// The list's names, folders first: rows are added at the end in blocks,
// one insertion each, so a part costs the same however long the list is.
class EntryModel : public QAbstractListModel {
public:
    // folder decides the icon and whether activating the entry opens it or chooses it.
    struct Entry {
        QString name;
        bool folder;
    };

    EntryModel(QObject *parent, QIcon folderIcon, QIcon fileIcon)
        : QAbstractListModel(parent), folderIcon_(std::move(folderIcon)), fileIcon_(std::move(fileIcon)) {}

    // A model reset rather than row removal, since the whole list goes at once.
    void clear() {
        beginResetModel();
        entries_.clear();
        endResetModel();
    }
    // The early return keeps beginInsertRows from being given a last row one before the first.
    void append(std::vector<Entry> &&block) {
        if (block.empty()) return;
        const int first = static_cast<int>(entries_.size());
        beginInsertRows(QModelIndex(), first, first + static_cast<int>(block.size()) - 1);
        entries_.insert(entries_.end(), std::make_move_iterator(block.begin()), std::make_move_iterator(block.end()));
        endInsertRows();
    }
    // Null for an invalid or out-of-range index; callers test it before use.
    const Entry *at(const QModelIndex &index) const {
        if (!index.isValid() || index.row() >= static_cast<int>(entries_.size())) return nullptr;
        return &entries_[static_cast<size_t>(index.row())];
    }

    // A flat list: only the invisible root has rows.
    int rowCount(const QModelIndex &parent = QModelIndex()) const override {
        return parent.isValid() ? 0 : static_cast<int>(entries_.size());
    }
    QVariant data(const QModelIndex &index, int role) const override {
        const Entry *e = at(index);
        if (!e) return QVariant();
        if (role == Qt::DisplayRole) return e->name;
        if (role == Qt::DecorationRole) return e->folder ? folderIcon_ : fileIcon_;
        return QVariant();
    }

private:
    std::vector<Entry> entries_;
    QIcon folderIcon_, fileIcon_;
};

namespace {

QString systemText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

QString titleOf(FilePicker::Mode mode) {
    switch (mode) {
    case FilePicker::Mode::Folder: return QStringLiteral("Select Folder");
    case FilePicker::Mode::Open: return QStringLiteral("Open");
    case FilePicker::Mode::Save: return QStringLiteral("Save As");
    }
    return QString();
}

QString okCaption(FilePicker::Mode mode) {
    switch (mode) {
    case FilePicker::Mode::Folder: return QStringLiteral("Select");
    case FilePicker::Mode::Open: return QStringLiteral("Open");
    case FilePicker::Mode::Save: return QStringLiteral("Save");
    }
    return QString();
}

}  // namespace

// Builds the widgets, parses the filter into pattern lists and wires the signals, then starts
// listing the first folder before the dialog is shown.
FilePicker::FilePicker(QWidget *parent, Mode mode, const QString &startFolder, const QString &filter)
    : QDialog(parent), mode_(mode), workers_(this) {
    UI_GUI_THREAD();
    setObjectName(QStringLiteral("FilePicker"));
    setWindowTitle(titleOf(mode));
    setModal(true);
    resize(640, 440);

    PathEdit = new QLineEdit(this);
    PathEdit->setObjectName(QStringLiteral("PathEdit"));
    UpButton = new QPushButton(style()->standardIcon(QStyle::SP_FileDialogToParent), QString(), this);
    UpButton->setObjectName(QStringLiteral("UpButton"));
    UpButton->setToolTip(QStringLiteral("Up one level"));
    Entries = new QListView(this);
    Entries->setObjectName(QStringLiteral("Entries"));
    Entries->setSelectionMode(QAbstractItemView::SingleSelection);
    Entries->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Every row as tall as the first: laying out a long list measures none.
    Entries->setUniformItemSizes(true);
    model_ = new EntryModel(this, style()->standardIcon(QStyle::SP_DirIcon), style()->standardIcon(QStyle::SP_FileIcon));
    Entries->setModel(model_);
    NameEdit = new QLineEdit(this);
    NameEdit->setObjectName(QStringLiteral("NameEdit"));
    FilterBox = new QComboBox(this);
    FilterBox->setObjectName(QStringLiteral("FilterBox"));
    StatusLabel = new QLabel(this);
    StatusLabel->setObjectName(QStringLiteral("StatusLabel"));
    StatusLabel->setWordWrap(true);
    OkButton = new QPushButton(okCaption(mode), this);
    OkButton->setObjectName(QStringLiteral("OkButton"));
    CancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    CancelButton->setObjectName(QStringLiteral("CancelButton"));
    // Enter in the path field goes to that folder; it must not also press
    // a default button.
    OkButton->setAutoDefault(false);
    CancelButton->setAutoDefault(false);
    UpButton->setAutoDefault(false);

    auto *layout = new QGridLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Look in:"), this), 0, 0);
    layout->addWidget(PathEdit, 0, 1);
    layout->addWidget(UpButton, 0, 2);
    layout->addWidget(Entries, 1, 0, 1, 3);
    layout->addWidget(StatusLabel, 2, 0, 1, 3);
    auto *nameLabel = new QLabel(QStringLiteral("File name:"), this);
    auto *typeLabel = new QLabel(QStringLiteral("Files of type:"), this);
    layout->addWidget(nameLabel, 3, 0);
    layout->addWidget(NameEdit, 3, 1, 1, 2);
    layout->addWidget(typeLabel, 4, 0);
    layout->addWidget(FilterBox, 4, 1, 1, 2);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(OkButton);
    buttons->addWidget(CancelButton);
    layout->addLayout(buttons, 5, 0, 1, 3);
    layout->setColumnStretch(1, 1);

    // Choosing a folder needs neither a file name nor a filter, so those rows are hidden.
    if (mode_ == Mode::Folder) {
        for (QWidget *w : {static_cast<QWidget *>(nameLabel), static_cast<QWidget *>(typeLabel),
                           static_cast<QWidget *>(NameEdit), static_cast<QWidget *>(FilterBox)})
            w->hide();
    }
    const QStringList parts = filter.split(u'|');
    // The same pairwise walk as qtFileFilter. Each kept pair adds one combo text and one pattern
    // list at the same index, so FilterBox's current index picks the matching filterPatterns_
    // entry. "C|*.a; *.b|" gives two case-insensitive wildcard patterns.
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        if (parts[i].trimmed().isEmpty() && parts[i + 1].trimmed().isEmpty()) continue;
        std::vector<QRegularExpression> patterns;
        // SkipEmptyParts drops the empty piece in "*.a;;*.b" or after a trailing ';'.
        for (const QString &p : parts[i + 1].split(u';', Qt::SkipEmptyParts)) {
            patterns.emplace_back(QRegularExpression::wildcardToRegularExpression(p.trimmed()),
                                  QRegularExpression::CaseInsensitiveOption);
            // Compiled now, before the dialog shows, not in the first part
            // of a listing.
            patterns.back().optimize();
        }
        // Re-joined into the program's form so that qtFileFilter makes the combo's text.
        filterTexts_ << qtFileFilter(parts[i] + u'|' + parts[i + 1] + u'|');
        filterPatterns_.push_back(std::move(patterns));
    }
    FilterBox->addItems(filterTexts_);

    // A typed path is taken relative to the shown folder (see absolute).
    connect(PathEdit, &QLineEdit::returnPressed, this, [this] { showFolder(PathEdit->text().trimmed()); });
    connect(UpButton, &QPushButton::clicked, this, [this] { showFolder(QStringLiteral("..")); });
    connect(Entries, &QListView::activated, this, [this](const QModelIndex &index) { entryActivated(index); });
    // The file the list's current entry is, chosen by a click or the keys.
    connect(Entries->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex &index) {
        const EntryModel::Entry *e = model_->at(index);
        // In Folder mode NameEdit is hidden, and folders are never copied into it.
        if (mode_ != Mode::Folder && e && !e->folder) NameEdit->setText(e->name);
    });
    connect(NameEdit, &QLineEdit::returnPressed, this, [this] { confirm(); });
    // A filter change refills from the listing already read, without reading the folder again.
    connect(FilterBox, &QComboBox::currentIndexChanged, this, [this] { fillEntries(); });
    connect(OkButton, &QPushButton::clicked, this, [this] { confirm(); });
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);

    // An empty start folder falls back to the process's working directory.
    showFolder(startFolder.isEmpty() ? QDir::currentPath() : startFolder);
    if (mode_ == Mode::Folder) Entries->setFocus();
    else NameEdit->setFocus();
}

FilePicker::~FilePicker() = default;

QStringList FilePicker::entryNames() const {
    QStringList names;
    // Rows in display order, folders first, and only those added so far.
    for (int row = 0; row < model_->rowCount(); ++row) names << model_->at(model_->index(row))->name;
    return names;
}

void FilePicker::done(int result) {
    // A list still filling stops filling.
    ++fillGeneration_;
    filling_ = false;
    QDialog::done(result);
}

QString FilePicker::absolute(const QString &path) const {
    // Lexical only: resolving links or checking the path would touch the
    // file system on the GUI thread.
    if (QDir::isAbsolutePath(path)) return QDir::cleanPath(path);
    // With /a/b shown, ".." gives /a and "c/../d" gives /a/b/d.
    return QDir::cleanPath(folder_ + u'/' + path);
}

void FilePicker::showFolder(const QString &path) {
    UI_GUI_THREAD();
    // An empty path re-reads the shown folder.
    folder_ = absolute(path.isEmpty() ? folder_ : path);
    PathEdit->setText(folder_);
    // Emptying the listing and bumping fillGeneration_ stops any part still queued for the old
    // folder before the model is cleared.
    shown_ = FolderListing{};
    ++fillGeneration_;
    filling_ = false;
    model_->clear();
    listing_ = true;
    // Each showFolder gets a new number; a listing that arrives for an older one is dropped in
    // listed().
    const quint64 generation = ++listGeneration_;
    setStatus(QStringLiteral("Reading ") + folder_ + QStringLiteral(" ..."));
    // The lister, folder and mode are captured by value; the job touches this only in the closure
    // it hands back.
    const FolderLister lister = folderLister();
    const QString folder = folder_;
    const bool withFiles = mode_ != Mode::Folder;
    // The job only reads the folder; withFiles false lists folders only.
    const bool started = workers_.run([this, lister, folder, withFiles, generation] {
        FolderListing listing = lister(folder, withFiles);
        return std::function<void()>([this, generation, listing = std::move(listing)] { listed(generation, listing); });
    });
    // If no worker takes the job, the list stays empty and the status says why.
    if (!started) {
        listing_ = false;
        setStatus(QStringLiteral("Cannot read ") + folder_ + QStringLiteral(": no thread to read it"));
    }
}

void FilePicker::listed(quint64 generation, const FolderListing &listing) {
    if (generation != listGeneration_) return;  // the user went elsewhere since
    listing_ = false;
    // Kept so that a filter change can refill without another read.
    shown_ = listing;
    fillEntries();
}

void FilePicker::fillEntries() {
    model_->clear();
    // filled_ counts listing entries examined, not rows added; files the filter rejects advance it
    // too.
    filled_ = 0;
    filling_ = true;
    // Each fill gets a new generation, so parts still queued from an earlier fill stop.
    fillPart(++fillGeneration_);
}

// Puts the next part of the listing's names into the list (the files those
// the filter lets through), and asks for the next part in a later turn of
// the event loop until the listing is done.
void FilePicker::fillPart(quint64 generation) {
    if (generation != fillGeneration_) return;  // another folder or filter since
    // Indexes below folders are folders, the rest files: with 3 folders and 5 files, i = 4 is
    // files[1].
    const qsizetype folders = shown_.folders.size();
    const qsizetype all = folders + shown_.files.size();
    const int filter = FilterBox->currentIndex();
    // An index outside the pattern lists, such as -1 for an empty combo, lets every file through.
    const bool filtered = filter >= 0 && filter < static_cast<int>(filterPatterns_.size());
    std::vector<EntryModel::Entry> block;
    QElapsedTimer part;
    part.start();
    // Only names put into the block count towards the name limit; rejected files count only
    // against the time.
    while (filled_ < all && static_cast<int>(block.size()) < kFillPartNames && part.elapsed() < kFillPartMs) {
        const qsizetype i = filled_++;
        if (i < folders) {
            block.push_back({shown_.folders[i], true});
            continue;
        }
        const QString &name = shown_.files[i - folders];
        bool matches = !filtered;
        if (filtered) {
            // A file passes if any of the filter's patterns matches its name.
            for (const QRegularExpression &pattern : filterPatterns_[static_cast<size_t>(filter)])
                matches = matches || pattern.match(name).hasMatch();
        }
        if (matches) block.push_back({name, false});
    }
    model_->append(std::move(block));
    if (filled_ < all) {
        // A zero timeout queues the next part behind pending events, so the dialog keeps painting
        // and reacting between parts.
        QTimer::singleShot(0, this, [this, generation] { fillPart(generation); });
        return;
    }
    filling_ = false;
    // The status is set only once the list is full: a read error's text, or empty unless a check
    // is running, whose status then stays.
    if (shown_.error != 0) setStatus(QStringLiteral("Cannot read ") + folder_ + QStringLiteral(": ") + systemText(shown_.error));
    else if (!probing_) setStatus(QString());
}

// A folder opens; a file is put into the name field and confirmed.
void FilePicker::entryActivated(const QModelIndex &index) {
    const EntryModel::Entry *e = model_->at(index);
    if (!e) return;
    if (e->folder) {
        showFolder(e->name);
        return;
    }
    NameEdit->setText(e->name);
    confirm();
}

void FilePicker::confirm() {
    UI_GUI_THREAD();
    const QModelIndex current = Entries->currentIndex();
    const EntryModel::Entry *selected = model_->at(current);
    // The current row alone is not enough: it must also be selected, so a deselected current
    // folder does not count.
    const bool folderSelected =
        selected && selected->folder && Entries->selectionModel()->isSelected(current);
    if (mode_ == Mode::Folder) {
        // A path typed and not gone to yet comes first, then the folder
        // selected in the list, then the folder shown.
        const QString typed = PathEdit->text().trimmed();
        // With /a shown and "b" typed, /a/b is checked; typing "/a" itself falls through to the
        // list.
        if (!typed.isEmpty() && absolute(typed) != folder_) probe(absolute(typed));
        else if (folderSelected) probe(absolute(selected->name));
        else probe(folder_);
        return;
    }
    const QString name = NameEdit->text().trimmed();
    // With no name, OK or Enter on a selected folder opens it; otherwise nothing happens.
    if (name.isEmpty()) {
        if (folderSelected) showFolder(selected->name);
        return;
    }
    // Every choice goes through a probe on a worker, so the GUI thread never checks the path
    // itself.
    probe(absolute(name));
}

void FilePicker::probe(const QString &path) {
    probing_ = true;
    // A newer probe or a folder creation makes this result stale through probeGeneration_.
    const quint64 generation = ++probeGeneration_;
    setStatus(QStringLiteral("Checking ") + path + QStringLiteral(" ..."));
    const bool started = workers_.run([this, path, generation] {
        int error = 0;
        const PathKind kind = ProbePath(path, &error);
        return std::function<void()>([this, generation, path, kind, error] { probed(generation, path, kind, error); });
    });
    if (!started) {
        probing_ = false;
        setStatus(QStringLiteral("Cannot check ") + path + QStringLiteral(": no thread to check it"));
    }
}

void FilePicker::probed(quint64 generation, const QString &path, PathKind kind, int error) {
    if (generation != probeGeneration_) return;  // pressed again since
    probing_ = false;
    // Clears the checking text before any outcome sets its own.
    setStatus(QString());
    if (kind == PathKind::Error) {
        setStatus(QStringLiteral("Cannot reach ") + path + QStringLiteral(": ") + systemText(error));
        return;
    }
    switch (mode_) {
    case Mode::Folder:
        // In Folder mode a missing path is offered for creation; a file or another kind is
        // refused.
        if (kind == PathKind::Folder) finish(path);
        else if (kind == PathKind::Missing) createFolder(path);
        else setStatus(path + QStringLiteral(" is not a folder"));
        return;
    case Mode::Open:
        // A folder typed as a name is opened and the name field cleared.
        if (kind == PathKind::Folder) {
            NameEdit->clear();
            showFolder(path);
        } else if (kind == PathKind::File) {
            finish(path);
        } else if (kind == PathKind::Missing) {
            setStatus(path + QStringLiteral(" does not exist"));
        } else {
            setStatus(path + QStringLiteral(" is not a file"));
        }
        return;
    case Mode::Save:
        if (kind == PathKind::Folder) {
            NameEdit->clear();
            showFolder(path);
        } else if (kind == PathKind::File || kind == PathKind::Missing) {
            finish(path);
        } else {
            // A FIFO or a device: writing to it could wait for ever.
            setStatus(path + QStringLiteral(" is not a file"));
        }
        return;
    }
}

void FilePicker::createFolder(const QString &path) {
    // Asked on the GUI thread, modal over the picker, with Yes as the default.
    const auto answer = QMessageBox::question(this, windowTitle(),
                                              QStringLiteral("The folder ") + path +
                                                  QStringLiteral(" does not exist. Create it?"),
                                              QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
    if (answer != QMessageBox::Yes) return;
    probing_ = true;
    // Shares probeGeneration_ with probe(), so pressing OK again while the folder is being created
    // drops this result.
    const quint64 generation = ++probeGeneration_;
    setStatus(QStringLiteral("Creating ") + path + QStringLiteral(" ..."));
    const bool started = workers_.run([this, path, generation] {
        // MakeFolder's 0 means success; any other value is an error number for systemText.
        const int error = MakeFolder(path);
        return std::function<void()>([this, generation, path, error] {
            if (generation != probeGeneration_) return;
            probing_ = false;
            if (error == 0) finish(path);
            else setStatus(QStringLiteral("Cannot create ") + path + QStringLiteral(": ") + systemText(error));
        });
    });
    if (!started) {
        probing_ = false;
        setStatus(QStringLiteral("Cannot create ") + path + QStringLiteral(": no thread to create it"));
    }
}

void FilePicker::finish(const QString &path) {
    // chosen_ is set before accept(), so chosen() is ready once exec() returns Accepted.
    chosen_ = path;
    accept();
}

void FilePicker::setStatus(const QString &text) { StatusLabel->setText(text); }

}  // namespace ui
