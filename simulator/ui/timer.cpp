/*
 * Wraps a QTimer whose timeout drives tick(), which forwards timeout only while the timer is
 * enabled. A process-wide manual flag keeps every Timer from starting its QTimer, so ticks given
 * by hand are the only ones.
 */
#include "ui/timer.h"

#include <atomic>

#include "ui/gui_thread.h"

namespace ui {
namespace {
std::atomic<bool> gManual{false};
}

Timer::Timer(QObject *parent, int intervalMs, bool enabled) : QObject(parent), enabled_(enabled) {
    timer_.setInterval(intervalMs);
    connect(&timer_, &QTimer::timeout, this, &Timer::tick);
    if (enabled_ && !gManual) timer_.start();
}

// Only later starts see the change; a QTimer already running keeps running.
void Timer::setManualMode(bool on) { gManual = on; }
bool Timer::manualMode() { return gManual; }

void Timer::setEnabled(bool on) {
    UI_GUI_THREAD();
    enabled_ = on;
    if (on && !gManual) timer_.start();
    else timer_.stop();
}

void Timer::setInterval(int ms) {
    UI_GUI_THREAD();
    timer_.setInterval(ms);
}

void Timer::tick() {
    UI_GUI_THREAD();
    if (enabled_) emit timeout();
}

}  // namespace ui
