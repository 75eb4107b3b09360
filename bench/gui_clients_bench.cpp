// Adding 50 clients to the program and showing them, then deleting them
// all: the GUI thread's CPU time and the wall time of each, over several
// rounds in one run. Each added client builds its branch, five pages, seven
// windows and a library object; "shown" means the main window has painted
// with all of them in place.
//
// Runs offscreen unless QT_QPA_PLATFORM says otherwise.

#include <QApplication>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "shell/Unit3.h"
#include "shell/client_nodes.h"
#include "shell/program_state.h"
#include "shell/startup.h"
#include "ui/application.h"
#include "ui/timer.h"

#include "figure.h"
#include "thread_cpu.h"

namespace {

struct Figure {
    double cpu, wall;
};

}  // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    ui::Application app(argc, argv);
    tessivar::PrepareApplication();
    ui::Timer::setManualMode(true);
    tessivar::TForm3 form;
    for (int i = 0; i < 3; ++i) form.Timer3->tick();
    form.repaint();
    QApplication::processEvents();

    constexpr int kRounds = 7;
    std::vector<double> addCpu, addWall, deleteCpu, deleteWall;
    for (int round = 0; round < kRounds; ++round) {
        double cpu0 = bench::OwnThreadCpuMs(), wall0 = bench::WallMs();
        for (int i = 0; i < tessivar::MAX_CLIENTS; ++i) tessivar::AddClientNode();
        form.repaint();
        QApplication::processEvents();
        addCpu.push_back(bench::OwnThreadCpuMs() - cpu0);
        addWall.push_back(bench::WallMs() - wall0);
        if (tessivar::state().clientCount != tessivar::MAX_CLIENTS) {
            std::fprintf(stderr, "only %d clients were added\n", tessivar::state().clientCount);
            return 1;
        }

        cpu0 = bench::OwnThreadCpuMs();
        wall0 = bench::WallMs();
        tessivar::DeleteAllClientNodes();
        form.repaint();
        QApplication::processEvents();
        deleteCpu.push_back(bench::OwnThreadCpuMs() - cpu0);
        deleteWall.push_back(bench::WallMs() - wall0);
    }

    std::printf("gui_clients_bench: %d rounds of 50 clients (GUI thread CPU / wall, ms)\n", kRounds);
    std::printf("  add 50 and show:  median %.0f / %.0f, best %.0f / %.0f   (target: < 1000 ms)\n",
                bench::Median(addCpu), bench::Median(addWall), *std::min_element(addCpu.begin(), addCpu.end()),
                *std::min_element(addWall.begin(), addWall.end()));
    std::printf("  delete all 50:    median %.0f / %.0f, best %.0f / %.0f\n", bench::Median(deleteCpu), bench::Median(deleteWall),
                *std::min_element(deleteCpu.begin(), deleteCpu.end()),
                *std::min_element(deleteWall.begin(), deleteWall.end()));
    std::printf("  per client added: %.1f ms CPU\n", bench::Median(addCpu) / tessivar::MAX_CLIENTS);
    bench::Figure("gui_clients.add_50_ms", bench::Median(addWall));
    return 0;
}
