// The program's memory with every traffic and log pane full: 50 clients of
// Tessivar in their default state (each generating its points), each
// started with its own Start Communication against its own outstation. The
// outstations are servers of this library in a child process (so the
// figures are the program's alone), one per client on its own loopback
// port, each with 100 time-tagged points of each of six monitored families;
// on every tick one point of each family changes, as the example
// outstation does once a second, so each change is an I frame of one
// object. The lines are the program's own: the library's threads call the
// program's callbacks, which write the traffic pane's hex frame lines and
// the log pane's update lines, and the GUI thread drains them into the
// panes. So the two kinds of pane hold the two kinds of line the program
// writes: a log pane the update callback's eight short lines an update
// (about 30 characters each: it reaches its 50,000 lines at about 1.5
// million characters), a traffic pane a line of about 140 characters a
// frame (it reaches its 2,000,000 characters at about 14,500 lines).
// Client 1's log pane is in front.
//
// Phases: the clients connect and make their rows, their panes are
// cleared and the bench hands the allocator's free memory back; memory is
// sampled ("start"). The outstations then tick fast until every pane of
// the 50 clients has reached its bound (50,000 lines or 2,000,000
// characters), then slow down to a steady rate; once the lines waiting are
// shown, memory is sampled again ("full"). The run goes on at the steady
// rate for the time asked, sampling every minute and halfway, and is
// sampled at its end ("end"). Each sample: resident memory (VmRSS), what
// malloc holds from the system and has in use (mallinfo2, every arena),
// and each kind of pane's lines, characters and the octets its stores
// took. The growth is printed over the whole run, its second half and its
// last five and ten minutes.
//
// Targets: the panes add at most 300 MB to the start (full - start), and
// memory is flat from full to end: the end at most 5 % above full (the
// allocator settles in the first minute after the fill, as lines of the
// steady rate replace those of the fill), and at most 0.5 % above the
// sample halfway through, where a creep shows (1.5 MB a minute, 90 MB an
// hour, is 1 % of 750 MB in five minutes).
//
// Then, with the outstations quiet, what a full pane's select all and
// copy, Save, repaint and a block of lines added take (reports), and each
// kind of line's share of the resident memory: the freed memory handed
// back (as the start was), then the 50 log panes emptied with their Clear
// and the freed memory handed back, then the 50 traffic panes the same
// way; what each emptying gave back is that kind's share (reports). The
// share measured so leaves out what the allocator held free when full.
//
// Usage: gui_memory_bench [seconds after full, default 600] [steady ticks
// per second, default 5] [filling ticks per second, default 100]. Prints a
// "figure:" line per figure for tools/bench.sh. Runs offscreen unless
// QT_QPA_PLATFORM says otherwise.
#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QTimer>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/Unit2.h"
#include "config/settings_rows.h"
#include "figure.h"
#include "loopback.h"
#include "monitor/Unit5.h"
#include "monitor/Unit6.h"
#include "monitor/Unit7.h"
#include "own_directory.h"
#include "shell/Unit3.h"
#include "shell/client_nodes.h"
#include "shell/client_queue.h"
#include "shell/program_state.h"
#include "shell/startup.h"
#include "thread_cpu.h"
#include "ui/application.h"
#include "ui/desktop.h"
#include "ui/memo.h"
#include "ui/timer.h"

