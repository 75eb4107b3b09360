// Opening project files with the program's Open, and Delete Row on a long
// point list. Each case runs in a process of its own (the bench starts
// itself once per case), so its peak memory is its own:
//
//   fifty     50 clients x 500 point rows
//   one       1 client x 65,535 point rows, then Delete Row on its first row,
//             then Load Configuration with every other row unfinished
//   largest   8 clients x 65,535 point rows of the shortest values, each
//             row with its own number and address (14.8 MB: the most rows
//             and distinct texts a file the reader takes can hold)
//   feeds     16 MB of bare line feeds (refused)
//
// Figures: GUI-thread CPU from the click on Open to the last client shown;
// wall time; the longest gap between two turns of the event loop (a 5 ms
// timer notes each turn), which bounds how long the window could not
// repaint; peak resident memory of the process. Each open starts in a
// fresh process, as after starting the program. For comparison, "fifty"
// then adds as many clients by Add Client in the same window.
//
// gui_open_bench [runs]: each case `runs` times (3), then the medians and
// the worst beside the targets. Runs offscreen unless QT_QPA_PLATFORM says
// otherwise.
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "config/Unit4.h"
#include "config/point_classes.h"
#include "shell/Unit3.h"
#include "shell/client_nodes.h"
#include "shell/program_state.h"
#include "shell/project_open.h"
#include "shell/startup.h"
#include "ui/application.h"
#include "ui/desktop.h"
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

