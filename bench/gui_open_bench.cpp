// Opening project files with the program's Open, saving them with its
// Save, the Open dialog on a large folder, and Delete Row on a long point
// list. Each case runs in a process of its own (the bench starts itself
// once per case), so its peak memory is its own:
//
//   fifty      50 clients x 500 point rows
//   one        1 client x 65,535 point rows, then Delete Row on its first
//              row, then Load Configuration with every other row unfinished
//   saved      8 clients x 65,535 point rows as Save writes them (about
//              50 MB)
//   roundtrip  the largest project the program allows: 50 clients x 65,535
//              point rows of the longest texts the point-list editor
//              offers (about 560 MB), opened; then the round trip: saved
//              by the program (the file must be the same; the longest
//              stall of the save is a figure) and opened again in place of
//              the project (its longest stall, deleting the 50 clients
//              first, is another)
//   dialog     the Open dialog on a folder of 200,000 project files; Cancel
//              clicked once the list is filling
//   feeds      16 MB of bare line feeds (refused)
//
// Figures: GUI-thread CPU from the click on Open to the last client shown;
// wall time; the longest gap between two turns of the event loop (a 5 ms
// timer notes each turn), which bounds how long the window could not
// repaint; peak resident memory of the process. Each open starts in a
// fresh process, as after starting the program. For comparison, "fifty"
// then adds as many clients by Add Client in the same window. The dialog's
// Cancel is timed from the moment a click is handed to the GUI thread (as
// the window system would) to the dialog's end.
//
// gui_open_bench [runs]: each case `runs` times (3; the round trip once),
// then the medians and the worst beside the targets, and a "figure:" line
// each for tools/bench.sh. Runs offscreen unless QT_QPA_PLATFORM says
// otherwise.
#include <sys/resource.h>
#include <unistd.h>

#include <QListView>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "config/Unit4.h"
#include "config/point_classes.h"
#include "shell/Unit3.h"
#include "shell/client_nodes.h"
#include "shell/program_state.h"
#include "shell/project_file.h"
#include "shell/project_open.h"
#include "shell/project_task.h"
#include "shell/startup.h"
#include "ui/application.h"
#include "ui/desktop.h"
#include "ui/file_picker.h"
#include "ui/progress_dialog.h"
#include "ui/timer.h"

#include "figure.h"
#include "thread_cpu.h"

namespace {

double peakRssMb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024.0;
}

// Answers Open's and Save's questions: no save first, the bench's files;
// records boxes.
class BenchDesktop final : public ui::Desktop {
public:
    QString file, saveAs;
    QStringList boxes;
    void showMessage(QWidget *, const QString &text) override { boxes << text; }
    void messageBox(QWidget *, const QString &text, const QString &) override { boxes << text; }
    ui::Answer askYesNoCancel(QWidget *, const QString &, const QString &) override { return ui::Answer::No; }
    std::optional<QString> saveFileName(QWidget *, const QString &) override {
        if (saveAs.isEmpty()) return std::nullopt;
        return saveAs;
    }
    std::optional<QString> openFileName(QWidget *, const QString &) override { return file; }
    std::optional<QString> chooseFolder(QWidget *, const QString &) override { return std::nullopt; }
    int openDocument(const QString &) override { return 31; }
    void openAddress(const QString &) override {}
    void showClosingDialog(QWidget *) override {}
    void showError(const QString &text) override { boxes << text; }
    void endProcess(int) override {}
    // The Qt dialog, as the user sees it.
    std::unique_ptr<ui::Progress> showProgress(QWidget *owner, const QString &caption, const QString &text,
                                               std::function<void()> cancel) override {
        return ui::showProgressDialog(owner, caption, text, std::move(cancel));
    }
};

