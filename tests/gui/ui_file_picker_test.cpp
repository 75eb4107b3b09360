// The program's file and folder dialog, driven offscreen: it lists folders
// (and, to open or save, the files its filter lets through) without ever
// opening an entry, so a FIFO with no writer and a link to /proc/kmsg are
// harmless; /proc itself lists; a folder that does not answer leaves the
// dialog usable; a typed folder is created after asking; the desktop
// service's dialogs are this one.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QSet>
#include <QTest>
#include <QTemporaryDir>
#include <QTimer>
#include <condition_variable>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "support/gui_test.h"
#include "ui/file_picker.h"

namespace {

using guitest::GuiTest;
using guitest::saveShot;
using guitest::settle;
using ui::FilePicker;

QStringList entryNames(const FilePicker &picker) { return picker.entryNames(); }

QModelIndex entry(const FilePicker &picker, const QString &name) {
    const int row = static_cast<int>(picker.entryNames().indexOf(name));
    return row < 0 ? QModelIndex() : picker.Entries->model()->index(row, 0);
}

void doubleClick(FilePicker &picker, const QString &name) {
    const QModelIndex item = entry(picker, name);
    ASSERT_TRUE(item.isValid()) << name.toStdString();
    const QRect r = picker.Entries->visualRect(item);
    QTest::mouseClick(picker.Entries->viewport(), Qt::LeftButton, {}, r.center());
    QTest::mouseDClick(picker.Entries->viewport(), Qt::LeftButton, {}, r.center());
}

void click(FilePicker &picker, const QString &name) {
    const QModelIndex item = entry(picker, name);
    ASSERT_TRUE(item.isValid()) << name.toStdString();
    QTest::mouseClick(picker.Entries->viewport(), Qt::LeftButton, {}, picker.Entries->visualRect(item).center());
}

void type(QLineEdit *edit, const QString &text) {
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
    QTest::keyClick(edit, Qt::Key_Return);
}

class FilePickerTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        ASSERT_TRUE(tmp.isValid());
        root = tmp.path();
    }
    void TearDown() override {
        // No job may outlive the test that started it.
        EXPECT_TRUE(QTest::qWaitFor([] { return ui::FolderWorkers::running() == 0; }, 10000));
        settle();
        ui::setFolderListerForTests(nullptr);
        GuiTest::TearDown();
    }

    void makeFolder(const QString &name) { ASSERT_TRUE(QDir(root).mkpath(name)); }
    void makeFile(const QString &name) {
        QFile f(root + u'/' + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    // A FIFO that nobody writes to: opening it to read waits for ever.
    void makeFifo(const QString &name) { ASSERT_EQ(mkfifo(QFile::encodeName(root + u'/' + name).constData(), 0600), 0); }
    void makeLink(const QString &name, const char *target) {
        ASSERT_EQ(symlink(target, QFile::encodeName(root + u'/' + name).constData()), 0);
    }

    QTemporaryDir tmp;
    QString root;
};

TEST_F(FilePickerTest, ListsFoldersOnlyWithoutOpeningAnEntryThenPicksAndCancels) {
    makeFolder(QStringLiteral("sub"));
    makeFolder(QStringLiteral(".hidden"));
    makeFifo(QStringLiteral("fifo"));
    makeLink(QStringLiteral("kmsg"), "/proc/kmsg");  // its read waits for the kernel's next line
    makeLink(QStringLiteral("proc"), "/proc");
    makeLink(QStringLiteral("dangling"), "/nowhere/at/all");
    makeFile(QStringLiteral("notes.txt"));

    FilePicker picker(nullptr, FilePicker::Mode::Folder, root);
    picker.show();
    TRY_ASSERT(!picker.busy());
    EXPECT_EQ(entryNames(picker), (QStringList{"proc", "sub"}));
    EXPECT_EQ(picker.PathEdit->text(), root);
    EXPECT_TRUE(picker.StatusLabel->text().isEmpty()) << picker.StatusLabel->text().toStdString();
    EXPECT_FALSE(picker.NameEdit->isVisible());
    saveShot(&picker, QStringLiteral("folder"));

    // Into /proc through the link: every process folder and sys, none of
    // its files.
    doubleClick(picker, QStringLiteral("proc"));
    TRY_ASSERT(picker.folder() == root + QStringLiteral("/proc") && !picker.busy());
    const QStringList proc = entryNames(picker);
    EXPECT_TRUE(proc.contains(QStringLiteral("sys")));
    EXPECT_TRUE(proc.contains(QStringLiteral("self")));
    EXPECT_TRUE(proc.contains(QString::number(getpid())));
    EXPECT_FALSE(proc.contains(QStringLiteral("kmsg")));
    saveShot(&picker, QStringLiteral("proc"));

    // Pick a folder of the list.
    click(picker, QStringLiteral("sys"));
    QTest::mouseClick(picker.OkButton, Qt::LeftButton);
    TRY_ASSERT(picker.result() == QDialog::Accepted);
    EXPECT_EQ(picker.chosen(), root + QStringLiteral("/proc/sys"));

    // Up, then a file typed as the folder is refused; Cancel ends it.
    FilePicker other(nullptr, FilePicker::Mode::Folder, root + QStringLiteral("/sub"));
    other.show();
    TRY_ASSERT(!other.busy());
    QTest::mouseClick(other.UpButton, Qt::LeftButton);
    TRY_ASSERT(other.folder() == root && !other.busy());
    EXPECT_EQ(entryNames(other), (QStringList{"proc", "sub"}));
    other.PathEdit->setText(QStringLiteral("fifo"));
    QTest::mouseClick(other.OkButton, Qt::LeftButton);
    TRY_ASSERT(!other.busy());
    EXPECT_EQ(other.StatusLabel->text(), root + QStringLiteral("/fifo is not a folder"));
    EXPECT_TRUE(other.isVisible());
    QTest::mouseClick(other.CancelButton, Qt::LeftButton);
    EXPECT_EQ(other.result(), QDialog::Rejected);
    EXPECT_TRUE(other.chosen().isEmpty());
}

// A folder whose listing never returns (a mount that does not answer): the
// dialog keeps answering, can go elsewhere or be cancelled, and the late
// listing changes nothing.
TEST_F(FilePickerTest, AFolderThatDoesNotAnswerLeavesTheDialogUsable) {
    makeFolder(QStringLiteral("sub"));
    const QString stuck = QStringLiteral("/mnt/not-answering");
    std::mutex mutex;
    std::condition_variable cv;
    bool released = false;
    auto release = [&] {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            released = true;
        }
        cv.notify_all();
    };
    ui::setFolderListerForTests([&](const QString &folder, bool withFiles) {
        if (folder != stuck) return ui::ListFolder(folder, withFiles);
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait(lock, [&] { return released; });
        ui::FolderListing late;
        late.folders << QStringLiteral("late");
        return late;
    });
    struct Release {
        std::function<void()> fn;
        ~Release() { fn(); }
    } releaseAtEnd{release};

    FilePicker picker(nullptr, FilePicker::Mode::Folder, stuck);
    picker.show();
    settle();
    QTest::qWait(50);
    EXPECT_TRUE(picker.busy());
    EXPECT_EQ(picker.StatusLabel->text(), QStringLiteral("Reading /mnt/not-answering ..."));
    saveShot(&picker, QStringLiteral("reading"));

    type(picker.PathEdit, root);
    TRY_ASSERT(!picker.busy());
    EXPECT_EQ(entryNames(picker), QStringList{"sub"});

    // A second one is cancelled while it waits.
    auto waiting = std::make_unique<FilePicker>(nullptr, FilePicker::Mode::Folder, stuck);
    waiting->show();
    settle();
    EXPECT_TRUE(waiting->busy());
    QTest::mouseClick(waiting->CancelButton, Qt::LeftButton);
    EXPECT_EQ(waiting->result(), QDialog::Rejected);
    waiting.reset();

    release();
    ASSERT_TRUE(QTest::qWaitFor([] { return ui::FolderWorkers::running() == 0; }, 10000));
    settle();
    EXPECT_EQ(picker.folder(), root);
    EXPECT_EQ(entryNames(picker), QStringList{"sub"});
}

