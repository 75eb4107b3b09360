// Errors thrown by event handlers. A handler connected through handler()
// (or running its body in guard()) has an error shown through the desktop
// service, and the program goes on, as the original class library's default
// handling did. The error must not unwind through Qt's own frames, which are
// built without exception support: their clean-up would be skipped.
// The application object catches what still escapes, as a last resort.
#ifndef TESSIVAR_UI_APPLICATION_H
#define TESSIVAR_UI_APPLICATION_H

#include <QApplication>
#include <exception>
#include <functional>

namespace ui {

// Runs a handler's body; an error it throws is shown, not passed on.
void guard(const std::function<void()> &body);

// A slot for connect() that runs obj->fn() inside guard().
template <class Obj>
std::function<void()> handler(Obj *obj, void (Obj::*fn)()) {
    return [obj, fn] { guard([obj, fn] { (obj->*fn)(); }); };
}

class Application : public QApplication {
    Q_OBJECT
public:
    Application(int &argc, char **argv);
    bool notify(QObject *receiver, QEvent *event) override;
};

// The text shown for a thrown object; one that is not an exception has an
// empty message.
QString errorText(std::exception_ptr error);

}  // namespace ui

#endif
