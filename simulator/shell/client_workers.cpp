/*
 * Keeps each client slot's worker threads in a per-slot list so they can be joined.
 * StartClientWorker first joins threads that have already finished, then starts a new one. Each
 * thread sets its shared `ended` flag as its last step, and an exception from its body is posted
 * to the GUI thread as an error. JoinClientWorkers blocks until all of a slot's threads end, and
 * RunningClientWorkers counts those whose flag is still unset.
 */
#include "shell/client_workers.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <array>
#include <atomic>
#include <exception>
#include <memory>
#include <thread>
#include <vector>

#include "shell/program_state.h"
#include "ui/application.h"
#include "ui/desktop.h"
#include "ui/gui_thread.h"

namespace tessivar {
namespace {

struct Worker {
    std::thread thread;
    // Shared with the thread's lambda, so the flag outlives either side. It is stored with release
    // and loaded with acquire, so a true value means the body is over.
    std::shared_ptr<std::atomic<bool>> ended;
};

// Only the GUI thread starts and joins workers, so the lists need no lock;
// a worker itself touches only its own `ended` flag.
std::array<std::vector<Worker>, MAX_CLIENTS> &workers() {
    static std::array<std::vector<Worker>, MAX_CLIENTS> lists;
    return lists;
}

bool inRange(int slot) { return slot >= 0 && slot < MAX_CLIENTS; }

void reportFromWorker(const QString &text) {
    if (QCoreApplication *app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, [text] { ui::desktop().showError(text); }, Qt::QueuedConnection);
}

// Joins the workers that have ended already, so a long-lived client does
// not collect finished threads.
void reap(std::vector<Worker> &list) {
    for (auto it = list.begin(); it != list.end();) {
        if (it->ended->load(std::memory_order_acquire)) {
            it->thread.join();
            it = list.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace

void StartClientWorker(int slot, std::function<void()> body) {
    UI_GUI_THREAD();
    if (!inRange(slot) || !body) return;
    std::vector<Worker> &list = workers()[static_cast<size_t>(slot)];
    reap(list);
    auto ended = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([body = std::move(body), ended] {
        try {
            body();
        } catch (...) {
            reportFromWorker(ui::errorText(std::current_exception()));
        }
        // Placed after the catch, so the flag is set whether the body returns or throws.
        ended->store(true, std::memory_order_release);
    });
    list.push_back(Worker{std::move(thread), std::move(ended)});
}

void JoinClientWorkers(int slot) {
    UI_GUI_THREAD();
    if (!inRange(slot)) return;
    std::vector<Worker> &list = workers()[static_cast<size_t>(slot)];
    // Clearing only after every join keeps the vector from destroying a joinable std::thread,
    // which would call std::terminate.
    for (Worker &w : list) w.thread.join();
    list.clear();
}

int RunningClientWorkers(int slot) {
    if (!inRange(slot)) return 0;
    int running = 0;
    for (const Worker &w : workers()[static_cast<size_t>(slot)])
        running += w.ended->load(std::memory_order_acquire) ? 0 : 1;
    return running;
}

}  // namespace tessivar