TEST_F(FilePickerTest, OpenListsWhatTheFilterLetsThroughAndSaveTakesANewName) {
    makeFolder(QStringLiteral("sub"));
    makeFile(QStringLiteral("a.kalvorclientsim"));
    makeFile(QStringLiteral("sub/c.kalvorclientsim"));
    makeFile(QStringLiteral("b.txt"));
    makeFifo(QStringLiteral("pipe.kalvorclientsim"));
    const QString projects = QStringLiteral("IEC 104 Client sim  Files (*.kalvorclientsim)|*.kalvorclientsim|");

    FilePicker open(nullptr, FilePicker::Mode::Open, root, projects);
    open.show();
    TRY_ASSERT(!open.busy());
    EXPECT_EQ(entryNames(open), (QStringList{"sub", "a.kalvorclientsim"}));
    EXPECT_EQ(open.FilterBox->currentText(), "IEC 104 Client sim  Files (*.kalvorclientsim)");
    // The keys choose a file as a click does; a folder leaves the name.
    open.Entries->setFocus();
    QTest::keyClick(open.Entries, Qt::Key_End);
    EXPECT_EQ(open.NameEdit->text(), "a.kalvorclientsim");
    QTest::keyClick(open.Entries, Qt::Key_Home);
    EXPECT_EQ(open.NameEdit->text(), "a.kalvorclientsim");
    open.NameEdit->clear();
    saveShot(&open, QStringLiteral("open"));
    const struct {
        const char *typed;
        const char *status;
    } refused[] = {
        {"pipe.kalvorclientsim", "/pipe.kalvorclientsim is not a file"},
        {"missing.kalvorclientsim", "/missing.kalvorclientsim does not exist"},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.typed);
        type(open.NameEdit, QString::fromLatin1(c.typed));
        TRY_ASSERT(!open.busy());
        EXPECT_EQ(open.StatusLabel->text(), root + QString::fromLatin1(c.status));
        EXPECT_EQ(open.result(), QDialog::Rejected);
    }
    // A folder's name goes into it; a file of the list opens.
    type(open.NameEdit, QStringLiteral("sub"));
    TRY_ASSERT(open.folder() == root + QStringLiteral("/sub") && !open.busy());
    EXPECT_EQ(entryNames(open), QStringList{"c.kalvorclientsim"});
    doubleClick(open, QStringLiteral("c.kalvorclientsim"));
    TRY_ASSERT(open.result() == QDialog::Accepted);
    EXPECT_EQ(open.chosen(), root + QStringLiteral("/sub/c.kalvorclientsim"));

    FilePicker save(nullptr, FilePicker::Mode::Save, root, QStringLiteral("traffic Files (*.txt)|*.txt|"));
    save.show();
    TRY_ASSERT(!save.busy());
    EXPECT_EQ(entryNames(save), (QStringList{"sub", "b.txt"}));
    type(save.NameEdit, QStringLiteral("pipe.kalvorclientsim"));  // writing to it would wait
    TRY_ASSERT(!save.busy());
    EXPECT_EQ(save.StatusLabel->text(), root + QStringLiteral("/pipe.kalvorclientsim is not a file"));
    type(save.NameEdit, QStringLiteral("new"));
    TRY_ASSERT(save.result() == QDialog::Accepted);
    EXPECT_EQ(save.chosen(), root + QStringLiteral("/new"));
}

