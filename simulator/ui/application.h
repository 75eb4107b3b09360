// The application object. An error thrown by a handler reaches the event
// loop here and is shown through the desktop service; the program goes on,
// as the original class library's default handling did.
#ifndef TESSIVAR_UI_APPLICATION_H
#define TESSIVAR_UI_APPLICATION_H

#include <QApplication>

namespace ui {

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