namespace {

constexpr int kClients = tessivar::MAX_CLIENTS;
constexpr u16 kPointsPerFamily = 100;
constexpr double kPanesTargetMb = 300;
constexpr double kFlatPercent = 5;
constexpr double kCreepPercent = 0.5;

struct Family {
    u32 type;
    u32 dataType;
    u32 dataSize;
    u32 firstAddress;
};
constexpr std::array<Family, 6> kFamilies{{{M_SP_TB_1, SINGLE_POINT_DATA, 1, 1000},
                                           {M_DP_TB_1, DOUBLE_POINT_DATA, 1, 2000},
                                           {M_ME_TD_1, SIGNED_WORD_DATA, 2, 5000},
                                           {M_ME_TE_1, SIGNED_WORD_DATA, 2, 6000},
                                           {M_ME_TF_1, FLOAT32_DATA, 4, 7000},
                                           {M_IT_TB_1, SIGNED_DWORD_DATA, 4, 8000}}};

// ------------------------------------------------------------ outstations

KalvorObject *makeOutstation(u16 port, u16 id) {
    ServerConnectionSettings connection{};
    connection.u16KValue = 12;
    connection.u16WValue = 8;
    connection.u8T0 = 30;
    connection.u8T1 = 15;
    connection.u8T2 = 10;
    connection.u16T3 = 20;
    connection.u16EventBufferSize = 1000;
    connection.u16PortNumber = port;
    std::snprintf(connection.ai8ServerIPAddress, sizeof connection.ai8ServerIPAddress, "127.0.0.1");
    std::snprintf(connection.ai8ClientIPAddress, sizeof connection.ai8ClientIPAddress, "0.0.0.0");
    std::array<ObjectConfig, kFamilies.size()> objects{};
    for (size_t f = 0; f < kFamilies.size(); ++f) {
        objects[f].u32TypeId = kFamilies[f].type;
        objects[f].u32IOA = kFamilies[f].firstAddress;
        objects[f].u16Range = kPointsPerFamily;
        objects[f].u16CommonAddress = 1;
        objects[f].u32InterrogationGroup = kFamilies[f].type == M_IT_TB_1 ? REQCOGEN : INROGEN;
    }
    StackConfig config{};
    ServerConfig &s = config.sServerConfig;
    s.u8CommonAddressCount = 1;
    s.au16CommonAddress[0] = 1;
    s.u8TimeBase = 1;
    s.u16ShortPulseTime = 100;
    s.u16LongPulseTime = 1000;
    s.u32COTSize = COT_TWO_BYTE;
    s.u8MeasuredValueEvents = 1;
    s.u8MeasuredValueInInterrogation = 1;
    s.u16NoofConnection = 1;
    s.psServerConnectionSettings = &connection;
    s.u16NoofObject = static_cast<u16>(objects.size());
    s.psObjectConfig = objects.data();
    StackCreateParams create{};
    create.u32AppFlag = APP_SERVER;
    create.u16ObjectId = id;
    i16 code = 0, value = 0;
    KalvorObject *server = KalvorCreate(&create, &code, &value);
    if (!server || KalvorLoadConfiguration(server, &config, &value) != 0 || KalvorStart(server, &value) != 0) {
        std::fprintf(stderr, "outstation %u failed to start: %d %d\n", id, code, value);
        return nullptr;
    }
    return server;
}

// One tick of an outstation: one point of each family changes.
void tickOutstation(KalvorObject *server, u32 tick) {
    std::array<PointAddress, kFamilies.size()> addresses{};
    std::array<PointValue, kFamilies.size()> values{};
    std::array<std::array<u8, 8>, kFamilies.size()> octets{};
    SETTime now{};
    i16 ignored = 0;
    TgtGetTime(TGT_TIME_UTC, &now, &ignored);
    for (size_t f = 0; f < kFamilies.size(); ++f) {
        const Family &family = kFamilies[f];
        addresses[f].u16CommonAddress = 1;
        addresses[f].u32TypeId = family.type;
        addresses[f].u32IOA = family.firstAddress + tick % kPointsPerFamily;
        switch (family.type) {
        case M_SP_TB_1: octets[f][0] = static_cast<u8>(tick & 1); break;
        case M_DP_TB_1: octets[f][0] = static_cast<u8>(1 + (tick & 1)); break;
        case M_ME_TD_1: {
            const i16 n = static_cast<i16>(std::sin(tick / 10.0) * 32000);
            std::memcpy(octets[f].data(), &n, 2);
            break;
        }
        case M_ME_TE_1: {
            const i16 n = static_cast<i16>(tick % 2000) - 1000;
            std::memcpy(octets[f].data(), &n, 2);
            break;
        }
        case M_ME_TF_1: {
            const float x = static_cast<float>(230.0 + 5.0 * std::sin(tick / 7.0));
            std::memcpy(octets[f].data(), &x, 4);
            break;
        }
        default: {
            const i32 count = static_cast<i32>(tick * 10);
            std::memcpy(octets[f].data(), &count, 4);
            break;
        }
        }
        values[f].u32DataType = family.dataType;
        values[f].u32DataSize = family.dataSize;
        values[f].sTime = now;
        values[f].u32TimeTagPresent = 1;
        values[f].pvValue = octets[f].data();
    }
    i16 value = 0;
    if (KalvorUpdate(server, 1, addresses.data(), values.data(), static_cast<u16>(values.size()), &value) != 0)
        std::fprintf(stderr, "outstation: KalvorUpdate failed: %d\n", value);
}

// The child: the outstations on `ports`, ticking at the rate the parent
// last sent (a double on `control`), until the parent closes it.
int runOutstations(const std::vector<u16> &ports, int control, int ready) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    std::vector<KalvorObject *> servers;
    for (size_t q = 0; q < ports.size(); ++q) {
        KalvorObject *server = makeOutstation(ports[q], static_cast<u16>(100 + q));
        if (!server) return 1;
        servers.push_back(server);
    }
    const char up = 1;
    if (write(ready, &up, 1) != 1) return 1;
    close(ready);
    double rate = 0;
    u32 tick = 0;
    double next = bench::WallMs();
    for (;;) {
        const double wait = rate > 0 ? std::max(0.0, next - bench::WallMs()) : 1000;
        pollfd p{control, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(std::ceil(wait))) > 0) {
            double asked = 0;
            if (read(control, &asked, sizeof asked) != sizeof asked) break;
            rate = asked;
            next = bench::WallMs();
            continue;
        }
        if (rate <= 0 || bench::WallMs() < next) continue;
        // Every outstation ticks once; behind by more than a second, the
        // ticks missed are not made up.
        ++tick;
        for (KalvorObject *server : servers) tickOutstation(server, tick);
        next = std::max(next + 1000.0 / rate, bench::WallMs() - 1000.0);
    }
    i16 value = 0;
    for (KalvorObject *server : servers) {
        KalvorStop(server, &value);
        KalvorFree(server, &value);
    }
    return 0;
}