// Answers Open's questions: no save, the bench's file; records boxes.
class BenchDesktop final : public ui::Desktop {
public:
    QString file;
    QStringList boxes;
    void showMessage(QWidget *, const QString &text) override { boxes << text; }
    void messageBox(QWidget *, const QString &text, const QString &) override { boxes << text; }
    ui::Answer askYesNoCancel(QWidget *, const QString &, const QString &) override { return ui::Answer::No; }
    std::optional<QString> saveFileName(QWidget *, const QString &) override { return std::nullopt; }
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
QByteArray settingsLines() {
    QByteArray s;
    const char *values[] = {"127.0.0.1", "2404", "DATA_MODE", "1", "1", "0", "0", "0", "0", "12", "8", "30",
                            "15",        "10",   "20",        "10000", "FALSE", "FALSE", "/tmp", "1000"};
    for (const char *v : values) s += QByteArray(v) + "\r\n";
    for (int i = 0; i < 22; ++i) s += "0\r\n";
    s += "10000\r\nTRUE\r\nTRUE\r\nCOT_TWO_BYTE\r\n";
    return s;
}

// A point row as the program writes one, of a few classes in turn.
QByteArray realRow(int n) {
    static const char *const kinds[][7] = {
        {"Single Point", "M_SP_TB_1 = 30", "INROGEN = 20", "STATUS_ONLY", "0", "PARAMETER_NONE", "1"},
        {"Single Command", "C_SC_NA_1 = 45", "NOTUSED", "DIRECT_OPERATE", "0", "PARAMETER_NONE", "1"},
        {"Measured Value", "M_ME_NC_1 = 13", "INROGEN = 20", "STATUS_ONLY", "0", "PARAMETER_NONE", "1"},
        {"Double Command", "C_DC_NA_1 = 46", "NOTUSED", "SELECT_BEFORE_OPERATE", "3000", "PARAMETER_NONE", "1"},
    };
    const auto &k = kinds[n % 4];
    QByteArray r = QByteArray::number(n) + "\r\n" + k[0] + "\r\n" + k[1] + "\r\n" + QByteArray::number(n) +
                   "\r\n1\r\n" + k[2] + "\r\n" + k[3] + "\r\n" + k[4] + "\r\n" + k[5] + "\r\n" + k[6] + "\r\n";
    return r;
}

// A point row of the shortest values, its number and address its own (line
// feeds only): as many rows and distinct texts as fit the reader's limit.
QByteArray shortRow(int n) {
    const QByteArray number = QByteArray::number(n) + "\n";
    return number + "1\n1\n" + number + "1\n1\n1\n1\n1\n1\n";
}

QByteArray projectFile(int clients, int rows, bool shortValues) {
    QByteArray file = QByteArray::number(clients) + "\r\n";
    for (int c = 0; c < clients; ++c) {
        file += settingsLines();
        file += QByteArray::number(rows + 1) + "\r\n";
        for (int r = 1; r <= rows; ++r) file += shortValues ? shortRow(r) : realRow(r);
    }
    return file;
}

struct Figures {
    double cpu = 0, wall = 0, stall = 0;
    int turns = 0;
};

// Open with the file, running the event loop until the open has ended.
Figures openProject(tessivar::TForm3 &form, BenchDesktop &desktop, const QString &path) {
    desktop.file = path;
    Figures f;
    QElapsedTimer sinceTurn;
    QTimer turns;
    turns.setInterval(5);
    QObject::connect(&turns, &QTimer::timeout, [&] {
        f.stall = std::max(f.stall, double(sinceTurn.nsecsElapsed()) / 1e6);
        sinceTurn.restart();
        ++f.turns;
    });
    const double cpu0 = bench::OwnThreadCpuMs(), wall0 = bench::WallMs();
    sinceTurn.start();
    turns.start();
    QTimer::singleShot(0, &form, [&form] { form.Open1Click(); });
    // The open has ended when the open has run and no open is in progress.
    bool started = false;
    QTimer::singleShot(0, &form, [&started] { started = true; });
    while (!started || tessivar::ProjectOpenInProgress()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    form.repaint();
    QApplication::processEvents();
    f.cpu = bench::OwnThreadCpuMs() - cpu0;
    f.wall = bench::WallMs() - wall0;
    f.stall = std::max(f.stall, double(sinceTurn.nsecsElapsed()) / 1e6);
    return f;
}

int runCase(const std::string &name) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bench.kalvorclientsim"));
    QByteArray bytes;
    int clients = 0;
    if (name == "fifty") {
        bytes = projectFile(50, 500, false);
        clients = 50;
    } else if (name == "one") {
        bytes = projectFile(1, 65535, false);
        clients = 1;
    } else if (name == "largest") {
        bytes = projectFile(8, 65535, true);
        clients = 8;
    } else if (name == "feeds") {
        bytes = QByteArray(16 * 1024 * 1024, '\n');
    } else {
        std::fprintf(stderr, "unknown case %s\n", name.c_str());
        return 2;
    }
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) return 2;
    }
    const qint64 fileSize = bytes.size();
    bytes = QByteArray();

    BenchDesktop desktop;
    ui::setDesktop(&desktop);
    ui::Timer::setManualMode(true);
    tessivar::TForm3 form;
    for (int i = 0; i < 3; ++i) form.Timer3->tick();
    form.show();
    QApplication::processEvents();
    const double rssBefore = peakRssMb();

    const Figures open = openProject(form, desktop, path);
    const int opened = tessivar::state().clientCount;
    const bool refused = !desktop.boxes.isEmpty();
    std::printf("  %-8s %5.1f MB file: %d clients%s; GUI CPU %5.0f ms, wall %5.0f ms, longest stall %4.0f ms "
                "(%d turns), peak RSS %4.0f MB (%.0f before the open)\n",
                name.c_str(), fileSize / 1048576.0, opened, refused ? " (refused)" : "", open.cpu, open.wall,
                open.stall, open.turns, peakRssMb(), rssBefore);
    double deleteCpu = 0, addCpu = 0;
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
        std::printf("  %-8s for comparison, Add Client x 50 in the same window afterwards: GUI CPU %.0f ms\n",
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
        std::printf("  %-8s Delete Row of row 1 of %d: GUI CPU %.0f ms, wall %.0f ms (%d rows left)\n",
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
        std::printf("  %-8s Load Configuration of %d rows, every other one unfinished: GUI CPU %.0f ms, wall %.0f ms "
                    "(%d rows left)\n",
                    name.c_str(), listed, bench::OwnThreadCpuMs() - loadCpu0, bench::WallMs() - loadWall0, g->rowCount() - 1);
    }
    // For the parent: the figures of this run.
    std::printf("= %f %f %f %f %f\n", open.cpu, open.stall, peakRssMb(), deleteCpu, addCpu);
    return 0;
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
    std::printf("gui_open_bench: %d runs of each case, each in a process of its own\n", rounds);
    std::fflush(stdout);
    struct Runs {
        std::vector<double> cpu, stall, rss, deleteCpu, addCpu;
    };
    std::map<std::string, Runs> runs;
    int failed = 0;
    for (const char *name : {"fifty", "one", "largest", "feeds"}) {
        for (int round = 0; round < rounds; ++round) {
            const std::string command = "/proc/" + std::to_string(getpid()) + "/exe --case " + name + " 2>/dev/null";
            FILE *child = popen(command.c_str(), "r");
            if (!child) return 2;
            char line[512];
            while (std::fgets(line, sizeof line, child)) {
                double cpu, stall, rss, del, add;
                if (std::sscanf(line, "= %lf %lf %lf %lf %lf", &cpu, &stall, &rss, &del, &add) == 5) {
                    Runs &r = runs[name];
                    r.cpu.push_back(cpu);
                    r.stall.push_back(stall);
                    r.rss.push_back(rss);
                    r.deleteCpu.push_back(del);
                    r.addCpu.push_back(add);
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
    std::printf("  8 x 65,535 rows, longest stall:    %6.0f ms (%4.0f)   target <= 100 ms\n",
                bench::Median(runs["largest"].stall), worst(runs["largest"].stall));
    std::printf("  8 x 65,535 rows, peak RSS:         %6.0f MB (%4.0f)   target < 1024 MB\n",
                bench::Median(runs["largest"].rss), worst(runs["largest"].rss));
    std::printf("  Delete Row on 65,535 rows, GUI CPU:%6.0f ms (%4.0f)   target < 200 ms\n",
                bench::Median(runs["one"].deleteCpu), worst(runs["one"].deleteCpu));
    std::printf("  16 MB of line feeds refused, GUI CPU %4.0f ms (%4.0f), peak RSS %.0f MB\n",
                bench::Median(runs["feeds"].cpu), worst(runs["feeds"].cpu), bench::Median(runs["feeds"].rss));
    return failed == 0 ? 0 : 1;
}
