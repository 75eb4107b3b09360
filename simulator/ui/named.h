// Makes a component with its component name as Qt object name, so tests and
// later code find it by the name the program's design gives it.
#ifndef TESSIVAR_UI_NAMED_H
#define TESSIVAR_UI_NAMED_H

#include <QObject>
#include <utility>

namespace ui {

template <class T, class... Args>
T *named(const char *name, Args &&...args) {
    T *object = new T(std::forward<Args>(args)...);
    object->setObjectName(QString::fromLatin1(name));
    return object;
}

}  // namespace ui

#endif
