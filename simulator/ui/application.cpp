/*
 * Catches anything thrown by a guarded body or during event delivery and shows it through the
 * desktop service, so the event loop keeps running.
 */
#include "ui/application.h"

#include <exception>

#include "ui/desktop.h"

namespace ui {

Application::Application(int &argc, char **argv) : QApplication(argc, argv) {}

QString errorText(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QString();
    }
}

void guard(const std::function<void()> &body) {
    try {
        body();
    } catch (...) {
        desktop().showError(errorText(std::current_exception()));
    }
}

bool Application::notify(QObject *receiver, QEvent *event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        desktop().showError(errorText(std::current_exception()));
        // Returning false reports the event as unhandled, and the loop goes on with the next one.
        return false;
    }
}

}  // namespace ui