// ----------------------------------------------------------------- program

class PrintingDesktop : public ui::Desktop {
public:
    void showMessage(QWidget *, const QString &text) override { print("message", text); }
    void messageBox(QWidget *, const QString &text, const QString &) override { print("box", text); }
    ui::Answer askYesNoCancel(QWidget *, const QString &text, const QString &) override {
        print("question", text);
        return ui::Answer::No;
    }
    // The pane's Save writes here when set.
    QString savedPane;
    std::optional<QString> saveFileName(QWidget *, const QString &) override {
        if (savedPane.isEmpty()) return std::nullopt;
        return savedPane;
    }
    std::optional<QString> openFileName(QWidget *, const QString &) override { return std::nullopt; }
    std::optional<QString> chooseFolder(QWidget *, const QString &) override { return std::nullopt; }
    int openDocument(const QString &) override { return 42; }
    void openAddress(const QString &) override {}
    void showClosingDialog(QWidget *) override {}
    void showError(const QString &text) override { print("error", text); }
    void endProcess(int) override {}
    std::unique_ptr<ui::Progress> showProgress(QWidget *, const QString &, const QString &text,
                                               std::function<void()>) override {
        print("progress", text);
        return nullptr;
    }

private:
    static void print(const char *kind, const QString &text) {
        std::printf("  [%s shown] %s\n", kind, text.toLocal8Bit().constData());
    }
};

struct Sample {
    double residentMb = 0;
    double mallocHeldMb = 0;   // taken from the system: every arena, and blocks of their own
    double mallocInUseMb = 0;  // of that, handed out
    long long logLines = 0, logChars = 0, trafficLines = 0, trafficChars = 0;
    double logHeldMb = 0, trafficHeldMb = 0;  // what the panes' own stores took from the allocator
    int panesFull = 0;
};

