// The program monitoring 50 live outstations: 50 clients of Tessivar, each
// started with its own Start Communication against its own outstation (a
// server object of this library in this process, on its own loopback
// port), each outstation with 500 short floats (M_ME_NC_1) that all change
// once a second (the outstations take turns, one every 20 ms), so 25,000
// updates a second reach the program's GUI thread through the callbacks.
// The window is shown with client 1's data-object grid in front.
//
// Figures, beside their targets:
//   - the event loop's longest stall: a probe thread posts a stamped call
//     to the GUI thread every 5 ms; the longest wait until it ran (and its
//     99th percentile; a wait across the Start clicks or across the bench's
//     own memory samples counts apart). Target: below 50 ms.
//   - how late cells are: every 20 ms the GUI thread reads the 500 value
//     cells of one client (so each client once a second) and, for each cell
//     that shows an older value than its point had one second before, how
//     long ago the newer value was written. Target: every cell shows its
//     point's latest value within one second (longest lag below 1 s).
//   - memory (resident set) every 10 s; target: flat after the first minute.
//   - the GUI thread's CPU share and the displays per second (an update of
//     a point waiting with another of the same point is shown once).
//
// Usage: gui_monitor_bench [seconds, default 150].
//
// The burst: gui_monitor_bench burst [seconds, default 30] [updates/s,
// default 200,000] [points, default 5,000] [log|data: the page in front,
// default log]. One client in its automatic state (it makes a row for each
// point that comes) on an outstation of the bench's own that streams
// spontaneous floats over the points at the rate asked; then a general
// interrogation of 65,535 points. Figures: the
// updates per second the client took, the event loop's longest stall
// during the stream and during the interrogation (target: at most 100 ms
// each), how often the log and traffic panes showed no line at all while
// lines came (sampled every 100 ms; target: never), and once the stream
// stopped and the queue was applied, the cells that did not show their
// point's last value and whether the log ends with the interrogation's
// last update (targets: none, yes).
//
// Both print a "figure:" line per figure for tools/bench.sh. Runs offscreen
// unless QT_QPA_PLATFORM says otherwise.
//
// gui_monitor_bench all [seconds, default 150] [burst seconds, default 30]:
// both, each in a process of its own (as tools/bench.sh runs them).
//
// gui_monitor_bench outstation [port, default 2404] [updates/s, default
// 200,000]: the burst's outstation alone, for trying the program by hand:
// it serves one client on 127.0.0.1 until that client goes.
#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/Unit2.h"
#include "config/settings_rows.h"
#include "monitor/Unit5.h"
#include "monitor/Unit6.h"
#include "monitor/Unit7.h"
#include "monitor/update_display.h"
#include "figure.h"
#include "loopback.h"
#include "own_directory.h"
#include "stream_peer.h"
#include "thread_cpu.h"
#include "shell/Unit3.h"
#include "shell/client_nodes.h"
#include "shell/client_queue.h"
#include "shell/program_state.h"
#include "shell/startup.h"
#include "shell/update_rows.h"
#include "ui/application.h"
#include "ui/desktop.h"
#include "ui/memo.h"
#include "ui/timer.h"

namespace {

constexpr int kClients = tessivar::MAX_CLIENTS;
constexpr u32 kPoints = 500;
constexpr int kMaxTicks = 4000;
constexpr int kProbeMs = 5;
constexpr int kCheckMs = 20;

long residentKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return 0;
}