// The 46 settings of a configured client with one station.
QStringList settingsValues() {
    QStringList s{"127.0.0.1", "2404", "DATA_MODE", "1", "1", "0", "0", "0", "0", "12", "8", "30", "15", "10",
                  "20",        "10000", "FALSE", "FALSE", "/tmp", "1000"};
    for (int i = 0; i < 22; ++i) s << "0";
    s << "10000" << "TRUE" << "FALSE" << "COT_TWO_BYTE";
    return s;
}

// A project made row by row as it is written, so that even the largest
// one takes no memory to write.
class MadeProject final : public tessivar::ProjectSource {
public:
    enum class Rows {
        Real,     // rows of a few classes in turn, as a user's list has them
        Longest,  // every cell the longest text its editor offers
    };
    MadeProject(int clients, int rows, Rows kind) : clients_(clients), rows_(rows), kind_(kind) {}
    int clientCount() const override { return clients_; }
    QString setting(int, int row) const override { return settings_[row - 1]; }
    int pointRowCount(int) const override { return rows_; }
    const QString &pointCell(int, int row, int col) const override {
        static const char *const kReal[][7] = {
            {"Single Point", "M_SP_TB_1 = 30", "INROGEN = 20", "STATUS_ONLY", "0", "PARAMETER_NONE", "1"},
            {"Single Command", "C_SC_NA_1 = 45", "NOTUSED", "DIRECT_OPERATE", "0", "PARAMETER_NONE", "1"},
            {"Measured Short Float", "M_ME_NC_1 = 13", "INROGEN = 20", "STATUS_ONLY", "0", "PARAMETER_NONE", "1"},
            {"Double Command", "C_DC_NA_1 = 46", "NOTUSED", "SELECT_BEFORE_OPERATE", "3000", "PARAMETER_NONE", "1"},
        };
        static const char *const kLongest[7] = {"Packed Output Circuit Information of Protection Equipment",
                                                "P_ME_NA_1 = 110",
                                                "INROGEN = 20",
                                                "SELECT_BEFORE_OPERATE",
                                                "100000",
                                                "PARAMETER_SMOOTHINGFACTOR",
                                                "65534"};
        const char *const *k = kind_ == Rows::Real ? kReal[row % 4] : kLongest;
        switch (col) {
        case 0: cell_ = QString::number(row); break;
        case 3: cell_ = QString::number(kind_ == Rows::Real ? row : 10000000 + row); break;
        case 4: cell_ = QString::fromLatin1(kind_ == Rows::Real ? "1" : "1000"); break;
        default: cell_ = QString::fromLatin1(k[col < 3 ? col - 1 : col - 3]); break;
        }
        return cell_;
    }

private:
    int clients_, rows_;
    Rows kind_;
    QStringList settings_ = settingsValues();
    mutable QString cell_;
};

bool writeFile(const QString &path, const tessivar::ProjectSource &project) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && tessivar::WriteProject(project, f);
}

bool sameFiles(const QString &a, const QString &b) {
    QFile fa(a), fb(b);
    if (!fa.open(QIODevice::ReadOnly) || !fb.open(QIODevice::ReadOnly) || fa.size() != fb.size()) return false;
    while (!fa.atEnd())
        if (fa.read(1 << 20) != fb.read(1 << 20)) return false;
    return true;
}

// The longest wait between two turns of the event loop while it runs: a
// 5 ms timer notes each turn.
class StallProbe {
public:
    StallProbe() {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] { note(); });
        since_.start();
        timer_.start();
    }
    double longest() {
        note();
        return longest_;
    }
    int turns() const { return turns_; }

private:
    void note() {
        longest_ = std::max(longest_, double(since_.nsecsElapsed()) / 1e6);
        since_.restart();
        ++turns_;
    }
    QTimer timer_;
    QElapsedTimer since_;
    double longest_ = 0;
    int turns_ = 0;
};

struct Figures {
    double cpu = 0, wall = 0, stall = 0;
    int turns = 0;
};