double statusMb(const char *key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(key);
    while (std::getline(status, line))
        if (line.compare(0, n, key) == 0) return static_cast<double>(std::strtol(line.c_str() + n, nullptr, 10)) / 1024;
    return 0;
}

// A pane at its bound: its lines at the limit, or no room for another
// line as long as the longest the program writes.
bool full(const ui::Memo *pane) {
    return pane->lineCount() >= pane->maxLines() || pane->charCount() > pane->maxChars() - 1000;
}

int fullPanes() {
    int n = 0;
    for (int q = 0; q < kClients; ++q) {
        const tessivar::ProgramState &st = tessivar::state();
        if (st.clientForm7[q] && st.clientForm6[q]) n += full(st.clientForm7[q]->Memo1) + full(st.clientForm6[q]->Memo1);
    }
    return n;
}

Sample sample() {
    Sample s;
    for (int q = 0; q < kClients; ++q) {
        const tessivar::ProgramState &st = tessivar::state();
        if (!st.clientForm7[q] || !st.clientForm6[q]) continue;
        const ui::Memo *log = st.clientForm7[q]->Memo1;
        const ui::Memo *traffic = st.clientForm6[q]->Memo1;
        s.logLines += log->lineCount();
        s.logChars += log->charCount();
        s.trafficLines += traffic->lineCount();
        s.trafficChars += traffic->charCount();
        s.logHeldMb += static_cast<double>(log->bytesHeld()) / (1 << 20);
        s.trafficHeldMb += static_cast<double>(traffic->bytesHeld()) / (1 << 20);
    }
    s.panesFull = fullPanes();
    s.residentMb = statusMb("VmRSS:");
    const struct mallinfo2 m = mallinfo2();
    s.mallocHeldMb = static_cast<double>(m.arena + m.hblkhd) / (1 << 20);
    s.mallocInUseMb = static_cast<double>(m.uordblks + m.hblkhd) / (1 << 20);
    return s;
}