// A folder of 200,000 names (a listing that needs no disk): the list fills
// a part at a time, the event loop turning between the parts, and ends
// sorted as the listing has it, the filter applied; Cancel while it fills
// ends the dialog and the filling. The same for the folder dialog.
TEST_F(FilePickerTest, AListingOf200000NamesFillsTheListInParts) {
    constexpr int kNames = 200000;
    const QString many = QStringLiteral("/mnt/many");
    auto name = [](const char *prefix, int i, const char *suffix) {
        return QString::fromLatin1(prefix) + QStringLiteral("%1").arg(i, 6, 10, QLatin1Char('0')) + QString::fromLatin1(suffix);
    };
    ui::setFolderListerForTests([&](const QString &, bool withFiles) {
        ui::FolderListing listing;
        listing.folders << QStringLiteral("a folder") << QStringLiteral("b folder");
        for (int i = 0; i < kNames; ++i) {
            if (withFiles) listing.files << name("p", i, ".kalvorclientsim");
            else listing.folders << name("p", i, "");
        }
        // Names the filter hides.
        for (int i = 0; withFiles && i < 1000; ++i) listing.files << name("z", i, ".txt");
        return listing;
    });
    const QString projects = QStringLiteral("IEC 104 Client sim  Files (*.kalvorclientsim)|*.kalvorclientsim|");
    const struct {
        const char *what;
        FilePicker::Mode mode;
        const char *suffix;
    } cases[] = {{"open", FilePicker::Mode::Open, ".kalvorclientsim"}, {"folder", FilePicker::Mode::Folder, ""}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QStringList expected{QStringLiteral("a folder"), QStringLiteral("b folder")};
        for (int i = 0; i < kNames; ++i) expected << name("p", i, c.suffix);
        const int total = static_cast<int>(expected.size());

        FilePicker picker(nullptr, c.mode, many, projects);
        QSet<int> partial;  // the list's lengths seen between parts
        QTimer turns;
        QObject::connect(&turns, &QTimer::timeout, [&] {
            const int shown = picker.Entries->model()->rowCount();
            if (shown > 0 && shown < total) partial.insert(shown);
        });
        turns.start(0);
        picker.show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !picker.busy(); }, 120000));
        turns.stop();
        EXPECT_EQ(entryNames(picker), expected);
        EXPECT_GE(partial.size(), 2) << "the list was never seen part filled";
        saveShot(&picker, QStringLiteral("many_%1").arg(QString::fromLatin1(c.what)));

        FilePicker cancelled(nullptr, c.mode, many, projects);
        cancelled.show();
        auto shown = [&] { return cancelled.Entries->model()->rowCount(); };
        ASSERT_TRUE(QTest::qWaitFor([&] { return shown() > 0 && shown() < total; }, 120000));
        QTest::mouseClick(cancelled.CancelButton, Qt::LeftButton);
        EXPECT_EQ(cancelled.result(), QDialog::Rejected);
        EXPECT_FALSE(cancelled.isVisible());
        const int atCancel = shown();
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
        EXPECT_EQ(shown(), atCancel) << "the list went on filling";
        EXPECT_FALSE(cancelled.busy());
    }
}