// One outstation: 500 floats at addresses 1..500 of common address 1.
KalvorObject *makeOutstation(u16 port, u16 id) {
    ServerConnectionSettings connection{};
    connection.u16KValue = 12;
    connection.u16WValue = 8;
    connection.u8T0 = 30;
    connection.u8T1 = 15;
    connection.u8T2 = 10;
    connection.u16T3 = 20;
    connection.u16EventBufferSize = 100;
    connection.u16PortNumber = port;
    std::snprintf(connection.ai8ServerIPAddress, sizeof connection.ai8ServerIPAddress, "127.0.0.1");
    std::snprintf(connection.ai8ClientIPAddress, sizeof connection.ai8ClientIPAddress, "0.0.0.0");
    ObjectConfig points{};
    points.u32TypeId = M_ME_NC_1;
    points.u32IOA = 1;
    points.u16Range = kPoints;
    points.u16CommonAddress = 1;
    points.u32InterrogationGroup = INROGEN;
    StackConfig config{};
    ServerConfig &s = config.sServerConfig;
    s.u8CommonAddressCount = 1;
    s.au16CommonAddress[0] = 1;
    s.u16ShortPulseTime = 100;
    s.u16LongPulseTime = 1000;
    s.u32COTSize = COT_TWO_BYTE;
    s.u8MeasuredValueEvents = 1;
    s.u8MeasuredValueInInterrogation = 1;
    s.u16NoofConnection = 1;
    s.psServerConnectionSettings = &connection;
    s.u16NoofObject = 1;
    s.psObjectConfig = &points;
    StackCreateParams create{};
    create.u32AppFlag = APP_SERVER;
    create.u16ObjectId = id;
    i16 code = 0, value = 0;
    KalvorObject *server = KalvorCreate(&create, &code, &value);
    if (!server || KalvorLoadConfiguration(server, &config, &value) != 0 || KalvorStart(server, &value) != 0) {
        std::fprintf(stderr, "outstation %u failed to start: %d %d\n", id, code, value);
        std::exit(1);
    }
    return server;
}

// When each outstation wrote each second's values (ms on the steady clock;
// 0: not yet). The value of point p in second t is t * 1000 + p.
struct Written {
    std::vector<std::atomic<double>> at = std::vector<std::atomic<double>>(kClients * kMaxTicks);
    std::atomic<int> latest[kClients]{};
    std::atomic<double> &of(int q, int tick) { return at[static_cast<size_t>(q * kMaxTicks + tick)]; }
};

void writeSecond(KalvorObject *server, int tick) {
    static thread_local std::vector<PointAddress> addresses(kPoints);
    static thread_local std::vector<PointValue> values(kPoints);
    static thread_local std::vector<float> numbers(kPoints);
    SETTime now{};
    i16 ignored = 0;
    TgtGetTime(TGT_TIME_LOCAL, &now, &ignored);
    for (u32 p = 0; p < kPoints; ++p) {
        addresses[p] = PointAddress{};
        addresses[p].u32TypeId = M_ME_NC_1;
        addresses[p].u16CommonAddress = 1;
        addresses[p].u32IOA = 1 + p;
        numbers[p] = static_cast<float>(tick * 1000 + static_cast<int>(p));
        values[p] = PointValue{};
        values[p].u32DataType = FLOAT32_DATA;
        values[p].u32DataSize = 4;
        values[p].sTime = now;
        values[p].pvValue = &numbers[p];
    }
    i16 value = 0;
    const i16 code = KalvorUpdate(server, 1, addresses.data(), values.data(), kPoints, &value);
    if (code != 0) std::fprintf(stderr, "KalvorUpdate failed: %d %d\n", code, value);
}