void print(const char *when, const Sample &s) {
    auto per = [](double of, long long lines) { return lines ? of / static_cast<double>(lines) : 0.0; };
    std::printf("  %-10s resident %6.1f MB, malloc holds %6.1f MB (%6.1f MB in use); panes full %3d of %d\n", when,
                s.residentMb, s.mallocHeldMb, s.mallocInUseMb, s.panesFull, 2 * kClients);
    std::printf("  %-10s   log panes %lld lines / %.2f M chars (%.1f a line), their stores %.1f MB (%.1f octets a "
                "line); traffic panes %lld lines / %.2f M chars (%.1f a line), their stores %.1f MB (%.1f octets a "
                "line)\n",
                "", s.logLines, s.logChars / 1e6, per(static_cast<double>(s.logChars), s.logLines), s.logHeldMb,
                per(s.logHeldMb * (1 << 20), s.logLines), s.trafficLines, s.trafficChars / 1e6,
                per(static_cast<double>(s.trafficChars), s.trafficLines), s.trafficHeldMb,
                per(s.trafficHeldMb * (1 << 20), s.trafficLines));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char **argv) {
    const int seconds = argc > 1 ? std::max(10, std::atoi(argv[1])) : 600;
    const double steadyRate = argc > 2 ? std::max(0.1, std::atof(argv[2])) : 5.0;
    const double fillRate = argc > 3 ? std::max(1.0, std::atof(argv[3])) : 100.0;

    // The outstations first, in a process of their own, before any thread.
    const std::vector<u16> ports = bench::FreeLoopbackPorts(kClients);
    int control[2], ready[2];
    if (pipe(control) != 0 || pipe(ready) != 0) return 2;
    const pid_t child = fork();
    if (child < 0) return 2;
    if (child == 0) {
        close(control[1]);
        close(ready[0]);
        _exit(runOutstations(ports, control[0], ready[1]));
    }
    close(control[0]);
    close(ready[1]);
    char up = 0;
    if (read(ready[0], &up, 1) != 1) {
        std::fprintf(stderr, "the outstations did not start\n");
        return 1;
    }
    auto setRate = [&](double rate) {
        if (write(control[1], &rate, sizeof rate) != sizeof rate) std::fprintf(stderr, "the outstations are gone\n");
    };
    auto endOutstations = [&] {
        close(control[1]);
        int status = 0;
        waitpid(child, &status, 0);
    };

    const bench::OwnWorkingDirectory work("gui_memory_bench");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    ui::Application app(argc, argv);
    tessivar::PrepareApplication();
    PrintingDesktop printing;
    ui::setDesktop(&printing);
    auto form = std::make_unique<tessivar::TForm3>();
    for (int i = 0; i < 3; ++i) form->Timer3->tick();
    for (int q = 0; q < kClients; ++q) {
        tessivar::AddClientNode();
        tessivar::TForm2 *settings = tessivar::state().clientForm2[q];
        settings->SetValue(tessivar::kRowServerAddress, QStringLiteral("127.0.0.1"));
        settings->SetValue(tessivar::kRowPort, QString::number(ports[static_cast<size_t>(q)]));
    }
    form->PageControl1->setActivePage(tessivar::state().clientTab[tessivar::kKindLog][0]);
    form->resize(1280, 800);
    form->show();
    QApplication::processEvents();
    auto runFor = [](double ms, const std::function<bool()> &done = {}) {
        const double until = bench::WallMs() + ms;
        while (bench::WallMs() < until && !(done && done())) QApplication::processEvents(QEventLoop::AllEvents, 50);
    };
    auto connected = [] {
        int n = 0;
        for (int q = 0; q < kClients; ++q) n += tessivar::state().clientConnected[q];
        return n;
    };
    for (int q = 0; q < kClients; ++q) tessivar::state().clientForm5[q]->Button1Click();
    runFor(30000, [&] { return connected() == kClients; });
    if (connected() < kClients) {
        std::fprintf(stderr, "only %d of %d clients connected\n", connected(), kClients);
        endOutstations();
        return 1;
    }
    // The interrogation's answers make the rows. Then every pane is cleared
    // and what the allocator holds free is given back, so the start is what
    // the program needs with its clients connected and their panes empty,
    // whatever was freed before.
    runFor(3000);
    runFor(30000, [] { return !tessivar::ClientEventsWaiting(); });
    for (int q = 0; q < kClients; ++q) {
        tessivar::state().clientForm6[q]->ClearLines();
        tessivar::state().clientForm7[q]->ClearLines();
    }
    runFor(1000);
    malloc_trim(0);

    std::printf("gui_memory_bench: %d clients, each on an outstation of %zu families x %u time-tagged points; one point "
                "of each family changes per tick (an I frame each)\n",
                kClients, kFamilies.size(), kPointsPerFamily);
    const Sample start = sample();
    print("start", start);

    const double fillFrom = bench::WallMs();
    setRate(fillRate);
    runFor(1800000, [] { return fullPanes() == 2 * kClients; });
    const double fillSeconds = (bench::WallMs() - fillFrom) / 1000;
    setRate(steadyRate);
    runFor(60000, [] { return !tessivar::ClientEventsWaiting(); });
    runFor(2000);
    const Sample whenFull = sample();
    std::printf("  every pane reached its bound after %.0f s at %.0f ticks a second; from now on %.1f ticks a second "
                "for %d s\n",
                fillSeconds, fillRate, steadyRate, seconds);
    print("full", whenFull);
    if (whenFull.panesFull < 2 * kClients) std::fprintf(stderr, "not every pane reached its bound\n");

    // A sample every minute and one halfway.
    std::vector<int> at;
    for (int t = 60; t < seconds; t += 60) at.push_back(t);
    at.push_back(seconds / 2);
    std::sort(at.begin(), at.end());
    at.erase(std::unique(at.begin(), at.end()), at.end());
    const double steadyFrom = bench::WallMs();
    double highest = whenFull.residentMb;
    Sample half = whenFull;
    std::vector<std::pair<int, double>> resident{{0, whenFull.residentMb}};  // seconds after full, MB
    for (const int t : at) {
        runFor(steadyFrom + t * 1000.0 - bench::WallMs());
        const Sample s = sample();
        highest = std::max(highest, s.residentMb);
        resident.emplace_back(t, s.residentMb);
        if (t == seconds / 2) half = s;
        const std::string when = std::to_string(t) + " s";
        print(when.c_str(), s);
    }
    runFor(steadyFrom + seconds * 1000.0 - bench::WallMs());
    const Sample end = sample();
    highest = std::max(highest, end.residentMb);
    print("end", end);
    // The growth over the last minutes: from the sample at or before their
    // start (the run's own start when it is shorter).
    auto lastMinutes = [&](int minutes) {
        double from = resident.front().second;
        for (const auto &[t, mb] : resident)
            if (t <= seconds - 60 * minutes) from = mb;
        return 100.0 * (end.residentMb - from) / from;
    };
    const double last5 = lastMinutes(5), last10 = lastMinutes(10);
    std::printf("  resident over the last 5 minutes %+.2f %%, over the last 10 minutes %+.2f %%\n", last5, last10);
    const int lost = kClients - connected();

    // A full pane's operations as the user makes them, with the outstations
    // quiet: Ctrl+A then Ctrl+C, Save, a repaint (the log pane, in front),
    // and a block of the log's lines added. Wall time, median of 5.
    setRate(0);
    runFor(60000, [] { return !tessivar::ClientEventsWaiting(); });
    runFor(500);
    printing.savedPane = QDir::current().filePath(QStringLiteral("pane.txt"));
    auto median = [](const std::function<void()> &act) {
        std::vector<double> ms;
        for (int i = 0; i < 5; ++i) {
            const double from = bench::WallMs();
            act();
            ms.push_back(bench::WallMs() - from);
        }
        return bench::Median(ms);
    };
    tessivar::TForm7 *logForm = tessivar::state().clientForm7[0];
    tessivar::TForm6 *trafficForm = tessivar::state().clientForm6[0];
    ui::Memo *logPane = logForm->Memo1;
    ui::Memo *trafficPane = trafficForm->Memo1;
    auto copyAll = [](ui::Memo *pane) {
        pane->selectAll();
        pane->copy();
    };
    const double logCopy = median([&] { copyAll(logPane); });
    const double trafficCopy = median([&] { copyAll(trafficPane); });
    const double logSave = median([&] { logForm->Button2Click(); });
    const double trafficSave = median([&] { trafficForm->Button2Click(); });
    const double repaint = median([&] { logPane->viewport()->repaint(); });
    const QStringList block = logPane->lines().mid(0, 2000);
    const double add = median([&] {
        logPane->addLines(block);
        logPane->scrollLinesDown(static_cast<int>(block.size()));
    });
    std::printf("  a full pane: select all and copy %.1f ms (log) / %.1f ms (traffic), Save %.1f / %.1f ms, repaint "
                "%.2f ms, 2,000 lines added %.2f ms (median of 5)\n",
                logCopy, trafficCopy, logSave, trafficSave, repaint, add);

    // Each kind of line's share of the resident memory: the log panes (the
    // update callback's lines, short) emptied with their Clear and what that
    // let go handed back, then the traffic panes (a frame's line each, long).
    auto handedBack = [&] {
        runFor(1500);
        malloc_trim(0);
        return sample();
    };
    const Sample beforeEmptying = handedBack();
    for (int q = 0; q < kClients; ++q) tessivar::state().clientForm7[q]->ClearLines();
    const Sample noLog = handedBack();
    for (int q = 0; q < kClients; ++q) tessivar::state().clientForm6[q]->ClearLines();
    const Sample noTraffic = handedBack();
    const double logShare = beforeEmptying.residentMb - noLog.residentMb;
    const double trafficShare = noLog.residentMb - noTraffic.residentMb;
    auto perLine = [](double of, long long lines) { return lines ? of / static_cast<double>(lines) : 0.0; };
    auto octetsALine = [&](double mb, long long lines) { return perLine(mb * (1 << 20), lines); };
    std::printf("  each kind of line's share, emptied with Clear once the outstations were quiet (resident %.1f MB "
                "before):\n",
                beforeEmptying.residentMb);
    std::printf("    log panes, the update callback's lines: %.1f MB resident for %lld lines / %.2f M chars, %.1f "
                "octets a line (their stores %.1f MB, %.1f a line)\n",
                logShare, beforeEmptying.logLines, beforeEmptying.logChars / 1e6,
                octetsALine(logShare, beforeEmptying.logLines), beforeEmptying.logHeldMb,
                octetsALine(beforeEmptying.logHeldMb, beforeEmptying.logLines));
    std::printf("    traffic panes, a frame's line each: %.1f MB resident for %lld lines / %.2f M chars, %.1f octets "
                "a line (their stores %.1f MB, %.1f a line)\n",
                trafficShare, beforeEmptying.trafficLines, beforeEmptying.trafficChars / 1e6,
                octetsALine(trafficShare, beforeEmptying.trafficLines), beforeEmptying.trafficHeldMb,
                octetsALine(beforeEmptying.trafficHeldMb, beforeEmptying.trafficLines));
    print("emptied", noTraffic);

    const double added = whenFull.residentMb - start.residentMb;
    const double growth = 100.0 * (end.residentMb - whenFull.residentMb) / whenFull.residentMb;
    const double creep = 100.0 * (end.residentMb - half.residentMb) / half.residentMb;
    std::printf("  the panes of %d clients added %.1f MB resident (target: at most %.0f MB); from full to the end "
                "%+.1f MB (%+.1f %%, target: at most %+.0f %%), in the second half %+.1f MB (%+.2f %%, target: at "
                "most %+.1f %%); highest sample %.1f MB; clients that lost their outstation: %d\n",
                kClients, added, kPanesTargetMb, end.residentMb - whenFull.residentMb, growth, kFlatPercent,
                end.residentMb - half.residentMb, creep, kCreepPercent, highest, lost);
    bench::Figure("memory.start_mb", start.residentMb);
    bench::Figure("memory.full_mb", whenFull.residentMb);
    bench::Figure("memory.end_mb", end.residentMb);
    bench::Figure("memory.start_malloc_mb", start.mallocHeldMb);
    bench::Figure("memory.full_malloc_mb", whenFull.mallocHeldMb);
    bench::Figure("memory.end_malloc_mb", end.mallocHeldMb);
    bench::Figure("memory.panes_added_mb", added);
    bench::Figure("memory.full_to_end_percent", growth);
    bench::Figure("memory.second_half_percent", creep);
    bench::Figure("memory.last_5_min_percent", last5);
    bench::Figure("memory.last_10_min_percent", last10);
    bench::Figure("memory.full_panes", whenFull.panesFull);
    bench::Figure("memory.lost_clients", lost);
    bench::Figure("memory.pane_copy_ms", std::max(logCopy, trafficCopy));
    bench::Figure("memory.pane_save_ms", std::max(logSave, trafficSave));
    bench::Figure("memory.pane_repaint_ms", repaint);
    bench::Figure("memory.pane_add_ms", add);
    bench::Figure("memory.log_panes_mb", logShare);
    bench::Figure("memory.traffic_panes_mb", trafficShare);
    bench::Figure("memory.log_line_octets", octetsALine(logShare, beforeEmptying.logLines));
    bench::Figure("memory.traffic_line_octets", octetsALine(trafficShare, beforeEmptying.trafficLines));
    bench::Figure("memory.log_chars_per_line", perLine(beforeEmptying.logChars, beforeEmptying.logLines));
    bench::Figure("memory.traffic_chars_per_line", perLine(beforeEmptying.trafficChars, beforeEmptying.trafficLines));

    form.reset();  // stops and frees the clients
    ui::setDesktop(nullptr);
    endOutstations();
    return 0;
}
