#include "ui/file_picker.h"

#include <QComboBox>
#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <cstring>

#include "ui/desktop.h"
#include "ui/gui_thread.h"

namespace ui {
namespace {

constexpr int kKindRole = Qt::UserRole;
enum EntryKind { kFolderEntry = 1, kFileEntry = 2 };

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
    Entries = new QListWidget(this);
    Entries->setObjectName(QStringLiteral("Entries"));
    Entries->setSelectionMode(QAbstractItemView::SingleSelection);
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

    if (mode_ == Mode::Folder) {
        for (QWidget *w : {static_cast<QWidget *>(nameLabel), static_cast<QWidget *>(typeLabel),
                           static_cast<QWidget *>(NameEdit), static_cast<QWidget *>(FilterBox)})
            w->hide();
    }
    const QStringList parts = filter.split(u'|');
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        if (parts[i].trimmed().isEmpty() && parts[i + 1].trimmed().isEmpty()) continue;
        std::vector<QRegularExpression> patterns;
        for (const QString &p : parts[i + 1].split(u';', Qt::SkipEmptyParts))
            patterns.emplace_back(QRegularExpression::wildcardToRegularExpression(p.trimmed()),
                                  QRegularExpression::CaseInsensitiveOption);
        filterTexts_ << qtFileFilter(parts[i] + u'|' + parts[i + 1] + u'|');
        filterPatterns_.push_back(std::move(patterns));
    }
    FilterBox->addItems(filterTexts_);

    connect(PathEdit, &QLineEdit::returnPressed, this, [this] { showFolder(PathEdit->text().trimmed()); });
    connect(UpButton, &QPushButton::clicked, this, [this] { showFolder(QStringLiteral("..")); });
    connect(Entries, &QListWidget::itemActivated, this, [this](QListWidgetItem *item) { entryActivated(item); });
    connect(Entries, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) {
        if (mode_ != Mode::Folder && item->data(kKindRole).toInt() == kFileEntry) NameEdit->setText(item->text());
    });
    connect(NameEdit, &QLineEdit::returnPressed, this, [this] { confirm(); });
    connect(FilterBox, &QComboBox::currentIndexChanged, this, [this] { fillEntries(); });
    connect(OkButton, &QPushButton::clicked, this, [this] { confirm(); });
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);

    showFolder(startFolder.isEmpty() ? QDir::currentPath() : startFolder);
    if (mode_ == Mode::Folder) Entries->setFocus();
    else NameEdit->setFocus();
}

FilePicker::~FilePicker() = default;

QString FilePicker::absolute(const QString &path) const {
    // Lexical only: resolving links or checking the path would touch the
    // file system on the GUI thread.
    if (QDir::isAbsolutePath(path)) return QDir::cleanPath(path);
    return QDir::cleanPath(folder_ + u'/' + path);
}

void FilePicker::showFolder(const QString &path) {
    UI_GUI_THREAD();
    folder_ = absolute(path.isEmpty() ? folder_ : path);
    PathEdit->setText(folder_);
    shown_ = FolderListing{};
    Entries->clear();
    listing_ = true;
    const quint64 generation = ++listGeneration_;
    setStatus(QStringLiteral("Reading ") + folder_ + QStringLiteral(" ..."));
    const FolderLister lister = folderLister();
    const QString folder = folder_;
    const bool withFiles = mode_ != Mode::Folder;
    const bool started = workers_.run([this, lister, folder, withFiles, generation] {
        FolderListing listing = lister(folder, withFiles);
        return std::function<void()>([this, generation, listing = std::move(listing)] { listed(generation, listing); });
    });
    if (!started) {
        listing_ = false;
        setStatus(QStringLiteral("Cannot read ") + folder_ + QStringLiteral(": no thread to read it"));
    }
}

void FilePicker::listed(quint64 generation, const FolderListing &listing) {
    if (generation != listGeneration_) return;  // the user went elsewhere since
    listing_ = false;
    shown_ = listing;
    fillEntries();
    if (listing.error != 0) setStatus(QStringLiteral("Cannot read ") + folder_ + QStringLiteral(": ") + systemText(listing.error));
    else if (!probing_) setStatus(QString());
}

void FilePicker::fillEntries() {
    Entries->clear();
    const QIcon folderIcon = style()->standardIcon(QStyle::SP_DirIcon);
    const QIcon fileIcon = style()->standardIcon(QStyle::SP_FileIcon);
    for (const QString &name : std::as_const(shown_.folders)) {
        auto *item = new QListWidgetItem(folderIcon, name, Entries);
        item->setData(kKindRole, kFolderEntry);
    }
    const int filter = FilterBox->currentIndex();
    for (const QString &name : std::as_const(shown_.files)) {
        bool matches = filter < 0 || filter >= static_cast<int>(filterPatterns_.size());
        if (!matches) {
            for (const QRegularExpression &pattern : filterPatterns_[static_cast<size_t>(filter)])
                matches = matches || pattern.match(name).hasMatch();
        }
        if (!matches) continue;
        auto *item = new QListWidgetItem(fileIcon, name, Entries);
        item->setData(kKindRole, kFileEntry);
    }
}

void FilePicker::entryActivated(QListWidgetItem *item) {
    if (!item) return;
    if (item->data(kKindRole).toInt() == kFolderEntry) {
        showFolder(item->text());
        return;
    }
    NameEdit->setText(item->text());
    confirm();
}

void FilePicker::confirm() {
    UI_GUI_THREAD();
    const QListWidgetItem *selected = Entries->currentItem();
    const bool folderSelected = selected && selected->isSelected() && selected->data(kKindRole).toInt() == kFolderEntry;
    if (mode_ == Mode::Folder) {
        // A path typed and not gone to yet comes first, then the folder
        // selected in the list, then the folder shown.
        const QString typed = PathEdit->text().trimmed();
        if (!typed.isEmpty() && absolute(typed) != folder_) probe(absolute(typed));
        else if (folderSelected) probe(absolute(selected->text()));
        else probe(folder_);
        return;
    }
    const QString name = NameEdit->text().trimmed();
    if (name.isEmpty()) {
        if (folderSelected) showFolder(selected->text());
        return;
    }
    probe(absolute(name));
}

void FilePicker::probe(const QString &path) {
    probing_ = true;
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
    setStatus(QString());
    if (kind == PathKind::Error) {
        setStatus(QStringLiteral("Cannot reach ") + path + QStringLiteral(": ") + systemText(error));
        return;
    }
    switch (mode_) {
    case Mode::Folder:
        if (kind == PathKind::Folder) finish(path);
        else if (kind == PathKind::Missing) createFolder(path);
        else setStatus(path + QStringLiteral(" is not a folder"));
        return;
    case Mode::Open:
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
    const auto answer = QMessageBox::question(this, windowTitle(),
                                              QStringLiteral("The folder ") + path +
                                                  QStringLiteral(" does not exist. Create it?"),
                                              QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
    if (answer != QMessageBox::Yes) return;
    probing_ = true;
    const quint64 generation = ++probeGeneration_;
    setStatus(QStringLiteral("Creating ") + path + QStringLiteral(" ..."));
    const bool started = workers_.run([this, path, generation] {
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
    chosen_ = path;
    accept();
}

void FilePicker::setStatus(const QString &text) { StatusLabel->setText(text); }

}  // namespace ui
