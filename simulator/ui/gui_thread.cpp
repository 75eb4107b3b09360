/*
 * Checks that the caller is on the application's GUI thread. When it is not, it reports the place
 * through a handler held in an atomic, so any thread can read the handler or swap it.
 */
#include "ui/gui_thread.h"

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace ui {
namespace {

void abortOnViolation(const char *where) {
    std::fprintf(stderr, "Tessivar: a widget was touched off the GUI thread in %s\n", where);
    std::fflush(stderr);
    std::abort();
}

std::atomic<ThreadViolationHandler> gHandler{&abortOnViolation};

}  // namespace

void requireGuiThread(const char *where) {
    QCoreApplication *app = QCoreApplication::instance();
    if (app == nullptr || QThread::currentThread() == app->thread()) return;
    gHandler.load()(where);
}

ThreadViolationHandler setThreadViolationHandler(ThreadViolationHandler handler) {
    // A null handler puts the default back, so requireGuiThread never calls through a null
    // pointer.
    return gHandler.exchange(handler ? handler : &abortOnViolation);
}

}  // namespace ui
