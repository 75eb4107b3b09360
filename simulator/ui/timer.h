// A repeating timer whose ticks tests can give by hand.
//
// In manual mode (for tests, set before the timers are made) timers never
// run on their own and tick() is the only source of their event, so a test
// sees exactly the ticks it gives.
#ifndef TESSIVAR_UI_TIMER_H
#define TESSIVAR_UI_TIMER_H

#include <QObject>
#include <QTimer>

namespace ui {

class Timer : public QObject {
    Q_OBJECT
public:
    Timer(QObject *parent, int intervalMs, bool enabled);

    static void setManualMode(bool on);
    static bool manualMode();

    bool isEnabled() const { return enabled_; }
    void setEnabled(bool on);
    int interval() const { return timer_.interval(); }
    void setInterval(int ms);
    // One tick now, as if the interval had passed; nothing while disabled.
    void tick();

signals:
    void timeout();

private:
    QTimer timer_;
    bool enabled_;
};

}  // namespace ui

#endif