// Open with the file, running the event loop until the open has ended.
Figures openProject(tessivar::TForm3 &form, BenchDesktop &desktop, const QString &path) {
    desktop.file = path;
    Figures f;
    const double cpu0 = bench::OwnThreadCpuMs(), wall0 = bench::WallMs();
    StallProbe probe;
    QTimer::singleShot(0, &form, [&form] { form.Open1Click(); });
    // The open has ended when the open has run and no open is in progress.
    bool started = false;
    QTimer::singleShot(0, &form, [&started] { started = true; });
    while (!started || tessivar::ProjectTask::inProgress()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    form.repaint();
    QApplication::processEvents();
    f.cpu = bench::OwnThreadCpuMs() - cpu0;
    f.wall = bench::WallMs() - wall0;
    f.stall = probe.longest();
    f.turns = probe.turns();
    return f;
}

// The Open dialog on a folder of 200,000 project files: Cancel is handed to
// the GUI thread by another thread (as a click comes from the window
// system) 50 ms after the folder's listing was handed to the dialog.
int runDialog(tessivar::TForm3 &form) {
    constexpr int kFiles = 200000;
    QTemporaryDir dir;
    for (int i = 0; i < kFiles; ++i) {
        const QByteArray name = QFile::encodeName(dir.filePath(QStringLiteral("project%1.kalvorclientsim").arg(i, 6, 10, QLatin1Char('0'))));
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd < 0) return 2;
        ::close(fd);
    }
    std::atomic<bool> listed{false}, done{false};
    ui::setFolderListerForTests([&listed](const QString &folder, bool withFiles) {
        ui::FolderListing listing = ui::ListFolder(folder, withFiles);
        listed = true;
        return listing;
    });
    ui::FilePicker picker(&form, ui::FilePicker::Mode::Open, dir.path(),
                          QStringLiteral("IEC 104 Client sim  Files (*.kalvorclientsim)|*.kalvorclientsim|"));
    std::atomic<double> clickedAt{0};
    int shownAtClick = -1;
    std::thread user([&] {
        while (!listed && !done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (done) return;
        clickedAt = bench::WallMs();
        QMetaObject::invokeMethod(
            picker.CancelButton,
            [&] {
                shownAtClick = picker.Entries->model()->rowCount();
                picker.CancelButton->click();
            },
            Qt::QueuedConnection);
    });
    const double cpu0 = bench::OwnThreadCpuMs(), wall0 = bench::WallMs();
    StallProbe probe;
    const int result = picker.exec();
    const double ended = bench::WallMs();
    done = true;
    user.join();
    const double stall = probe.longest();
    const double cancel = clickedAt > 0 ? ended - clickedAt : -1;
    std::printf("  dialog   %d files: %s after %.0f ms with %d entries shown; GUI CPU %.0f ms, longest stall %.0f ms "
                "(%d turns), Cancel took %.0f ms, peak RSS %.0f MB\n",
                kFiles, result == QDialog::Rejected ? "cancelled" : "accepted", ended - wall0, shownAtClick,
                bench::OwnThreadCpuMs() - cpu0, stall, probe.turns(), cancel, peakRssMb());
    std::printf("= %f %f %f 0 0 %f 0 1 %f 0\n", bench::OwnThreadCpuMs() - cpu0, stall, peakRssMb(), ended - wall0,
                cancel);
    // Wait for the listing's thread, which ends on its own.
    while (ui::FolderWorkers::running() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ui::setFolderListerForTests(nullptr);
    return result == QDialog::Rejected && cancel >= 0 ? 0 : 1;
}

int runCase(const std::string &name) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bench.kalvorclientsim"));
    int clients = 0;
    using Rows = MadeProject::Rows;
    bool written = true;
    if (name == "fifty") {
        clients = 50;
        written = writeFile(path, MadeProject(clients, 500, Rows::Real));
    } else if (name == "one") {
        clients = 1;
        written = writeFile(path, MadeProject(clients, 65535, Rows::Real));
    } else if (name == "saved") {
        clients = 8;
        written = writeFile(path, MadeProject(clients, 65535, Rows::Real));
    } else if (name == "roundtrip") {
        clients = 50;
        written = writeFile(path, MadeProject(clients, tessivar::kProjectMaxPointRows, Rows::Longest));
    } else if (name == "feeds") {
        QFile f(path);
        written = f.open(QIODevice::WriteOnly) && f.write(QByteArray(16 * 1024 * 1024, '\n')) == 16 * 1024 * 1024;
    } else if (name != "dialog") {
        std::fprintf(stderr, "unknown case %s\n", name.c_str());
        return 2;
    }
    if (!written) return 2;
    const qint64 fileSize = QFileInfo(path).size();

    BenchDesktop desktop;
    ui::setDesktop(&desktop);
    ui::Timer::setManualMode(true);
    tessivar::TForm3 form;
    for (int i = 0; i < 3; ++i) form.Timer3->tick();
    form.show();
    QApplication::processEvents();
    if (name == "dialog") return runDialog(form);
    const double rssBefore = peakRssMb();

    const Figures open = openProject(form, desktop, path);
    const int opened = tessivar::state().clientCount;
    const bool refused = !desktop.boxes.isEmpty();
    std::printf("  %-9s %5.1f MB file: %d clients%s; GUI CPU %5.0f ms, wall %5.0f ms, longest stall %4.0f ms "
                "(%d turns), peak RSS %4.0f MB (%.0f before the open)\n",
                name.c_str(), fileSize / 1048576.0, opened, refused ? " (refused)" : "", open.cpu, open.wall,
                open.stall, open.turns, peakRssMb(), rssBefore);
    double deleteCpu = 0, addCpu = 0, saveWall = 0, saveStall = 0;
    if (name != "feeds" && opened != clients) {
        std::fprintf(stderr, "  expected %d clients\n", clients);
        return 1;
    }
    if (name == "fifty") {
        // For comparison: the same window, now warm, adding as many clients
        // by Add Client.
        tessivar::DeleteAllClientNodes();
        QApplication::processEvents();
        const double cpu0 = bench::OwnThreadCpuMs();
        for (int i = 0; i < clients; ++i) tessivar::AddClientNode();
        form.repaint();
        QApplication::processEvents();
        addCpu = bench::OwnThreadCpuMs() - cpu0;
        std::printf("  %-9s for comparison, Add Client x 50 in the same window afterwards: GUI CPU %.0f ms\n",
                    name.c_str(), addCpu);
    }
    if (name == "one") {
        tessivar::TForm4 *points = tessivar::state().clientForm4[0];
        ui::Grid *g = points->AdvStringGrid1;
        const int rowsBefore = g->rowCount();
        g->setCurrentCell(1, 1);
        const double cpu0 = bench::OwnThreadCpuMs(), wall0 = bench::WallMs();
        points->Button2Click();
        QApplication::processEvents();
        deleteCpu = bench::OwnThreadCpuMs() - cpu0;
        std::printf("  %-9s Delete Row of row 1 of %d: GUI CPU %.0f ms, wall %.0f ms (%d rows left)\n",
                    name.c_str(), rowsBefore - 1, deleteCpu, bench::WallMs() - wall0, g->rowCount() - 1);
        // Load Configuration with every other row unfinished (no type): the
        // rows it drops, then the load of the rest.
        QStringList types;
        for (int row = 1; row < g->allRowCount(); ++row)
            types << (row % 2 ? QString() : g->cell(tessivar::kColType, row));
        g->setColumnTexts(tessivar::kColType, 1, types);
        const int listed = g->rowCount() - 1;
        const double loadCpu0 = bench::OwnThreadCpuMs(), loadWall0 = bench::WallMs();
        points->Button3Click();
        QApplication::processEvents();
        std::printf("  %-9s Load Configuration of %d rows, every other one unfinished: GUI CPU %.0f ms, wall %.0f ms "
                    "(%d rows left)\n",
                    name.c_str(), listed, bench::OwnThreadCpuMs() - loadCpu0, bench::WallMs() - loadWall0, g->rowCount() - 1);
    }
    bool same = true;
    Figures reopen;
    if (name == "roundtrip") {
        // The round trip: the program saves the project, and opens what it
        // saved in its place (holding both while the file is checked).
        desktop.saveAs = dir.filePath(QStringLiteral("again.kalvorclientsim"));
        const double wall0 = bench::WallMs();
        StallProbe probe;
        form.Save1Click();
        saveWall = bench::WallMs() - wall0;
        saveStall = probe.longest();
        same = desktop.boxes.isEmpty() && sameFiles(path, desktop.saveAs);
        reopen = openProject(form, desktop, desktop.saveAs);
        same = same && desktop.boxes.isEmpty() && tessivar::state().clientCount == clients;
        std::printf("  %-9s Save: wall %.0f ms, longest stall %.0f ms, the file %s; Open of it in place of the project: "
                    "GUI CPU %.0f ms, wall %.0f ms, longest stall %.0f ms; peak RSS %.0f MB\n",
                    name.c_str(), saveWall, saveStall, same ? "is the same" : "DIFFERS", reopen.cpu, reopen.wall,
                    reopen.stall, peakRssMb());
    }
    // For the parent: the figures of this run.
    const Figures &shown = name == "roundtrip" ? reopen : open;
    std::printf("= %f %f %f %f %f %f %f %d 0 %f\n", shown.cpu, shown.stall, peakRssMb(), deleteCpu, addCpu, shown.wall,
                saveWall, same ? 1 : 0, saveStall);
    return same ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc == 3 && std::strcmp(argv[1], "--case") == 0) {
        ui::Application app(argc, argv);
        tessivar::PrepareApplication();
        return runCase(argv[2]);
    }
    // Each case in a process of its own, a few times; the medians beside
    // the targets at the end.
    const int rounds = argc == 2 ? std::max(1, std::atoi(argv[1])) : 3;
    std::printf("gui_open_bench: %d runs of each case (the round trip once), each in a process of its own\n", rounds);
    std::fflush(stdout);
    struct Runs {
        std::vector<double> cpu, stall, rss, deleteCpu, addCpu, wall, saveWall, same, cancel, saveStall;
    };
    std::map<std::string, Runs> runs;
    int failed = 0;
    for (const char *name : {"fifty", "one", "saved", "dialog", "feeds", "roundtrip"}) {
        const int times = std::strcmp(name, "roundtrip") == 0 ? 1 : rounds;
        for (int round = 0; round < times; ++round) {
            const std::string command = "/proc/" + std::to_string(getpid()) + "/exe --case " + name + " 2>/dev/null";
            FILE *child = popen(command.c_str(), "r");
            if (!child) return 2;
            char line[512];
            while (std::fgets(line, sizeof line, child)) {
                double cpu, stall, rss, del, add, wall, save, cancel, saveStall;
                int same;
                if (std::sscanf(line, "= %lf %lf %lf %lf %lf %lf %lf %d %lf %lf", &cpu, &stall, &rss, &del, &add, &wall,
                                &save, &same, &cancel, &saveStall) == 10) {
                    Runs &r = runs[name];
                    r.cpu.push_back(cpu);
                    r.stall.push_back(stall);
                    r.rss.push_back(rss);
                    r.deleteCpu.push_back(del);
                    r.addCpu.push_back(add);
                    r.wall.push_back(wall);
                    r.saveWall.push_back(save);
                    r.same.push_back(same);
                    r.cancel.push_back(cancel);
                    r.saveStall.push_back(saveStall);
                } else {
                    std::fputs(line, stdout);
                }
            }
            if (pclose(child) != 0) ++failed;
            std::fflush(stdout);
        }
    }
    auto worst = [](const std::vector<double> &v) { return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()); };
    std::printf("medians (worst) of %d runs, beside the targets:\n", rounds);
    std::printf("  50 clients x 500 rows, GUI CPU:    %6.0f ms (%4.0f)   target < 1000 ms"
                "   [Add Client x 50 alone: %.0f ms]\n",
                bench::Median(runs["fifty"].cpu), worst(runs["fifty"].cpu), bench::Median(runs["fifty"].addCpu));
    std::printf("  1 client x 65,535 rows, GUI CPU:   %6.0f ms (%4.0f)   target < 2000 ms\n",
                bench::Median(runs["one"].cpu), worst(runs["one"].cpu));
    std::printf("  8 x 65,535 rows as saved, longest stall: %6.0f ms (%4.0f)   target <= 100 ms\n",
                bench::Median(runs["saved"].stall), worst(runs["saved"].stall));
    std::printf("  8 x 65,535 rows as saved, peak RSS:      %6.0f MB (%4.0f)   target < 1024 MB\n",
                bench::Median(runs["saved"].rss), worst(runs["saved"].rss));
    std::printf("  Delete Row on 65,535 rows, GUI CPU:%6.0f ms (%4.0f)   target < 200 ms\n",
                bench::Median(runs["one"].deleteCpu), worst(runs["one"].deleteCpu));
    std::printf("  Open dialog on 200,000 files, longest stall: %6.0f ms (%4.0f)   target <= 100 ms\n",
                bench::Median(runs["dialog"].stall), worst(runs["dialog"].stall));
    std::printf("  Open dialog on 200,000 files, Cancel:        %6.0f ms (%4.0f)   target <= 100 ms\n",
                bench::Median(runs["dialog"].cancel), worst(runs["dialog"].cancel));
    std::printf("  16 MB of line feeds refused, GUI CPU %4.0f ms (%4.0f), peak RSS %.0f MB\n",
                bench::Median(runs["feeds"].cpu), worst(runs["feeds"].cpu), bench::Median(runs["feeds"].rss));
    const Runs &trip = runs["roundtrip"];
    if (!trip.wall.empty()) {
        std::printf("  50 x 65,535 rows (the largest project), round trip: Save %.1f s, Open %.1f s, peak RSS %.0f MB, "
                    "the saved file %s   (report)\n",
                    trip.saveWall.front() / 1000, trip.wall.front() / 1000, trip.rss.front(),
                    trip.same.front() == 1 ? "the same" : "NOT the same");
        std::printf("  the largest project, Save, longest stall:                %6.0f ms   target <= 100 ms\n",
                    trip.saveStall.front());
        std::printf("  the largest project, Open in its place, longest stall:   %6.0f ms   target <= 100 ms\n",
                    trip.stall.front());
    }
    bench::Figure("gui_open.fifty_cpu_ms", bench::Median(runs["fifty"].cpu));
    bench::Figure("gui_open.one_cpu_ms", bench::Median(runs["one"].cpu));
    bench::Figure("gui_open.delete_row_cpu_ms", bench::Median(runs["one"].deleteCpu));
    bench::Figure("gui_open.saved_stall_ms", bench::Median(runs["saved"].stall));
    bench::Figure("gui_open.saved_peak_mb", bench::Median(runs["saved"].rss));
    bench::Figure("gui_open.dialog_stall_ms", bench::Median(runs["dialog"].stall));
    bench::Figure("gui_open.dialog_cancel_ms", bench::Median(runs["dialog"].cancel));
    if (!trip.wall.empty()) {
        bench::Figure("gui_open.largest_save_s", trip.saveWall.front() / 1000);
        bench::Figure("gui_open.largest_save_stall_ms", trip.saveStall.front());
        bench::Figure("gui_open.largest_reopen_stall_ms", trip.stall.front());
        bench::Figure("gui_open.largest_open_s", trip.wall.front() / 1000);
        bench::Figure("gui_open.largest_peak_mb", trip.rss.front());
        bench::Figure("gui_open.largest_same", trip.same.front());
    }
    return failed == 0 ? 0 : 1;
}