// Every box the program would show is printed instead: nobody is there to
// close it.
class PrintingDesktop : public ui::Desktop {
public:
    void showMessage(QWidget *, const QString &text) override { print("message", text); }
    void messageBox(QWidget *, const QString &text, const QString &) override { print("box", text); }
    ui::Answer askYesNoCancel(QWidget *, const QString &text, const QString &) override {
        print("question", text);
        return ui::Answer::No;
    }
    std::optional<QString> saveFileName(QWidget *, const QString &) override { return std::nullopt; }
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

int displays = 0;
void countingDisplay(int slot, int row, u32 typeId, const UpdateInfo *info, const PointValue *value,
                     const PointAddress *address) {
    ++displays;
    tessivar::UpdateDataObjectDisplay(slot, row, typeId, info, value, address);
}

// The event loop's longest wait for a call posted every 5 ms by a thread of
// its own, in the phase it was posted in.
class LoopProbe {
public:
    explicit LoopProbe(QObject *receiver) {
        thread_ = std::thread([this, receiver] {
            while (!stop_) {
                const double sent = bench::WallMs();
                const int phase = phase_;
                QMetaObject::invokeMethod(
                    receiver,
                    [this, sent, phase] {
                        double &w = longest_[phase];
                        w = std::max(w, bench::WallMs() - sent);
                    },
                    Qt::QueuedConnection);
                std::this_thread::sleep_for(std::chrono::milliseconds(kProbeMs));
            }
        });
    }
    ~LoopProbe() { stop(); }
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    void setPhase(int phase) { phase_ = phase; }
    double longest(int phase) const { return longest_[phase]; }  // GUI thread

private:
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> phase_{0};
    double longest_[4] = {0, 0, 0, 0};
};

int runBurst(QApplication &app, int seconds, double rate, u32 streamPoints, bool dataPage) {
    constexpr u32 kInterrogated = 65535;
    enum Phase { kConnecting, kStream, kInterrogation, kDone };
    PrintingDesktop printing;
    ui::setDesktop(&printing);
    tessivar::TForm3 form;
    for (int i = 0; i < 3; ++i) form.Timer3->tick();
    bench::StreamPeer peer(streamPoints, kInterrogated);
    if (!peer.listen()) return 2;
    std::thread peerThread([&peer] { peer.run(); });
    tessivar::AddClientNode();
    tessivar::TForm2 *settings = tessivar::state().clientForm2[0];
    settings->SetValue(tessivar::kRowServerAddress, QStringLiteral("127.0.0.1"));
    settings->SetValue(tessivar::kRowPort, QString::number(peer.port()));
    form.PageControl1->setActivePage(tessivar::state().clientTab[dataPage ? tessivar::kKindDataObjects : tessivar::kKindLog][0]);
    form.resize(1280, 800);
    form.show();
    QApplication::processEvents();
    LoopProbe probe(&app);
    auto runFor = [](double ms, const std::function<bool()> &done = {}) {
        const double until = bench::WallMs() + ms;
        while (bench::WallMs() < until && !(done && done())) QApplication::processEvents(QEventLoop::AllEvents, 20);
    };
    tessivar::state().clientForm5[0]->Button1Click();
    runFor(20000, [] { return tessivar::state().clientConnected[0] != 0; });
    if (!tessivar::state().clientConnected[0]) {
        std::fprintf(stderr, "the client did not connect\n");
        peer.stop();
        peerThread.join();
        return 1;
    }

    // Every 100 ms: does each pane show a line while lines come?
    const ui::Memo *log = tessivar::state().clientForm7[0]->Memo1;
    const ui::Memo *traffic = tessivar::state().clientForm6[0]->Memo1;
    int samples = 0, logEmpty = 0, trafficEmpty = 0;
    QTimer sample;
    sample.setInterval(100);
    QObject::connect(&sample, &QTimer::timeout, [&] {
        ++samples;
        logEmpty += log->lineCount() == 0;
        trafficEmpty += traffic->lineCount() == 0;
    });

    probe.setPhase(kStream);
    sample.start();
    const double streamStart = bench::WallMs();
    const u64 streamedBefore = peer.streamed();
    peer.setRate(rate);
    runFor(seconds * 1000.0);
    peer.setRate(0);
    const double streamSeconds = (bench::WallMs() - streamStart) / 1000;
    const double perSecond = static_cast<double>(peer.streamed() - streamedBefore) / streamSeconds;
    runFor(60000, [] { return !tessivar::ClientEventsWaiting(); });
    sample.stop();
    // Every cell of a streamed point shows its last value.
    const ui::Grid *grid = tessivar::state().clientForm5[0]->AdvStringGrid1;
    int stale = 0, rows = 0;
    for (int r = 1; r < grid->allRowCount(); ++r) {
        const u32 ioa = grid->cell(5, r).toUInt();
        if (ioa == 0 || ioa > streamPoints) continue;
        ++rows;
        stale += grid->cell(6, r).trimmed().toDouble() != static_cast<double>(peer.lastValue(ioa));
    }

    // The interrogation, sent as the station-command window sends it.
    probe.setPhase(kInterrogation);
    const double giStart = bench::WallMs();
    std::atomic<bool> answered{false};
    i16 giCode = 0;
    std::thread request([&] {
        PointAddress a{};
        std::snprintf(a.ai8IPAddress, sizeof a.ai8IPAddress, "127.0.0.1");
        a.u16PortNumber = peer.port();
        a.u16CommonAddress = 1;
        a.u32TypeId = C_IC_NA_1;
        PointValue none{};
        i16 ignored = 0;
        TgtGetTime(TGT_TIME_LOCAL, &none.sTime, &ignored);
        WriteParams w{};
        w.u32Qualifier = 20;
        i16 value = 0;
        giCode = KalvorWrite(tessivar::state().clients[0].psHandle, 0, &a, &none, &w, &value);
        if (giCode != 0) std::fprintf(stderr, "interrogation refused: %d %d\n", giCode, value);
        answered = true;
    });
    // Applied when the log ends with the last point's update.
    auto logEndsWithLast = [log] {
        const QStringList last = log->newestLines(10);
        return !last.isEmpty() && last.back().startsWith(QStringLiteral("COT  20")) &&
               last.filter(QStringLiteral("IOA %1 ").arg(kInterrogated)).size() == 1;
    };
    runFor(120000, [&] { return answered && logEndsWithLast() && !tessivar::ClientEventsWaiting(); });
    const double giSeconds = (bench::WallMs() - giStart) / 1000;
    request.join();
    probe.setPhase(kDone);
    runFor(100);
    probe.stop();
    const bool logShowsLast = logEndsWithLast();

    std::printf("gui_monitor_bench burst: one client generating its points, %.0f updates/s asked over %u points for %.0f s, "
                "then an interrogation of %u points; its %s page in front\n",
                rate, streamPoints, streamSeconds, kInterrogated, dataPage ? "data-object" : "log");
    std::printf("  the client took %.0f updates/s (the outstation streams within its window of 12 frames of 30)   "
                "(target: >= 150,000)\n",
                perSecond);
    std::printf("  event loop, longest stall while streaming: %.1f ms   (target: <= 100 ms)\n", probe.longest(kStream));
    std::printf("  event loop, longest stall during the interrogation (%d: %s, %.1f s until shown): %.1f ms   "
                "(target: <= 100 ms)\n",
                giCode, answered ? "answered" : "no answer", giSeconds, probe.longest(kInterrogation));
    std::printf("  panes sampled every 100 ms while streaming: log without a line %d of %d times, traffic %d of %d   "
                "(target: never)\n",
                logEmpty, samples, trafficEmpty, samples);
    std::printf("  once applied: %d of %d rows of streamed points did not show their last value   (target: none); "
                "log ends with the interrogation's last update: %s; %lld log lines dropped\n",
                stale, rows, logShowsLast ? "yes" : "NO", static_cast<long long>(log->droppedLineCount()));
    bench::Figure("monitor_burst.updates_per_s", perSecond);
    bench::Figure("monitor_burst.stream_stall_ms", probe.longest(kStream));
    bench::Figure("monitor_burst.interrogation_stall_ms", probe.longest(kInterrogation));
    bench::Figure("monitor_burst.empty_pane_samples", logEmpty + trafficEmpty);
    bench::Figure("monitor_burst.stale_cells", stale);
    bench::Figure("monitor_burst.log_ends_with_last", logShowsLast ? 1 : 0);
    peer.stop();
    peerThread.join();
    tessivar::ReleaseClientsAtExit();
    ui::setDesktop(nullptr);
    return 0;
}

}  // namespace

