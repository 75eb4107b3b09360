// The update flood into the program: 50 clients, each with its own
// library-like thread delivering 500 point updates per round through the
// update callback (what 50 clients x 500 points at 1 Hz bring every
// second), and the GUI thread draining them into the log panes and the
// data-object grids. Figures: CPU per update on the delivering threads (the
// callback: copy, lines, push) and on the GUI thread (the drain: log lines,
// row search, display call), from thread CPU clocks, over several rounds in
// one run. The first round appends the 25,000 rows; the others find them.
// The display of values in the grid is not counted (its formatter is a
// separate piece); one client's log pane is on screen and painted.
//
// Also: the GUI thread held up for several rounds (as by a long library
// call) while the threads keep delivering, then one drain: how many lines
// wait at most, and what that drain costs.
//
// Runs offscreen unless QT_QPA_PLATFORM says otherwise.

#include <QApplication>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "monitor/Unit7.h"
#include "shell/Unit3.h"
#include "shell/callbacks.h"
#include "shell/client_nodes.h"
#include "shell/client_queue.h"
#include "shell/program_state.h"
#include "shell/startup.h"
#include "ui/application.h"
#include "ui/timer.h"

#include "figure.h"
#include "thread_cpu.h"

namespace {

constexpr int kClients = tessivar::MAX_CLIENTS;
constexpr int kPoints = 500;
constexpr int kRounds = 8;
constexpr int kStallRounds = 20;

// One round of client q: its 500 points, floats, as an interrogation brings
// them.
void deliver(int q, int round) {
    for (int p = 0; p < kPoints; ++p) {
        PointAddress a{};
        a.u16PortNumber = 2404;
        a.u16CommonAddress = 1;
        a.u32IOA = static_cast<u32>(1000 + p);
        a.u32TypeId = 13;
        std::strcpy(a.ai8IPAddress, "127.0.0.1");
        float value = static_cast<float>(round * kPoints + p) / 8.0f;
        PointValue v{};
        v.u32DataType = FLOAT32_DATA;
        v.u32DataSize = 4;
        v.pvValue = &value;
        UpdateInfo info{20, 0};
        i16 ignored = 0;
        tessivar::cbUPDATE(static_cast<u16>(q), &a, &v, &info, &ignored);
    }
}

void drainAll() {
    QApplication::processEvents();
    for (int q = 0; q < kClients; ++q) tessivar::DrainClientEvents(q);
    QApplication::processEvents();
}

}  // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    ui::Application app(argc, argv);
    tessivar::PrepareApplication();
    ui::Timer::setManualMode(true);
    tessivar::TForm3 form;
    for (int i = 0; i < 3; ++i) form.Timer3->tick();
    for (int i = 0; i < kClients; ++i) tessivar::AddClientNode();
    form.PageControl1->setActivePage(tessivar::state().clientTab[tessivar::kKindLog][0]);
    form.resize(1280, 800);
    form.show();
    QApplication::processEvents();

    // The delivering threads take their rounds in step; the GUI thread
    // drains after each, while they wait.
    std::vector<double> producerCpu(kClients, 0.0);
    std::atomic<int> round{0};
    std::atomic<int> delivered{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int q = 0; q < kClients; ++q) {
        threads.emplace_back([q, &round, &delivered, &stop, &producerCpu] {
            int done = 0;
            for (;;) {
                round.wait(done);
                if (stop.load()) return;
                const double cpu0 = bench::OwnThreadCpuMs();
                deliver(q, done);
                producerCpu[q] += bench::OwnThreadCpuMs() - cpu0;
                ++done;
                ++delivered;
                delivered.notify_one();
            }
        });
    }
    auto runRound = [&](int n) {
        const int target = delivered.load() + kClients;
        round.store(n);
        round.notify_all();
        for (int now = delivered.load(); now < target; now = delivered.load()) delivered.wait(now);
    };

    std::vector<double> guiCpu;
    double firstRound = 0;
    int n = 0;
    for (int r = 0; r < kRounds; ++r) {
        runRound(++n);
        const double cpu0 = bench::OwnThreadCpuMs();
        drainAll();
        form.repaint();
        const double cpu = bench::OwnThreadCpuMs() - cpu0;
        if (r == 0) firstRound = cpu;
        else guiCpu.push_back(cpu);
    }
    // The threads wait for the next round: their clocks stand still.
    double allProducers = 0;
    for (double c : producerCpu) allProducers += c;
    const double updates = double(kRounds) * kClients * kPoints;

    // Held up: rounds delivered while the GUI thread drains nothing.
    for (int r = 0; r < kStallRounds; ++r) runRound(++n);
    const double cpu0 = bench::OwnThreadCpuMs();
    drainAll();
    form.repaint();
    const double stallCpu = bench::OwnThreadCpuMs() - cpu0;
    tessivar::TForm7 *log = tessivar::state().clientForm7[0];
    const int kept = log->Memo1->lineCount();
    const qint64 dropped = log->Memo1->droppedLineCount();

    stop = true;
    round.store(-1);
    round.notify_all();
    for (std::thread &t : threads) t.join();

    std::printf("gui_callbacks_bench: %d clients x %d points per round, %d rounds (thread CPU)\n", kClients, kPoints,
                kRounds);
    std::printf("  callback (library thread): %.2f us per update\n", allProducers * 1e3 / updates);
    std::printf("  drain (GUI thread), rows found:     median %.0f ms per round of %d updates = %.2f us per update"
                "   (target: < 500 ms per round, half of one core at 1 Hz)\n",
                bench::Median(guiCpu), kClients * kPoints, bench::Median(guiCpu) * 1e3 / (kClients * kPoints));
    std::printf("  drain (GUI thread), rows appended:  %.0f ms for the first round\n", firstRound);
    std::printf("  GUI thread held up for %d rounds (%d updates): one drain %.0f ms; client 1's log keeps %d lines, "
                "%lld dropped (limit %d lines)\n",
                kStallRounds, kStallRounds * kClients * kPoints, stallCpu, kept, static_cast<long long>(dropped),
                log->Memo1->maxLines());
    bench::Figure("gui_callbacks.round_ms", bench::Median(guiCpu));
    tessivar::ReleaseClientsAtExit();
    return 0;
}