// The desktop service's own folder dialog, as the settings grid opens it:
// a folder holding a FIFO and a link to /proc/kmsg shows its one folder; a
// folder name typed is created after asking and picked; Cancel picks none.
TEST_F(FilePickerTest, TheProgramsFolderDialogNeverWaitsOnAnEntry) {
    makeFolder(QStringLiteral("sub"));
    makeFifo(QStringLiteral("fifo"));
    makeLink(QStringLiteral("kmsg"), "/proc/kmsg");
    ui::setDesktop(nullptr);  // the Qt service
    struct Back {
        guitest::ScriptedDesktop *d;
        ~Back() { ui::setDesktop(d); }
    } back{&desktop};

    QStringList seen;
    bool cancel = false;
    QTimer driver;
    driver.setInterval(20);
    QObject::connect(&driver, &QTimer::timeout, [&] {
        QWidget *modal = QApplication::activeModalWidget();
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            seen << box->text();
            box->button(QMessageBox::Yes)->click();
            return;
        }
        auto *picker = qobject_cast<FilePicker *>(modal);
        if (!picker || picker->busy() || !picker->isVisible()) return;
        if (cancel) {
            picker->CancelButton->click();
            return;
        }
        if (picker->folder() != root) return;
        seen << entryNames(*picker).join(u',');
        saveShot(picker, QStringLiteral("program_folder_dialog"));
        picker->PathEdit->setText(QStringLiteral("made"));
        picker->OkButton->click();
    });
    driver.start();

    const std::optional<QString> made = ui::desktop().chooseFolder(nullptr, root);
    ASSERT_TRUE(made.has_value());
    EXPECT_EQ(*made, root + QStringLiteral("/made"));
    EXPECT_TRUE(QDir(*made).exists());
    EXPECT_EQ(seen, (QStringList{"sub", "The folder " + root + "/made does not exist. Create it?"}));

    cancel = true;
    EXPECT_FALSE(ui::desktop().chooseFolder(nullptr, root).has_value());
    driver.stop();
}

}  // namespace