// The burst's outstation for a client of the program the user starts.
int runOutstation(u16 port, double rate) {
    bench::StreamPeer peer(5000, 65535);
    if (!peer.listen(port)) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1 port %u\n", port);
        return 2;
    }
    peer.setRate(rate);
    std::printf("outstation: 127.0.0.1 port %u, streaming %.0f updates/s over 5,000 points once started; an "
                "interrogation answers 65,535 points\n",
                port, rate);
    std::fflush(stdout);
    peer.run();
    std::printf("outstation: the client went after %llu updates\n", static_cast<unsigned long long>(peer.streamed()));
    return 0;
}

int main(int argc, char **argv) {
    if (argc > 1 && std::strcmp(argv[1], "all") == 0) {
        // Both runs, each in a process of its own; their lines as they come.
        const std::string self = "/proc/" + std::to_string(getpid()) + "/exe ";
        const std::string runs[] = {argc > 2 ? argv[2] : "150", std::string("burst ") + (argc > 3 ? argv[3] : "30")};
        int failed = 0;
        for (const std::string &run : runs) {
            FILE *child = popen((self + run + " 2>/dev/null").c_str(), "r");
            if (!child) return 2;
            char line[1024];
            while (std::fgets(line, sizeof line, child)) std::fputs(line, stdout);
            std::fflush(stdout);
            failed += pclose(child) != 0;
        }
        return failed == 0 ? 0 : 1;
    }
    if (argc > 1 && std::strcmp(argv[1], "outstation") == 0)
        return runOutstation(static_cast<u16>(argc > 2 ? std::atoi(argv[2]) : 2404), argc > 3 ? std::atof(argv[3]) : 200000);
    const bench::OwnWorkingDirectory work("gui_monitor_bench");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    const bool burst = argc > 1 && std::strcmp(argv[1], "burst") == 0;
    ui::Application app(argc, argv);
    tessivar::PrepareApplication();
    if (burst)
        return runBurst(app, argc > 2 ? std::max(5, std::atoi(argv[2])) : 30, argc > 3 ? std::atof(argv[3]) : 200000,
                        argc > 4 ? static_cast<u32>(std::clamp(std::atoi(argv[4]), 30, 65535)) : 5000,
                        argc > 5 && std::strcmp(argv[5], "data") == 0);
    const int seconds = argc > 1 ? std::max(20, std::atoi(argv[1])) : 150;
    PrintingDesktop printing;
    ui::setDesktop(&printing);
    tessivar::TForm3 form;
    for (int i = 0; i < 3; ++i) form.Timer3->tick();
    tessivar::dataObjectDisplay() = &countingDisplay;

    std::vector<KalvorObject *> outstations;
    for (int q = 0; q < kClients; ++q) {
        tessivar::AddClientNode();
        const u16 port = bench::FreeLoopbackPort();
        outstations.push_back(makeOutstation(port, static_cast<u16>(100 + q)));
        tessivar::TForm2 *settings = tessivar::state().clientForm2[q];
        settings->SetValue(tessivar::kRowServerAddress, QStringLiteral("127.0.0.1"));
        settings->SetValue(tessivar::kRowPort, QString::number(port));
    }
    form.PageControl1->setActivePage(tessivar::state().clientTab[tessivar::kKindDataObjects][0]);
    form.resize(1280, 800);
    form.show();
    QApplication::processEvents();
    // The stall probe runs from before the first Start: the rows of
    // clients that generate their points are appended as the first answers
    // and updates arrive. A probe that waited across a Start click counts
    // apart (the click itself loads and starts a client).
    const double start0 = bench::WallMs();
    std::atomic<bool> stop{false};
    std::atomic<double> dataFrom{0};  // when the outstations began writing
    std::vector<std::pair<double, double>> clicks;  // GUI thread only
    // The bench's own memory samples on the GUI thread (walking the heap
    // takes tens of milliseconds): the program's stalls leave them out.
    std::vector<std::pair<double, double>> samples;  // GUI thread only
    std::vector<double> waits, startupWaits, steadyWaits, clickWaits, sampleWaits;
    // Of the longest steady stall, what the GUI thread spent on the CPU: near
    // the stall, its own work; far less, it waited or was not scheduled.
    double longestSteady = 0, longestSteadyCpu = 0;
    const clockid_t guiClock = bench::ThreadCpuClock(bench::BenchThreadId());
    auto guiCpuMs = [guiClock] {
        timespec t{};
        clock_gettime(guiClock, &t);
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
    };
    waits.reserve(static_cast<size_t>(seconds + 30) * 1000 / kProbeMs + 100);
    steadyWaits.reserve(waits.capacity());
    startupWaits.reserve(waits.capacity());
    std::thread probe([&] {
        while (!stop.load()) {
            const double sent = bench::WallMs();
            const double sentCpu = guiCpuMs();
            QMetaObject::invokeMethod(
                &app,
                [sent, sentCpu, &guiCpuMs, &longestSteady, &longestSteadyCpu, &waits, &startupWaits, &steadyWaits,
                 &clickWaits, &sampleWaits, &clicks, &samples, &dataFrom] {
                    const double ran = bench::WallMs();
                    const double wait = ran - sent;
                    for (const auto &c : clicks)
                        if (c.first < ran && c.second > sent) {
                            clickWaits.push_back(wait);
                            return;
                        }
                    for (const auto &c : samples)
                        if (c.first < ran && c.second > sent) {
                            sampleWaits.push_back(wait);
                            return;
                        }
                    waits.push_back(wait);
                    // Ten seconds after the outstations began, every row exists.
                    const double from = dataFrom.load();
                    if (from > 0 && sent - from > 10000) {
                        steadyWaits.push_back(wait);
                        if (wait > longestSteady) {
                            longestSteady = wait;
                            longestSteadyCpu = guiCpuMs() - sentCpu;
                        }
                    } else {
                        startupWaits.push_back(wait);
                    }
                },
                Qt::QueuedConnection);
            std::this_thread::sleep_for(std::chrono::milliseconds(kProbeMs));
        }
    });
    // Every Start in one turn of the event loop: the first answers of all
    // 50 clients then wait for the GUI thread together, the worst case of
    // rows first appended.
    const double clicked = bench::WallMs();
    for (int q = 0; q < kClients; ++q) tessivar::state().clientForm5[q]->Button1Click();
    clicks.emplace_back(clicked, bench::WallMs());
    // Every client in data transfer.
    const double upBy = bench::WallMs() + 20000;
    auto connected = [] {
        int n = 0;
        for (int q = 0; q < kClients; ++q) n += tessivar::state().clientConnected[q];
        return n;
    };
    while (connected() < kClients && bench::WallMs() < upBy) QApplication::processEvents(QEventLoop::AllEvents, 50);
    if (connected() < kClients) {
        std::fprintf(stderr, "only %d of %d clients connected\n", connected(), kClients);
        stop = true;
        probe.join();
        return 1;
    }
    std::printf("  all %d clients connected after %.0f ms\n", kClients, bench::WallMs() - start0);

    // The outstations: one writes its 500 values every 20 ms, in turn.
    auto written = std::make_unique<Written>();
    const double start = bench::WallMs();
    dataFrom = start;
    std::thread producer([&] {
        int tick = 1;
        double next = bench::WallMs();
        while (!stop.load() && tick < kMaxTicks) {
            for (int q = 0; q < kClients && !stop.load(); ++q) {
                next += 1000.0 / kClients;
                const double wait = next - bench::WallMs();
                if (wait > 0) std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(wait));
                written->of(q, tick).store(bench::WallMs());
                writeSecond(outstations[static_cast<size_t>(q)], tick);
                written->latest[q].store(tick);
            }
            ++tick;
        }
    });

    // The cell check: one client per 20 ms.
    double worstLag = 0;
    long lateCells = 0, checkedCells = 0, missingRows = 0;
    int checkClient = 0;
    QTimer check;
    check.setInterval(kCheckMs);
    QObject::connect(&check, &QTimer::timeout, [&] {
        const double now = bench::WallMs();
        const int q = checkClient;
        checkClient = (checkClient + 1) % kClients;
        if (now - start < 10000) return;  // rows still being made
        // The newest second each point had one second ago.
        int due = written->latest[q].load();
        while (due > 0 && written->of(q, due).load() > now - 1000) --due;
        if (due <= 0) return;
        if (!tessivar::state().clientForm5[q]) return;
        const ui::Grid *grid = tessivar::state().clientForm5[q]->AdvStringGrid1;
        const int rows = grid->allRowCount() - 1;
        if (rows < static_cast<int>(kPoints)) missingRows += kPoints - rows;
        for (int r = 1; r <= rows; ++r) {
            const int shown = std::clamp(static_cast<int>(grid->cell(6, r).trimmed().toDouble()) / 1000, 0, kMaxTicks - 2);
            ++checkedCells;
            if (shown >= due) continue;
            ++lateCells;
            worstLag = std::max(worstLag, now - written->of(q, shown + 1).load());
        }
    });
    check.start();

    // Memory and GUI CPU every 10 s.
    std::vector<std::pair<int, long>> memory;
    double cpuAtMinute = 0, wallAtMinute = 0;
    int displaysAtMinute = 0;
    QTimer sample;
    sample.setInterval(10000);
    QObject::connect(&sample, &QTimer::timeout, [&] {
        const double sampleFrom = bench::WallMs();
        const int at = static_cast<int>(std::lround((bench::WallMs() - start) / 1000));
        memory.emplace_back(at, residentKb());
        if (cpuAtMinute == 0 && at >= 60) {
            cpuAtMinute = bench::OwnThreadCpuMs();
            wallAtMinute = bench::WallMs();
            displaysAtMinute = displays;
        }
        // What the memory holds: the heap in use, and what the panes and
        // grids keep (each pane is bounded by its lines and characters).
        qint64 logLines = 0, logChars = 0, trafficLines = 0, trafficChars = 0, gridRows = 0;
        for (int q = 0; q < kClients; ++q) {
            // Quitting frees the clients' windows.
            if (!tessivar::state().clientForm7[q] || !tessivar::state().clientForm6[q] ||
                !tessivar::state().clientForm5[q])
                continue;
            const ui::Memo *log = tessivar::state().clientForm7[q]->Memo1;
            const ui::Memo *traffic = tessivar::state().clientForm6[q]->Memo1;
            logLines += log->lineCount();
            logChars += log->charCount();
            trafficLines += traffic->lineCount();
            trafficChars += traffic->charCount();
            gridRows += tessivar::state().clientForm5[q]->AdvStringGrid1->allRowCount() - 1;
        }
        const struct mallinfo2 heap = mallinfo2();
        std::printf("  %4d s: resident %ld MiB, heap in use %zu MiB, longest stall so far %.1f ms, worst cell lag so far "
                    "%.0f ms\n"
                    "          log panes %lld lines / %.1f M chars, traffic panes %lld lines / %.1f M chars "
                    "(bound per pane %d lines / %.1f M chars), grid rows %lld, waiting to be shown: %s\n",
                    at, memory.back().second / 1024, heap.uordblks >> 20,
                    waits.empty() ? 0.0 : *std::max_element(waits.begin(), waits.end()), worstLag,
                    static_cast<long long>(logLines), logChars / 1e6, static_cast<long long>(trafficLines),
                    trafficChars / 1e6, ui::kMemoMaxLines, ui::kMemoMaxChars / 1e6, static_cast<long long>(gridRows),
                    tessivar::ClientEventsWaiting() ? "yes" : "no");
        std::fflush(stdout);
        samples.emplace_back(sampleFrom, bench::WallMs());
    });
    sample.start();
    QTimer::singleShot(seconds * 1000, &app, [&] {
        sample.stop();
        check.stop();
        app.quit();
    });
    app.exec();
    const double cpuEnd = bench::OwnThreadCpuMs();
    const double wallEnd = bench::WallMs();
    const int displaysEnd = displays;

    stop = true;
    producer.join();
    probe.join();
    // Quitting closed the main window, which stopped and freed the clients
    // (the save question was answered No).
    i16 value = 0;
    for (KalvorObject *o : outstations) {
        KalvorStop(o, &value);
        KalvorFree(o, &value);
    }

    auto report = [](const char *what, std::vector<double> &w) {
        if (w.empty()) return;
        std::sort(w.begin(), w.end());
        std::printf("  event loop %s: longest stall %.1f ms, 99th percentile %.1f ms over %zu probes   (target: < 50 ms)\n",
                    what, w.back(), w[w.size() * 99 / 100], w.size());
    };
    std::printf("gui_monitor_bench: %d clients x %u points, every point changed once a second (%u updates/s), %d s\n",
                kClients, kPoints, kClients * kPoints, seconds);
    report("overall (Start clicks apart)", waits);
    report("from the first Start until 10 s of updates (rows first appended)", startupWaits);
    report("once every row exists", steadyWaits);
    std::printf("  the longest of those: the GUI thread on the CPU for %.1f ms of its %.1f ms\n", longestSteadyCpu,
                longestSteady);
    if (!clickWaits.empty()) {
        std::sort(clickWaits.begin(), clickWaits.end());
        double longestClick = 0;
        for (const auto &c : clicks) longestClick = std::max(longestClick, c.second - c.first);
        std::printf("  probes across the 50 Start clicks: %zu, longest %.1f ms; the clicks took %.1f ms\n",
                    clickWaits.size(), clickWaits.back(), longestClick);
    }
    if (!sampleWaits.empty()) {
        double longestSample = 0;
        for (const auto &c : samples) longestSample = std::max(longestSample, c.second - c.first);
        std::printf("  probes across the bench's own memory samples: %zu, longest %.1f ms; a sample took up to %.1f ms\n",
                    sampleWaits.size(), *std::max_element(sampleWaits.begin(), sampleWaits.end()), longestSample);
    }
    std::printf("  cells: %ld checks, %ld showed an older value than their point had 1 s before, worst lag %.0f ms, "
                "%ld rows missing   (target: every cell within 1 s)\n",
                checkedCells, lateCells, worstLag, missingRows);
    bench::Figure("monitor.stall_ms", waits.empty() ? 0.0 : waits.back());
    bench::Figure("monitor.cell_lag_ms", worstLag);
    bench::Figure("monitor.missing_rows", static_cast<double>(missingRows));
    if (wallAtMinute > 0)
        std::printf("  GUI thread after the first minute: %.0f %% of one core, %.0f displays/s\n",
                    100.0 * (cpuEnd - cpuAtMinute) / (wallEnd - wallAtMinute),
                    (displaysEnd - displaysAtMinute) * 1000.0 / (wallEnd - wallAtMinute));
    long atMinute = 0;
    for (const auto &m : memory)
        if (m.first >= 60 && atMinute == 0) atMinute = m.second;
    if (atMinute > 0 && !memory.empty())
        std::printf("  memory: %ld MiB at 1 min, %ld MiB at the end (%+.1f %%)   (target: flat after the first minute)\n",
                    atMinute / 1024, memory.back().second / 1024,
                    100.0 * (memory.back().second - atMinute) / atMinute);
    tessivar::ReleaseClientsAtExit();
    ui::setDesktop(nullptr);
    return 0;
}
